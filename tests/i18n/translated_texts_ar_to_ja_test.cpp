/*
 * Looks up catalogue texts through tr() and compares them with literals or with other texts of the
 * same language. One table fixes whole texts, with placeholders filled by their own names so that
 * the raw catalogue wording comes back. The other tests loop over the language list or over small
 * tables of key pairs, quotation marks and fragments, and build what they expect partly from
 * further tr() calls. The tests share only constant tables and small helpers, so they can run in
 * any order. Because a text can be covered by several tests, a changed translation may need edits
 * in more than one table.
 */
#include "i18n/tr.h"
#include "support/qt_printers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <string>

// The fixed translations of the Arabic, German, Spanish, Persian, French, Hindi, Indonesian,
// Italian and Japanese catalogues, and the rules that tie their texts to each other: which keys
// share a text, which texts quote another text of the same catalogue, and each language's own
// quotation marks, ellipses and label colons.

namespace zolvi::i18n {
namespace {

// Turns the narrow literals of the tables into QString for keys, language codes and texts alike.
// The bytes are read as UTF-8, so the source has to be compiled with UTF-8 narrow literals, or the
// non-Latin rows would no longer match.
QString q(const char *s)
{
    return QString::fromUtf8(s);
}

// The languages that the looping tests run through. English is not among them because it serves as
// the comparison for untranslated texts. A language added here also needs a row in kNameMarks,
// since the quotation test loops over that table and not over this list.
const char *const kLanguages[] = {"ar", "de", "es", "fa", "fr", "hi", "id", "it", "ja"};

// Tells whether a language code stands in a list of codes separated by single spaces.
bool isOneOf(const char *language, const std::string &list)
{
    // The spaces put around both sides make the search match whole codes only: "hi id" becomes "
    // hi id ", in which " id " is found, while a mere part of a code is not. An empty list becomes
    // two spaces and matches no language, which is how a row without exceptions is written.
    return (u' ' + QString::fromStdString(list) + u' ').contains(u' ' + q(language) + u' ');
}

// Every placeholder of a text filled with its own name in braces, so that a filled text reads
// exactly as the catalogue holds it.
Placeholders selfFilled(const QString &text)
{
    // Static, so the pattern is compiled once and not for each row. Group 1 is the name without
    // braces, which tr() takes as the key, and group 0 is the whole match with its braces, which
    // becomes the value.
    static const QRegularExpression placeholder(QStringLiteral("\\{(\\w+)\\}"));
    Placeholders values;
    // Walks the matches from left to right. For "vor {minutes}min" the single match stores
    // "minutes" with the value "{minutes}"; a text without braces gives an empty set of values, so
    // the same call serves rows with and without placeholders.
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        values.insert(match.captured(1), match.captured(0));
    }
    return values;
}

// One expected translation. The text is written as the catalogue holds it, with placeholders such
// as {count} left in braces.
struct FixedText
{
    const char *key;
    const char *language;
    const char *text;
};

// Rows are grouped by language for reading only; each is looked up alone, so their order does not
// matter and a key need not appear for every language. Texts are compared whole, so the space at
// the end of the French "Trier par : " counts. Some rows also bind the pair test below: "close"
// and "closeTooltip" differ in Spanish, "Descartar" against "Cerrar", and that language is listed
// there as an exception.
const FixedText kFixedTexts[] = {
    // ar
    {"ok", "ar", "موافق"},
    {"timeMinutesAgo", "ar", "قبل {minutes} دقائق"},
    {"timeHoursAgo", "ar", "قبل {hours} ساعات"},
    {"timeDaysAgo", "ar", "قبل {days} أيام"},
    {"recentTab", "ar", "الأحدث"},
    {"codeLabel", "ar", "البرمجة"},
    {"proTab", "ar", "احترافي"},
    {"reasoningMin", "ar", "أدنى"},
    {"reasoningMed", "ar", "متوسط"},
    {"reasoningMax", "ar", "أقصى"},
    {"generationLengthXXLong", "ar", "مفصل جدًا"},
    {"generationLengthXXXLong", "ar", "أقصى تفصيل"},
    {"cloudSyncTitle", "ar", "التزامن السحابي والتشفير"},
    {"closeTooltip", "ar", "إغلاق"},
    {"modelIdHint", "ar", "مثال: llama3، gpt-4o"},
    {"baseUrlLabelSimple", "ar", "الرابط الأساسي"},
    {"copyToClipboard", "ar", "نسخ إلى الحافظة"},
    {"cloudSyncEncryption", "ar", "المزامنة السحابية والتشفير"},
    {"defaultLabel", "ar", "افتراضي"},
    {"environmentDevelopmentLabel", "ar", "بيئة التطوير"},
    {"environmentStagingLabel", "ar", "بيئة الاختبار"},
    {"environmentProductionLabel", "ar", "بيئة الإنتاج"},
    {"enableZolviCloudServices", "ar", "تفعيل خدمات Zolvi السحابية"},
    {"devInspectStorage", "ar", "للتطوير: فحص تخزين التطبيق"},
    {"devWipeAllData", "ar", "للتطوير: مسح جميع البيانات والخروج"},
    {"devWipeAllDataTitle", "ar", "مسح جميع البيانات (للتطوير)"},
    {"here", "ar", "هنا"},
    {"close", "ar", "إغلاق"},
    {"defaultOption", "ar", "افتراضي"},
    {"signInWithGithub", "ar", "تسجيل الدخول باستخدام GitHub"},
    {"openClawAgentIdHint", "ar", "default أو معرّف وكيل OpenClaw محدد"},
    {"vovovuzSttTitle", "ar", "إعدادات إدخال الصوت في Zolvi AI"},
    // de
    {"settingsTitle", "de", "Einstellungen"},
    {"ok", "de", "OK"},
    {"firstLaunchTitle", "de", "Willkommen bei Zolvi AI"},
    {"timeMinutesAgo", "de", "vor {minutes}min"},
    {"timeHoursAgo", "de", "vor {hours}h"},
    {"timeDaysAgo", "de", "vor {days}T"},
    {"deletedNMessages", "de", "{count} Nachrichten gelöscht"},
    {"recentTab", "de", "Neu"},
    {"sortOptionName", "de", "Name"},
    {"codeLabel", "de", "Code"},
    {"downloadFailedOutOfStorageMessage", "de", "\"{model}\" konnte nicht heruntergeladen werden, weil auf deinem Gerät nicht genug Speicherplatz verfügbar ist. Gib Speicherplatz frei und versuche es erneut."},
    {"paidTab", "de", "Premium"},
    {"proTab", "de", "Pro"},
    {"webSearchRequiresBalance", "de", "Die Websuche erfordert ein aktives Zolvi AI-Guthaben."},
    {"generationOptionsReasoning", "de", "Denkaufwand"},
    {"reasoningMin", "de", "Min"},
    {"reasoningMed", "de", "Mittel"},
    {"reasoningMax", "de", "Max"},
    {"generationOptionsReasoningUnsupported", "de", "Denkaufwand wird für dieses Modell nicht unterstützt."},
    {"generationLengthMedium", "de", "Mittel"},
    {"generationLengthXXLong", "de", "Sehr ausführlich"},
    {"generationLengthXXXLong", "de", "Maximal detailliert"},
    {"actionCopy", "de", "Kopieren"},
    {"actionShowReasoning", "de", "Denkaufwand anzeigen"},
    {"actionHideReasoning", "de", "Denkaufwand ausblenden"},
    {"cloudSyncTitle", "de", "Cloud-Synchronisierung und Verschlüsselung"},
    {"storageTitle", "de", "Speicher"},
    {"closeTooltip", "de", "Schließen"},
    {"connectSubscribedUser", "de", "Abonnierten Benutzer verbinden"},
    {"promptName", "de", "Name"},
    {"copyToClipboard", "de", "In die Zwischenablage kopieren"},
    {"standardUser", "de", "Standard"},
    {"cloudSyncEncryption", "de", "Cloud-Synchronisierung und Verschlüsselung"},
    {"defaultLabel", "de", "Standard"},
    {"environmentDevelopmentLabel", "de", "Entwicklung"},
    {"environmentStagingLabel", "de", "Vorproduktion"},
    {"environmentProductionLabel", "de", "Produktion"},
    {"enableZolviCloudServices", "de", "Zolvi-Cloud-Dienste aktivieren"},
    {"devInspectStorage", "de", "DEV: App-Speicher prüfen"},
    {"devWipeAllData", "de", "DEV: Alle Daten löschen und beenden"},
    {"devWipeAllDataTitle", "de", "Alle Daten löschen (Dev)"},
    {"here", "de", "hier"},
    {"close", "de", "Schließen"},
    {"defaultOption", "de", "Standard"},
    {"signInWithGithub", "de", "Mit GitHub anmelden"},
    {"signInGenericErrorTitle", "de", "Anmeldung fehlgeschlagen"},
    {"signInFailed", "de", "Anmeldung fehlgeschlagen"},
    {"openClawGatewayLabel", "de", "Gateway"},
    {"openClawAgentId", "de", "Agent-ID"},
    {"openClawAgentIdHint", "de", "default oder eine bestimmte OpenClaw-Agent-ID"},
    {"sttConfigTitle", "de", "{provider}-Spracheingabe-Konfiguration"},
    {"downloadingPercent", "de", "Wird heruntergeladen: {percent}%"},
    {"removingStatus", "de", "Wird entfernt..."},
    {"whisperStatusDownloading", "de", "Herunterladen {percent}%"},
    {"whisperStatusRemoving", "de", "Entferne..."},
    // es
    {"ok", "es", "OK"},
    {"timeMinutesAgo", "es", "hace {minutes}min"},
    {"timeHoursAgo", "es", "hace {hours}h"},
    {"timeDaysAgo", "es", "hace {days}d"},
    {"recentTab", "es", "Recientes"},
    {"codeLabel", "es", "Código"},
    {"proTab", "es", "Pro"},
    {"reasoningMin", "es", "Mín"},
    {"reasoningMed", "es", "Medio"},
    {"reasoningMax", "es", "Máx"},
    {"generationLengthXXLong", "es", "Muy extenso"},
    {"generationLengthXXXLong", "es", "Máximo detalle"},
    {"cloudSyncTitle", "es", "Sincronización en la nube y cifrado"},
    {"closeTooltip", "es", "Cerrar"},
    {"errorWithDetails", "es", "Error: {error}"},
    {"storageInspectorTotal", "es", "Total: {size}"},
    {"copyToClipboard", "es", "Copiar al portapapeles"},
    {"cloudSyncEncryption", "es", "Sincronización en la nube y cifrado"},
    {"defaultLabel", "es", "Predeterminado"},
    {"environmentDevelopmentLabel", "es", "Desarrollo"},
    {"environmentStagingLabel", "es", "Preproducción"},
    {"environmentProductionLabel", "es", "Producción"},
    {"enableZolviCloudServices", "es", "Activar servicios en la nube de Zolvi"},
    {"devInspectStorage", "es", "DEV: Inspeccionar almacenamiento de la app"},
    {"devWipeAllData", "es", "DEV: Borrar todos los datos y salir"},
    {"devWipeAllDataTitle", "es", "Borrar todos los datos (dev)"},
    {"here", "es", "aquí"},
    {"close", "es", "Descartar"},
    {"defaultOption", "es", "Predeterminado"},
    {"signInWithGithub", "es", "Iniciar sesión con GitHub"},
    {"openClawAgentIdHint", "es", "default o un id de agente específico de OpenClaw"},
    {"autoLoop", "es", "Bucle automático (escuchar → enviar → hablar repetidamente)"},
    {"requireConfirm", "es", "Requerir confirmación antes de enviar la transcripción"},
    // fa
    {"ok", "fa", "تأیید"},
    {"timeMinutesAgo", "fa", "{minutes} دقیقه پیش"},
    {"timeHoursAgo", "fa", "{hours} ساعت پیش"},
    {"timeDaysAgo", "fa", "{days} روز پیش"},
    {"recentTab", "fa", "اخیر"},
    {"codeLabel", "fa", "کد"},
    {"proTab", "fa", "پرو"},
    {"reasoningMin", "fa", "کمینه"},
    {"reasoningMed", "fa", "متوسط"},
    {"reasoningMax", "fa", "بیشینه"},
    {"generationLengthXXLong", "fa", "بسیار مفصل"},
    {"generationLengthXXXLong", "fa", "بیشترین جزئیات"},
    {"cloudSyncTitle", "fa", "همگامسازی ابری و رمزنگاری"},
    {"closeTooltip", "fa", "بستن"},
    {"encryptionKey", "fa", "کلید رمزنگاری ۲۴ کلمهای شما"},
    {"modelIdHint", "fa", "مثلاً: llama3، gpt-4o"},
    {"baseUrlLabelSimple", "fa", "نشانی پایه"},
    {"copyToClipboard", "fa", "کپی به کلیپبورد"},
    {"cloudSyncEncryption", "fa", "همگامسازی ابری و رمزنگاری"},
    {"defaultLabel", "fa", "پیشفرض"},
    {"environmentDevelopmentLabel", "fa", "محیط توسعه"},
    {"environmentStagingLabel", "fa", "محیط مرحلهبندی"},
    {"environmentProductionLabel", "fa", "محیط تولید"},
    {"enableZolviCloudServices", "fa", "فعالکردن سرویسهای ابری Zolvi"},
    {"devInspectStorage", "fa", "DEV: بررسی فضای ذخیرهسازی برنامه"},
    {"devWipeAllData", "fa", "DEV: پاککردن همه دادهها و خروج"},
    {"devWipeAllDataTitle", "fa", "پاککردن همه دادهها (توسعه)"},
    {"here", "fa", "اینجا"},
    {"close", "fa", "بستن"},
    {"defaultOption", "fa", "پیشفرض"},
    {"signInWithGithub", "fa", "ورود با GitHub"},
    {"signInPasswordTooShort", "fa", "رمز عبور باید حداقل ۶ کاراکتر باشد"},
    {"openClawAgentIdHint", "fa", "default یا یک شناسه عامل مشخص OpenClaw"},
    // fr
    {"ok", "fr", "OK"},
    {"timeMinutesAgo", "fr", "il y a {minutes}min"},
    {"timeHoursAgo", "fr", "il y a {hours}h"},
    {"timeDaysAgo", "fr", "il y a {days}j"},
    {"conversationDefaultTitle", "fr", "Conversation"},
    {"recentTab", "fr", "Récents"},
    {"sortByLabel", "fr", "Trier par : "},
    {"displayLabel", "fr", "Affichage : "},
    {"codeLabel", "fr", "Code"},
    {"proTab", "fr", "Pro"},
    {"reasoningMin", "fr", "Min"},
    {"reasoningMed", "fr", "Moyen"},
    {"reasoningMax", "fr", "Max"},
    {"generationLengthXXLong", "fr", "Très détaillé"},
    {"generationLengthXXXLong", "fr", "Détail maximal"},
    {"cloudSyncTitle", "fr", "Synchronisation cloud et chiffrement"},
    {"closeTooltip", "fr", "Fermer"},
    {"copyToClipboard", "fr", "Copier dans le presse-papiers"},
    {"standardUser", "fr", "Standard"},
    {"cloudSyncEncryption", "fr", "Synchronisation cloud et chiffrement"},
    {"displayLayout", "fr", "Disposition d'affichage:"},
    {"defaultLabel", "fr", "Par défaut"},
    {"newLocationPrefix", "fr", "Nouvel emplacement :"},
    {"environmentDevelopmentLabel", "fr", "Développement"},
    {"environmentStagingLabel", "fr", "Préproduction"},
    {"environmentProductionLabel", "fr", "Production"},
    {"enableZolviCloudServices", "fr", "Activer les services cloud Zolvi"},
    {"devInspectStorage", "fr", "DEV : Inspecter le stockage de l'application"},
    {"devWipeAllData", "fr", "DEV : Effacer toutes les données et quitter"},
    {"devWipeAllDataTitle", "fr", "Effacer toutes les données (dev)"},
    {"here", "fr", "ici"},
    {"close", "fr", "Fermer"},
    {"defaultOption", "fr", "Par défaut"},
    {"signInWithGithub", "fr", "Se connecter avec GitHub"},
    {"openClawAgentIdHint", "fr", "default ou un identifiant d'agent OpenClaw précis"},
    {"downloadingPercent", "fr", "Téléchargement à {percent} %"},
    // hi
    {"ok", "hi", "ठीक है"},
    {"newNote", "hi", "नई नोट"},
    {"timeMinutesAgo", "hi", "{minutes}मिनट पहले"},
    {"timeHoursAgo", "hi", "{hours}घंटे पहले"},
    {"timeDaysAgo", "hi", "{days}दिन पहले"},
    {"newNoteDefaultTitle", "hi", "नया नोट"},
    {"recentTab", "hi", "हाल के"},
    {"codeLabel", "hi", "कोड"},
    {"proTab", "hi", "प्रो"},
    {"reasoningMin", "hi", "न्यूनतम"},
    {"reasoningMed", "hi", "मध्यम"},
    {"reasoningMax", "hi", "अधिकतम"},
    {"generationLengthXXLong", "hi", "बहुत विस्तृत"},
    {"generationLengthXXXLong", "hi", "अधिकतम विवरण"},
    {"cloudSyncTitle", "hi", "क्लाउड सिंक और एनक्रिप्शन"},
    {"closeTooltip", "hi", "बंद करें"},
    {"copyToClipboard", "hi", "कॉपी"},
    {"cloudSyncEncryption", "hi", "क्लाउड सिंक और एन्क्रिप्शन"},
    {"apiKeyLabel", "hi", "{provider} के लिए API कुंजी"},
    {"defaultLabel", "hi", "डिफ़ॉल्ट"},
    {"environmentDevelopmentLabel", "hi", "विकास"},
    {"environmentStagingLabel", "hi", "पूर्व-उत्पादन"},
    {"environmentProductionLabel", "hi", "उत्पादन"},
    {"enableZolviCloudServices", "hi", "Zolvi क्लाउड सेवाएँ सक्षम करें"},
    {"devInspectStorage", "hi", "DEV: ऐप स्टोरेज जांचें"},
    {"devWipeAllData", "hi", "DEV: सारा डेटा मिटाएँ और बाहर निकलें"},
    {"devWipeAllDataTitle", "hi", "सारा डेटा मिटाएँ (dev)"},
    {"here", "hi", "यहाँ"},
    {"close", "hi", "बंद करें"},
    {"defaultOption", "hi", "डिफ़ॉल्ट"},
    {"signInWithGithub", "hi", "GitHub से साइन इन करें"},
    {"signInGenericErrorTitle", "hi", "साइन इन विफल"},
    {"signInFailed", "hi", "साइन इन नहीं हो सका"},
    {"openClawAgentIdHint", "hi", "default या कोई विशिष्ट OpenClaw एजेंट आईडी"},
    {"whisperDownloadFailedTitle", "hi", "डाउनलोड विफल"},
    {"whisperDownloadFailedMessage", "hi", "डाउनलोड विफल हो गया"},
    // id
    {"ok", "id", "OK"},
    {"newConversation", "id", "Percakapan baru"},
    {"offlineTooltip", "id", "Offline"},
    {"timeMinutesAgo", "id", "{minutes}m lalu"},
    {"timeHoursAgo", "id", "{hours}j lalu"},
    {"timeDaysAgo", "id", "{days}h lalu"},
    {"conversationMenuInfo", "id", "Info"},
    {"messageInfoModel", "id", "Model: {model}"},
    {"newConversationDefaultTitle", "id", "Percakapan Baru"},
    {"recentTab", "id", "Terbaru"},
    {"codeLabel", "id", "Kode"},
    {"proTab", "id", "Pro"},
    {"reasoningMin", "id", "Min"},
    {"reasoningMed", "id", "Sedang"},
    {"reasoningMax", "id", "Maks"},
    {"generationLengthBrief", "id", "Sangat singkat"},
    {"generationLengthXXLong", "id", "Sangat Sangat Panjang"},
    {"generationLengthXXXLong", "id", "Paling Panjang"},
    {"actionEdit", "id", "Edit"},
    {"cloudSyncTitle", "id", "Sinkronisasi Cloud dan Enkripsi"},
    {"closeTooltip", "id", "Tutup"},
    {"syncStatusOffline", "id", "Offline"},
    {"editLabel", "id", "Edit"},
    {"editPrompt", "id", "Edit Prompt"},
    {"storageInspectorTotal", "id", "Total: {size}"},
    {"copyToClipboard", "id", "Salin"},
    {"cloudSyncEncryption", "id", "Sinkronisasi Cloud dan Enkripsi"},
    {"defaultLabel", "id", "Default"},
    {"environmentDevelopmentLabel", "id", "Pengembangan"},
    {"environmentStagingLabel", "id", "Staging"},
    {"environmentProductionLabel", "id", "Produksi"},
    {"enableZolviCloudServices", "id", "Aktifkan Layanan Zolvi Cloud"},
    {"devInspectStorage", "id", "DEV: Periksa penyimpanan aplikasi"},
    {"devWipeAllData", "id", "DEV: Hapus semua data dan keluar"},
    {"devWipeAllDataTitle", "id", "Hapus semua data (dev)"},
    {"here", "id", "di sini"},
    {"close", "id", "Tutup"},
    {"defaultOption", "id", "Default"},
    {"signInWithGithub", "id", "Masuk dengan GitHub"},
    {"signInEmailLabel", "id", "Email"},
    {"signInGenericErrorTitle", "id", "Gagal Masuk"},
    {"signInFailed", "id", "Gagal masuk"},
    {"openClawGatewayLabel", "id", "Gateway"},
    {"openClawAgentIdHint", "id", "default atau ID agen OpenClaw tertentu"},
    {"whisperDownloadFailedTitle", "id", "Unduhan Gagal"},
    {"whisperDownloadFailedMessage", "id", "Unduhan gagal"},
    {"labelField", "id", "Label"},
    // it
    {"ok", "it", "OK"},
    {"offlineTooltip", "it", "Offline"},
    {"timeMinutesAgo", "it", "{minutes}min fa"},
    {"timeHoursAgo", "it", "{hours}h fa"},
    {"timeDaysAgo", "it", "{days}g fa"},
    {"conversationMenuInfo", "it", "Info"},
    {"messageInfoProvider", "it", "Provider: {provider}"},
    {"recentTab", "it", "Recenti"},
    {"codeLabel", "it", "Codice"},
    {"paidTab", "it", "Premium"},
    {"proTab", "it", "Pro"},
    {"reasoningMin", "it", "Min"},
    {"reasoningMed", "it", "Medio"},
    {"reasoningMax", "it", "Max"},
    {"generationLengthXXLong", "it", "Molto dettagliato"},
    {"generationLengthXXXLong", "it", "Dettaglio massimo"},
    {"cloudSyncTitle", "it", "Sincronizzazione cloud e crittografia"},
    {"closeTooltip", "it", "Chiudi"},
    {"syncStatusOffline", "it", "Offline"},
    {"copyToClipboard", "it", "Copia negli appunti"},
    {"standardUser", "it", "Standard"},
    {"cloudSyncEncryption", "it", "Sincronizzazione cloud e crittografia"},
    {"defaultLabel", "it", "Predefinito"},
    {"environmentDevelopmentLabel", "it", "Sviluppo"},
    {"environmentStagingLabel", "it", "Preproduzione"},
    {"environmentProductionLabel", "it", "Produzione"},
    {"enableZolviCloudServices", "it", "Abilita i servizi cloud Zolvi"},
    {"devInspectStorage", "it", "DEV: Ispeziona l'archiviazione dell'app"},
    {"devWipeAllData", "it", "DEV: Cancella tutti i dati ed esci"},
    {"devWipeAllDataTitle", "it", "Cancella tutti i dati (dev)"},
    {"here", "it", "qui"},
    {"close", "it", "Chiudi"},
    {"defaultOption", "it", "Predefinito"},
    {"signInWithGithub", "it", "Accedi con GitHub"},
    {"signInPasswordLabel", "it", "Password"},
    {"openClawGatewayLabel", "it", "Gateway"},
    {"openClawAgentIdHint", "it", "default oppure un ID agente OpenClaw specifico"},
    // ja
    {"ok", "ja", "OK"},
    {"apiKey", "ja", "API キー："},
    {"firstLaunchTitle", "ja", "Zolvi AI へようこそ"},
    {"timeMinutesAgo", "ja", "{minutes}分前"},
    {"timeHoursAgo", "ja", "{hours}時間前"},
    {"timeDaysAgo", "ja", "{days}日前"},
    {"recentTab", "ja", "最近"},
    {"loadingLabel", "ja", "読み込み中…"},
    {"sortByLabel", "ja", "並べ替え："},
    {"displayLabel", "ja", "表示："},
    {"codeLabel", "ja", "コード"},
    {"deletingStatus", "ja", "削除中…"},
    {"proTab", "ja", "プロ"},
    {"webSearchRequiresBalance", "ja", "Web 検索には有効な Zolvi AI 残高が必要です。"},
    {"dictatingTooltip", "ja", "音声入力中…"},
    {"reasoningMin", "ja", "最小"},
    {"reasoningMed", "ja", "中"},
    {"reasoningMax", "ja", "最大"},
    {"generationLengthXXLong", "ja", "非常に詳細"},
    {"generationLengthXXXLong", "ja", "最大詳細"},
    {"cloudSyncTitle", "ja", "クラウド同期と暗号化"},
    {"closeTooltip", "ja", "閉じる"},
    {"connectSubscribedUser", "ja", "購読ユーザーを接続"},
    {"addCustomEndpoint", "ja", "カスタムエンドポイントを追加"},
    {"copyToClipboard", "ja", "クリップボードにコピー"},
    {"cloudSyncEncryption", "ja", "クラウド同期と暗号化"},
    {"apiKeyLabel", "ja", "{provider} の API キー"},
    {"defaultLabel", "ja", "デフォルト"},
    {"environmentDevelopmentLabel", "ja", "開発環境"},
    {"environmentStagingLabel", "ja", "ステージング環境"},
    {"environmentProductionLabel", "ja", "本番環境"},
    {"enableZolviCloudServices", "ja", "Zolvi Cloud Services を有効化"},
    {"devInspectStorage", "ja", "DEV：アプリのストレージを確認"},
    {"devWipeAllData", "ja", "DEV：すべてのデータを消去して終了"},
    {"devWipeAllDataTitle", "ja", "すべてのデータを消去（dev）"},
    {"here", "ja", "ここ"},
    {"close", "ja", "閉じる"},
    {"defaultOption", "ja", "デフォルト"},
    {"signInWithGithub", "ja", "GitHubでサインイン"},
    {"verifyEmailChecking", "ja", "確認中…"},
    {"addOpenClawGateway", "ja", "OpenClawゲートウェイを追加"},
    {"openClawAgentIdHint", "ja", "default または特定の OpenClaw エージェントID"},
    {"vovovuzSttTitle", "ja", "Zolvi AIの音声入力設定"},
    {"downloadingPercent", "ja", "{percent}% をダウンロード中"},
};

// Any difference fails, be it letter case, a space, a kind of ellipsis or an invisible character,
// so a row has to be copied exactly from the intended wording.
TEST(TranslatedTextsArToJa, FixedTranslationsReadAsGiven)
{
    for (const auto &row : kFixedTexts) {
        const QString expected = q(row.text);
        // The values come from the expected text, not from the catalogue. A placeholder that was
        // renamed in the catalogue therefore gets no value under its new name, and the row fails
        // instead of hiding the change.
        EXPECT_EQ(tr(q(row.key), q(row.language), selfFilled(expected)), expected)
            << row.key << " in " << row.language;
    }
}

// Pairs of keys whose texts are one and the same in each of these languages but those listed,
// where the two texts differ.
TEST(TranslatedTextsArToJa, SharedTextsAndTheirExceptions)
{
    // Two keys that are looked up in the same language and compared with each other, without
    // stating the wording of either.
    struct Pair
    {
        const char *key;
        const char *other;
        // Codes separated by single spaces, in the form isOneOf reads. Empty means that the two
        // texts agree in all the languages of kLanguages.
        std::string differIn;
    };
    // The comparison is exact, so small differences need an entry too. Indonesian has "Gagal
    // Masuk" for signInGenericErrorTitle and "Gagal masuk" for signInFailed, which differ only in
    // a capital, and Hindi spells the word for encryption differently in its two cloud sync texts.
    const Pair pairs[] = {
        {"signInGenericErrorTitle", "signInFailed", "hi id"},
        {"cloudSyncTitle", "cloudSyncEncryption", "ar hi"},
        {"closeTooltip", "close", "es"},
        {"newConversationDefaultTitle", "newConversation", "id"},
        {"newNoteDefaultTitle", "newNote", "hi id"},
        {"whisperDownloadFailedTitle", "whisperDownloadFailedMessage", "hi id"},
        {"createNewWorkspace", "createNewProfile", ""},
        {"copy", "copyToClipboard", ""},
        {"dismiss", "close", ""},
    };
    for (const auto &pair : pairs) {
        // Runs each pair through all the languages, so with nine pairs and nine languages there
        // are 81 combinations, each with a check against English and a check of the pair.
        for (const char *language : kLanguages) {
            const QString a = tr(q(pair.key), q(language));
            const QString b = tr(q(pair.other), q(language));
            // Without this check, a catalogue that held the English text under both keys would
            // pass as a shared text. Only the first key is compared with English; where the pair
            // must be equal that covers the second as well, but in an excepted language the second
            // text is not compared with English.
            EXPECT_NE(a, tr(q(pair.key), q("en"))) << pair.key << " untranslated in " << language;
            // An exception is a demand, not a permission: if the two texts of a listed language
            // become the same, the test fails until the code is taken out of differIn. Making
            // texts equal or different therefore goes together with a change of the list.
            if (isOneOf(language, pair.differIn))
                EXPECT_NE(a, b) << pair.key << " / " << pair.other << " in " << language;
            else
                EXPECT_EQ(a, b) << pair.key << " / " << pair.other << " in " << language;
        }
    }
    // Checked for Japanese alone; nothing is stated here about how these two keys relate in the
    // other languages.
    EXPECT_EQ(tr(q("voiceInput"), q("ja")), tr(q("dictateTooltip"), q("ja")));
}

// The opening and closing strings a language puts around a quoted name. Either may be longer than
// one character, as in French, where the inner space belongs to the mark.
struct Marks
{
    const char *language;
    const char *open;
    const char *close;
};

// The quotation marks each language sets around a name: a gateway, a label of its own
// catalogue, the yes word of the voice chat.
const Marks kNameMarks[] = {
    {"ar", "\"", "\""}, {"de", "„", "“"},   {"es", "\"", "\""}, {"fa", "«", "»"},   {"fr", "« ", " »"},
    {"hi", "\"", "\""}, {"id", "\"", "\""}, {"it", "\"", "\""}, {"ja", "「", "」"},
};

// Joins the marks directly to the name without adding a space, so spacing has to come from the
// marks: "Home" becomes „Home“ with the German row and « Home » with the French one. The language
// field is not read.
QString quoted(const Marks &marks, const QString &name)
{
    return q(marks.open) + name + q(marks.close);
}

// Each check fills in or looks up a name, wraps it in the expected marks and searches the text for
// the result. The rest of the sentence stays free, but the name and its marks must stand together
// without anything between them.
TEST(TranslatedTextsArToJa, QuotedNamesUseTheMarksOfTheLanguage)
{
    for (const Marks &marks : kNameMarks) {
        const QString language = q(marks.language);
        // "Home" is just a sample name. As tr() inserts it, the marks around it must come from the
        // catalogue text.
        const QString gatewayPrompt =
            tr(q("removeOpenClawGatewayConfirm"), language, {{q("gateway"), q("Home")}});
        EXPECT_TRUE(gatewayPrompt.contains(quoted(marks, q("Home")))) << gatewayPrompt.toStdString();
        // The yes word passed in is the same sample, "ja", for every language; it is not the
        // language code. Only the marks around it change from one language to the next.
        for (const char *key : {"voiceChatLongDictationPrompt", "voiceChatLongDictationPauseMessage"}) {
            const QString text = tr(q(key), language, {{q("yesWord"), q("ja")}});
            EXPECT_TRUE(text.contains(quoted(marks, q("ja")))) << key << ": " << text.toStdString();
        }
        // German quotes a model name with straight marks, and opens the sentence with it.
        const Marks &modelMarks = language == u"de" ? Marks{"de", "\"", "\""} : marks;
        // Model names use modelMarks, which for German replaces „ and “ by straight marks. A
        // German text that quoted "m-1" like a gateway name would fail here, although it passes
        // the checks above.
        for (const char *key : {"removeCustomModelConfirm", "downloadFailedOutOfStorageMessage"}) {
            const QString text = tr(q(key), language, {{q("model"), q("m-1")}});
            EXPECT_TRUE(text.contains(quoted(modelMarks, q("m-1")))) << key << ": " << text.toStdString();
        }
        // The empty-state texts name the button of the same screen as this catalogue words it.
        EXPECT_TRUE(tr(q("noOpenClawGateways"), language)
                        .contains(quoted(marks, tr(q("addOpenClawGateway"), language))))
            << marks.language;
        // The button label is looked up, not written out, so rewording addCustomEndpoint in one
        // language means changing the quoted label in noCustomModels as well. Letter case has to
        // agree here, unlike in the check of the sign-in help below.
        EXPECT_TRUE(tr(q("noCustomModels"), language)
                        .contains(quoted(marks, tr(q("addCustomEndpoint"), language))))
            << marks.language;
        // This help text uses straight marks in every language but Japanese, so even French and
        // Persian leave their own marks aside here. The conditional yields a temporary, whose life
        // the reference extends to the end of the loop body. Its language is left empty because
        // quoted() does not use it.
        const Marks &labelMarks = language == u"ja" ? marks : Marks{"", "\"", "\""};
        // Both the text and the label are put in lower case, so the help may write the button name
        // with other capitals than the button itself. For German the search is for "abonnierten
        // benutzer verbinden" within straight marks.
        EXPECT_TRUE(tr(q("signInAccountLinkedHelp"), language)
                        .toLower()
                        .contains(quoted(labelMarks, tr(q("connectSubscribedUser"), language).toLower())))
            << marks.language;
    }
    // The loop above only asks that the quoted name occurs somewhere. For Hindi it must also be
    // the very start of the sentence, with no word or space before it.
    EXPECT_TRUE(tr(q("downloadFailedOutOfStorageMessage"), q("hi"), {{q("model"), q("m-1")}})
                    .startsWith(q("\"m-1\"")));
}

// Looks mainly at the ends of texts and at their line breaks. For the two sign-in help texts, the
// search for a double line break also counts overlapping matches, so three breaks in a row count
// as two and fail just as a missing paragraph break does.
TEST(TranslatedTextsArToJa, PunctuationFollowsTheLanguage)
{
    for (const char *language : kLanguages) {
        // Japanese is the one language here with full-width colons and a single ellipsis character
        // in status texts, so one flag is enough to choose between the two styles.
        const bool ja = q(language) == u"ja";
        for (const char *key : {"loadingLabel", "dictatingTooltip", "deletingStatus", "verifyEmailChecking",
                                "syncStatusSyncing", "testing", "calculating"}) {
            const QString text = tr(q(key), q(language));
            // The two forms are different characters: "読み込み中…" ends in one ellipsis character,
            // while the other languages need three separate full stops. Since the end is compared,
            // a space after the dots would fail as well.
            EXPECT_TRUE(text.endsWith(ja ? q("…") : q("..."))) << key << " in " << language;
        }
        // The message placeholder is an exception to the rule above: it ends in the single
        // ellipsis character in all the languages, also in those whose status texts use three full
        // stops.
        EXPECT_TRUE(tr(q("messageInputPlaceholder"), q(language)).endsWith(q("…"))) << language;
        // Outside Japanese these labels carry a space after the colon as part of the text, as in
        // "Trier par : ". The Japanese colon is full-width and must be the last character, as in
        // "並べ替え：".
        for (const char *key : {"sortByLabel", "displayLabel"})
            EXPECT_TRUE(tr(q(key), q(language)).endsWith(ja ? q("：") : q(": "))) << key << " in " << language;
        // Unlike the two labels above, this one ends right at the colon in every language, so a
        // space after it would fail.
        EXPECT_TRUE(tr(q("apiKey"), q(language)).endsWith(ja ? q("：") : q(":"))) << language;
        // The dialog appends the quoted name and the question mark itself.
        static const QRegularExpression closing(QStringLiteral("[.?!؟。？！]$"));
        // Punctuation at the end of these texts would land in front of the appended name. The
        // character class covers the Latin marks, the Arabic question mark, the Urdu full stop and
        // the full-width forms, so no script of the list can slip one in unnoticed.
        for (const char *key : {"deleteUserConfirm", "deleteProfileConfirm"})
            EXPECT_FALSE(tr(q(key), q(language)).contains(closing)) << key << " in " << language;
        // Two paragraphs, one line apart; and the one line break of the empty states.
        for (const char *key : {"signInIncorrectDetailsHelp", "signInEmailNotVerifiedHelp"})
            EXPECT_EQ(tr(q(key), q(language)).count(q("\n\n")), 1) << key << " in " << language;
        // Exactly one line break: a text run together on one line fails, and so does one with a
        // blank line, which would count as two.
        for (const char *key : {"noCustomModels", "noOpenClawGateways"})
            EXPECT_EQ(tr(q(key), q(language)).count(u'\n'), 1) << key << " in " << language;
    }
}

// For texts of which only a part is fixed. Some rows require a fragment and others forbid one,
// mostly a Latin term or digit for which the language has its own form.
TEST(TranslatedTextsArToJa, FragmentsThatEachLanguageMustOrMustNotHold)
{
    struct Fragment
    {
        const char *key;
        const char *language;
        const char *fragment;
        // True if the text must hold the fragment, false if it must not.
        bool present;
    };
    const Fragment fragments[] = {
        {"firstLaunchChangeInfo", "fa", "تنظیمات > ذخیره\u200cسازی", true},
        {"verifyMnemonicInvalid", "fa", "۲۴", true},
        {"verifyMnemonicInvalid", "fa", "24", false},
        {"desktopWhisperApplies", "fa", "ویندوز", true},
        {"desktopWhisperApplies", "fa", "Windows", false},
        {"desktopWhisperCpuDescription", "ar", "وحدة المعالجة المركزية", true},
        {"desktopWhisperCpuDescription", "ar", "CPU", false},
        {"noCustomModels", "ar", "API", false},
        {"noCustomModels", "ar", "OpenAI", true},
        {"noBaseUrlConfigured", "ar", "URL", false},
        {"noBaseUrlConfigured", "fa", "URL", false},
        {"noOpenClawGateways", "ja", "設定するには「OpenClawゲートウェイを追加」をタップしてください。", true},
        {"vovovuzSttTitle", "de", "Zolvi AI", true},
        {"webSearchRequiresBalanceTooltip", "ja", "Zolvi AI", true},
        {"apiBaseUrlLabel", "ja", "https://api.{provider}.com", true},
    };
    for (const auto &f : fragments) {
        const QString text = tr(q(f.key), q(f.language), {{q("provider"), q("{provider}")}});
        // Comparing the outcome of the search with the flag lets one check serve both kinds of
        // row. The whole text goes into the message, because a failed search alone would not show
        // what was found instead.
        EXPECT_EQ(text.contains(q(f.fragment)), f.present) << f.key << " in " << f.language << ": " << text.toStdString();
    }
    // Every other language names the storage settings with its own title words.
    for (const char *language : kLanguages) {
        // Persian is left out because its path is already fixed as a literal in the first row of
        // the table.
        if (q(language) == u"fa")
            continue;
        // Built from the catalogue's own titles; for German this gives "Einstellungen > Speicher".
        // Rewording either title in a language means rewording its first launch text too, or users
        // would be sent to a menu name that does not exist.
        const QString path = tr(q("settingsTitle"), q(language)) + q(" > ") + tr(q("storageTitle"), q(language));
        EXPECT_TRUE(tr(q("firstLaunchChangeInfo"), q(language)).contains(path)) << language;
    }
}

} // namespace
} // namespace zolvi::i18n
