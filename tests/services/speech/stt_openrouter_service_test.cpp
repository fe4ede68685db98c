// The OpenRouter engine: model families, the request body and headers, the answer's cleaning
// and extraction, the model choice, and a server that stops answering.
#include "services/speech/stt_openrouter_service.h"

#include "config/environment_config.h"

#include "stt_test_support.h"

namespace zolvi {
namespace {

using namespace test;
using Engine = STTOpenRouterAPIService;

// The engine is checked at two levels. The rule tables call its static helpers directly, without a
// server: prompts by model family, cleaning and extraction of the answer, audio format and base
// address. The fixture tests run the engine itself, where the stored model decides the family, the
// family shapes the request, and the answer goes through extraction and then cleaning. Each of
// these stages can end the call without text, and the log tells which one did. engine() builds a
// new service over the fixture's preferences, repository and http client at each call.
class STTOpenRouterTest : public STTEngineTest {
protected:
    std::shared_ptr<Engine> engine() { return std::make_shared<Engine>(preferences, repository, http); }
    // The content is pasted in as raw JSON, so callers supply the quotes and escapes themselves.
    // R"("   ")" becomes a string of three spaces.
    static QByteArray choice(const QByteArray &content)
    {
        return R"({"choices":[{"message":{"role":"assistant","content":)" + content + "}}]}";
    }
};

TEST(STTOpenRouterRules, FamilyTable)
{
    struct Case { const char *model; const char *userStart; bool system; bool prefill; bool temperature; bool strip; };
    // A name with mistral or voxtral wins over the other families: "mistral-gemini-gpt" contains
    // all three and still gets system prompt, prefill and temperature. The gemini and gpt families
    // get none of these, and names that match no family get a system prompt and a temperature but
    // no prefill.
    const QList<Case> cases = {
        {"mistralai/voxtral-small", "Transcribe this audio.", true, true, true, false},
        {"x/voxtral-with-gemini", "Transcribe this audio.", true, true, true, false}, // mistral|voxtral first
        {"mistral-gemini-gpt", "Transcribe this audio.", true, true, true, false},
        {"google/gemini-2.5-flash", "Generate a transcript of the speech.", false, false, false, true},
        {"openai/gpt-4o-audio-preview", "Transcribe this audio verbatim.", false, false, false, false},
        {"vendor/gpt-like", "Transcribe this audio verbatim.", false, false, false, false},
        {"google/GEMINI-upper", "Transcribe this audio.", true, false, true, false}, // case-sensitive
        {"Mistral-upper", "Transcribe this audio.", true, false, true, false},
        {"meta/llama", "Transcribe this audio.", true, false, true, false},
    };
    for (const Case &c : cases) {
        const auto config = Engine::_getModelConfig(QString::fromLatin1(c.model), QStringLiteral("fr"), QStringLiteral("before"));
        EXPECT_TRUE(config.userPrompt.startsWith(QLatin1String(c.userStart))) << c.model;
        EXPECT_EQ(config.systemPrompt.has_value(), c.system) << c.model;
        EXPECT_EQ(config.assistantPrefill.has_value(), c.prefill) << c.model;
        EXPECT_EQ(config.temperature.has_value(), c.temperature) << c.model;
        EXPECT_EQ(config.stripLanguageHint, c.strip) << c.model;
        // The language goes into the user prompt of each family, including gemini, whose
        // configuration strips such a hint from the answer again.
        EXPECT_TRUE(config.userPrompt.contains(QLatin1String(" Language: fr."))) << c.model;
    }
    // A language of two spaces counts as none, so no language sentence appears, while the prior
    // transcript is added in quotes.
    const auto withContext = Engine::_getModelConfig(QStringLiteral("meta/llama"), QStringLiteral("  "), QStringLiteral("so far"));
    EXPECT_EQ(withContext.userPrompt, QStringLiteral("Transcribe this audio. Prior transcript for context: \"so far\""));
    // The gemini prompt leaves the prior transcript out even when one is given.
    const auto gemini = Engine::_getModelConfig(QStringLiteral("gemini"), QString(), QStringLiteral("so far"));
    EXPECT_EQ(gemini.userPrompt, QStringLiteral("Generate a transcript of the speech."));
    // A blank prior transcript adds no context sentence either.
    EXPECT_EQ(Engine::_getModelConfig(QStringLiteral("meta/llama"), QString(), QStringLiteral("  ")).userPrompt,
              QStringLiteral("Transcribe this audio."));
}

TEST(STTOpenRouterRules, CleaningTable)
{
    // Kept in named variables because the rows below store pointers to them, and transcribed
    // through the family each name selects.
    const auto mistral = Engine::_getModelConfig(QStringLiteral("voxtral"), QString(), std::nullopt);
    const auto gemini = Engine::_getModelConfig(QStringLiteral("gemini"), QString(), std::nullopt);
    const auto openai = Engine::_getModelConfig(QStringLiteral("gpt"), QString(), std::nullopt);
    struct Case { const STTTranscriptionConfig *config; const char *in; std::optional<QString> out; };
    // Tags are removed for the mistral family only, and text after a closing result tag is dropped
    // while line breaks inside it stay. For gemini, repeated hints go regardless of case, so
    // "Language: en. Language: EN-us: words" leaves "words"; "Languages are fun" has no colon
    // after the word and stays. Quotes go only as a pair: two quotes leave nothing, while a single
    // one is kept as text.
    const QList<Case> cases = {
        {&mistral, "<transcription> <result> hello world </result>", QStringLiteral("hello world")},
        {&mistral, "<transcription>hello there</transcription>", QStringLiteral("hello there")},
        {&mistral, "<result>multi\nline</result> trailing", QStringLiteral("multi\nline")},
        {&mistral, "<transcription><result></result>", std::nullopt},
        {&mistral, "<transcription></transcription></result>", std::nullopt},
        {&openai, "<result>kept</result>", QStringLiteral("<result>kept</result>")},
        {&gemini, "Language: en. Language: EN-us: words", QStringLiteral("words")},
        {&gemini, "language:de hallo", QStringLiteral("hallo")},
        {&gemini, "Languages are fun", QStringLiteral("Languages are fun")},
        {&openai, "Language: en. words", QStringLiteral("Language: en. words")},
        {&openai, "  \"quoted text\"  ", QStringLiteral("quoted text")},
        {&openai, "\"\"", std::nullopt},
        {&openai, "\"", QStringLiteral("\"")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Engine::_cleanTranscriptionResponse(QString::fromUtf8(c.in), *c.config), c.out) << c.in;
}

TEST(STTOpenRouterRules, ExtractionAndFormats)
{
    struct Case { const char *answer; std::optional<QString> text; };
    // In a content list, strings and the text of objects are joined whatever the object's type: "a
    // ", "b" and "c" give "a bc", and the number 5 is skipped. Blank content falls back to the
    // text of the choice itself. If that is blank too, or the structure is not as expected, the
    // result is empty and nothing is thrown.
    const QList<Case> cases = {
        {R"({"choices":[{"message":{"content":"plain"}}]})", QStringLiteral("plain")},
        {R"({"choices":[{"message":{"content":["a ",{"type":"output_text","text":"b"},{"type":"x","text":"c"},5]}}]})", QStringLiteral("a bc")},
        {R"({"choices":[{"message":{"content":"   "},"text":"fallback"}]})", QStringLiteral("fallback")},
        {R"({"choices":[{"message":{"content":null},"text":"  "}]})", std::nullopt},
        {R"({"choices":[]})", std::nullopt},
        {R"({"choices":["no object"]})", std::nullopt},
        {R"({"other":1})", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Engine::_extractText(OrderedJson::parse(c.answer)), c.text) << c.answer;
    // The extension is compared without regard to case. An unlisted one such as aiff, a missing
    // one and a bare trailing dot all give wav.
    for (const auto &[path, format] : std::vector<std::pair<const char *, const char *>>{
             {"/a/b.WAV", "wav"}, {"/a/b.Mp3", "mp3"}, {"/a/b.aiff", "wav"}, {"/a/noext", "wav"}, {"/a/b.", "wav"},
             {"/a/b.flac", "flac"}, {"/a/b.webm", "webm"}})
        EXPECT_EQ(Engine::_inferAudioFormat(QString::fromLatin1(path)), QString::fromLatin1(format)) << path;
    // Outer spaces and trailing slashes go first, and v1 is added only if the base does not
    // already end in it, so "/api/v1//" does not end up with a second v1.
    for (const auto &[in, out] : std::vector<std::pair<const char *, const char *>>{
             {"https://h/api", "https://h/api/v1"}, {"https://h/api/v1//", "https://h/api/v1"},
             {"  https://h/x/ ", "https://h/x/v1"}})
        EXPECT_EQ(Engine::_normalizeBaseUrl(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
    // An empty base selects the environment's address, which gets the same /v1 ending.
    EXPECT_EQ(Engine::_normalizeBaseUrl(QString()), EnvironmentConfig::openRouterApiBaseUrl() + QStringLiteral("/v1"));
}

TEST_F(STTOpenRouterTest, RequestBodyHeadersAndAnswer)
{
    setProvider(QStringLiteral("openrouter"), QStringLiteral("or-key"), base("/api/"));
    // The stored value is the catalogue's short id. The request must carry the full model name,
    // and the voxtral in it selects the mistral family, hence the prefill and temperature checked
    // below.
    await(preferences->write(QStringLiteral("stt_openrouter_model"), QStringLiteral("voxtral-small")));
    // The answer opens a transcription tag that it never closes, so "hi" comes out only if
    // cleaning copes with the unbalanced tag.
    server.route("POST", "/api/v1/chat/completions", ScriptedResponse::json(200, choice(R"("<transcription> <result>hi</result>")")));
    const QString audio = audioFile(QStringLiteral("s.ogg"), "OggS");
    const QString language = QStringLiteral("en");
    const std::optional<QString> prior = QStringLiteral("earlier");
    auto service = engine();
    EXPECT_EQ(await(service->transcribeFile(audio, language, prior)), QStringLiteral("hi"));
    const RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.header("authorization"), "Bearer or-key");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("x-title"), "Zolvi AI");
    EXPECT_EQ(request.header("http-referer"), EnvironmentConfig::baseDomain().toUtf8());
    const OrderedJson body = OrderedJson::parse(request.body.toStdString());
    std::vector<std::string> keys;
    for (const auto &[key, value] : body.items())
        keys.push_back(key);
    // The exact list shows both the order of the top-level keys and that no others are sent.
    EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "temperature"}));
    EXPECT_EQ(body["model"], "mistralai/voxtral-small-24b-2507");
    // Three messages: the system prompt, the user prompt together with the audio, and the
    // assistant prefill.
    EXPECT_EQ(body["messages"].size(), 3u);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    // The data is the content of the audio file in base64, and the format comes from the extension
    // of s.ogg.
    EXPECT_EQ(body["messages"][1]["content"][1].dump(), R"({"type":"input_audio","input_audio":{"data":"T2dnUw==","format":"ogg"}})");
    // The prefill opens the tag that the model is to continue from. Cleaning removes the same tag
    // when the answer repeats it.
    EXPECT_EQ(body["messages"][2].dump(), R"({"role":"assistant","content":"<transcription>"})");
    EXPECT_TRUE(json::toQ(body["messages"][1]["content"][0]["text"]).endsWith(QLatin1String("\"earlier\"")));
}

TEST_F(STTOpenRouterTest, ModelChoice)
{
    struct Case { std::optional<QString> stored; const char *model; const char *logged; };
    // A catalogue id becomes its full name, and a disabled one falls back to the default with a
    // message. An id outside the catalogue is used as it stands when it has a vendor prefix with a
    // slash; "unknown-model" has none and gives the default.
    const QList<Case> cases = {
        {std::nullopt, "google/gemini-2.5-flash", nullptr},
        {QStringLiteral("gemini-2.5-flash-lite"), "google/gemini-2.5-flash-lite", "Using configured model: google/gemini-2.5-flash-lite"},
        {QStringLiteral("gemini-2.0-flash"), "google/gemini-2.5-flash", "Stored model is disabled, falling back to default: gemini-2.0-flash"},
        {QStringLiteral("anthropic/some-audio"), "anthropic/some-audio", "Using stored model ID directly: anthropic/some-audio"},
        {QStringLiteral("unknown-model"), "google/gemini-2.5-flash", nullptr},
    };
    // One service handles all rows, so the stored choice has to be read again on each call.
    auto service = engine();
    for (const Case &c : cases) {
        LogCapture log;
        await(preferences->write(QStringLiteral("stt_openrouter_model"), c.stored));
        EXPECT_EQ(await(service->_getSelectedModel()), QString::fromLatin1(c.model));
        if (c.logged)
            EXPECT_TRUE(log.contains(QStringLiteral("[STTOpenRouterAPIService] ") + QLatin1String(c.logged))) << log.joined().toStdString();
    }
    // Without a preferences store there is no choice to read, and the default model is used.
    auto withoutStore = std::make_shared<Engine>(nullptr, repository, http);
    EXPECT_EQ(await(withoutStore->_getSelectedModel()), QStringLiteral("google/gemini-2.5-flash"));
}

TEST_F(STTOpenRouterTest, FailuresGiveNoText)
{
    setProvider(QStringLiteral("openrouter"), QStringLiteral("k"), base());
    const QString audio = audioFile();
    auto service = engine();
    struct Case { ScriptedResponse response; const char *logged; };
    // The rows follow the stages of an answer: status, JSON shape, extraction, cleaning, and no
    // answer at all. Three spaces already fail at extraction, while a pair of quotes counts as
    // text there and becomes empty only in cleaning, so the two messages differ.
    const QList<Case> cases = {
        {ScriptedResponse::json(500, R"({"error":"x"})"), "API error: 500 - {\"error\":\"x\"}"},
        {ScriptedResponse::json(200, R"([1,2])"), "Unexpected response type: array"},
        {ScriptedResponse::json(200, choice(R"("   ")")), "No transcription text in response"},
        {ScriptedResponse::json(200, choice(R"("\"\"")")), "Transcription empty after cleanup"},
        // A server that never answers ends at the request's time limit.
        {ScriptedResponse::hanging(), "Transcription error: "},
    };
    for (const Case &c : cases) {
        LogCapture log;
        server.route("POST", "/v1/chat/completions", c.response);
        EXPECT_EQ(await(service->transcribeFile(audio, QString(), std::nullopt)), std::nullopt) << c.logged;
        EXPECT_TRUE(log.contains(QStringLiteral("[STTOpenRouterAPIService] ") + QLatin1String(c.logged))) << log.joined().toStdString();
    }
    LogCapture log;
    // Key, base and route are all still in place, so the missing file is the one thing that can
    // end this call.
    EXPECT_EQ(await(service->transcribeFile(testHome() + QStringLiteral("/none.wav"), QString(), std::nullopt)), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("[STTOpenRouterAPIService] Audio file not found")));
}

} // namespace
} // namespace zolvi
