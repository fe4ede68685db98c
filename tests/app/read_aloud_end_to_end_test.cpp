// Read-aloud in the real window: an answer's Speak synthesises it through the default engine
// (OpenRouter, at the loopback server), plays it through a PulseAudio null sink and shows the
// bar, whose pause and stop act on the playback.

#include "app/app_end_to_end.h"

#include "models/provider_settings.h"
#include "services/speech/tts_engine_support.h"
#include "storage/provider_settings_repository.h"
#include "support/speech_servers.h"

#include <cmath>

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

// Two seconds of a tone as OpenRouter streams speech: Base64 PCM fragments in chunks.
ScriptedResponse speechStream()
{
    QList<QByteArray> events;
    for (int piece = 0; piece < 20; ++piece) {
        QByteArray pcm;
        for (int i = 0; i < 2400; ++i) {
            const qint16 value = qint16(6000 * std::sin(2 * M_PI * 330 * (piece * 2400 + i) / 24000.0));
            pcm.append(reinterpret_cast<const char *>(&value), 2);
        }
        events << R"(data: {"choices":[{"delta":{"audio":{"data":")" + pcm.toBase64() + R"("}}}]})";
    }
    events << "data: [DONE]";
    return ScriptedResponse::sse(events);
}

class ReadAloudEndToEnd : public AppEndToEndTest {
protected:
    void SetUp() override
    {
        AppEndToEndTest::SetUp();
        if (!servers.start(&speechEnvironment))
            GTEST_SKIP() << "pulseaudio or speech-dispatcher is not installed";
        server.route("POST", "/v1/chat/completions", LoopbackHttpServer::Responder([](const RecordedRequest &request) {
            if (request.body.contains("\"modalities\""))
                return speechStream();
            return ScriptedResponse::sse({chunk(QStringLiteral("Read this answer aloud, please.")), finish("stop"),
                                          "data: [DONE]"});
        }));
    }
    void TearDown() override
    {
        servers.stop();
        AppEndToEndTest::TearDown();
        await(keychain->deleteKey(ProviderSettingsRepository::storageKey()));
    }

    SpeechServers servers;
    QProcessEnvironment speechEnvironment;
};

TEST_F(ReadAloudEndToEnd, SpeakPlaysTheAnswerWithPauseAndStop)
{
    ASSERT_NO_FATAL_FAILURE(seedDataDirectory());
    // The answer comes from an OpenRouter model: with no model chosen a new user's turn goes to
    // the account's cloud model, which needs a sign-in.
    ASSERT_NO_FATAL_FAILURE(writeSettings({{"selected_endpoint_id", "openrouter:openai/gpt-4o-mini"}}));
    ProviderSettingsRepository providers(keychain);
    await(providers.saveModelProviderSettings(
        ProviderSettings().copyWithProvider(QStringLiteral("openrouter"),
                                            ProviderConfig(true, QStringLiteral("sk-or-speech"), std::nullopt))));
    const QMap<QString, QString> environment{
        {QStringLiteral("ZOLVI_OPENROUTER_BASE_URL"), loopback()},
        {QStringLiteral("PULSE_SERVER"), speechEnvironment.value(QStringLiteral("PULSE_SERVER"))},
        {QStringLiteral("SPEECHD_ADDRESS"), speechEnvironment.value(QStringLiteral("SPEECHD_ADDRESS"))},
    };
    const RunResult result = run({
        QStringLiteral("wait messageField"),
        QStringLiteral("type messageField Say something"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText chatContentView Read this answer aloud"),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("click actionSpeak"),
        QStringLiteral("wait speakPlaybackBar"),
        QStringLiteral("waitProperty speakPlaybackPauseButton enabled true"),
        QStringLiteral("grab %1/e2e_read_aloud_playing.png").arg(kPngDir),
        QStringLiteral("click speakPlaybackPauseButton"),
        QStringLiteral("waitProperty speakPlaybackBar paused true"),
        QStringLiteral("grab %1/e2e_read_aloud_paused.png").arg(kPngDir),
        QStringLiteral("click speakPlaybackStopButton"),
        QStringLiteral("waitCount speakPlaybackBar 0"),
        // By keyboard: the context-menu key opens the answer's menu, Speak first in it.
        QStringLiteral("click messageField"),
        QStringLiteral("key Menu"),
        QStringLiteral("waitFocus menuAction_speak"),
        QStringLiteral("grab %1/e2e_read_aloud_menu.png").arg(kPngDir),
        QStringLiteral("key Return"),
        QStringLiteral("wait speakPlaybackBar"),
        QStringLiteral("waitProperty speakPlaybackPauseButton enabled true"),
        QStringLiteral("click speakPlaybackStopButton"),
        QStringLiteral("waitCount speakPlaybackBar 0"),
        QStringLiteral("quit"),
    }, QStringLiteral("read_aloud"), environment);
    ASSERT_EQ(result.exitCode, 0) << result.output.toStdString();

    QList<RecordedRequest> speech;
    for (const RecordedRequest &request : chatRequests()) {
        if (request.body.contains("\"modalities\""))
            speech.append(request);
    }
    ASSERT_EQ(speech.size(), 2);
    EXPECT_EQ(speech.first().header("authorization"), "Bearer sk-or-speech");
    EXPECT_EQ(speech.first().header("accept"), "text/event-stream");
    // The first Speak of the list: the question's or the answer's.
    EXPECT_TRUE(speech.first().body.contains("Read this answer aloud, please.") || speech.first().body.contains("Say something"));
    EXPECT_TRUE(result.output.contains("[TTSServiceHelper] Playback started")) << result.output.toStdString();
}

} // namespace
