// The AssemblyAI engine: upload, submit and poll against a loopback server speaking its API.
#include "services/speech/stt_assemblyai_service.h"

#include "config/environment_config.h"

#include "stt_test_support.h"

namespace zolvi {
namespace {

using namespace test;

// The upload answer is the same for most tests, so it is set here, and each test adds its own
// answers for submitting and polling.
class STTAssemblyAITest : public STTEngineTest {
protected:
    void SetUp() override
    {
        // The base class goes first, because the lines below already use the server and the
        // preferences.
        STTEngineTest::SetUp();
        setProvider(QStringLiteral("assemblyai"), QStringLiteral("aai-key"), base("/v2/"));
        server.route("POST", "/v2/upload", ScriptedResponse::json(200, R"({"upload_url":"https://cdn.example/u1"})"));
    }
    std::shared_ptr<STTAssemblyAIService> engine()
    {
        // Each call builds a new engine on the shared preferences, so settings written just before
        // a call are the ones it sees.
        return std::make_shared<STTAssemblyAIService>(preferences, repository, http);
    }
    OrderedJson submitted() const
    {
        for (const RecordedRequest &request : server.requests()) {
            // The exact path picks out the submission; polls carry the transcript id behind it and
            // do not match. Without a submission the result is an empty document. Its keys keep
            // their order, so dumps can be compared as text.
            if (request.path() == "/v2/transcript")
                return OrderedJson::parse(request.body.toStdString());
        }
        return {};
    }
};

TEST(STTAssemblyAIRules, ModelsLanguagesAndBases)
{
    struct Models { const char *selected; QStringList models; };
    // Names are split at commas, trimmed and freed of duplicates. When only "universal-3-pro" is
    // left, "universal-2" is added behind it, but "slam-1,universal-3-pro" stays as it is. A list
    // with nothing but separators gives "universal-2".
    for (const Models &c : {Models{"universal-3-pro", {"universal-3-pro", "universal-2"}},
                            Models{"universal-3-pro, universal-2 ,universal-3-pro", {"universal-3-pro", "universal-2"}},
                            Models{" , ,", {"universal-2"}}, Models{"slam-1,universal-3-pro", {"slam-1", "universal-3-pro"}},
                            Models{"universal-2", {"universal-2"}}})
        EXPECT_EQ(STTAssemblyAIService::resolveSpeechModels(QString::fromLatin1(c.selected)), c.models) << c.selected;
    // Codes are trimmed, lowercased and joined with an underscore; a blank one becomes no value at
    // all and not an empty text.
    EXPECT_EQ(normalizeAssemblyAILanguageCode(QStringLiteral(" en-US ")), QStringLiteral("en_us"));
    EXPECT_EQ(normalizeAssemblyAILanguageCode(QStringLiteral("DE")), QStringLiteral("de"));
    EXPECT_EQ(normalizeAssemblyAILanguageCode(QStringLiteral("  ")), std::nullopt);
    const QString origin = EnvironmentConfig::assemblyAiApiOrigin();
    // Every spelling comes down to the bare origin, so the version part is not doubled when the
    // engine builds its paths.
    for (const QString &configured : {QString(), origin, origin + QStringLiteral("/"), origin + QStringLiteral("/v2"),
                                      origin + QStringLiteral("/v2/"), QStringLiteral("  ") + origin + QStringLiteral("//")})
        EXPECT_EQ(normalizeAssemblyAIBaseUrl(configured), origin) << configured.toStdString();
}

TEST_F(STTAssemblyAITest, CompletedAtSubmitNeedsNoPoll)
{
    // The capital letter in the status and the blanks around the text are deliberate: the status
    // is matched without regard to case and the text is trimmed.
    server.route("POST", "/v2/transcript", ScriptedResponse::json(200, R"({"id":"t1","status":"Completed","text":"  done  "})"));
    const QString audio = audioFile(QStringLiteral("a.wav"), "AUDIO");
    await(preferences->write(QStringLiteral("stt_assemblyai_model"), QStringLiteral(" universal-3-pro ")));
    EXPECT_EQ(await(engine()->transcribeFile(audio, QStringLiteral("pt-BR"), std::nullopt)), QStringLiteral("done"));
    // One upload and one submission; a finished transcript in the submit answer makes a poll
    // needless.
    ASSERT_EQ(server.requestCount(), 2);
    const RecordedRequest upload = server.request(0);
    EXPECT_EQ(upload.header("authorization"), "aai-key"); // bare key, no scheme word
    EXPECT_EQ(upload.header("content-type"), "application/octet-stream");
    EXPECT_EQ(upload.body, "AUDIO");
    EXPECT_EQ(server.request(1).header("authorization"), "aai-key");
    EXPECT_EQ(server.request(1).header("content-type"), "application/json");
    // A given language is sent as "language_code"; without one, "language_detection" takes its
    // place, as the polling test shows.
    EXPECT_EQ(submitted().dump(),
              R"({"audio_url":"https://cdn.example/u1","speech_models":["universal-3-pro","universal-2"],"language_code":"pt_br"})");
}

TEST_F(STTAssemblyAITest, PollsUntilCompleted)
{
    server.route("POST", "/v2/transcript", ScriptedResponse::json(200, R"({"id":"t2","status":"queued"})"));
    // The polls have no route of their own and take the queued answers in turn.
    server.enqueue(ScriptedResponse::json(200, R"({"status":"processing"})"));
    server.enqueue(ScriptedResponse::json(200, R"({"status":"processing"})"));
    server.enqueue(ScriptedResponse::json(200, R"({"status":"completed","text":" polled "})"));
    LogCapture log;
    EXPECT_EQ(await(engine()->transcribeFile(audioFile(), QString(), std::nullopt)), QStringLiteral("polled"));
    // Upload, submission and three polls.
    EXPECT_EQ(server.requestCount(), 5);
    EXPECT_EQ(server.lastRequest().path(), "/v2/transcript/t2");
    EXPECT_EQ(server.lastRequest().method, "GET");
    EXPECT_EQ(submitted().dump(), R"({"audio_url":"https://cdn.example/u1","speech_models":["universal-2"],"language_detection":true})");
    EXPECT_TRUE(log.contains(QStringLiteral("[STTAssemblyAIService] Transcription successful in ")));
}

TEST_F(STTAssemblyAITest, FailuresTable)
{
    struct Case {
        QByteArray submit;
        QList<ScriptedResponse> polls;
        int requests;
        const char *logged;
    };
    // As many answers as the engine polls before it gives up, so the timeout comes from its own
    // limit and not from an empty queue.
    QList<ScriptedResponse> thirtyProcessing;
    for (int i = 0; i < 30; ++i)
        thirtyProcessing.append(ScriptedResponse::json(200, R"({"status":"processing"})"));
    // The request counts include the upload and the submission, so 32 means thirty polls. A 500
    // from a poll ends the work at once without another try. A submit answer with the status
    // "error", or completed with blank text, is still polled once, and the poll's answer decides.
    // A transcript that stays blank gives no result, and no message is expected for it.
    const QList<Case> cases = {
        {R"({"id":"t","status":"queued"})", {ScriptedResponse::json(500, "oops")}, 3, "Poll error: 500 - oops"},
        {R"({"id":"t","status":"queued"})", thirtyProcessing, 32, "Timed out waiting for transcript"},
        {R"({"id":"t","status":"queued"})", {ScriptedResponse::json(200, R"({"status":"error","error":"bad audio"})")}, 3,
         "Transcript failed while polling: bad audio"},
        {R"({"id":"t","status":"error"})", {ScriptedResponse::json(200, R"({"status":"error"})")}, 3,
         "Transcript failed while polling: Unknown error"},
        {R"({"status":"queued"})", {}, 2, "Submit response missing transcript id"},
        {R"({"id":"t","status":"completed","text":"  "})", {ScriptedResponse::json(200, R"({"status":"completed","text":" "})")}, 3, nullptr},
    };
    for (const Case &c : cases) {
        // A new capture for each case, so a message from an earlier case cannot satisfy a later
        // one.
        LogCapture log;
        // A new server starts its count at zero and has no answers left over from the case before.
        LoopbackHttpServer fresh;
        ASSERT_TRUE(fresh.listen());
        // The address is known only once the server listens, so the provider is set after that.
        setProvider(QStringLiteral("assemblyai"), QStringLiteral("aai-key"), fresh.baseUrl().toString());
        fresh.route("POST", "/v2/upload", ScriptedResponse::json(200, R"({"upload_url":"u"})"));
        fresh.route("POST", "/v2/transcript", ScriptedResponse::json(200, c.submit));
        for (const ScriptedResponse &poll : c.polls)
            fresh.enqueue(poll);
        EXPECT_EQ(await(engine()->transcribeFile(audioFile(), QString(), std::nullopt), std::chrono::seconds(30)), std::nullopt) << c.submit.toStdString();
        EXPECT_EQ(fresh.requestCount(), c.requests) << c.submit.toStdString();
        if (c.logged)
            EXPECT_TRUE(log.contains(QStringLiteral("[STTAssemblyAIService] ") + QLatin1String(c.logged))) << log.joined().toStdString();
    }
}

TEST_F(STTAssemblyAITest, UploadAndSubmitRefusals)
{
    struct Case { ScriptedResponse upload; ScriptedResponse submit; const char *logged; };
    const QList<Case> cases = {
        {ScriptedResponse::json(401, "denied"), ScriptedResponse::json(200, "{}"), "Upload error: 401 - denied"},
        {ScriptedResponse::json(200, R"({"upload_url":""})"), ScriptedResponse::json(200, "{}"), "Upload response missing upload_url"},
        {ScriptedResponse::json(200, R"({"upload_url":"u"})"), ScriptedResponse::json(400, "nope"), "Transcript submit error: 400 - nope"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // Setting a route again replaces its answer, so one server serves all cases; no request
        // counts are compared here.
        server.route("POST", "/v2/upload", c.upload);
        server.route("POST", "/v2/transcript", c.submit);
        EXPECT_EQ(await(engine()->transcribeFile(audioFile(), QString(), std::nullopt)), std::nullopt);
        EXPECT_TRUE(log.contains(QStringLiteral("[STTAssemblyAIService] ") + QLatin1String(c.logged))) << log.joined().toStdString();
    }
    LogCapture log;
    EXPECT_EQ(await(engine()->probeAvailability()), QStringLiteral("AssemblyAI STT API: Available (API key configured)"));
    const QString report = await(engine()->getDiagnosticInfo(audioFile()));
    // The report gives the length of the key, 7 characters for "aai-key", and the last check makes
    // sure that the key itself does not appear.
    EXPECT_TRUE(report.contains(QStringLiteral("API Key: Configured (7 chars)")));
    EXPECT_TRUE(report.contains(QStringLiteral("Base URL: ") + server.baseUrl().toString()));
    EXPECT_FALSE(report.contains(QStringLiteral("aai-key")));
}

} // namespace
} // namespace zolvi
