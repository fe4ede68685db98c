// Translations of the Korean, Dutch, Polish, Portuguese, Swedish, Turkish, Ukrainian and
// Chinese catalogues, read through the key-string lookup: the texts that carry a decision of
// their own, and the rules that tie several keys of one language together.
#include "i18n/tr.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <string>

namespace zolvi::i18n {
namespace {

// The Qt lookups take QString while the tables hold plain char pointers, so each key, language
// code and expected text passes through here. It reads bytes as UTF-8, which means the source and
// the compiler's narrow literals must both be UTF-8. Otherwise the Korean, Ukrainian and Chinese
// rows would compare against garbled text.
QString q(const char *s)
{
    return QString::fromUtf8(s);
}

// Read by the punctuation test alone. A language added here does not reach the quoting table, the
// paired-key strings or the fixed rows, which name their languages themselves. Both "zh" and
// "zh-Hant" are listed because callers may ask with either code, and the fixed rows expect
// Traditional Chinese texts from both.
const char *const kLanguages[] = {"ko", "nl", "pl", "pt", "sv", "tr", "uk", "zh", "zh-Hant"};

// One lookup and its result. It stays an aggregate so that the table can be written as bare brace
// lists, which makes the member order part of the table's format: swapping two of the char
// pointers would still compile and silently change what each row means.
struct Row {
    const char *key;
    const char *language;
    // Compared as the whole text, not as a fragment, so letter case and trailing spaces count. The
    // Chinese "sortByLabel" row, for example, ends with a full-width colon and then a space.
    const char *expected;
    // Placeholder names with the text to put in for each. The default lets rows for texts without
    // placeholders stop after the third member.
    Placeholders values = {};
};

// One set serves the minutes, hours and days texts alike: each picks the name it holds, and the
// surplus names must leave no trace. With "timeHoursAgo" in Turkish the result is "5 sa önce",
// although minutes and days are passed too. It must stay defined above the table, since the rows
// are initialised from it and objects at namespace scope in one source file are initialised in
// order of definition.
const Placeholders five{{q("minutes"), q("5")}, {q("hours"), q("5")}, {q("days"), q("5")}};
// Texts as the translators and we decided them.
const Row kFixedTextRows[] = {
    // language names, read from each language's own catalogue
    {"nativeLanguageName", "ko", "한국어"},
    {"nativeLanguageName", "nl", "Nederlands"},
    {"nativeLanguageName", "pl", "Polski"},
    {"nativeLanguageName", "pt", "Português"},
    {"nativeLanguageName", "sv", "Svenska"},
    {"nativeLanguageName", "tr", "Türkçe"},
    {"nativeLanguageName", "uk", "Українська"},
    {"nativeLanguageName", "zh", "繁體中文"},
    {"nativeLanguageName", "zh-Hant", "繁體中文"},
    {"llmLanguageName", "ko", "Korean"},
    {"llmLanguageName", "uk", "Ukrainian"},
    {"llmLanguageName", "zh", "Traditional Chinese"},
    {"llmLanguageName", "zh-Hant", "Traditional Chinese"},
    // shared and app-shell texts
    {"firstLaunchTitle", "tr", "Zolvi AI'ya Hoş Geldiniz"},
    {"firstLaunchTitle", "zh", "歡迎使用 Zolvi AI"},
    {"ok", "ko", "확인"},
    {"ok", "nl", "OK"},
    {"ok", "pl", "OK"},
    {"ok", "pt", "OK"},
    {"ok", "sv", "OK"},
    {"ok", "tr", "OK"},
    {"ok", "uk", "OK"},
    {"ok", "zh", "確定"},
    {"ok", "zh-Hant", "確定"},
    {"apiKey", "zh", "API 金鑰："},
    // copy, dismiss and the first drawer tab
    {"copy", "ko", "클립보드에 복사"},
    {"copy", "nl", "Kopiëren"},
    {"copy", "pl", "Kopiuj"},
    {"copy", "pt", "Copiar"},
    {"copy", "sv", "Kopiera"},
    {"copy", "tr", "Kopyala"},
    {"copy", "uk", "Копіювати"},
    {"copy", "zh-Hant", "複製"},
    {"dismiss", "ko", "닫기"},
    {"dismiss", "nl", "Sluiten"},
    {"dismiss", "pl", "Zamknij"},
    {"dismiss", "pt", "Fechar"},
    {"dismiss", "sv", "Stäng"},
    {"dismiss", "tr", "Kapat"},
    {"dismiss", "uk", "Закрити"},
    {"dismiss", "zh", "關閉"},
    {"recentTab", "ko", "최근"},
    {"recentTab", "nl", "Recent"},
    {"recentTab", "pl", "Ostatnie"},
    {"recentTab", "pt", "Recentes"},
    {"recentTab", "sv", "Senaste"},
    {"recentTab", "tr", "Son Kullanılanlar"},
    {"recentTab", "uk", "Нещодавні"},
    {"recentTab", "zh", "最近"},
    // time since an event
    {"timeMinutesAgo", "ko", "5분 전", five},
    {"timeHoursAgo", "ko", "5시간 전", five},
    {"timeDaysAgo", "ko", "5일 전", five},
    {"timeMinutesAgo", "nl", "5min geleden", five},
    {"timeHoursAgo", "nl", "5h geleden", five},
    {"timeDaysAgo", "nl", "5d geleden", five},
    {"timeMinutesAgo", "pl", "5min temu", five},
    {"timeHoursAgo", "pl", "5h temu", five},
    {"timeDaysAgo", "pl", "5d temu", five},
    {"timeMinutesAgo", "pt", "há 5min", five},
    {"timeHoursAgo", "pt", "há 5h", five},
    {"timeDaysAgo", "pt", "há 5d", five},
    {"timeMinutesAgo", "sv", "5min sedan", five},
    {"timeHoursAgo", "sv", "5h sedan", five},
    {"timeDaysAgo", "sv", "5d sedan", five},
    {"timeMinutesAgo", "tr", "5 dk önce", five},
    {"timeHoursAgo", "tr", "5 sa önce", five},
    {"timeDaysAgo", "tr", "5 gün önce", five},
    {"timeMinutesAgo", "uk", "5 хв тому", five},
    {"timeHoursAgo", "uk", "5 год тому", five},
    {"timeDaysAgo", "uk", "5 дн тому", five},
    {"timeMinutesAgo", "zh-Hant", "5分鐘前", five},
    {"timeHoursAgo", "zh-Hant", "5小時前", five},
    {"timeDaysAgo", "zh-Hant", "5天前", five},
    // chat screen
    {"importingZipProgress", "uk", "3 / 7", {{q("processed"), q("3")}, {q("total"), q("7")}}},
    {"deletedNMessages", "uk", "Видалено повідомлень: 4", {{q("count"), q("4")}}},
    {"newConversationDefaultTitle", "tr", "Yeni Sohbet"},
    {"newConversation", "tr", "Yeni sohbet"},
    {"conversationMenuInfo", "nl", "Info"},
    {"conversationMenuInfo", "sv", "Info"},
    {"offlineTooltip", "nl", "Offline"},
    {"offlineTooltip", "sv", "Offline"},
    {"messageInfoModel", "nl", "Model: m1", {{q("model"), q("m1")}}},
    {"messageInfoModel", "pl", "Model: m1", {{q("model"), q("m1")}}},
    {"messageInfoModel", "tr", "Model: m1", {{q("model"), q("m1")}}},
    // model selection and generation options
    {"proTab", "ko", "프로"},
    {"proTab", "uk", "Pro"},
    {"proTab", "zh", "專業"},
    {"reasoningMin", "pt", "Mín"},
    {"reasoningMin", "uk", "Мін"},
    {"reasoningMin", "ko", "최소"},
    {"reasoningMed", "sv", "Med"},
    {"reasoningMed", "pt", "Médio"},
    {"reasoningMed", "nl", "Middel"},
    {"reasoningMed", "pl", "Średnia"},
    {"reasoningMed", "tr", "Orta"},
    {"reasoningMed", "uk", "Середнє"},
    {"reasoningMed", "zh", "中"},
    {"reasoningMed", "ko", "중간"},
    {"reasoningMax", "nl", "Max"},
    {"reasoningMax", "pl", "Maks"},
    {"reasoningMax", "tr", "Maks"},
    {"reasoningMax", "pt", "Máx"},
    {"reasoningMax", "uk", "Макс"},
    {"reasoningMax", "zh", "最大"},
    {"codeLabel", "nl", "Code"},
    {"codeLabel", "pt", "Código"},
    {"codeLabel", "sv", "Kod"},
    {"codeLabel", "uk", "Код"},
    {"codeLabel", "ko", "코드"},
    {"codeLabel", "zh", "程式碼"},
    {"sortOptionName", "uk", "Назвою"},
    {"generationLengthBrief", "tr", "Çok kısa"},
    {"generationLengthBrief", "uk", "Дуже коротка"},
    {"generationLengthXXLong", "ko", "매우 자세함"},
    {"generationLengthXXLong", "nl", "Zeer gedetailleerd"},
    {"generationLengthXXLong", "pl", "Bardzo szczegółowa"},
    {"generationLengthXXLong", "pt", "Muito detalhado"},
    {"generationLengthXXLong", "sv", "Mycket detaljerad"},
    {"generationLengthXXLong", "tr", "Daha da Uzun"},
    {"generationLengthXXLong", "uk", "Наддовга"},
    {"generationLengthXXLong", "zh", "超詳細"},
    {"generationLengthXXXLong", "ko", "최대 상세"},
    {"generationLengthXXXLong", "nl", "Maximaal detail"},
    {"generationLengthXXXLong", "pl", "Maksymalny detal"},
    {"generationLengthXXXLong", "pt", "Detalhe máximo"},
    {"generationLengthXXXLong", "sv", "Maximal detalj"},
    {"generationLengthXXXLong", "tr", "En Uzun"},
    {"generationLengthXXXLong", "uk", "Максимальна"},
    {"generationLengthXXXLong", "zh", "最大細節"},
    {"sortByLabel", "zh", "排序： "},
    {"displayLabel", "zh", "顯示： "},
    // settings: accounts and providers
    {"cloudSyncTitle", "ko", "클라우드 동기화 및 암호화"},
    {"cloudSyncTitle", "nl", "Cloud-synchronisatie en versleuteling"},
    {"cloudSyncEncryption", "nl", "Cloudsynchronisatie en versleuteling"},
    {"cloudSyncTitle", "pl", "Synchronizacja w chmurze i szyfrowanie"},
    {"cloudSyncTitle", "pt", "Sincronização na nuvem e criptografia"},
    {"cloudSyncTitle", "sv", "Molnsynkronisering och kryptering"},
    {"cloudSyncEncryption", "tr", "Bulut Eşitleme ve Şifreleme"},
    {"cloudSyncEncryption", "uk", "Хмарна синхронізація та шифрування"},
    {"cloudSyncEncryption", "zh", "雲端同步與加密"},
    {"test", "nl", "Test"},
    {"test", "pl", "Test"},
    {"standardUser", "sv", "Standard"},
    {"syncStatusOffline", "nl", "Offline"},
    {"syncStatusOffline", "sv", "Offline"},
    {"storageInspectorTotal", "pt", "Total: 1.5 KB", {{q("size"), q("1.5 KB")}}},
    {"modelSyncSuccess", "uk", "Ресурси моделей синхронізовано (оновлено файлів: 0)", {{q("count"), q("0")}}},
    // settings sections
    {"close", "ko", "닫기"},
    {"defaultLabel", "nl", "Standaard"},
    {"defaultOption", "pl", "Domyślne"},
    {"defaultLabel", "pt", "Padrão"},
    {"defaultOption", "sv", "Standard"},
    {"defaultLabel", "tr", "Varsayılan"},
    {"defaultOption", "uk", "За замовчуванням"},
    {"defaultLabel", "zh", "預設"},
    {"here", "ko", "여기"},
    {"here", "nl", "hier"},
    {"here", "pl", "tutaj"},
    {"here", "pt", "aqui"},
    {"here", "sv", "här"},
    {"here", "tr", "buradan"},
    {"here", "uk", "тут"},
    {"here", "zh", "這裡"},
    {"environmentDevelopmentLabel", "pl", "Deweloperskie"},
    {"environmentStagingLabel", "ko", "스테이징"},
    {"environmentStagingLabel", "nl", "Preproductie"},
    {"environmentStagingLabel", "pt", "Pré-produção"},
    {"environmentStagingLabel", "sv", "Förproduktion"},
    {"environmentStagingLabel", "tr", "Hazırlık"},
    {"environmentStagingLabel", "uk", "Staging"},
    {"environmentProductionLabel", "uk", "Продакшн"},
    {"environmentProductionLabel", "zh", "正式環境"},
    {"enableZolviCloudServices", "nl", "Zolvi-cloudservices inschakelen"},
    {"enableZolviCloudServices", "pl", "Włącz usługi Zolvi Cloud"},
    {"enableZolviCloudServices", "sv", "Aktivera Zolvi Cloud-tjänster"},
    {"enableZolviCloudServices", "tr", "Zolvi Bulut Hizmetlerini Etkinleştir"},
    {"enableZolviCloudServices", "uk", "Увімкнути хмарні сервіси Zolvi"},
    {"devInspectStorage", "pt", "DEV: Inspecionar armazenamento do app"},
    {"devInspectStorage", "tr", "GELİŞTİRİCİ: Uygulama depolamasını incele"},
    {"devWipeAllData", "ko", "DEV: 모든 데이터 삭제 후 종료"},
    {"devWipeAllData", "zh", "DEV: 清除所有資料並結束"},
    {"devWipeAllDataTitle", "sv", "Radera all data (utveckling)"},
    {"devWipeAllDataTitle", "tr", "Tüm verileri sil (geliştirici)"},
    {"devWipeAllDataTitle", "zh", "清除所有資料（dev）"},
    {"restartForEnvironmentChange", "ko",
     "Cloudflare 환경이 프로덕션(으)로 변경되었습니다. 변경 사항을 적용하려면 앱을 다시 시작하세요.",
     {{q("environment"), q("프로덕션")}}},
    // sign-in
    {"signInWithGithub", "ko", "GitHub로 로그인"},
    {"signInWithGithub", "nl", "Inloggen met GitHub"},
    {"signInWithGithub", "pl", "Zaloguj się przez GitHub"},
    {"signInWithGithub", "pt", "Entrar com GitHub"},
    {"signInWithGithub", "sv", "Logga in med GitHub"},
    {"signInWithGithub", "tr", "GitHub ile giriş yap"},
    {"signInWithGithub", "uk", "Увійти через GitHub"},
    {"signInWithGithub", "zh", "使用 GitHub 登入"},
    {"signInGenericErrorTitle", "pl", "Logowanie nie powiodło się"},
    {"signInFailed", "pl", "Nie udało się zalogować"},
    {"signInGenericErrorTitle", "tr", "Giriş Başarısız"},
    {"signInFailed", "tr", "Giriş yapılamadı"},
    {"connectSubscribedUser", "pl", "Połącz użytkownika z subskrypcją"},
    {"signInPasswordTooShort", "uk", "Пароль має містити щонайменше 6 символів"},
    // OpenClaw
    {"openClawAgentIdHint", "ko", "default 또는 특정 OpenClaw 에이전트 ID"},
    {"openClawAgentIdHint", "nl", "default of een specifieke OpenClaw-agent-ID"},
    {"openClawAgentIdHint", "pl", "default lub konkretny identyfikator agenta OpenClaw"},
    {"openClawAgentIdHint", "pt", "default ou um ID de agente OpenClaw específico"},
    {"openClawAgentIdHint", "sv", "default eller ett specifikt OpenClaw-agent-ID"},
    {"openClawAgentIdHint", "tr", "default veya belirli bir OpenClaw ajan kimliği"},
    {"openClawAgentIdHint", "uk", "default або певний ідентифікатор агента OpenClaw"},
    {"openClawAgentIdHint", "zh", "default 或特定的 OpenClaw 代理 ID"},
    {"removeOpenClawGatewayConfirm", "ko", "OpenClaw 게이트웨이에서 \"Home\"을(를) 제거할까요?",
     {{q("gateway"), q("Home")}}},
    {"openClawGatewayLabel", "nl", "Gateway"},
    {"openClawGatewayLabel", "pt", "Gateway"},
    {"openClawGatewayLabel", "sv", "Gateway"},
    {"openClawAgentId", "nl", "Agent-ID"},
    {"openClawAgentId", "sv", "Agent-ID"},
    // voice
    {"voiceChatLongDictationPauseMessage", "ko", "\"네\"라는 분명한 응답을 듣지 못해 음성 채팅을 일시 중지합니다.",
     {{q("yesWord"), q("네")}}},
    {"downloadingPercent", "tr", "%42 indiriliyor", {{q("percent"), q("42")}}},
    {"whisperStatusDownloading", "tr", "%42 indiriliyor", {{q("percent"), q("42")}}},
    {"whisperDownloadFailedTitle", "tr", "İndirme Başarısız"},
    {"whisperDownloadFailedMessage", "tr", "İndirme başarısız"},
    {"whisperDownloadFailedTitle", "uk", "Помилка завантаження"},
    {"whisperDownloadFailedMessage", "uk", "Завантаження не вдалося"},
    {"noModelsFoundForProvider", "uk", "Для постачальника openrouter моделей не знайдено",
     {{q("provider"), q("openrouter")}}},
    {"desktopWhisperTitle", "uk", "Desktop Whisper"},
    // conversation browser
    {"labelField", "nl", "Label"},
};

// Walks the whole table in one test. The checks are EXPECT, so a wrong row is reported with its
// key and language and the rows after it still run.
TEST(TranslatedTextsKoToZh, FixedTextsReadAsDecided)
{
    // Rows are taken by reference because each carries its own placeholder values. For
    // {"importingZipProgress", "uk"} the values processed=3 and total=7 have to come out as
    // exactly "3 / 7".
    for (const Row &r : kFixedTextRows)
        EXPECT_EQ(tr(q(r.key), q(r.language), r.values), q(r.expected)) << r.key << " in " << r.language;
}

// Keys that must read alike, or apart, in the given languages.
TEST(TranslatedTextsKoToZh, PairedKeysReadAlikeOrApartAsDecided)
{
    // Each entry compares two keys within one language, never across languages, and holds no
    // wording. Both texts may therefore be retranslated freely as long as they stay equal or stay
    // different. A pair is checked only in the languages its entries name, and where languages
    // disagree the pair has two entries, one for each outcome.
    const struct {
        const char *first;
        const char *second;
        // Language codes with exactly one space between them. The split below keeps empty parts,
        // so a doubled, leading or trailing space would produce a lookup with an empty language
        // code.
        const char *languages;
        // True demands identical texts, false demands different ones. A difference in case alone
        // is enough for false: Turkish has "Yeni Sohbet" for "newConversationDefaultTitle" and
        // "Yeni sohbet" for "newConversation".
        bool same;
    } cases[] = {
        {"signInGenericErrorTitle", "signInFailed", "ko nl pt sv uk zh zh-Hant", true},
        {"signInGenericErrorTitle", "signInFailed", "pl tr", false},
        {"whisperDownloadFailedTitle", "whisperDownloadFailedMessage", "ko nl pl pt sv zh zh-Hant", true},
        {"whisperDownloadFailedTitle", "whisperDownloadFailedMessage", "tr uk", false},
        {"voiceInput", "dictateTooltip", "zh zh-Hant", true},
        {"closeTooltip", "close", "ko nl pl pt sv tr uk zh zh-Hant", true},
        {"newConversationDefaultTitle", "newConversation", "ko nl pl pt sv uk zh zh-Hant", true},
        {"newConversationDefaultTitle", "newConversation", "tr", false},
        {"newNoteDefaultTitle", "newNote", "ko nl pl pt sv uk zh zh-Hant", true},
        {"newNoteDefaultTitle", "newNote", "tr", false},
        {"cloudSyncTitle", "cloudSyncEncryption", "ko pl pt sv tr uk zh", true},
        {"cloudSyncTitle", "cloudSyncEncryption", "nl", false},
        {"noModels", "noModel", "ko nl pl pt sv tr uk zh", false},
    };
    for (const auto &c : cases) {
        // The list returned by split owns its strings and lives until the loop ends, so the
        // reference is valid even though the string it was split from is already gone. "pl tr"
        // gives two passes, one for each code.
        for (const QString &language : q(c.languages).split(u' ')) {
            // Both lookups are made without placeholder values, so pairs listed here should be
            // texts that need none.
            const QString first = tr(q(c.first), language);
            const QString second = tr(q(c.second), language);
            if (c.same)
                EXPECT_EQ(first, second) << c.first << " and " << c.second << " in " << language.toStdString();
            else
                EXPECT_NE(first, second) << c.first << " and " << c.second << " in " << language.toStdString();
        }
    }
}

// Texts that name another text of the same catalogue quote it with the language's own marks.
TEST(TranslatedTextsKoToZh, QuotedNamesAreTheLanguagesOwnTextsInItsMarks)
{
    // The marks are written out by hand as the expected side, while the names between them are
    // read from the catalogue. Opening and closing marks are separate because they can differ, as
    // in Polish „ and ” or Chinese 「 and 」.
    const struct {
        const char *language;
        const char *open;
        const char *close;
        // The gateway texts have their own pair because two languages quote differently there:
        // Swedish uses ” on both sides and Ukrainian uses « and », while their other texts here
        // use straight quotes. In the remaining languages both pairs are the same.
        const char *gatewayOpen;
        const char *gatewayClose;
    } cases[] = {
        {"ko", "\"", "\"", "\"", "\""},  {"nl", "\"", "\"", "\"", "\""},
        {"pl", "„", "”", "„", "”"},      {"pt", "\"", "\"", "\"", "\""},
        {"sv", "\"", "\"", "”", "”"},    {"tr", "\"", "\"", "\"", "\""},
        {"uk", "\"", "\"", "«", "»"},    {"zh", "「", "」", "「", "」"},
        {"zh-Hant", "「", "」", "「", "」"},
    };
    for (const auto &c : cases) {
        const QString language = q(c.language);
        const QString open = q(c.open);
        const QString close = q(c.close);
        const QString gatewayOpen = q(c.gatewayOpen);
        const QString gatewayClose = q(c.gatewayClose);
        // A std::string copy of the code, used only in failure messages.
        const std::string lang = c.language;

        // This text tells the user which action to choose, so it has to repeat that action's label
        // exactly. The label is looked up rather than typed in, so renaming "addOpenClawGateway"
        // in one catalogue without updating this sentence fails the next check.
        const QString noGateways = tr(q("noOpenClawGateways"), language);
        EXPECT_TRUE(noGateways.contains(gatewayOpen + tr(q("addOpenClawGateway"), language) + gatewayClose))
            << lang << ": " << noGateways.toStdString();
        // Exactly one line break, so the text must have two lines: neither a single run-on line
        // nor a blank line between them passes.
        EXPECT_EQ(noGateways.count(u'\n'), 1) << lang;
        // Here the name in the marks comes from the caller, so a one-letter value is enough to
        // show that the marks sit directly around the placeholder, with no space inside them.
        EXPECT_TRUE(tr(q("removeOpenClawGatewayConfirm"), language, {{q("gateway"), q("G")}})
                        .contains(gatewayOpen + q("G") + gatewayClose))
            << lang;

        // Same rule as for the gateways, but with the general marks: in Ukrainian the endpoint
        // label is expected in straight quotes, not in « and ».
        const QString noCustom = tr(q("noCustomModels"), language);
        EXPECT_TRUE(noCustom.contains(open + tr(q("addCustomEndpoint"), language) + close))
            << lang << ": " << noCustom.toStdString();
        EXPECT_EQ(noCustom.count(u'\n'), 1) << lang;
        // The brand name must stay in Latin letters, also in the Korean, Ukrainian and Chinese
        // texts.
        EXPECT_TRUE(noCustom.contains(q("OpenAI"))) << lang;

        // The expected fragment is built once for the two model messages, for example 「m-1」 in
        // Chinese and „m-1” in Polish. Only its presence is checked here, as word order places it
        // differently from language to language.
        const QString model = open + q("m-1") + close;
        EXPECT_TRUE(tr(q("removeCustomModelConfirm"), language, {{q("model"), q("m-1")}}).contains(model)) << lang;
        EXPECT_TRUE(tr(q("downloadFailedOutOfStorageMessage"), language, {{q("model"), q("m-1")}}).contains(model))
            << lang;
        // The prompt and the pause message both name the word the user is to say, so both must
        // take "yesWord" and quote it alike. A translation that spelled the word out instead of
        // using the placeholder would not contain the quoted Y.
        const QString yes = open + q("Y") + close;
        EXPECT_TRUE(tr(q("voiceChatLongDictationPrompt"), language, {{q("yesWord"), q("Y")}}).contains(yes)) << lang;
        EXPECT_TRUE(tr(q("voiceChatLongDictationPauseMessage"), language, {{q("yesWord"), q("Y")}}).contains(yes))
            << lang;

        // Turkish quotes the account action in sentence case; the others as the action reads.
        const QString action = language == q("tr") ? q("Abone kullanıcıyı bağla") : tr(q("connectSubscribedUser"), language);
        // The search is case-sensitive, which is why Turkish needs its own spelling above: the
        // label looked up there has capitals that the sentence does not.
        EXPECT_TRUE(tr(q("signInAccountLinkedHelp"), language).contains(open + action + close)) << lang;

        // The storage hint of the first-launch dialog names the path as the settings show it.
        EXPECT_TRUE(tr(q("firstLaunchChangeInfo"), language)
                        .contains(tr(q("settingsTitle"), language) + q(" > ") + tr(q("storageTitle"), language)))
            << lang;
    }
    // Pins the capitalised Turkish label that the exception in the loop relies on. If the label
    // moves to sentence case, this check fails and shows that the exception can go.
    EXPECT_EQ(tr(q("connectSubscribedUser"), q("tr")), q("Abone Kullanıcıyı Bağla"));
    // Dutch and Turkish open the out-of-storage and removal messages with the quoted name.
    for (const char *language : {"nl", "tr"}) {
        // The space after the closing mark belongs to the check: the name must stand alone, with
        // no ending or punctuation attached to it. The straight quotes are typed in here, so a
        // change of marks for Dutch or Turkish has to be made here as well as in the table.
        EXPECT_TRUE(tr(q("downloadFailedOutOfStorageMessage"), q(language), {{q("model"), q("m-1")}})
                        .startsWith(q("\"m-1\" ")))
            << language;
        EXPECT_TRUE(tr(q("removeCustomModelConfirm"), q(language), {{q("model"), q("m-1")}}).startsWith(q("\"m-1\" ")))
            << language;
    }
}

// Checks how texts end and how they are divided, not what they say, so these rules survive
// rewording. Every rule runs for each code in kLanguages, and a new language has to meet all of
// them.
TEST(TranslatedTextsKoToZh, PunctuationFollowsTheCatalogueRules)
{
    for (const char *lang : kLanguages) {
        const QString language = q(lang);
        // The prefix match takes in both "zh" and "zh-Hant", so the two share the full-width
        // colon.
        const bool chinese = language.startsWith(q("zh"));
        const QString colon = chinese ? q("：") : q(":");
        // These two labels carry their trailing space in the catalogue, even after the full-width
        // colon, as in "排序： ". Trimming whitespace from the catalogue would break them.
        for (const char *key : {"sortByLabel", "displayLabel"})
            EXPECT_TRUE(tr(q(key), language).endsWith(colon + u' ')) << key << " in " << lang;
        // These must end on the colon itself: "API 金鑰：" passes, while the same text with a space
        // after it fails.
        for (const char *key : {"apiKey", "displayLayout", "newLocationPrefix"})
            EXPECT_TRUE(tr(q(key), language).endsWith(colon)) << key << " in " << lang;
        // The placeholder ends in the single ellipsis character, whereas the progress texts below
        // end in three separate full stops. The two look alike but are different strings, so
        // neither passes the other's check.
        EXPECT_TRUE(tr(q("messageInputPlaceholder"), language).endsWith(q("…"))) << lang;
        for (const char *key : {"dictatingTooltip", "loadingLabel", "deletingStatus", "verifyEmailChecking"})
            EXPECT_TRUE(tr(q(key), language).endsWith(q("..."))) << key << " in " << lang;
        // The dialogs add the quoted name and the question mark after these two.
        for (const char *key : {"deleteUserConfirm", "deleteProfileConfirm"}) {
            // The emptiness check comes before back(), which must not be called on an empty
            // string. It is an ASSERT, so an empty text ends the whole test and later languages
            // are not checked. Hangul and Chinese characters count as letters, while a trailing
            // space, quote or question mark does not.
            const QString text = tr(q(key), language);
            ASSERT_FALSE(text.isEmpty()) << key;
            EXPECT_TRUE(text.back().isLetter()) << key << " in " << lang << ": " << text.toStdString();
        }
        // The example address reads the same in every language and holds the provider twice.
        EXPECT_TRUE(tr(q("apiBaseUrlLabel"), language, {{q("provider"), q("acme")}}).contains(q("https://api.acme.com")))
            << lang;
        // One of the two occurrences lies in the address matched above, so the provider must
        // appear exactly once more in the label. A translation that drops that second mention
        // gives 1 and fails.
        EXPECT_EQ(tr(q("apiBaseUrlLabel"), language, {{q("provider"), q("acme")}}).count(q("acme")), 2) << lang;
        // Blank lines between the two paragraphs of the sign-in help texts.
        for (const char *key : {"signInIncorrectDetailsHelp", "signInEmailNotVerifiedHelp"})
            EXPECT_EQ(tr(q(key), language).count(q("\n\n")), 1) << key << " in " << lang;
    }
}

} // namespace
} // namespace zolvi::i18n
