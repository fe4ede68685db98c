// STTServiceHelper and SttModePreferences: engine choice, user-facing failure texts, the audio
// file handed back for deletion on every path, and the mode choices in the settings file.
#include "services/speech/stt_service_helper.h"

#include "services/platform/temp_file_manager.h"
#include "services/speech/stt_mode_preferences.h"
#include "storage/in_memory_key_value_storage.h"

#include "support/fake_auth_service.h"

#include "stt_test_support.h"

#include <QFileInfo>

namespace zolvi {
namespace {

using namespace test;

// Adds a temporary-file manager and a helper to the stores and loopback server of the base
// fixture. Constructing a helper also configures the factory with that helper's stores, so each
// test starts with a factory that uses this fixture's settings file and keychain. The auth service
// is null, which means no test here has an account.
class STTServiceHelperTest : public STTEngineTest {
protected:
    void SetUp() override
    {
        // The base set-up must run first, because it fills http, preferences and repository, which
        // are handed on below.
        STTEngineTest::SetUp();
        tempFiles = std::make_shared<TempFileManager>(testHome() + QStringLiteral("/tmp"));
        await(tempFiles->initialize());
        // These settings carry limits of a few hundred milliseconds, so a request that gets no
        // answer ends quickly. They are set before the helper exists and thus before it can ask
        // for an engine.
        STTServiceFactory::setHttpSettings(http);
        helper = std::make_shared<STTServiceHelper>(preferences, repository, nullptr, tempFiles);
    }
    void TearDown() override
    {
        // The HTTP settings are static in the factory and would outlive this fixture, so the
        // defaults are put back for the tests that follow.
        STTServiceFactory::setHttpSettings(STTHttpSettings{});
        STTEngineTest::TearDown();
    }
    // A segment where the voice detector would write it: inside the run's temporary folder.
    QString segment(const QByteArray &bytes = "RIFF")
    {
        const QString path = await(tempFiles->createSessionFile(QStringLiteral("wav"), QStringLiteral("vad"), QStringLiteral("stt")));
        // The file is closed when this object goes out of scope, so the bytes are on disk before
        // the caller uses the returned path.
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // The same manager creates the segments and is handed to the helper, which deletes them after
    // use.
    std::shared_ptr<TempFileManager> tempFiles;
    std::shared_ptr<STTServiceHelper> helper;
};

TEST_F(STTServiceHelperTest, AnswersAndTexts)
{
    setProvider(QStringLiteral("openai"), QStringLiteral("k"), base());
    // Exactly one of text and error is set in each row. Text is passed on with its surrounding
    // spaces, but an answer of white space alone counts as no text and gets the same message as an
    // answer without a text field.
    struct Case { QByteArray answer; std::optional<QString> text; std::optional<QString> error; };
    const QList<Case> cases = {
        {R"({"text":"  kept as is "})", QStringLiteral("  kept as is "), std::nullopt},
        {R"({"text":" \n "})", std::nullopt,
         QStringLiteral("OpenAI transcription failed. Check your API key, internet connection, and voice settings.")},
        {R"({"nothing":1})", std::nullopt,
         QStringLiteral("OpenAI transcription failed. Check your API key, internet connection, and voice settings.")},
    };
    for (const Case &c : cases) {
        server.route("POST", "/v1/audio/transcriptions", ScriptedResponse::json(200, c.answer));
        // Each row needs a new segment, because the helper has deleted the one before.
        const QString path = segment();
        EXPECT_EQ(await(helper->transcribeFile(path, QStringLiteral("en"), std::nullopt, STTServiceType::openai)), c.text);
        EXPECT_EQ(helper->lastErrorMessage(), c.error);
        EXPECT_FALSE(QFileInfo::exists(path)) << "the segment is deleted";
    }
}

TEST_F(STTServiceHelperTest, EnginesThatCannotTranscribe)
{
    struct Case { STTServiceType type; std::optional<QString> error; };
    // No provider is configured in this test. Eden AI still gets the "failed" text and not the
    // "not configured" one, because it shares the System engine, whose probe line holds no failure
    // word; it only turns out to have no text once transcription is tried.
    const QList<Case> cases = {
        {STTServiceType::openai, QStringLiteral("OpenAI transcription is not configured. Add a working API key in Voice Settings.")},
        {STTServiceType::assemblyai, QStringLiteral("AssemblyAI transcription is not configured. Add a working API key in Voice Settings.")},
        {STTServiceType::edenai, QStringLiteral("Eden AI transcription failed. Check your API key, internet connection, and voice settings.")},
        // On-device Whisper is always available; with no model downloaded it has no text.
        {STTServiceType::whisper, QStringLiteral("Local transcription failed. Check your downloaded voice models and try again.")},
        // The System engine has no text; the user is told so rather than left with nothing.
        {STTServiceType::osNative, QStringLiteral("Speech recognition did not return any text.")},
        // Without an account the product engine's probe fails before any transcription.
        {STTServiceType::vovovuz, QStringLiteral("Zolvi AI transcription is not available right now. Check your sign-in state and internet connection.")},
    };
    for (const Case &c : cases) {
        const QString path = segment();
        EXPECT_EQ(await(helper->transcribeFile(path, QString(), std::nullopt, c.type)), std::nullopt);
        EXPECT_EQ(helper->lastErrorMessage(), c.error) << sttServiceTypeName(c.type).toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    EXPECT_EQ(server.requestCount(), 0);
    // A missing file.
    const QString missing = segment();
    QFile::remove(missing);
    // OpenAI has no key here, yet the message speaks of the file: the check for readable audio
    // comes before the check of the engine.
    EXPECT_EQ(await(helper->transcribeFile(missing, QString(), std::nullopt, STTServiceType::openai)), std::nullopt);
    EXPECT_EQ(helper->lastErrorMessage(), QStringLiteral("Recorded audio could not be read for transcription."));
}

TEST_F(STTServiceHelperTest, FailureThatThrowsIsExplainedAndTheFileDeleted)
{
    // Another owner reconfigures the factory without stores: the helper's next engine request
    // throws inside the transcription.
    STTServiceFactory::configure(nullptr, nullptr, nullptr);
    // The capture has to exist before the call, since the checks below read the lines written
    // during it.
    LogCapture log;
    const QString path = segment();
    // The exception must not reach the caller. It becomes an empty result together with a text in
    // lastErrorMessage().
    EXPECT_EQ(await(helper->transcribeFile(path, QString(), std::nullopt, STTServiceType::mistral)), std::nullopt);
    EXPECT_TRUE(helper->lastErrorMessage()->startsWith(
        QStringLiteral("Mistral transcription failed: Bad state: STTServiceFactory.configure() must be called")));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(log.contains(QStringLiteral("[STTServiceHelper] transcribeFile error: Bad state: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("[STTServiceHelper][DEEP_DIAG]\n=== STTServiceHelper Deep Diagnostic ===")));
    // The diagnostic report asks for the same engine and meets the same exception. It writes the
    // failure into its probe and diagnostics lines and still gets finished.
    EXPECT_TRUE(log.contains(QStringLiteral("STT service probe failed: Bad state: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("STT service diagnostics error: zolvi::StateError: Bad state: ")));
}

TEST(STTServiceHelperTexts, ExceptionTextTable)
{
    struct Case { STTServiceType type; const char *error; const char *text; };
    // Only the first line of the error is kept, and the surrounding spaces and the "HttpException:
    // " and "Exception: " prefixes are taken off, even when both stand in a row. If nothing is
    // left, as with "HttpException: Exception: ", the engine's general failure text is used in
    // place of an empty detail.
    const QList<Case> cases = {
        {STTServiceType::openrouter, "HttpException: Connection closed\nsecond line", "OpenRouter transcription failed: Connection closed"},
        {STTServiceType::openai, "  Exception: quota  ", "OpenAI transcription failed: quota"},
        {STTServiceType::whisper, "HttpException: Exception: ", "Local transcription failed. Check your downloaded voice models and try again."},
        {STTServiceType::osNative, "", "Speech recognition did not return any text."},
        {STTServiceType::osNative, "boom", "System transcription failed: boom"},
        {STTServiceType::vovovuz, "Exception: ", "Zolvi AI transcription failed. Check your internet connection and try again."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(STTServiceHelper::exceptionText(c.type, QString::fromUtf8(c.error)), QString::fromUtf8(c.text)) << c.error;
}

TEST(STTServiceHelperTexts, ProviderToServiceTypeTable)
{
    // Keys match in any letter case but are not trimmed, so " openai" with a leading space is
    // unknown. Unknown and empty keys lead to OpenRouter, "whisperkit" is a second name for
    // Whisper, and "edenai" leads to the System engine.
    struct Case { const char *key; STTServiceType type; };
    for (const Case &c : {Case{"OpenAI", STTServiceType::openai}, Case{"whisperkit", STTServiceType::whisper},
                          Case{"WHISPER", STTServiceType::whisper}, Case{"edenai", STTServiceType::osNative},
                          Case{"system", STTServiceType::osNative}, Case{" openai", STTServiceType::openrouter},
                          Case{"mistral", STTServiceType::mistral}, Case{"deepinfra", STTServiceType::deepinfra},
                          Case{"AssemblyAI", STTServiceType::assemblyai}, Case{"vovovuz", STTServiceType::vovovuz},
                          Case{"something", STTServiceType::openrouter}, Case{"", STTServiceType::openrouter}})
        EXPECT_EQ(STTServiceHelper::providerToServiceType(QString::fromLatin1(c.key)), c.type) << c.key;
}

TEST_F(STTServiceHelperTest, ReconfigurationMakesOtherHelpersDropTheirEngines)
{
    // Built from the same stores and the same null auth service, this helper leaves the factory as
    // it is, and both helpers get the same engines.
    auto second = std::make_shared<STTServiceHelper>(preferences, repository, nullptr, tempFiles);
    const int generation = STTServiceFactory::generation();
    const auto engine = second->openaiService();
    EXPECT_EQ(helper->openaiService(), engine);
    EXPECT_EQ(second->osNativeService(), second->edenaiService());
    // Only the construction matters here. One differing store is enough for the factory to drop
    // its engines and raise the generation.
    auto other = std::make_shared<STTServiceHelper>(std::make_shared<InMemoryKeyValueStorage>(), repository, nullptr, tempFiles);
    EXPECT_EQ(STTServiceFactory::generation(), generation + 1);
    // A helper must not go on handing out an engine from before the reconfiguration, even though
    // it was not itself told of the change.
    EXPECT_NE(second->openaiService(), engine);
}

TEST_F(STTServiceHelperTest, ModePreferencesTable)
{
    // The first three fields are the raw stored values, with nullopt for none; the rest is what
    // load() must make of them.
    struct Case {
        std::optional<QString> defaultProvider, lowDataProvider, flag;
        QString expectedDefault, expectedLowData;
        bool lowData;
    };
    // A default provider that is missing, "system" or "edenai" becomes openrouter. For low data, a
    // missing value or "edenai" becomes whisper, while "system" becomes openrouter. Accepted names
    // keep their letter case, as "OpenAI" shows. The flag is on only for "true" in any case, so
    // "yes" reads as off.
    const QList<Case> cases = {
        {std::nullopt, std::nullopt, std::nullopt, "openrouter", "whisper", false},
        {QStringLiteral("system"), QStringLiteral("edenai"), QStringLiteral("TRUE"), "openrouter", "whisper", true},
        {QStringLiteral("edenai"), QStringLiteral("system"), QStringLiteral("yes"), "openrouter", "openrouter", false},
        {QStringLiteral("OpenAI"), QStringLiteral("assemblyai"), QStringLiteral("false"), "OpenAI", "assemblyai", false},
    };
    for (const Case &c : cases) {
        // All three keys are written in every pass, so that no value of the row before is left to
        // influence this one.
        await(preferences->write(QStringLiteral("stt_default_provider"), c.defaultProvider));
        await(preferences->write(QStringLiteral("stt_lowdata_provider"), c.lowDataProvider));
        await(preferences->write(QStringLiteral("voice_low_data_mode"), c.flag));
        const SttModeSelection selection = await(SttModePreferences::load(preferences));
        EXPECT_EQ(selection.defaultProvider, c.expectedDefault);
        EXPECT_EQ(selection.lowDataProvider, c.expectedLowData);
        EXPECT_EQ(selection.lowDataMode, c.lowData);
        EXPECT_EQ(await(SttModePreferences::loadLowDataMode(preferences)), c.lowData);
    }
    // The result is the mode that was set, not whether the write succeeded, which is why false is
    // expected after switching the mode off.
    EXPECT_TRUE(await(SttModePreferences::setLowDataMode(preferences, true)));
    EXPECT_EQ(await(preferences->read(QStringLiteral("voice_low_data_mode"))), QStringLiteral("true"));
    EXPECT_FALSE(await(SttModePreferences::setLowDataMode(preferences, false)));
    EXPECT_EQ(await(preferences->read(QStringLiteral("voice_low_data_mode"))), QStringLiteral("false"));
    // The second argument decides whether "whisper" is kept or replaced by openrouter. "System"
    // with a capital passes through unchanged here, whereas load() replaces a stored lower-case
    // "system".
    EXPECT_EQ(SttModePreferences::normalizeProviderForPlatform(QStringLiteral("whisper"), false), QStringLiteral("openrouter"));
    EXPECT_EQ(SttModePreferences::normalizeProviderForPlatform(QStringLiteral("whisper"), true), QStringLiteral("whisper"));
    EXPECT_EQ(SttModePreferences::normalizeProviderForPlatform(QStringLiteral("System"), false), QStringLiteral("System"));
}

TEST_F(STTServiceHelperTest, SentinelKeyNeverLogged)
{
    const QString sentinel = QStringLiteral("sk-SENTINEL-0000-9999");
    for (const char *provider : {"openai", "openrouter", "assemblyai"})
        setProvider(QString::fromLatin1(provider), sentinel, base());
    // Every provider answers with status 500, so the engines go through their failure handling,
    // where request details could slip into a log line or a report.
    server.route("", "/", ScriptedResponse::json(500, "{}"), PathMatch::Prefix);
    LogCapture log;
    QString reports;
    for (STTServiceType type : {STTServiceType::openai, STTServiceType::openrouter, STTServiceType::assemblyai}) {
        const QString path = segment();
        // The report comes first because transcribeFile deletes the segment, and the report would
        // then describe a missing file.
        reports += await(helper->deepDiagnosticInfo(path, type));
        await(helper->transcribeFile(path, QStringLiteral("en"), std::nullopt, type));
    }
    // The length of the key may be shown, its characters may not. The sentinel has 21 characters.
    EXPECT_TRUE(reports.contains(QStringLiteral("API Key: Configured (21 chars)")));
    EXPECT_FALSE(reports.contains(sentinel));
    EXPECT_FALSE(log.joined().contains(sentinel));
    // The middle of the key is searched for on its own as well, which catches a line that shows
    // the key shortened or partly masked.
    EXPECT_FALSE(log.joined().contains(QStringLiteral("SENTINEL")));
}

} // namespace
} // namespace zolvi
