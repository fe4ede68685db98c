/*
 * Checks the translated texts along their two ways in: lookupAppLocalizations(), which gives a
 * catalogue object for a parsed locale, and tr(), which takes a key, a language tag and named
 * values. The two differ on a language they do not know: the lookup throws UnsupportedLocaleError,
 * while tr() falls back to English. Hand-written tables pin down single rules, and one test reads
 * the JSON files under l10n and compares tr() with them for each listed language and key. That
 * test marks placeholders alike on both sides, through filledWithNames() and namesAsValues(), so a
 * slot filled with the wrong value shows up.
 */
#include "i18n/app_localizations.h"
#include "i18n/catalogue_data.h"
#include "i18n/tr.h"
#include "support/qt_printers.h"
#include "i18n/locale_utils.h"

#include <QFile>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <set>
#include <string>

namespace zolvi::i18n {
namespace {

using Json = nlohmann::ordered_json;

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

// A null script or region becomes an absent subtag, not an empty one, so loc("zh", nullptr, "TW")
// has a region and no script.
Locale loc(const char *language, const char *script = nullptr, const char *region = nullptr)
{
    return Locale{q(language), script ? std::optional<QString>(q(script)) : std::nullopt,
                  region ? std::optional<QString>(q(region)) : std::nullopt};
}

// Reads from the source tree at run time, so the test needs the checkout it was built from.
// ASSERT_ macros cannot be used in a function that returns a value; after a failed open, the empty
// input makes parse() throw, which ends the test.
Json readCatalogueFile(const std::string &name)
{
    QFile file(QStringLiteral(ZOLVI_SOURCE_DIR "/l10n/") + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read l10n/" << name;
    return Json::parse(file.readAll().toStdString());
}

// The text with every {name} of the given placeholders replaced by <name>.
QString filledWithNames(QString text, const Json &placeholders)
{
    for (const auto &p : placeholders) {
        // Replacing one name after another is enough here, since an inserted <name> has no braces
        // and cannot match a later pattern. "{processed} / {total}" becomes "<processed> /
        // <total>".
        const QString name = QString::fromStdString(p.get<std::string>());
        text.replace(u'{' + name + u'}', u'<' + name + u'>');
    }
    return text;
}

// The counterpart of filledWithNames(): passing these values to tr() must give the text which that
// function builds from the JSON file.
Placeholders namesAsValues(const Json &placeholders)
{
    Placeholders values;
    for (const auto &p : placeholders) {
        const QString name = QString::fromStdString(p.get<std::string>());
        values.insert(name, u'<' + name + u'>');
    }
    return values;
}

// ---- the catalogue ----

TEST(AppLocalizations, SupportsTheNineteenLocalesInOrder)
{
    QStringList tags;
    for (const Locale &l : AppLocalizations::supportedLocales())
        tags << localeToTag(l);
    // The whole list is compared, so adding, removing or reordering a locale fails here.
    EXPECT_EQ(tags, q("ar de en es fa fr hi id it ja ko nl pl pt sv tr uk zh zh-Hant").split(u' '));
}

TEST(AppLocalizations, LooksUpTheCatalogueOfALocale)
{
    const struct {
        Locale locale;
        const char *catalogue;
    } cases[] = {
        {loc("zh", "Hant"), "zh-Hant"},
        {loc("zh"), "zh"},
        {loc("zh", "Hans"), "zh"},
        {loc("zh", "hant"), "zh"}, // the script must match exactly
        {loc("zh", nullptr, "TW"), "zh"}, // the region plays no part
        {loc("in"), "id"},
        {loc("pt", nullptr, "BR"), "pt"},
        {loc("de", "Latn", "CH"), "de"},
        {loc("en", nullptr, "US"), "en"},
    };
    // Compares the locale of the catalogue that was found, not the one asked for, so the narrowing
    // is visible: pt_BR reports pt, and de_Latn_CH reports de.
    for (const auto &c : cases)
        EXPECT_EQ(localeToTag(lookupAppLocalizations(c.locale).catalogueLocale()), q(c.catalogue))
            << localeName(c.locale).toStdString();
}

TEST(AppLocalizations, RefusesExactlyTheLocalesItDoesNotSupport)
{
    // The name column is what the error message calls the locale, which can differ from the input:
    // iw is reported as he. It is empty for supported locales, as they raise no error. Matching is
    // case-sensitive, so EN is refused although en is supported.
    const struct {
        Locale locale;
        bool supported;
        const char *name;
    } cases[] = {
        {loc("zh", "Hans", "CN"), true, ""}, {loc("pt", nullptr, "BR"), true, ""}, {loc("in"), true, ""},
        {loc("he"), false, "he"},           {loc("iw"), false, "he"},
        {loc("sr", "Latn"), false, "sr_Latn"}, {loc("EN"), false, "EN"},
        {loc("system"), false, "system"},
    };
    for (const auto &c : cases) {
        const std::string what = localeName(c.locale).toStdString();
        EXPECT_EQ(AppLocalizations::isSupported(c.locale), c.supported) << what;
        if (c.supported) {
            EXPECT_NO_THROW(lookupAppLocalizations(c.locale)) << what;
            continue;
        }
        // ADD_FAILURE() is reached only if the lookup returns. An exception of another type is not
        // caught here and fails the test as well.
        try {
            lookupAppLocalizations(c.locale);
            ADD_FAILURE() << what << " was looked up";
        } catch (const UnsupportedLocaleError &e) {
            // Only the start of the message is compared, so text after this sentence may change
            // freely.
            const QString expectedStart = q("AppLocalizations.delegate failed to load unsupported locale \"")
                + q(c.name) + q("\". This is likely an issue with the localizations generation tool.");
            EXPECT_TRUE(e.text().startsWith(expectedStart)) << e.what();
        }
    }
}

// Both zh and zh-Hant name themselves Traditional Chinese; the plain zh catalogue is not a
// Simplified one.
TEST(AppLocalizations, NamesEachLanguageInItselfAndInEnglish)
{
    const struct {
        const char *tag;
        const char *native;
        const char *english;
    } cases[] = {
        {"ar", "العربية", "Arabic"},         {"de", "Deutsch", "German"},
        {"en", "English", "English"},        {"es", "Español", "Spanish"},
        {"fa", "فارسی", "Persian"},          {"fr", "Français", "French"},
        {"hi", "हिन्दी", "Hindi"},             {"id", "Bahasa Indonesia", "Indonesian"},
        {"it", "Italiano", "Italian"},       {"ja", "日本語", "Japanese"},
        {"ko", "한국어", "Korean"},          {"nl", "Nederlands", "Dutch"},
        {"pl", "Polski", "Polish"},          {"pt", "Português", "Portuguese"},
        {"sv", "Svenska", "Swedish"},        {"tr", "Türkçe", "Turkish"},
        {"uk", "Українська", "Ukrainian"},   {"zh", "繁體中文", "Traditional Chinese"},
        {"zh-Hant", "繁體中文", "Traditional Chinese"},
    };
    for (const auto &c : cases) {
        const AppLocalizations catalogue = lookupAppLocalizations(parseLocaleTag(q(c.tag)));
        EXPECT_EQ(catalogue.nativeLanguageName(), q(c.native)) << c.tag;
        EXPECT_EQ(catalogue.llmLanguageName(), q(c.english)) << c.tag;
        // The same English name must also come out of tr(), which gets the raw tag and resolves it
        // by itself.
        EXPECT_EQ(tr(q("llmLanguageName"), q(c.tag)), q(c.english)) << c.tag;
    }
}

TEST(AppLocalizations, MembersFillTheirArgumentsInDeclaredOrder)
{
    const AppLocalizations en = lookupAppLocalizations(loc("en"));
    // The arguments are positional, so four different numbers are used: two swapped slots would
    // change the sentence.
    EXPECT_EQ(en.importSummary(q("1"), q("2"), q("3"), q("4")),
              q("Imported 1 folders, 2 conversations, 3 notes. Skipped 4."));
    // Empty arguments leave their slots blank and keep the surrounding spaces and punctuation,
    // hence the double spaces.
    EXPECT_EQ(en.importSummary({}, {}, {}, {}), q("Imported  folders,  conversations,  notes. Skipped ."));
    EXPECT_EQ(en.voiceChatLimitReached(q("60")),
              q("You've reached the 60-minute monthly voice chat limit. This feature may become part of a "
                "paid plan in the future. Your limit will reset on the 1st of next month."));
    EXPECT_EQ(en.micErrorGeneric(q("unknown")), q("Microphone error: unknown"));
    EXPECT_EQ(en.micErrorNoDevice(), q("No microphone was found. Please connect a microphone and try again."));
    // The trailing underscore is needed because delete is a C++ keyword.
    EXPECT_EQ(en.delete_(), q("Delete"));
    EXPECT_EQ(lookupAppLocalizations(loc("de")).deletedNMessages(q("3")), q("3 Nachrichten gelöscht"));
}

// ---- tr ----

struct TrCase {
    // One call of tr() and the exact text it must return. A name left out of values is expected to
    // leave its slot blank, and a name the text does not use is expected to be ignored.
    const char *key;
    const char *language;
    Placeholders values;
    const char *expected;
};

// The rows with braces and percent signs tell a single pass from chained replacement. With
// processed = "{total}" and total = "%1" the result must be "{total} / %1"; replacing the names in
// turn could expand the inserted "{total}" again.
TEST(Tr, FillsPlaceholdersByNameInOnePass)
{
    const TrCase cases[] = {
        {"importingZipProgress", "en", {{q("processed"), q("3")}}, "3 / "},
        {"importingZipProgress", "en", {}, " / "},
        {"importingZipProgress", "en", {{q("total"), q("9")}, {q("processed"), q("4")}}, "4 / 9"},
        {"importSummary", "en", {}, "Imported  folders,  conversations,  notes. Skipped ."},
        {"save", "en", {{q("count"), q("3")}}, "Save"},
        {"errorWithDetails", "en", {{q("error"), q("boom")}, {q("path"), q("/x")}}, "Error: boom"},
        // Inserted values are never read again, whatever they hold.
        {"errorWithDetails", "en", {{q("error"), q("{error} %1 %2 {path}")}}, "Error: {error} %1 %2 {path}"},
        {"importingZipProgress", "en", {{q("processed"), q("{total}")}, {q("total"), q("%1")}}, "{total} / %1"},
        // One value fills every slot of its name.
        {"apiBaseUrlLabel", "en", {{q("provider"), q("acme")}}, "API Base URL for acme (e.g. https://api.acme.com)"},
        {"apiBaseUrlLabel", "en", {}, "API Base URL for  (e.g. https://api..com)"},
        {"downloadFailedOutOfStorageMessage", "en", {},
         "Could not download \"\" because your device is out of storage space. Free up some space and try again."},
        {"restartForEnvironmentChange", "en", {},
         "The Cloudflare environment has been changed to . Please restart the app for the change to take effect."},
        {"exportKeysSuccess", "en", {}, "Exported to "},
        {"verifyEmailSendFailed", "en", {}, "Failed to send email: "},
        {"requiredSpeechFrames", "en", {}, "Required speech frames ()"},
        {"whisperStatusDownloading", "en", {}, "Downloading %"},
        {"modelPrefix", "en", {}, "model: "},
        {"removeOpenClawGatewayConfirm", "en", {}, "Remove \"\" from your OpenClaw gateways?"},
        // Translations place their slots where their language needs them.
        {"downloadingPercent", "tr", {{q("percent"), q("50")}}, "%50 indiriliyor"},
        {"downloadingPercent", "fr", {{q("percent"), q("50")}}, "Téléchargement à 50 %"},
        {"downloadingPercent", "de", {{q("percent"), q("50")}}, "Wird heruntergeladen: 50%"},
        {"whisperStatusDownloading", "de", {{q("percent"), q("50")}}, "Herunterladen 50%"},
        {"voiceChatLongDictationPauseMessage", "ko", {{q("yesWord"), q("네")}},
         "\"네\"라는 분명한 응답을 듣지 못해 음성 채팅을 일시 중지합니다."},
        {"timeHoursAgo", "id", {{q("hours"), q("5")}}, "5j lalu"},
        {"importingZipProgress", "ja", {{q("processed"), q("1")}, {q("total"), q("2")}}, "1 / 2"},
    };
    for (const TrCase &c : cases)
        EXPECT_EQ(tr(q(c.key), q(c.language), c.values), q(c.expected)) << c.key << " in " << c.language;
}

// Besides unknown keys and one with the wrong case, this covers keys that exist as catalogue
// members but are closed to tr(): micErrorGeneric has a text through the member, yet tr() returns
// the key itself. The fallback languages must not change that, and the error value passed along is
// not used.
TEST(Tr, GivesUnknownAndCatalogueOnlyKeysBackUnchanged)
{
    for (const char *key : {"noSuchKey", "", "AppTitle", "micErrorGeneric", "micErrorNoDevice",
                            "micErrorPermissionDenied", "voiceChatLimitReached"}) {
        for (const char *language : {"en", "de", "zh-Hant", "system", "xx"})
            EXPECT_EQ(tr(q(key), q(language), {{q("error"), q("x")}}), q(key)) << key << " in " << language;
    }
}

TEST(Tr, AppTitleIsTheProductNameInEveryLanguage)
{
    // Starts with tags outside the supported list, such as an unknown language and the older code
    // "in", so that the fallback and alias paths are checked along with the catalogues.
    QStringList languages = {q("system"), q(""), q("xx"), q("zh_TW"), q("in")};
    for (const Locale &l : AppLocalizations::supportedLocales())
        languages << localeToTag(l);
    for (const QString &language : languages) {
        EXPECT_EQ(tr(q("appTitle"), language), q("Zolvi AI")) << language.toStdString();
        EXPECT_TRUE(tr(q("firstLaunchTitle"), language).contains(q("Zolvi AI"))) << language.toStdString();
    }
}

// These two keys are aliases without a text of their own. The fixed texts after the loop show that
// they differ from keys with a similar meaning: German copy reads "In die Zwischenablage kopieren"
// but actionCopy reads "Kopieren".
TEST(Tr, CopyAndDismissReadTheTextsOfCopyToClipboardAndClose)
{
    for (const Locale &l : AppLocalizations::supportedLocales()) {
        const QString tag = localeToTag(l);
        EXPECT_EQ(tr(q("copy"), tag), tr(q("copyToClipboard"), tag)) << tag.toStdString();
        EXPECT_EQ(tr(q("dismiss"), tag), tr(q("close"), tag)) << tag.toStdString();
    }
    EXPECT_EQ(tr(q("copy"), q("en")), q("Copy"));
    EXPECT_EQ(tr(q("copy"), q("de")), q("In die Zwischenablage kopieren"));
    EXPECT_EQ(tr(q("actionCopy"), q("de")), q("Kopieren"));
    EXPECT_EQ(tr(q("dismiss"), q("en")), q("Close"));
    EXPECT_EQ(tr(q("dismiss"), q("es")), q("Descartar"));
    EXPECT_EQ(tr(q("closeTooltip"), q("es")), q("Cerrar"));
}

// tr() chooses differently from lookupAppLocalizations(). There zh with Hans finds the zh
// catalogue; here zh-Hans, zh-CN and zh-SG read English, and only plain zh, Hant and the regions
// TW, HK and MO read Chinese. An unsupported tag such as sr-Latn gives English instead of an
// exception.
TEST(Tr, ChineseRegionsAndScriptsChooseTheTraditionalCatalogueOrEnglish)
{
    const struct {
        const char *language;
        const char *recentTab;
    } cases[] = {
        {"zh", "最近"}, {"zh-Hant", "最近"}, {"zh_Hant", "最近"}, {"zh_TW", "最近"},
        {"zh-HK", "最近"}, {"zh-MO", "最近"}, {"zh-Hant-TW", "最近"},
        {"zh-CN", "Recent"}, {"zh-Hans", "Recent"}, {"zh-SG", "Recent"},
        {"in", "Terbaru"}, {"de", "Neu"}, {"nl", "Recent"}, {"sr-Latn", "Recent"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tr(q("recentTab"), q(c.language)), q(c.recentTab)) << c.language;
    EXPECT_EQ(tr(q("ok"), q("de")), q("OK"));
    EXPECT_EQ(tr(q("ok"), q("ko")), q("확인"));
    EXPECT_EQ(tr(q("ok"), q("zh-TW")), q("確定"));
}

// Every key of keys.json, through the generated tables, gives the text of its catalogue
// file with its placeholders filled.
TEST(Tr, EveryLanguageGivesTheTextsOfItsCatalogueFile)
{
    // In keys.json, messages maps each key to its placeholder names, catalogueOnly lists the keys
    // tr() must not resolve, locales maps a tag to its file, and aliases maps a key to the key
    // whose text it shares.
    const Json keys = readCatalogueFile("keys.json");
    const Json english = readCatalogueFile("app_en.json");
    const Json &messages = keys.at("messages");
    std::set<std::string> catalogueOnly;
    for (const auto &k : keys.at("catalogueOnly"))
        catalogueOnly.insert(k.get<std::string>());

    // Checked before the languages, because the comparison below falls back to the English entry
    // and would throw if a key had none. Each declared placeholder must also occur in the English
    // text.
    for (const auto &[key, placeholders] : messages.items()) {
        ASSERT_TRUE(english.contains(key)) << key << " has no English text";
        const QString text = QString::fromStdString(english.at(key).get<std::string>());
        for (const auto &p : placeholders)
            EXPECT_TRUE(text.contains(u'{' + QString::fromStdString(p.get<std::string>()) + u'}')) << key;
    }

    for (const auto &[tag, fileName] : keys.at("locales").items()) {
        const Json catalogue = readCatalogueFile(fileName.get<std::string>());
        const QString language = QString::fromStdString(tag);
        for (const auto &[key, placeholders] : messages.items()) {
            const QString qkey = QString::fromStdString(key);
            const QString actual = tr(qkey, language, namesAsValues(placeholders));
            // These keys come back as they are, even though the JSON files hold texts for them.
            if (catalogueOnly.count(key)) {
                EXPECT_EQ(actual, qkey);
                continue;
            }
            // A translation may lack a key; the English text is then the expected one, so an
            // incomplete catalogue file does not fail the test.
            const Json &source = catalogue.contains(key) ? catalogue.at(key) : english.at(key);
            EXPECT_EQ(actual, filledWithNames(QString::fromStdString(source.get<std::string>()), placeholders))
                << key << " in " << tag;
        }
        // Aliases are compared without values, so a placeholder would be blank on both sides.
        for (const auto &[alias, target] : keys.at("aliases").items())
            EXPECT_EQ(tr(QString::fromStdString(alias), language),
                      tr(QString::fromStdString(target.get<std::string>()), language));
    }
}

// Each pair reads the same in each supported language but has to stay reachable under both names,
// so neither key can be dropped as a duplicate of the other.
TEST(Tr, KeysThatShareATextInEveryLanguageStaySeparateKeys)
{
    const char *pairs[][2] = {
        {"defaultLabel", "defaultOption"},
        {"createNewWorkspace", "createNewProfile"},
        {"signInTitle", "signInButton"},
        {"signInNetworkCheckHelp", "signInNetworkErrorHelp"},
        {"generationOptionsTitle", "generationOptionsTooltip"},
    };
    for (const Locale &l : AppLocalizations::supportedLocales()) {
        const QString tag = localeToTag(l);
        for (const auto &pair : pairs)
            EXPECT_EQ(tr(q(pair[0]), tag), tr(q(pair[1]), tag)) << pair[0] << " in " << tag.toStdString();
    }
    // Equal English texts do not make two keys one: cloudSyncTitle and cloudSyncEncryption match
    // in English but differ in Dutch, so merging them by their English text would lose a
    // translation.
    EXPECT_EQ(tr(q("cloudSyncTitle"), q("en")), tr(q("cloudSyncEncryption"), q("en")));
    EXPECT_NE(tr(q("cloudSyncTitle"), q("nl")), tr(q("cloudSyncEncryption"), q("nl")));
    // Here the names are alike but the texts are not, so one key cannot stand in for the other.
    EXPECT_NE(tr(q("newConversationDefaultTitle"), q("en")), tr(q("newConversation"), q("en")));
    EXPECT_NE(tr(q("newNoteDefaultTitle"), q("hi")), tr(q("newNote"), q("hi")));
    EXPECT_NE(tr(q("whisperDownloadFailedTitle"), q("en")), tr(q("whisperDownloadFailedMessage"), q("en")));
}

} // namespace
} // namespace zolvi::i18n
