// The OpenRouter streaming engine: the request, the event stream's edge cases, the WAV it
// writes, and the voice and address rules.
#include "services/speech/tts_openrouter_api_service.h"

#include "tts_test_support.h"

#include <QtEndian>

namespace zolvi {
namespace {

using namespace test;
using Engine = TTSOpenRouterAPIService;

// Feeds the streaming engine scripted event streams and checks what comes out as a WAV file.
// SetUp() stores the key and address, delta() writes one event that carries a base64 fragment, and
// pcmFor() runs a full synthesis on a stream and returns the samples behind the header. Tests of
// the address, header and extraction rules call the engine's static functions instead and need no
// server.
class TTSOpenRouterTest : public TTSEngineTest {
protected:
    // The address is stored as "/api/" without a version, and the routes below lie under /api/v1,
    // so each request also passes through normalizeBaseUrl().
    void SetUp() override
    {
        TTSEngineTest::SetUp();
        setProvider("openrouter", QStringLiteral("or-key"), base("/api/"));
    }
    std::shared_ptr<Engine> engine() { return std::make_shared<Engine>(preferences, repository, platform); }
    // Returns one line without its line end, so a test that builds a raw body adds the blank line
    // itself. The argument is inserted unchecked, which lets the tests send broken fragments.
    static QByteArray delta(const QByteArray &base64)
    {
        return R"(data: {"choices":[{"delta":{"audio":{"data":")" + base64 + R"("}}}]})";
    }
    // The PCM bytes of the WAV the engine wrote for a stream, or none.
    std::optional<QByteArray> pcmFor(ScriptedResponse response)
    {
        server.route("POST", "/api/v1/chat/completions", std::move(response));
        const auto path = await(engine()->synthesize(QStringLiteral("Hi"), std::nullopt, std::nullopt));
        if (!path)
            return std::nullopt;
        // The first 44 bytes are the header whose layout BaseAddressesAndWavHeader checks. A
        // refused stream gives nullopt above, which stays distinct from a file with no samples.
        return fileBytes(*path).mid(44);
    }
};

TEST(TTSOpenRouterRules, BaseAddressesAndWavHeader)
{
    // An empty address yields the built-in one. Only its ending is checked, and blanks must lead
    // to the same result.
    const QString fallback = Engine::normalizeBaseUrl(QString());
    EXPECT_TRUE(fallback.endsWith("/api/v1")) << fallback.toStdString();
    EXPECT_EQ(Engine::normalizeBaseUrl("  "), fallback);
    EXPECT_EQ(Engine::normalizeBaseUrl("https://or.test/api/"), "https://or.test/api/v1");
    // The version part is added once: an address that already ends in it loses only the trailing
    // slash.
    EXPECT_EQ(Engine::normalizeBaseUrl("https://or.test/api/v1/"), "https://or.test/api/v1");

    // The lengths cover no audio at all, odd byte counts, which are not whole 16-bit samples, and
    // a larger block.
    for (const int n : {0, 1, 7, 4800}) {
        const QByteArray pcm(n, '\x5a');
        const QByteArray wav = Engine::_wrapPcm16AsWav(pcm);
        // Asserted first, since the reads below use fixed offsets into the data. The exact size
        // also shows that odd lengths get no padding byte.
        ASSERT_EQ(wav.size(), n + 44);
        // The RIFF size leaves out the first eight bytes of the file: 44 + n − 8 = n + 36, so 7
        // bytes of audio give 43. The field at offset 40 counts the audio alone.
        EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 4), quint32(n + 36));
        EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(n));
        EXPECT_EQ(wav.left(4), "RIFF");
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 24), 24000u);
        // Bytes per second are 24000 samples × 2 bytes × 1 channel = 48000, so this value also
        // pins the audio to mono.
        EXPECT_EQ(qFromLittleEndian<quint32>(wav.constData() + 28), 48000u);
        EXPECT_EQ(qFromLittleEndian<quint16>(wav.constData() + 34), 16u);
        EXPECT_EQ(wav.mid(36, 4), "data");
        EXPECT_EQ(wav.mid(44), pcm);
    }
}

TEST(TTSOpenRouterRules, AudioExtraction)
{
    struct Case {
        const char *chunk;
        std::optional<QString> audio;
    };
    // The places where a chunk may carry audio. A content part counts by its type, so the "text"
    // part is skipped even though it has data. A null "audio" does not stop the search before
    // "output_audio", and an empty text counts as no audio, so callers never get an empty
    // fragment.
    const std::vector<Case> cases{
        {R"({"choices":[{"delta":{"audio":{"data":"QQ=="}}}]})", "QQ=="},
        {R"({"choices":[{"message":{"audio":{"data":"Qg=="}}}]})", "Qg=="},
        {R"({"choices":[{"message":{"content":[{"type":"text","data":"no"},{"type":"output_audio","data":"Qw=="}]}}]})", "Qw=="},
        {R"({"choices":[{"message":{"content":[{"type":"audio","audio":{"data":"RA=="}}]}}]})", "RA=="},
        {R"({"audio":{"data":"RQ=="}})", "RQ=="},
        {R"({"audio":null,"output_audio":{"data":"Rg=="}})", "Rg=="},
        {R"({"choices":[{"delta":{"audio":{"data":""}}}]})", std::nullopt},
        {R"({"choices":[{"delta":{"content":"words"}}]})", std::nullopt},
        {R"({"choices":[]})", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Engine::_extractAudioBase64(json::parse(QString::fromLatin1(c.chunk))), c.audio) << c.chunk;
    EXPECT_EQ(Engine::_extractAudioTranscript(json::parse(R"({"choices":[{"delta":{"audio":{"transcript":"Hi"}}}]})")), "Hi");
}

TEST_F(TTSOpenRouterTest, RequestBodyAndHeaders)
{
    // "AAE=" decodes to the bytes 00 01, a single 16-bit sample, the least that still makes a
    // file.
    server.route("POST", "/api/v1/chat/completions", ScriptedResponse::sse({delta("AAE="), "data: [DONE]"}));
    const auto path = await(engine()->synthesize(QStringLiteral("Say \"this\""), QStringLiteral("coral-openai-gpt-audio"),
                                                 std::nullopt));
    ASSERT_TRUE(path);
    expectSessionFile(*path, QStringLiteral("tts_openrouter"), QStringLiteral("wav"));
    const RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.header("authorization"), "Bearer or-key");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("accept"), "text/event-stream");
    EXPECT_EQ(request.header("x-title"), "Zolvi AI");
    EXPECT_FALSE(request.header("http-referer").isEmpty());
    // The body is parsed into an ordered object, so the loop below sees the keys in the order they
    // were sent. An ordinary JSON object would sort them and hide a change.
    const OrderedJson body = json::parse(QString::fromUtf8(request.body));
    std::vector<std::string> keys;
    for (const auto &[key, value] : body.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "stream", "modalities", "audio", "messages"}));
    EXPECT_EQ(json::dump(body["audio"]), R"({"voice":"coral","format":"pcm16"})");
    // The id "coral-openai-gpt-audio" carries both parts: "coral" goes into the audio block, and
    // the rest becomes the model name "openai/gpt-audio" with its slash.
    EXPECT_EQ(body["model"], "openai/gpt-audio");
    EXPECT_EQ(json::dump(body["modalities"]), R"(["text","audio"])");
    // The text stands between triple quotes, set apart from the instruction, and its own quotes
    // arrive unchanged after JSON decoding.
    EXPECT_EQ(body["messages"][1]["content"], "Read this aloud exactly:\n\"\"\"\nSay \"this\"\n\"\"\"");
    EXPECT_TRUE(json::toQ(body["messages"][0]["content"]).startsWith("You are a verbatim text-to-speech reader."));
}

TEST_F(TTSOpenRouterTest, EventStreamEdgeCases)
{
    struct Case {
        const char *name;
        ScriptedResponse response;
        std::optional<QByteArray> pcm;
    };
    // The eight bytes count upwards, so a lost, repeated or swapped fragment shows at once.
    // "AAECAw==" holds 00 to 03 and "BAUGBw==" holds 04 to 07.
    const QByteArray pcm = QByteArray::fromHex("0001020304050607");
    // Each fragment has its own padding, so it must be decoded before joining. "CAgICA==" after
    // [DONE] would add four bytes of 08 if the stream were read on. Broken JSON, broken base64 and
    // a list in place of an object cost only their own event, and that case also ends without
    // [DONE]. Invalid UTF-8 is stricter: it discards audio already received, even when only the
    // first byte of a character, C3, arrives before the end. In the CR case, mid(6) takes off the
    // "data: " that was just put in front again.
    const std::vector<Case> cases{
        {"fragments joined in order, dripped a byte at a time",
         ScriptedResponse::sse({delta("AAECAw=="), ": keep-alive", "event: audio\n" + delta("BAUGBw=="), "data: [DONE]"}, 1),
         pcm},
        {"a data-URL prefix", ScriptedResponse::sse({delta("data:audio/pcm;base64,AAECAwQFBgc="), "data:[DONE]"}), pcm},
        {"[DONE] without a space ends the stream",
         ScriptedResponse::sse({delta("AAECAwQFBgc="), "data:[DONE]", delta("CAgICA==")}), pcm},
        {"blank data, broken JSON and a broken fragment are skipped",
         ScriptedResponse::sse({"data:    ", "data: {broken", delta("%%%"), delta("AAECAwQFBgc="), "data: [1,2]"}), pcm},
        {"CR line ends", ScriptedResponse::text(200, "data: " + delta("AAECAwQFBgc=").mid(6) + "\r\rdata: [DONE]\r\r",
                                                "text/event-stream"),
         pcm},
        {"text only", ScriptedResponse::sse({R"(data: {"choices":[{"delta":{"content":"hello"}}]})", "data: [DONE]"}),
         std::nullopt},
        {"malformed UTF-8 fails the synthesis",
         ScriptedResponse::sse({delta("AAECAwQFBgc="), "data: {\"x\":\"\xff\xfe\"}", "data: [DONE]"}), std::nullopt},
        {"a character cut at the very end",
         ScriptedResponse::text(200, delta("AAECAwQFBgc=") + "\n\ndata: \xc3", "text/event-stream"), std::nullopt},
        {"an error status", ScriptedResponse::json(402, R"({"error":{"message":"no credit"}})"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pcmFor(c.response), c.pcm);
    }
}

TEST_F(TTSOpenRouterTest, TranscriptIsLoggedByLengthOnly)
{
    LogCapture log;
    const QByteArray event = R"(data: {"choices":[{"delta":{"audio":{"data":"AAE=","transcript":"secret words"}}}]})";
    // The synthesis must succeed first, otherwise the missing words in the log would prove
    // nothing. The logged 12 is the length of "secret words", space included.
    ASSERT_TRUE(pcmFor(ScriptedResponse::sse({event, "data: [DONE]"})));
    EXPECT_TRUE(log.contains("[TTSOpenRouterAPIService] TTS transcript: 12 characters"));
    EXPECT_FALSE(log.contains("secret words"));
}

TEST_F(TTSOpenRouterTest, AStalledStreamEndsWithinTheIdleLimit)
{
    // The stream opens with a valid fragment and then never finishes. The result must still be
    // empty, so audio cut off by the idle limit is not passed on as a complete file.
    server.route("POST", "/api/v1/chat/completions",
                 ScriptedResponse::endless(200, "text/event-stream", delta("AAE=") + "\n\n", "", std::chrono::seconds(30)));
    EXPECT_EQ(await(engine()->synthesize(QStringLiteral("Hi"), std::nullopt, std::nullopt), std::chrono::seconds(10)),
              std::nullopt);
}

TEST_F(TTSOpenRouterTest, VoicesAndTheStoredDefault)
{
    auto e = engine();
    struct Case {
        std::optional<QString> voice;
        QString apiVoice;
        QString model;
    };
    // "verse" has no model part and gets the default model. "-odd" has nothing before its hyphen,
    // so the voice falls back to "alloy". With no voice given, the stored default decides, and
    // resolving that last case is what writes it.
    const std::vector<Case> cases{
        {QStringLiteral("sage-openai-gpt-audio-mini"), "sage", "openai/gpt-audio-mini"},
        {QStringLiteral("verse"), "verse", "openai/gpt-audio-mini"},
        {QStringLiteral("-odd"), "alloy", "openai/gpt-audio-mini"},
        {std::nullopt, "alloy", "openai/gpt-audio-mini"},
    };
    for (const Case &c : cases) {
        const TTSVoiceConfig config = await(e->_resolveVoiceConfig(c.voice));
        EXPECT_EQ(config.voice, c.apiVoice) << c.voice.value_or("none").toStdString();
        EXPECT_EQ(config.model, c.model);
    }
    // The default voice was written once, under the catalogue's key.
    EXPECT_EQ(await(preferences->read(QStringLiteral("tts_openrouter_voice"))),
              QString::fromLatin1(Engine::kDefaultVoice));
    const QStringList voices = await(e->getAvailableVoices());
    EXPECT_TRUE(voices.contains("alloy"));
    EXPECT_TRUE(std::is_sorted(voices.begin(), voices.end()));
    // removeDuplicates() changes the list it is called on and returns how many entries it removed,
    // hence the copy and the expected 0. API voices recur across catalogue models, so the engine
    // has to merge them.
    QStringList unique = voices;
    EXPECT_EQ(unique.removeDuplicates(), 0);
}

} // namespace
} // namespace zolvi
