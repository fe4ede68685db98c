// The OpenAI, DeepInfra and product cloud engines against a loopback server: addresses,
// headers, body key order, refused answers, the files they write and voice previews.
#include "services/speech/tts_cloud_services.h"
#include "services/speech/tts_vovovuz_service.h"
#include "services/speech/tts_voice_manager.h"
#include "storage/key_value_storage.h"
#include "utils/bundled_assets.h"

#include "support/fake_auth_service.h"
#include "support/scoped_env.h"

#include "tts_test_support.h"

namespace zolvi {
namespace {

using namespace test;

// Runs the HTTP engines against the loopback server and fake players that the base fixture holds.
// The OpenAI and DeepInfra engines get their key and address from the stored provider settings, so
// a test calls setProvider() before making the engine, whereas the product cloud engine gets its
// address and account through the constructor. Each test scripts a route, lets the engine send,
// then compares the recorded request and the written or played file. Each helper call makes a new
// engine, so nothing cached in one carries over to the next.
class TTSHttpEnginesTest : public TTSEngineTest {
protected:
    std::shared_ptr<TTSOpenAIAPIService> openai()
    {
        return std::make_shared<TTSOpenAIAPIService>(preferences, repository, platform);
    }
    std::shared_ptr<TTSDeepInfraService> deepinfra()
    {
        return std::make_shared<TTSDeepInfraService>(preferences, repository, platform);
    }
    // The address ends in a slash on purpose: requests must still arrive at
    // /api/tts/v1/audio/speech without a doubled one. A null auth service is allowed and stands
    // for having no account.
    std::shared_ptr<TTSVovovUZService> cloud(std::shared_ptr<AuthService> auth)
    {
        return std::make_shared<TTSVovovUZService>(base("/api/tts/"), std::move(auth), platform);
    }
    // The body is plain text, not decodable audio. That is enough because the tests compare bytes
    // and the players are fakes. The content type is a parameter of its own because the product
    // cloud engine looks at it.
    static ScriptedResponse mp3(QByteArray contentType = "audio/mpeg")
    {
        return ScriptedResponse::text(200, "ID3-audio-bytes", contentType);
    }
};

TEST_F(TTSHttpEnginesTest, OpenAIRequests)
{
    // Two trailing slashes are stored, and the route below has neither: the engine trims them all
    // and adds the version part itself.
    setProvider("openai", QStringLiteral("sk-open"), base("/openai//"));
    server.route("POST", "/openai/v1/audio/speech", mp3());
    struct Case {
        std::optional<QString> voice;
        QByteArray body;
    };
    // The bodies are compared as bytes, which fixes the key order model, voice, input. Known ids
    // are resolved through the catalogue and not just cut at a hyphen, as the first case shows:
    // "nova-tts-1" gives "nova" with "tts-1", whereas the unknown "zed-custom-1" gives "zed" with
    // the default model and loses "custom-1".
    const std::vector<Case> cases{
        // A catalogue voice: its API voice and model.
        {QStringLiteral("nova-tts-1"), R"({"model":"tts-1","voice":"nova","input":"Hello"})"},
        // Unknown with a hyphen: the part before it, with the default model.
        {QStringLiteral("zed-custom-1"), R"({"model":"gpt-4o-mini-tts","voice":"zed","input":"Hello"})"},
        // None: the stored voice, here the catalogue's first, which is written once.
        {std::nullopt, R"({"model":"tts-1-hd","voice":"alloy","input":"Hello"})"},
    };
    auto engine = openai();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        const auto path = await(engine->synthesize(QStringLiteral("Hello"), c.voice, std::nullopt));
        // Asserted because the optional is dereferenced right below. A failed synthesis is
        // reported as an empty optional, not as an exception.
        ASSERT_TRUE(path);
        expectSessionFile(*path, QStringLiteral("tts_openai"), QStringLiteral("mp3"));
        EXPECT_EQ(fileBytes(*path), "ID3-audio-bytes");
        const RecordedRequest request = server.lastRequest();
        EXPECT_EQ(request.body, c.body);
        EXPECT_EQ(request.header("authorization"), "Bearer sk-open");
        EXPECT_EQ(request.header("content-type"), "application/json");
    }
    // What is stored is the whole catalogue id "alloy-tts-1-hd", not the API voice "alloy", so the
    // model can be found again from the stored text.
    EXPECT_EQ(await(preferences->read(QStringLiteral("tts_openai_voice"))), QStringLiteral("alloy-tts-1-hd"));
    // An error status gives no file.
    server.route("POST", "/openai/v1/audio/speech", ScriptedResponse::json(401, R"({"error":"bad key"})"));
    EXPECT_EQ(await(engine->synthesize(QStringLiteral("Hello"), std::nullopt, std::nullopt)), std::nullopt);
}

TEST_F(TTSHttpEnginesTest, OpenAIWithoutAKeySendsNothingAndAStalledServerTimesOut)
{
    // This engine is made while no key is stored. The second half makes a new one after
    // setProvider(), so its result does not depend on when an engine reads its settings.
    auto engine = openai();
    EXPECT_EQ(await(engine->synthesize(QStringLiteral("Hi"), std::nullopt, std::nullopt)), std::nullopt);
    EXPECT_EQ(await(engine->probeAvailability()), "OpenAI API: No API key configured");
    // Zero requests shows that the key is checked before the network is touched, and it makes the
    // hanging request further down the first one the server sees, index 0.
    EXPECT_EQ(server.requestCount(), 0);

    setProvider("openai", QStringLiteral("sk"), base());
    server.route("POST", "/v1/audio/speech", ScriptedResponse::hanging());
    auto fresh = openai();
    LogCapture log;
    // The ten seconds only bound the test's own wait. The empty result has to come from the
    // engine's shorter limit, and the log line shows it ended as a handled synthesis error.
    EXPECT_EQ(await(fresh->synthesize(QStringLiteral("Hi"), std::nullopt, std::nullopt), std::chrono::seconds(10)),
              std::nullopt);
    EXPECT_TRUE(log.contains("[TTSOpenAIAPIService] Synthesis error: ")) << log.joined().toStdString();
    // Giving up must also close the connection. An engine that merely stopped waiting would leave
    // the request open on the server.
    EXPECT_TRUE(server.waitForClientAbort(0));
    const QString diagnostics = await(fresh->getDiagnosticInfo(QStringLiteral("four")));
    // The diagnostics give the length of the key, 2 for "sk", and not its text.
    EXPECT_TRUE(diagnostics.contains("API Key: Configured (2 chars)"));
    EXPECT_TRUE(diagnostics.contains("Test text length: 4 characters"));
}

TEST_F(TTSHttpEnginesTest, DeepInfraRequests)
{
    // DeepInfra's address is used as stored: "/di" leads to /di/audio/speech with no version part
    // added, unlike the OpenAI engine.
    setProvider("deepinfra", QStringLiteral("di-key"), base("/di"));
    server.route("POST", "/di/audio/speech", mp3());
    auto engine = deepinfra();
    const auto path = await(engine->synthesize(QStringLiteral("Hi"), QStringLiteral("am_adam"), std::nullopt));
    ASSERT_TRUE(path);
    expectSessionFile(*path, QStringLiteral("tts_deepinfra"), QStringLiteral("mp3"));
    // The caller passed only a voice id, so the model comes from the catalogue. The key order
    // differs from the OpenAI body, and response_format is sent as well.
    EXPECT_EQ(server.lastRequest().body,
              R"({"model":"hexgrad/Kokoro-82M","input":"Hi","voice":"am_adam","response_format":"mp3"})");
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer di-key");
    // A voice the catalogue gives no model for: nothing is sent.
    EXPECT_EQ(await(engine->synthesize(QStringLiteral("Hi"), QStringLiteral("unknown_voice"), std::nullopt)), std::nullopt);
    // The count is still 1 from the first synthesis, so the unknown voice was turned down before
    // any request went out.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(await(engine->getAvailableVoices()).contains("af_bella"));
}

TEST_F(TTSHttpEnginesTest, ProductCloudRequestsAndRefusedAnswers)
{
    auto auth = std::make_shared<FakeAuthService>(FakeAuthService::signedWithBearer(QStringLiteral("tok")));
    auto engine = cloud(auth);
    server.route("POST", "/api/tts/v1/audio/speech", mp3());
    // Both model keys are given to show which one wins: "modelId" is sent and "model" is passed
    // over. "originalProvider" goes out under the name "provider".
    const OrderedJson metadata = {{"originalProvider", "deepinfra"}, {"modelId", "hexgrad/Kokoro-82M"}, {"model", "ignored"}};
    const auto path = await(engine->synthesize(QStringLiteral("Hi"), QStringLiteral("vovovuz-af_bella"), metadata));
    ASSERT_TRUE(path);
    expectSessionFile(*path, QStringLiteral("tts_vovovuz"), QStringLiteral("mp3"));
    const RecordedRequest request = server.lastRequest();
    // This metadata names no API voice, so the id is sent as it is, prefix included. In the speak
    // test below, the catalogue supplies one and "vovovuz-nova-tts-1" goes out as "nova".
    EXPECT_EQ(request.body, R"({"model":"hexgrad/Kokoro-82M","input":"Hi","voice":"vovovuz-af_bella",)"
                            R"("response_format":"mp3","provider":"deepinfra"})");
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
    // Only the presence of the signature header is checked, not its value.
    EXPECT_TRUE(request.hasHeader("x-app-sig"));
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Without metadata: "alloy" and "tts-1", no provider.
    await(engine->synthesize(QStringLiteral("Hi"), std::nullopt, std::nullopt));
    EXPECT_EQ(server.lastRequest().body, R"({"model":"tts-1","input":"Hi","voice":"alloy","response_format":"mp3"})");

    // Three ways to be refused: a 200 whose type is JSON, recognised even with a charset
    // parameter, a 201 that does carry audio, and a plain 502. The 201 shows that a success status
    // other than 200 is not accepted.
    for (ScriptedResponse response : {ScriptedResponse::text(200, R"({"error":"x"})", "application/json; charset=utf-8"),
                                      ScriptedResponse::text(201, "audio", "audio/mpeg"),
                                      ScriptedResponse::text(502, "bad gateway")}) {
        server.route("POST", "/api/tts/v1/audio/speech", response);
        EXPECT_EQ(await(engine->synthesize(QStringLiteral("Hi"), std::nullopt, std::nullopt)), std::nullopt);
    }
    // No account: nothing is sent, the probe says why.
    const int sent = server.requestCount();
    // The count taken above is the baseline, since this test has already sent several requests.
    // The missing account must be noticed before the network is used.
    auto anonymous = cloud(nullptr);
    EXPECT_EQ(await(anonymous->synthesize(QStringLiteral("Hi"), std::nullopt, std::nullopt)), std::nullopt);
    EXPECT_EQ(await(anonymous->probeAvailability()),
              "Zolvi AI TTS service not available: Exception: Zolvi AI auth service not configured");
    EXPECT_EQ(server.requestCount(), sent);
}

TEST_F(TTSHttpEnginesTest, ProductCloudSpeakAnswersAtPlaybackStartAndDeletesTheFileAtTheEnd)
{
    auto engine = cloud(std::make_shared<FakeAuthService>(FakeAuthService::signedWithBearer(QStringLiteral("t"))));
    server.route("POST", "/api/tts/v1/audio/speech", mp3());
    // This await returns although finish() has not been called yet, so the result means that
    // playback has started, not that it has ended. The file must therefore still exist below.
    EXPECT_TRUE(await(engine->speak(QStringLiteral("Hi"), QStringLiteral("vovovuz-nova-tts-1"))));
    // The catalogue voice's metadata went along.
    EXPECT_EQ(server.lastRequest().body, R"({"model":"tts-1","input":"Hi","voice":"nova","response_format":"mp3","provider":"openai"})");
    ASSERT_EQ(players.size(), 1);
    const QString played = players.first()->played.first();
    EXPECT_TRUE(QFile::exists(played));
    players.first()->finish();
    QCoreApplication::processEvents();
    // The deletion happens after speak() has already answered, so there is no task to wait for and
    // the test polls the event loop until the file is gone.
    EXPECT_TRUE(runUntil([&] { return !QFile::exists(played); }));
    await(engine->dispose());
    // After dispose() the engine answers false and does not throw, so a late caller needs no
    // special handling.
    EXPECT_FALSE(await(engine->speak(QStringLiteral("Hi"), std::nullopt)));
}

TEST_F(TTSHttpEnginesTest, HttpEngineSpeakPlaysToTheEnd)
{
    setProvider("openai", QStringLiteral("k"), base());
    server.route("POST", "/v1/audio/speech", mp3());
    auto engine = openai();
    // The task is kept and not awaited: this engine answers only when playback ends, and finish()
    // is called further down, so waiting here would block the step that releases it.
    auto task = engine->speak(QStringLiteral("Hi"), QStringLiteral("alloy-tts-1"));
    // The order of the conditions matters: the list, the player and its record of played files are
    // each checked before the next step reads into them.
    ASSERT_TRUE(runUntil([&] { return !players.isEmpty() && players.first() && !players.first()->played.isEmpty(); }));
    EXPECT_FALSE(task.isReady());
    const QString file = players.first()->played.first();
    players.first()->finish();
    EXPECT_TRUE(await(std::move(task)));
    // No polling is needed here, in contrast to the product cloud engine: the file is already
    // deleted when the task completes.
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(TTSHttpEnginesTest, PreviewsResolveDownloadAndFallBack)
{
    struct Case {
        QString preview;
        std::optional<QString> resolved;
    };
    const QString assets = QStringLiteral("https://assets.test");
    // Only addresses under the asset host and paths beginning with "voices/", with or without a
    // leading slash, are accepted. A foreign host and "previews/a.mp3" give nothing, and so no
    // download.
    const std::vector<Case> cases{
        {"https://assets.test/voices/a/preview.mp3", "https://assets.test/voices/a/preview.mp3"},
        {"/voices/a/preview.mp3", "https://assets.test/voices/a/preview.mp3"},
        {"voices/a/preview.mp3", "https://assets.test/voices/a/preview.mp3"},
        {"https://elsewhere.test/a.mp3", std::nullopt},
        {"previews/a.mp3", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TTSHttpApiService::resolvePreviewUrl(c.preview, assets), c.resolved) << c.preview.toStdString();

    // The bundled OpenAI voices have built preview addresses under the asset address.
    ScopedEnv assetsEnv("ZOLVI_VOICE_ASSETS_URL", base().toUtf8());
    TTSVoiceManager voices([](const QString &name) { return assets::readText(name); }, base(), base());
    // The engine is handed the platform when it is constructed, so the manager has to be set
    // before openai() is called. The platform holds a bare pointer, and declaring the manager
    // before the engine makes it the later of the two to be destroyed.
    platform.voices = &voices;
    setProvider("openai", QStringLiteral("k"), base());
    // The path follows the catalogue's rule for built previews, model, short language, voice: the
    // id "echo-tts-1" leads to tts-1/en/echo.
    server.route("GET", "/voices/openai/tts-1/en/echo/preview.mp3", mp3());
    auto engine = openai();
    auto task = engine->playVoicePreview(QStringLiteral("echo-tts-1"), QStringLiteral("Sample"));
    ASSERT_TRUE(runUntil([&] { return !players.isEmpty() && players.first() && !players.first()->played.isEmpty(); }));
    // What is played is a local copy, filed by provider and full voice id. The id keeps voices
    // apart that share an API voice but differ in model.
    EXPECT_TRUE(players.first()->played.first().endsWith("/previews/api/openai/echo-tts-1/preview.mp3"));
    players.first()->finish();
    EXPECT_TRUE(await(std::move(task)));

    // An unreachable preview falls back to synthesising the sample.
    server.route("GET", "/voices/openai/tts-1/en/onyx/preview.mp3", ScriptedResponse::text(404, "missing"));
    server.route("POST", "/v1/audio/speech", mp3());
    auto fallback = engine->playVoicePreview(QStringLiteral("onyx-tts-1"), QStringLiteral("Sample"));
    // The player of the first preview stays in the list, so the second one is awaited by count and
    // read with last().
    ASSERT_TRUE(runUntil([&] { return players.size() == 2 && players.last() && !players.last()->played.isEmpty(); }));
    // The last request is the POST that follows the failed download. It speaks the sample with the
    // same voice and model, so the listener still hears the voice that was picked.
    EXPECT_EQ(server.lastRequest().body, R"({"model":"tts-1","voice":"onyx","input":"Sample"})");
    players.last()->finish();
    EXPECT_TRUE(await(std::move(fallback)));
}

} // namespace
} // namespace zolvi
