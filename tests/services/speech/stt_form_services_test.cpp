// The form-upload engines (OpenAI, Mistral, DeepInfra, the product cloud) against one loopback
// server speaking their wire formats, with provider settings in the real keychain.
#include "services/speech/stt_form_services.h"

#include "support/fake_auth_service.h"

#include "stt_test_support.h"

namespace zolvi {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Each upload engine is driven through its public calls, and both ends are checked: the text it
// returns, or none, and the request that the loopback server recorded. Tests store a provider's
// key and base, write an audio file, script a route and await transcribeFile on an engine built
// over the fixture's repository and http client. The product cloud engine takes a base address and
// an auth service in place of the repository. Where a call must fail, a LogCapture alive during
// the call shows which check ended it. Routes, settings and the request count live in the fixture,
// so steps within one test build on each other.
class STTFormServicesTest : public STTEngineTest {};

// Turns a parsed form into labels in the order sent. A plain field gives its name, and a file part
// gives name and file name joined by "=@", so seg.wav in the field "file" reads file=@seg.wav.
// Comparing these lists catches reordered fields as well as missing or extra ones.
QList<QByteArray> names(const QList<FormPart> &parts)
{
    QList<QByteArray> out;
    for (const FormPart &part : parts)
        out.append(part.name + (part.fileName.isEmpty() ? QByteArray() : "=@" + part.fileName));
    return out;
}

TEST_F(STTFormServicesTest, UrlsAuthAndFormsPerProvider)
{
    struct Case {
        const char *provider;
        QString configuredBase; // empty: none configured (the server stands in via the environment)
        QByteArray expectedPath;
        QList<QByteArray> expectedParts;
    };
    const QString root = base();
    // OpenAI and Mistral drop trailing slashes from the base before adding
    // /v1/audio/transcriptions, so root and root + "///" give the same path. DeepInfra names the
    // model in the path and sends the audio alone, without model, language or format fields.
    const QList<Case> cases = {
        {"openai", root, "/v1/audio/transcriptions", {"model", "language", "response_format", "file=@seg.wav"}},
        {"openai", root + "///", "/v1/audio/transcriptions", {"model", "language", "response_format", "file=@seg.wav"}},
        {"mistral", root + "/", "/v1/audio/transcriptions", {"model", "language", "response_format", "file=@seg.wav"}},
        {"deepinfra", root + "/v1/inference", "/v1/inference/openai/whisper-large-v3", {"audio=@seg.wav"}},
        // DeepInfra uses its base untrimmed.
        {"deepinfra", root + "/v1/inference/", "/v1/inference//openai/whisper-large-v3", {"audio=@seg.wav"}},
    };
    const QString audio = audioFile(QStringLiteral("seg.wav"), "RIFF-bytes");
    for (const Case &c : cases) {
        const QString provider = QString::fromLatin1(c.provider);
        setProvider(provider, QStringLiteral("sk-test-123"), c.configuredBase);
        // The padding around the text makes trimming visible in the results compared below.
        server.route("POST", c.expectedPath, ScriptedResponse::json(200, R"({"text":"  hello there "})"));
        // DeepInfra's engine also takes the preferences, since its model choice is read from
        // there.
        std::shared_ptr<STTFormUploadService> engine;
        if (provider == QLatin1String("openai"))
            engine = std::make_shared<STTOpenAIAPIService>(repository, http);
        else if (provider == QLatin1String("mistral"))
            engine = std::make_shared<STTMistralAPIService>(repository, http);
        else
            engine = std::make_shared<STTDeepInfraService>(preferences, repository, http);
        // The server counts requests over all rows, so the count just before the call is the
        // reference. One more means a single upload, with no retry and no separate probe.
        const int before = server.requestCount();
        // A prior transcript is passed to all three, yet none of the expected forms has a field
        // for it.
        const auto text = await(engine->transcribeFile(audio, QStringLiteral("de"), QStringLiteral("prior")));
        const std::string name = (provider + QLatin1Char(' ') + c.configuredBase).toStdString();
        // This must stop the test: without a new request, lastRequest() would not describe this
        // row and the form checks below would read the wrong data.
        ASSERT_EQ(server.requestCount(), before + 1) << name;
        const RecordedRequest request = server.lastRequest();
        EXPECT_EQ(request.path(), c.expectedPath) << name;
        EXPECT_EQ(request.header("authorization"), "Bearer sk-test-123") << name;
        const QList<FormPart> parts = formParts(request);
        EXPECT_EQ(names(parts), c.expectedParts) << name;
        // The audio is the last part in each expected form, so last() finds it whether its field
        // is called "file" or "audio".
        EXPECT_EQ(parts.last().bytes, "RIFF-bytes") << name;
        if (provider == QLatin1String("deepinfra")) {
            EXPECT_EQ(text, QStringLiteral("hello there")) << name; // trimmed
        } else {
            EXPECT_EQ(text, QStringLiteral("  hello there ")) << name; // unchanged
            // The indexes rest on the order compared above: model, then language, then
            // response_format. These model names are what goes out when the test itself chooses
            // none.
            EXPECT_EQ(parts[0].bytes, provider == QLatin1String("openai") ? "gpt-4o-transcribe" : "voxtral-mini-latest");
            EXPECT_EQ(parts[1].bytes, "de") << name;
            EXPECT_EQ(parts[2].bytes, "json") << name;
        }
    }
}

TEST_F(STTFormServicesTest, DefaultOriginsAndTheOpenAiV1Rule)
{
    // The OpenAI base of the environment ends in "/v1"; the engine appends its own "/v1/...".
    qputenv("ZOLVI_OPENAI_BASE_URL", (base("/v1/")).toUtf8());
    qputenv("ZOLVI_MISTRAL_API_ORIGIN", base().toUtf8());
    // An origin from the environment gains /v1/inference before the model path, while a configured
    // base, as in the table above, must already contain it.
    qputenv("ZOLVI_DEEPINFRA_API_ORIGIN", base().toUtf8());
    // OpenAI and Mistral share this path, so one route answers both. A doubled /v1 in the OpenAI
    // address would not match it.
    server.route("POST", "/v1/audio/transcriptions", ScriptedResponse::json(200, R"({"text":"ok"})"));
    server.route("POST", "/v1/inference/openai/whisper-large-v3", ScriptedResponse::json(200, R"({"text":"ok"})"));
    const QString audio = audioFile();
    // With no base stored, the engines have to take their origins from the environment.
    for (const char *p : {"openai", "mistral", "deepinfra"})
        setProvider(QString::fromLatin1(p), QStringLiteral("k"), std::nullopt);
    std::vector<std::shared_ptr<AbstractSTTService>> engines{
        std::make_shared<STTOpenAIAPIService>(repository, http), std::make_shared<STTMistralAPIService>(repository, http),
        std::make_shared<STTDeepInfraService>(preferences, repository, http)};
    for (auto &engine : engines)
        EXPECT_EQ(await(engine->transcribeFile(audio, QString(), std::nullopt)), QStringLiteral("ok"));
    // One request for each engine, so none of them retried or tried a second address.
    EXPECT_EQ(server.requestCount(), 3);
    // Environment variables belong to the process and outlive the fixture. Left set, they would
    // point later tests in the same run at this test's server.
    qunsetenv("ZOLVI_OPENAI_BASE_URL");
    qunsetenv("ZOLVI_MISTRAL_API_ORIGIN");
    qunsetenv("ZOLVI_DEEPINFRA_API_ORIGIN");
}

TEST_F(STTFormServicesTest, StatusAndAnswerTable)
{
    struct Case { int status; QByteArray body; std::optional<QString> expected; QString logged; };
    // The limit lies between 399 and 400: a 302 is not treated as an error and its own body is
    // read as the answer, while 400 gives no text and logs status and body. Below the limit, an
    // empty text and a missing one end alike, but a body that is not JSON is logged as a
    // transcription error.
    const QList<Case> cases = {
        {200, R"({"text":"fine"})", QStringLiteral("fine"), QStringLiteral("Transcription successful (4 chars)")},
        {302, R"({"text":"redirect body"})", QStringLiteral("redirect body"), {}},
        {399, R"({"text":"odd"})", QStringLiteral("odd"), {}},
        {400, R"({"error":"bad"})", std::nullopt, QStringLiteral("[STTOpenAIAPIService] API error: 400 - {\"error\":\"bad\"}")},
        {200, R"({"text":""})", std::nullopt, QStringLiteral("[STTOpenAIAPIService] No text in response")},
        {200, R"({"other":1})", std::nullopt, QStringLiteral("[STTOpenAIAPIService] No text in response")},
        {200, "not json", std::nullopt, QStringLiteral("[STTOpenAIAPIService] Transcription error: ")},
    };
    setProvider(QStringLiteral("openai"), QStringLiteral("k"), base());
    const QString audio = audioFile();
    auto engine = std::make_shared<STTOpenAIAPIService>(repository, http);
    for (const Case &c : cases) {
        // A fresh capture for each row is needed because two rows expect the same "No text in
        // response" line; a shared one would let the second pass on the first one's message.
        LogCapture log;
        // Routing the same path again gives it a new answer, which the rows rely on.
        server.route("POST", "/v1/audio/transcriptions", ScriptedResponse::json(c.status, c.body));
        EXPECT_EQ(await(engine->transcribeFile(audio, QStringLiteral("en"), std::nullopt)), c.expected) << c.status;
        EXPECT_TRUE(log.contains(c.logged)) << log.joined().toStdString();
    }
}

TEST_F(STTFormServicesTest, FailuresBeforeTheNetworkAndAHangingServer)
{
    // Built before a key exists and kept to the end, so the same instance has to notice the key
    // stored later.
    auto engine = std::make_shared<STTMistralAPIService>(repository, http);
    {
        LogCapture log;
        // Both the file and the key are missing here, and the message names the file, so the file
        // check comes first.
        EXPECT_EQ(await(engine->transcribeFile(testHome() + QStringLiteral("/missing.wav"), QString(), std::nullopt)), std::nullopt);
        EXPECT_TRUE(log.contains(QStringLiteral("[STTMistralAPIService] Audio file not found: ")));
    }
    const QString audio = audioFile();
    {
        LogCapture log;
        // With the file in place, the next check, for the key, is the one that ends the call.
        EXPECT_EQ(await(engine->transcribeFile(audio, QString(), std::nullopt)), std::nullopt);
        EXPECT_TRUE(log.contains(QStringLiteral("[STTMistralAPIService] No API key configured")));
        EXPECT_FALSE(await(engine->isAvailable()));
        EXPECT_EQ(await(engine->probeAvailability()), QStringLiteral("Mistral API: No API key configured"));
    }
    // Neither the two failed transcriptions nor the two availability calls reached the server.
    EXPECT_EQ(server.requestCount(), 0);
    // A key found later reaches the engine (an absent key is read again); then a server that
    // stops sending ends at the idle limit.
    setProvider(QStringLiteral("mistral"), QStringLiteral("k2"), base());
    EXPECT_TRUE(await(engine->isAvailable()));
    server.route("POST", "/v1/audio/transcriptions", ScriptedResponse::hanging());
    LogCapture log;
    EXPECT_EQ(await(engine->transcribeFile(audio, QString(), std::nullopt)), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[STTMistralAPIService] Transcription error: ")));
    // An empty result alone is not enough: the engine must also drop the connection, which the
    // server sees as an abort by the client.
    EXPECT_TRUE(server.waitForClientAbort(0));
}

TEST_F(STTFormServicesTest, DeepInfraModelChoice)
{
    struct Case { std::optional<QString> stored; QByteArray path; };
    // No value, an empty value and an unknown id all lead to the default model. A known id is
    // turned into a path with the openai/ prefix.
    const QList<Case> cases = {
        {std::nullopt, "/openai/whisper-large-v3"},
        {QStringLiteral(""), "/openai/whisper-large-v3"},
        {QStringLiteral("whisper-large-v3-turbo"), "/openai/whisper-large-v3-turbo"},
        {QStringLiteral("unknown-model"), "/openai/whisper-large-v3"},
    };
    // The stored base is the bare origin, so the model path follows the host directly.
    setProvider(QStringLiteral("deepinfra"), QStringLiteral("k"), base());
    const QString audio = audioFile();
    // The prefix match answers whatever model path the engine builds; the exact path is then
    // checked on the recorded request.
    server.route("POST", "/", ScriptedResponse::json(200, R"({"text":"x","language":"en","input_length_ms":10})"), PathMatch::Prefix);
    auto engine = std::make_shared<STTDeepInfraService>(preferences, repository, http);
    for (const Case &c : cases) {
        // The choice changes between calls on one engine, so it has to be read for each request
        // and not kept from construction.
        await(preferences->write(QStringLiteral("stt_deepinfra_model"), c.stored));
        EXPECT_EQ(await(engine->transcribeFile(audio, QStringLiteral("fr"), std::nullopt)), QStringLiteral("x"));
        EXPECT_EQ(server.lastRequest().path(), c.path) << c.stored.value_or(QStringLiteral("<none>")).toStdString();
    }
}

TEST_F(STTFormServicesTest, ProductCloudFormAuthAndStatus)
{
    const QString audio = audioFile(QStringLiteral("cloud.wav"));
    auto auth = std::make_shared<FakeAuthService>(FakeAuthService::signedWithBearer(QStringLiteral("tok")));
    // The base ends in a slash, but the route below has a single slash before v1, so the engine
    // must remove the trailing one.
    auto engine = std::make_shared<STTVovovUZService>(base("/api/stt/"), auth, http);
    server.route("POST", "/api/stt/v1/audio/transcriptions", ScriptedResponse::json(200, R"({"text":" spoken "})"));
    EXPECT_EQ(await(engine->transcribeFile(audio, QStringLiteral("es"), std::nullopt)), QStringLiteral(" spoken "));
    RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
    EXPECT_EQ(names(formParts(request)), (QList<QByteArray>{"model", "provider", "language", "response_format", "file=@cloud.wav"}));
    // An empty language leaves its field out of the form altogether; it is not sent as an empty
    // value.
    EXPECT_EQ(await(engine->transcribeFile(audio, QString(), std::nullopt)), QStringLiteral(" spoken "));
    EXPECT_EQ(names(formParts(server.lastRequest())), (QList<QByteArray>{"model", "provider", "response_format", "file=@cloud.wav"}));

    // Exactly 200 is accepted.
    server.route("POST", "/api/stt/v1/audio/transcriptions", ScriptedResponse::json(201, R"({"text":"no"})"));
    // Stays alive to the end of the test, so it also holds the messages of the signed-out engine
    // below.
    LogCapture log;
    EXPECT_EQ(await(engine->transcribeFile(audio, QString(), std::nullopt)), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[STTVovovUZService] Error: {\"text\":\"no\"}")));

    // No account: the request is never sent.
    const int sent = server.requestCount();
    auto signedOut = std::make_shared<STTVovovUZService>(base("/api/stt"), std::make_shared<FakeAuthService>(), http);
    EXPECT_EQ(await(signedOut->transcribeFile(audio, QString(), std::nullopt)), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral(
        "[STTVovovUZService] Error during transcription: Exception: Zolvi AI authentication missing: user credentials not available.")));
    EXPECT_EQ(await(signedOut->probeAvailability()),
              QStringLiteral("Zolvi AI STT service not available: Exception: Zolvi AI authentication missing: user credentials not available."));
    EXPECT_FALSE(await(signedOut->isAvailable()));
    EXPECT_EQ(server.requestCount(), sent);
}

TEST_F(STTFormServicesTest, ProductCloudHealthProbe)
{
    auto auth = std::make_shared<FakeAuthService>(FakeAuthService::signedWithBearer(QStringLiteral("tok")));
    auto engine = std::make_shared<STTVovovUZService>(base("/api/stt"), auth, http);
    // The health address sits directly under the base, beside v1 and not below it.
    server.route("GET", "/api/stt/health", ScriptedResponse::json(503, "{}"));
    EXPECT_EQ(await(engine->probeAvailability()), QStringLiteral("Zolvi AI STT service returned status: 503"));
    EXPECT_TRUE(await(engine->isAvailable())); // a health answer of 503 still lets transcription be tried
    server.route("GET", "/api/stt/health", ScriptedResponse::json(200, "{}"));
    EXPECT_EQ(await(engine->probeAvailability()), QStringLiteral("Zolvi AI STT service is available"));
    // The probe has to end by itself when the server stays silent. Only the start of the message
    // is compared, because the error text follows it.
    server.route("GET", "/api/stt/health", ScriptedResponse::hanging());
    EXPECT_TRUE(await(engine->probeAvailability()).startsWith(QStringLiteral("Zolvi AI STT service not available: ")));
    // A base still carrying the YOUR-SUBDOMAIN host counts as not configured. Unlike a 503, this
    // makes the engine unavailable even though the account is signed in.
    auto unset = std::make_shared<STTVovovUZService>(QStringLiteral("https://YOUR-SUBDOMAIN.example/api/stt"), auth, http);
    EXPECT_EQ(await(unset->probeAvailability()), QStringLiteral("Zolvi AI worker URL not configured"));
    EXPECT_FALSE(await(unset->isAvailable()));
}

TEST_F(STTFormServicesTest, DiagnosticsNameTheKeyOnlyByItsLength)
{
    // Sixteen characters long, which is the count the report must show in place of the key.
    const QString sentinel = QStringLiteral("sk-SENTINEL-4242");
    setProvider(QStringLiteral("openai"), sentinel, base());
    // The error status sends the engine through its failure logging, so the log search at the end
    // covers that path too.
    server.route("POST", "/v1/audio/transcriptions", ScriptedResponse::json(500, "{}"));
    // 2048 bytes divided by 1024 gives the 2.00 KB expected in the report.
    const QString audio = audioFile(QStringLiteral("d.wav"), QByteArray(2048, 'a'));
    auto engine = std::make_shared<STTOpenAIAPIService>(repository, http);
    LogCapture log;
    await(engine->transcribeFile(audio, QString(), std::nullopt));
    const QString report = await(engine->getDiagnosticInfo(audio));
    EXPECT_TRUE(report.contains(QStringLiteral("API Key: Configured (16 chars)"))) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("File size: 2.00 KB")));
    EXPECT_TRUE(report.contains(QStringLiteral("Status: OpenAI API: Available (API key configured)")));
    EXPECT_FALSE(report.contains(sentinel));
    EXPECT_FALSE(log.joined().contains(sentinel));
}

} // namespace
} // namespace zolvi
