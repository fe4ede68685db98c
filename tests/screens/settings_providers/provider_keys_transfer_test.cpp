// The providers section's export and import of the provider keys file, over the test session's
// real keychain and real files: the file's exact bytes, its mode, its name, every failure of an
// import (which changes nothing), what a good import stores and shows, and the round trip.

#include "provider_screens_fixture.h"

#include "support/test_files.h"

#include "screens/settings_providers/providers_section_state.h"
#include "storage/custom_api_repository.h"
#include "storage/provider_settings_repository.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>

#include <sys/stat.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// The keychain items that the two repositories write. The tests read them directly under these
// names, so a rename in a repository has to be made here too.
const QString kSettingsKey = QStringLiteral("model_provider_settings");
const QString kEndpointsKey = QStringLiteral("custom_api_models");

// The directory macro must expand to a string literal, since it is joined to the next literal at
// compile time.
QString goldenPath(const char *name)
{
    return QStringLiteral(ZOLVI_SCREEN_TESTS_DIR "/settings_providers/provider_keys/") + QLatin1String(name);
}

// Returns the nine permission bits without the file type, or -1 when the file cannot be examined,
// which equals no expected mode.
int fileMode(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 0777);
}

// A umask for one test, put back afterwards.
struct UmaskFor {
    // umask sets the new mask and returns the one it replaces, so a single call both applies and
    // remembers. The mask belongs to the whole process, so without the restore later tests would
    // create their files under it.
    explicit UmaskFor(mode_t mask) : before(::umask(mask)) {}
    ~UmaskFor() { ::umask(before); }
    mode_t before;
};

// Sets up a section page over the test keychain, helpers that fill and read that keychain, and a
// spy on the page's messages. The needs_key values in the list matter: they decide whether a
// provider without a stored "enabled" counts as on.
class ProviderKeysTransfer : public ProviderScreensFixture {
protected:
    void SetUp() override
    {
        ProviderScreensFixture::SetUp();
        setProviderList(OrderedJson::parse(R"({
            "openai": {"name": "OpenAI", "needs_key": true},
            "anthropic": {"name": "Anthropic", "needs_key": true},
            "groq": {"name": "Groq", "needs_key": true},
            "local_llm": {"name": "Local Models", "needs_key": false},
            "custom_api": {"name": "Custom API", "needs_key": false}
        })"));
    }

    // The spy is attached after loading, so message() counts only what later actions show. Each
    // call replaces the spy, so after a second open() message() no longer hears the first section.
    std::unique_ptr<ProvidersSectionState> open()
    {
        auto section = std::make_unique<ProvidersSectionState>(context(), QStringLiteral("en"), false);
        await(section->load());
        messages = std::make_unique<QSignalSpy>(section.get(), &ProvidersSectionState::messageShown);
        return section;
    }

    // The only message shown since the last call, with whether it was an error.
    std::pair<QString, bool> message()
    {
        // A fatal assertion cannot be used in a function that returns a value, so the empty case
        // is handled by hand after the failure is recorded.
        EXPECT_EQ(messages->size(), 1);
        if (messages->isEmpty())
            return {};
        const QList<QVariant> shown = messages->takeFirst();
        // Drops extra messages as well, so one surplus message fails once and does not shift the
        // checks that follow.
        messages->clear();
        return {shown.at(0).toString(), shown.at(1).toBool()};
    }

    // Stored through the application's repositories, so that the items hold what they write.
    void storeSettings(const OrderedJson &providers)
    {
        ProviderSettingsRepository repository(keychain);
        await(repository.saveModelProviderSettings(ProviderSettings::fromJson(providers)));
    }
    void storeEndpoints(const OrderedJson &list)
    {
        QList<CustomApiModel> models;
        for (const OrderedJson &m : list)
            models.append(CustomApiModel::fromJson(m));
        CustomApiRepository repository(keychain);
        await(repository.saveCustomApiModels(models));
    }
    // The two keychain items as stored, byte for byte; none when absent.
    std::pair<std::optional<QString>, std::optional<QString>> storedItems()
    {
        // A missing item stays distinct from an empty text, so a comparison of two snapshots also
        // notices an item that was created or removed.
        return {await(keychain->read(kSettingsKey)), await(keychain->read(kEndpointsKey))};
    }

    QString path(const QString &name) const { return testHome() + QLatin1Char('/') + name; }

    // Null until open() has run, so message() may be called only after it.
    std::unique_ptr<QSignalSpy> messages;
};

TEST_F(ProviderKeysTransfer, TheExportWritesTheStoredSettingsInTheFilesTextForm)
{
    struct Case {
        const char *golden;
        const char *providers;
        const char *endpoints;
    };
    // A null store leaves its keychain item absent, so the first row exports from a keychain with
    // neither item and the second from one without endpoints.
    const Case cases[] = {
        {"empty_stores.json", nullptr, nullptr},
        {"key_only.json", R"({"providers": {"openai": {"apiKey": "sk-only-a-key"}}})", nullptr},
        {"non_ascii.json",
         R"({"providers": {
             "anthropic": {"enabled": false, "apiKey": "clé-ñ-🔑", "baseUrl": "https://proxy.example/ü/v1"},
             "groq": {"enabled": true},
             "mistral": {}}})",
         R"([{"modelName": "Modèle local 日本", "modelId": "qwen-ß", "baseUrl": "http://127.0.0.1:8080/v1", "apiKey": ""},
             {"modelName": "Сервер", "modelId": "llama3", "baseUrl": "https://llm.example/v1", "apiKey": "ключ-42"}])"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        // Removes what the previous row stored; a row that stores no endpoints would otherwise
        // export the earlier ones.
        await(keychain->deleteAll());
        if (c.providers)
            storeSettings(OrderedJson::parse(c.providers));
        if (c.endpoints)
            storeEndpoints(OrderedJson::parse(c.endpoints));
        auto section = open();
        const QString target = path(QString::fromLatin1(c.golden));
        await(section->exportKeys(target));
        EXPECT_EQ(message(), std::make_pair(QStringLiteral("Exported to ") + target, false));
        const QByteArray golden = readBytes(goldenPath(c.golden));
        // A golden file that could not be read must not pass by matching an empty export.
        ASSERT_FALSE(golden.isEmpty());
        EXPECT_EQ(readBytes(target), golden);
    }
}

// The section loads while the keychain is empty, and the key is stored afterwards. An export built
// from the page's loaded settings would lack the key and differ from the golden file.
TEST_F(ProviderKeysTransfer, TheExportReadsTheStoresNotThePage)
{
    auto section = open();
    // Saved by another page after this one loaded.
    storeSettings(OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-only-a-key"}}})"));
    const QString target = path(QStringLiteral("later.json"));
    await(section->exportKeys(target));
    EXPECT_EQ(readBytes(target), readBytes(goldenPath("key_only.json")));
}

TEST_F(ProviderKeysTransfer, TheExportedFileIsTheOwnersAloneNewOrReplaced)
{
    storeSettings(OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-only-a-key"}}})"));
    auto section = open();
    // Under mask 022 a file created with the usual 0666 ends up as 0644, readable by everyone. A
    // mode of 0600 therefore has to come from the export itself and not from a strict mask in the
    // environment.
    const UmaskFor everyoneMayRead(022);

    const QString fresh = path(QStringLiteral("fresh.json"));
    await(section->exportKeys(fresh));
    EXPECT_EQ(fileMode(fresh), 0600);

    const QString existing = path(QStringLiteral("existing.json"));
    writeBytes(existing, "old content, readable by all");
    ASSERT_TRUE(QFile::setPermissions(existing, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                    | QFileDevice::ReadGroup | QFileDevice::ReadOther));
    // Confirms the starting point. If the file were already 0600, the check after the export would
    // prove nothing.
    ASSERT_EQ(fileMode(existing), 0644);
    await(section->exportKeys(existing));
    EXPECT_EQ(fileMode(existing), 0600);
    EXPECT_EQ(readBytes(existing), readBytes(goldenPath("key_only.json")));
}

// The ending is added unless the name already ends in ".json" in any mix of cases. Only the end
// counts: "keys.json.bak" becomes "keys.json.bak.json", and "jsonlike" gets the ending because it
// has no dot before "json".
TEST_F(ProviderKeysTransfer, TheExportNamesItsFileWithTheJsonEnding)
{
    auto section = open();
    const std::pair<const char *, const char *> cases[] = {
        {"keys", "keys.json"},
        {"X.JSON", "X.JSON"},
        {"mixed.Json", "mixed.Json"},
        {"plain.json", "plain.json"},
        {"keys.json.bak", "keys.json.bak.json"},
        {"jsonlike", "jsonlike.json"},
    };
    for (const auto &[chosen, written] : cases) {
        SCOPED_TRACE(chosen);
        section->exportProviderKeys(QUrl::fromLocalFile(path(QString::fromLatin1(chosen))));
        // exportProviderKeys takes an address and gives nothing to await, so its message marks the
        // end. message() empties the spy in each round, and without that the next wait would end
        // at once on the old message.
        ASSERT_TRUE(runUntil([&] { return !messages->isEmpty(); }));
        const QString expected = path(QString::fromLatin1(written));
        EXPECT_EQ(message().first, QStringLiteral("Exported to ") + expected);
        EXPECT_TRUE(QFile::exists(expected));
    }
    // Nothing was written under the chosen names that lacked the ending.
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("keys"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("keys.json.bak"))));
}

TEST_F(ProviderKeysTransfer, AFailedExportIsToldAndNothingGoesToTheClipboard)
{
    storeSettings(OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-only-a-key"}}})"));
    auto section = open();
    // Puts a known text on the clipboard, so that an export falling back to copying the keys there
    // would be noticed.
    QGuiApplication::clipboard()->setText(QStringLiteral("what the user copied"));
    LogCapture log;

    // A folder that does not exist.
    const QString target = path(QStringLiteral("missing/keys.json"));
    await(section->exportKeys(target));
    const auto [text, isError] = message();
    // Start and end are checked separately, leaving the system's own reason in between open.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Export failed: FileSystemException: Cannot open file: "))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(", path = '") + target + QLatin1Char('\''))) << text.toStdString();
    EXPECT_TRUE(isError);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("what the user copied"));

    // Only a local file: a relative path would land in the working folder.
    await(section->exportKeys(QStringLiteral("relative/keys")));
    // The path in the message already has the ending, so the name is completed before the check
    // for a local file: "relative/keys" is reported as "relative/keys.json".
    EXPECT_EQ(message(), std::make_pair(QStringLiteral("Export failed: FileSystemException: Not a local file, "
                                                       "path = 'relative/keys.json'"), true));
    EXPECT_FALSE(QFile::exists(QStringLiteral("relative/keys.json")));

    // The stores cannot be read.
    store->failReads = true;
    const QString other = path(QStringLiteral("locked.json"));
    await(section->exportKeys(other));
    EXPECT_EQ(message(), std::make_pair(QStringLiteral("Export failed: Keychain error: Cannot read from a locked collection"), true));
    EXPECT_FALSE(QFile::exists(other));

    EXPECT_TRUE(log.contains(QStringLiteral("[Settings] Exporting provider keys failed: ")));
    EXPECT_FALSE(log.contains(QStringLiteral("sk-only-a-key"))) << log.joined().toStdString();
}

// An import is all or nothing. Both stores, the text shown in the openai row and the two refresh
// counts are taken or known beforehand, and they must be the same after every failure.
TEST_F(ProviderKeysTransfer, AFailedImportIsToldAndChangesNothing)
{
    storeSettings(OrderedJson::parse(R"({"providers": {"openai": {"enabled": true, "apiKey": "sk-kept"}}})"));
    storeEndpoints(OrderedJson::parse(R"([{"modelName": "Home", "modelId": "m", "baseUrl": "http://h/v1", "apiKey": "hk"}])"));
    const auto before = storedItems();
    auto section = open();
    const int refreshes = modelsRefreshCount();
    const int endpointRefreshes = customApiRefreshCount();
    LogCapture log;

    struct Case {
        const char *name;
        QByteArray file;
        QString shown; // a prefix when `prefixOnly`
        bool isError = true;
        bool prefixOnly = false;
    };
    // Filled with the type found, the type wanted and the member's name, in that order. For
    // "apiKey": 42 it reads: type 'number' is not a subtype of type 'String?' of 'apiKey'.
    const QString typeError = QStringLiteral("Import failed: type '%1' is not a subtype of type '%2' of '%3'");
    // New keys in these files start with "sk-new", so one search finds a leak from any row that
    // has one. The rows with bad endpoints carry valid providers, and the last one also a valid
    // first endpoint. Since nothing may be stored even then, the whole file has to be checked
    // before the first write. An empty or blank file is told as a plain message, not as an error.
    const std::vector<Case> cases{
        {"empty file", "", QStringLiteral("No data to import"), false},
        {"only blanks", " \n\t \r\n", QStringLiteral("No data to import"), false},
        {"not JSON", R"({"providers": {"openai": {"apiKey": "sk-new-secret)",
         QStringLiteral("Import failed: FormatException: parse error at line 1, column "), true, true},
        {"not UTF-8", QByteArray("{\"providers\": {\"openai\": {\"apiKey\": \"sk-\xff\xfe\"}}}"),
         QStringLiteral("Import failed: FormatException: Invalid UTF-8 byte sequence")},
        {"not an object", R"([{"providers": {}}])", QStringLiteral("Import failed: Invalid provider settings file")},
        {"a string", R"("sk-new-secret")", QStringLiteral("Import failed: Invalid provider settings file")},
        {"a wrong member type", R"({"providers": {"openai": {"apiKey": 42}}})",
         typeError.arg(QStringLiteral("number"), QStringLiteral("String?"), QStringLiteral("apiKey"))},
        {"enabled as text", R"({"providers": {"openai": {"enabled": "true", "apiKey": "sk-new-secret"}}})",
         typeError.arg(QStringLiteral("string"), QStringLiteral("bool?"), QStringLiteral("enabled"))},
        {"endpoints not an array",
         R"({"providers": {"openai": {"apiKey": "sk-new-secret"}}, "customApiModels": {"modelName": "x"}})",
         QStringLiteral("Import failed: Invalid custom API models in provider settings file")},
        {"endpoints null", R"({"providers": {"openai": {"apiKey": "sk-new-secret"}}, "customApiModels": null})",
         QStringLiteral("Import failed: Invalid custom API models in provider settings file")},
        {"a bad endpoint member",
         R"({"providers": {"openai": {"apiKey": "sk-new-secret"}},
             "customApiModels": [{"modelName": "ok", "modelId": "m", "baseUrl": "b", "apiKey": "k"}, {"modelName": ["x"]}]})",
         typeError.arg(QStringLiteral("array"), QStringLiteral("String?"), QStringLiteral("modelName"))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("import.json"));
        writeBytes(file, c.file);
        await(section->importKeys(file));
        const auto [text, isError] = message();
        if (c.prefixOnly)
            EXPECT_TRUE(text.startsWith(c.shown)) << text.toStdString();
        else
            EXPECT_EQ(text, c.shown);
        EXPECT_EQ(isError, c.isError);
        // Nothing of the file is shown: the parser's description leaves out what it read.
        EXPECT_FALSE(text.contains(QLatin1String("sk-new"))) << text.toStdString();
        // Compared after every row and not just at the end, so the trace names the file that
        // caused a change.
        EXPECT_EQ(storedItems(), before);
        // The page must not change either: the row still shows the stored key and not one from the
        // refused file.
        EXPECT_EQ(section->apiKeyText(QStringLiteral("openai")), QStringLiteral("sk-kept"));
    }

    // Only a local file.
    await(section->importKeys(QStringLiteral("import.json")));
    EXPECT_EQ(message(), std::make_pair(QStringLiteral("Import failed: FileSystemException: Not a local file, "
                                                       "path = 'import.json'"), true));

    // A file that cannot be read.
    const QString missing = path(QStringLiteral("no-such-file.json"));
    await(section->importKeys(missing));
    const auto [text, isError] = message();
    EXPECT_EQ(text, QStringLiteral("Import failed: FileSystemException: Cannot open file: No such file or directory, path = '")
                        + missing + QLatin1Char('\''));
    EXPECT_TRUE(isError);

    EXPECT_EQ(storedItems(), before);
    // Refreshes would make other parts of the application reload although nothing had changed, so
    // failures must not cause any.
    EXPECT_EQ(modelsRefreshCount(), refreshes);
    EXPECT_EQ(customApiRefreshCount(), endpointRefreshes);
    EXPECT_TRUE(log.contains(QStringLiteral("[Settings] Importing provider keys failed: ")));
    EXPECT_FALSE(log.contains(QStringLiteral("sk-new"))) << log.joined().toStdString();
    // The key that was already stored must stay out of the log as well, not only those from the
    // files.
    EXPECT_FALSE(log.contains(QStringLiteral("sk-kept"))) << log.joined().toStdString();
}

// An import replaces and does not merge. The old openai entry has "enabled": false and an address,
// and the file gives only a key, so both old members must be gone afterwards and the provider
// comes out switched on.
TEST_F(ProviderKeysTransfer, AnImportReplacesTheStoresAndRefreshesTheRows)
{
    storeSettings(OrderedJson::parse(R"({"providers": {
        "openai": {"enabled": false, "apiKey": "sk-old", "baseUrl": "https://old.example/v1"},
        "groq": {"apiKey": "gsk-old"}}})"));
    storeEndpoints(OrderedJson::parse(R"([{"modelName": "Home", "modelId": "m", "baseUrl": "http://h/v1", "apiKey": "hk"}])"));
    auto section = open();
    // The two starting states show both rules: openai has a key but is off by its stored flag,
    // while groq has no flag and is on because of its key.
    EXPECT_FALSE(section->isProviderEnabled(QStringLiteral("openai")));
    EXPECT_TRUE(section->isProviderEnabled(QStringLiteral("groq")));

    // Without "enabled" the key rule decides: a provider that needs a key is on with one.
    const int refreshes = modelsRefreshCount();
    const int endpointRefreshes = customApiRefreshCount();
    const QString file = path(QStringLiteral("keys.json"));
    writeBytes(file, R"({
        "providers": {
            "openai": {"apiKey": "sk-new"},
            "anthropic": {"apiKey": ""},
            "groq": {"enabled": false, "apiKey": "gsk-new", "baseUrl": "https://groq.example"},
            "local_llm": {},
            "skipped": "not an object"
        },
        "schemaVersion": 2,
        "customApiModels": [{"modelName": "Lab", "modelId": "q", "baseUrl": "http://lab/v1"}, 7, "x"]
    })");
    await(section->importKeys(file));
    EXPECT_EQ(message(), std::make_pair(QStringLiteral("Provider keys imported"), false));

    // Only known content is stored: the "skipped" entry, which is no object, and "schemaVersion"
    // are left out without failing the import. "local_llm" stays as an empty object, and no
    // "enabled" is made up for entries that had none.
    EXPECT_EQ(stored(kSettingsKey), OrderedJson::parse(R"({"providers": {
        "openai": {"apiKey": "sk-new"},
        "anthropic": {"apiKey": ""},
        "groq": {"enabled": false, "apiKey": "gsk-new", "baseUrl": "https://groq.example"},
        "local_llm": {}}})"));
    // An endpoint without "apiKey" gets an empty one; elements that are no objects are left out.
    EXPECT_EQ(stored(kEndpointsKey),
              OrderedJson::parse(R"([{"modelName": "Lab", "modelId": "q", "baseUrl": "http://lab/v1", "apiKey": ""}])"));

    struct Row {
        const char *id;
        const char *key;
        const char *baseUrl;
        bool enabled;
    };
    // The expected states follow from needs_key in SetUp. Anthropic needs a key and has an empty
    // one, so it is off. Groq has a key, but its explicit false wins. local_llm and custom_api
    // need no key and are on, the latter without being in the file at all.
    const Row rows[] = {
        {"openai", "sk-new", "", true},
        {"anthropic", "", "", false},
        {"groq", "gsk-new", "https://groq.example", false},
        {"local_llm", "", "", true},
        {"custom_api", "", "", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        const QString id = QString::fromLatin1(r.id);
        EXPECT_EQ(section->apiKeyText(id), QString::fromLatin1(r.key));
        EXPECT_EQ(section->baseUrlText(id), QString::fromLatin1(r.baseUrl));
        EXPECT_EQ(section->isProviderEnabled(id), r.enabled);
    }
    // These rows are picked by position, so a change to the provider list in SetUp can change what
    // the two checks look at.
    EXPECT_TRUE(section->rows()->rows().at(0).switchUsable());
    EXPECT_FALSE(section->rows()->rows().at(1).switchUsable());
    // Exactly one refresh for each store, however many providers or endpoints the file holds.
    EXPECT_EQ(modelsRefreshCount(), refreshes + 1);
    EXPECT_EQ(customApiRefreshCount(), endpointRefreshes + 1);
}

// The two members are treated differently when absent. Without "providers" the keys are cleared,
// but without "customApiModels" the endpoints stay untouched and are not refreshed. Only a list
// that is present, even an empty one, replaces them.
TEST_F(ProviderKeysTransfer, AnEmptyObjectClearsTheKeysAndKeepsTheEndpoints)
{
    storeSettings(OrderedJson::parse(R"({"providers": {"openai": {"apiKey": "sk-old"}}})"));
    storeEndpoints(OrderedJson::parse(R"([{"modelName": "Home", "modelId": "m", "baseUrl": "http://h/v1", "apiKey": "hk"}])"));
    const std::optional<QString> endpointsBefore = storedItems().second;
    auto section = open();
    const int refreshes = modelsRefreshCount();
    const int endpointRefreshes = customApiRefreshCount();

    const QString file = path(QStringLiteral("empty.json"));
    writeBytes(file, "{}");
    await(section->importKeys(file));
    EXPECT_EQ(message().first, QStringLiteral("Provider keys imported"));
    EXPECT_EQ(stored(kSettingsKey), OrderedJson::parse(R"({"providers": {}})"));
    // Compares the raw text, so even rewriting the same endpoints in another form would fail.
    EXPECT_EQ(storedItems().second, endpointsBefore);
    EXPECT_EQ(section->apiKeyText(QStringLiteral("openai")), QString());
    EXPECT_FALSE(section->isProviderEnabled(QStringLiteral("openai")));
    EXPECT_EQ(modelsRefreshCount(), refreshes + 1);
    EXPECT_EQ(customApiRefreshCount(), endpointRefreshes);

    // An empty list removes every endpoint.
    writeBytes(file, R"({"customApiModels": []})");
    await(section->importKeys(file));
    EXPECT_EQ(message().first, QStringLiteral("Provider keys imported"));
    // The item remains and holds an empty array; it is not removed from the keychain.
    EXPECT_EQ(stored(kEndpointsKey), OrderedJson::array());
    EXPECT_EQ(customApiRefreshCount(), endpointRefreshes + 1);
}

TEST_F(ProviderKeysTransfer, ExportThenImportRestoresBothStoresExactly)
{
    // The values are chosen for what could be lost on the way: a quote, a backslash and a newline
    // that need escaping, text outside ASCII, an entry without members, and one that has only a
    // flag. "mistral" is not in the provider list, so entries the page does not know must survive
    // too.
    storeSettings(OrderedJson::parse(R"({"providers": {
        "openai": {"enabled": true, "apiKey": "sk-\"quoted\"\\slash\n"},
        "anthropic": {"enabled": false, "apiKey": "clé-ñ-🔑", "baseUrl": "https://proxy.example/ü/v1"},
        "mistral": {},
        "custom_api": {"enabled": false}}})"));
    storeEndpoints(OrderedJson::parse(R"([
        {"modelName": "Modèle 日本", "modelId": "qwen", "baseUrl": "http://127.0.0.1:8080/v1", "apiKey": ""},
        {"modelName": "Сервер", "modelId": "llama3", "baseUrl": "https://llm.example/v1", "apiKey": "ключ"}])"));
    const auto original = storedItems();
    // Both items have to exist, because two absent items would also compare as equal at the end.
    ASSERT_TRUE(original.first && original.second);

    LogCapture log;
    auto section = open();
    const QString file = path(QStringLiteral("provider_keys.json"));
    await(section->exportKeys(file));
    EXPECT_EQ(message().first, QStringLiteral("Exported to ") + file);

    // The stores change, then the file brings them back.
    storeSettings(OrderedJson::parse(R"({"providers": {"groq": {"apiKey": "gsk"}}})"));
    storeEndpoints(OrderedJson::array());
    await(section->importKeys(file));
    EXPECT_EQ(message().first, QStringLiteral("Provider keys imported"));
    // The raw texts are compared, so the order of members and the escaping have to come back as
    // well, not just the values.
    EXPECT_EQ(storedItems(), original);
    EXPECT_EQ(section->apiKeyText(QStringLiteral("anthropic")), QStringLiteral("clé-ñ-🔑"));

    // A new session reads the same.
    auto reopened = open();
    // Compares a section loaded from the keychain with the one that ran the import, which shows
    // that the import left its page in step with what it stored.
    EXPECT_EQ(reopened->providerSettings(), section->providerSettings());
    // Fragments of the keys without escaped characters, so they would be found in the log whether
    // or not it escapes the text.
    for (const char *key : {"quoted", "clé-ñ", "ключ"})
        EXPECT_FALSE(log.contains(QString::fromUtf8(key))) << log.joined().toStdString();
}

} // namespace
