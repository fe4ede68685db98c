// The system messages of a chat request, with a fixed clock and time zone: their order and
// exact texts, the preferences that switch them, the presets and their fallbacks.

#include "services/cloud/usage_tracking_test_support.h"

#include "services/chat/chat_request_context_service.h"
#include "utils/log.h"

#include <QTimeZone>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// The last field marks the default. With nothing selected, or with an id that no preset has, the
// service is expected to use "basic".
const QList<PromptPresetChoice> kChatPresets = {
    {QStringLiteral("basic"), QStringLiteral("Be helpful and concise."), true},
    {QStringLiteral("helpful_assistant"), QStringLiteral("Be helpful, clear, and honest. Say when unsure."), false},
    {QStringLiteral("creative_writer"), QStringLiteral("Help with creative writing. Be imaginative and expressive."), false},
};
// The default stands second and its text is padded with spaces. A service that took the first
// entry, or skipped trimming, would therefore not produce the expected "Conversational voice.".
const QList<PromptPresetChoice> kVoicePresets = {
    {QStringLiteral("voice_detailed"), QStringLiteral("Detailed voice."), false},
    {QStringLiteral("voice_conversational"), QStringLiteral("  Conversational voice.  "), true},
};

// The 999 milliseconds show that fractions are cut off and not rounded: the expected text says
// 09:07:02, not 09:07:03. Early March is still winter time in Berlin, which gives +01:00 and CET.
QDateTime berlinMorning()
{
    return QDateTime(QDate(2026, 3, 5), QTime(9, 7, 2, 999), QTimeZone("Europe/Berlin"));
}

// Checks along the way that each message is a system message. EXPECT_EQ does not stop the
// function, so a wrong role is reported and the caller still gets the full list to compare.
QStringList contents(const ChatRequestContext &context)
{
    QStringList out;
    for (const ChatMessage &m : context.messages) {
        EXPECT_EQ(m.role, "system");
        out.append(m.content);
    }
    return out;
}

// A preferences store whose reads fail, like a settings file that cannot be read.
class FailingPreferences : public InMemoryKeyValueStorage {
public:
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        // The co_return below is never reached, but it makes this function a coroutine. The
        // exception is therefore stored in the task and surfaces where the read is awaited, as a
        // real failed read would, instead of at the call.
        throw FileSystemException(QStringLiteral("Cannot open file"), QStringLiteral("/x/app_preferences.json"));
        co_return std::nullopt;
    }
};

// Adds a fixed clock, the preset lists, a language and a token limit to the usage-tracking
// fixture, whose preferences and loopback server it reuses. A test changes the language and
// maxTokens fields to steer the service.
class ChatRequestContextTest : public UsageTrackingTest {
protected:
    ChatRequestContextService::Dependencies contextDeps()
    {
        ChatRequestContextService::Dependencies deps;
        deps.preferences = preferences;
        // Reads the field when the service asks, not when the dependencies are built.
        // FallbacksWhenStepsFail relies on this: it changes the language after calling
        // contextDeps().
        deps.communicationLanguage = [this] { return language; };
        deps.chatPresets = kChatPresets;
        deps.voicePresets = kVoicePresets;
        // This lambda is a coroutine that reaches maxTokens through its captured pointer, so the
        // closure must live until the task is finished. The tests ensure that by awaiting the
        // result while the service is still in scope. An empty maxTokens stands for presets that
        // cannot be loaded.
        deps.maxOutputTokens = [this]() -> QCoro::Task<int> {
            if (!maxTokens)
                throw FormatException(QStringLiteral("OutputLengthConfig.presets is required"));
            co_return *maxTokens;
        };
        deps.clock = [] { return berlinMorning(); };
        return deps;
    }

    // Makes a new service for each call, so nothing remembered by one service can affect the next
    // result. Calls that leave out the tracking service also pass false for includeLocation.
    ChatRequestContext build(bool voice, bool includeDateTime, bool includeLocation,
                             std::shared_ptr<UsageTrackingService> tracking = nullptr)
    {
        auto deps = contextDeps();
        deps.usageTracking = std::move(tracking);
        ChatRequestContextService service(deps);
        return await(service.buildRequestContext(voice, includeDateTime, includeLocation), 30s);
    }

    // Scripts the IP lookup's answer and returns a tracking service that will ask for it. The city
    // is placed in the JSON unchanged, so " Munich " arrives with its spaces and the trimming has
    // to happen on the way to the message.
    std::shared_ptr<UsageTrackingService> locatedIn(QByteArray city)
    {
        server.route("GET", "/one/",
                     ScriptedResponse::json(200, R"({"latitude": 48.1, "longitude": 11.6, "city": ")" + city + "\"}"));
        auto deps = dependencies(makeStore());
        return std::make_shared<UsageTrackingService>(deps);
    }

    QString language = QStringLiteral("de");
    std::optional<int> maxTokens = 1600;
};

// Fixes the whole sequence: time, location, assistant prompt, token limit, language. The limit of
// 1600 has to appear twice, once as text for the model and once as the number in
// context.maxTokens.
TEST_F(ChatRequestContextTest, SendingATurnGivesFiveMessagesInOrder)
{
    await(preferences->write(QStringLiteral("chat_prompt_preset_id"), QStringLiteral("helpful_assistant")));
    const ChatRequestContext context = build(false, true, true, locatedIn(" Munich "));
    EXPECT_EQ(contents(context), (QStringList{
                                     QStringLiteral("Current local time: 2026-03-05T09:07:02+01:00 (CET)"),
                                     QStringLiteral("User's approximate location: Munich"),
                                     QStringLiteral("Be helpful, clear, and honest. Say when unsure."),
                                     QStringLiteral("Keep your response under 1600 tokens."),
                                     QStringLiteral("Please respond in German."),
                                 }));
    EXPECT_EQ(context.maxTokens, 1600);
}

TEST_F(ChatRequestContextTest, ContinuingAnAnswerHasNoTimeAndNoLocation)
{
    // The stored preference asks for the time, so its absence below proves that the
    // includeDateTime argument can switch it off regardless of the preference.
    await(preferences->write(QStringLiteral("include_datetime_in_prompt"), QStringLiteral("true")));
    auto tracking = locatedIn("Munich");
    const ChatRequestContext context = build(false, false, false, tracking);
    EXPECT_EQ(contents(context), (QStringList{QStringLiteral("Be helpful and concise."),
                                              QStringLiteral("Keep your response under 1600 tokens."),
                                              QStringLiteral("Please respond in German.")}));
    // The tracking service was supplied and could have answered, so a count of zero shows that the
    // lookup was skipped, not that its result was dropped.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(ChatRequestContextTest, DateTimePreference)
{
    struct Case {
        std::optional<QString> stored;
        bool included;
    };
    // A missing preference counts as on. Among stored texts, "true" in any case and "1" count as
    // on, while "yes" does not.
    const QList<Case> cases = {{std::nullopt, true},           {QStringLiteral("TRUE"), true},
                               {QStringLiteral("1"), true},     {QStringLiteral("yes"), false},
                               {QStringLiteral("false"), false}, {QString(), false}};
    for (const Case &c : cases) {
        await(preferences->write(QStringLiteral("include_datetime_in_prompt"), c.stored));
        const QStringList messages = contents(build(false, true, false));
        // Taking the first message is valid in both outcomes, because the prompt, token limit and
        // language messages are present either way. Without the time, the first one is the
        // assistant prompt.
        EXPECT_EQ(messages.first().startsWith(QStringLiteral("Current local time: ")), c.included)
            << c.stored.value_or(QStringLiteral("<missing>")).toStdString();
    }
}

TEST_F(ChatRequestContextTest, AssistantPromptSelection)
{
    // One usable preset among awkward neighbours: an element that is no object, a prompt of
    // nothing but spaces, and an id that collides with the built-in "basic". The bad element must
    // not cost the list its good entries.
    const QString customs = QStringLiteral(
        R"([{"id": "mine", "name": "Mine", "prompt": "  My prompt.  "},
            "not an object",
            {"id": "blank", "name": "Blank", "prompt": "   ", "isDefault": false, "isCustom": true},
            {"id": "basic", "name": "Shadow", "prompt": "Never used."}])");
    struct Case {
        const char *name;
        bool voice;
        std::optional<QString> selected;
        std::optional<QString> customText;
        std::optional<QString> prompt; // none: no assistant-prompt message
        // A piece of the expected log text. When it is empty the log is not checked at all, so
        // such a case does not prove silence.
        QString logged;
    };
    const QList<Case> cases = {
        {"nothing selected: the default text preset", false, std::nullopt, std::nullopt,
         QStringLiteral("Be helpful and concise."), {}},
        {"a custom preset, trimmed; a non-object element skipped", false, QStringLiteral("mine"), customs,
         QStringLiteral("My prompt."), {}},
        {"a custom preset reusing a built-in id never wins", false, QStringLiteral("basic"), customs,
         QStringLiteral("Be helpful and concise."), {}},
        {"a blank custom prompt gives no message", false, QStringLiteral("blank"), customs, std::nullopt, {}},
        {"a deleted preset falls back to the default", false, QStringLiteral("gone"), customs,
         QStringLiteral("Be helpful and concise."), {}},
        {"ids are compared exactly", false, QStringLiteral(" mine"), customs, QStringLiteral("Be helpful and concise."),
         {}},
        {"a name of the wrong type empties the custom list", false, QStringLiteral("mine"),
         QStringLiteral(R"([{"id": "mine", "name": 5, "prompt": "p"}])"), QStringLiteral("Be helpful and concise."),
         QStringLiteral("[ChatRequestContextService] Failed to decode custom prompt presets: ")},
        {"unreadable custom text", false, QStringLiteral("mine"), QStringLiteral("{oops"),
         QStringLiteral("Be helpful and concise."),
         QStringLiteral("[ChatRequestContextService] Failed to decode custom prompt presets: FormatException")},
        {"voice turns use the voice presets and keys, default trimmed", true, std::nullopt, std::nullopt,
         QStringLiteral("Conversational voice."), {}},
        {"a voice selection", true, QStringLiteral("voice_detailed"), std::nullopt, QStringLiteral("Detailed voice."),
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one store, so it is emptied first; otherwise keys written for the
        // previous case could decide this one.
        await(preferences->deleteAll());
        const QString prefix = c.voice ? QStringLiteral("voice") : QStringLiteral("chat");
        await(preferences->write(prefix + QStringLiteral("_prompt_preset_id"), c.selected));
        await(preferences->write(prefix + QStringLiteral("_custom_prompts"), c.customText));
        // The other mode's keys must not be read.
        const QString other = c.voice ? QStringLiteral("chat") : QStringLiteral("voice");
        // Plants a selection that would work: if a voice case read the chat keys, it would get "My
        // prompt." in place of its own expected text.
        await(preferences->write(other + QStringLiteral("_prompt_preset_id"), QStringLiteral("mine")));
        await(preferences->write(other + QStringLiteral("_custom_prompts"), customs));
        LogCapture log;
        QStringList expected;
        if (c.prompt)
            expected.append(*c.prompt);
        // These two messages follow whether or not there is an assistant prompt, so a blank custom
        // prompt shortens the list from three entries to two.
        expected.append(QStringLiteral("Keep your response under 1600 tokens."));
        expected.append(QStringLiteral("Please respond in German."));
        EXPECT_EQ(contents(build(c.voice, false, false)), expected);
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logged)) << log.joined().toStdString();
        }
    }
}

// Breaks the preferences, the token limit and the language tag in one request, and expects each
// step to fall back separately while the time and location messages still arrive.
TEST_F(ChatRequestContextTest, FallbacksWhenStepsFail)
{
    maxTokens.reset();
    auto deps = contextDeps();
    deps.preferences = std::make_shared<FailingPreferences>();
    deps.usageTracking = locatedIn("Munich"); // its own preferences work; the IP answer is fine
    language = QStringLiteral("xx-Unknown");
    LogCapture log;
    ChatRequestContextService service(deps);
    const ChatRequestContext context = await(service.buildRequestContext(false, true, true), 30s);
    // Time included, default prompt, no output-length message, a supported language's name.
    EXPECT_EQ(contents(context), (QStringList{QStringLiteral("Current local time: 2026-03-05T09:07:02+01:00 (CET)"),
                                              QStringLiteral("User's approximate location: Munich"),
                                              QStringLiteral("Be helpful and concise."),
                                              QStringLiteral("Please respond in English.")}));
    EXPECT_EQ(context.maxTokens, std::nullopt);
    for (const char *line : {"[ChatRequestContextService] Failed to load configured assistant prompt: FileSystemException",
                             "[ChatRequestContextService] Output-length presets unavailable: FormatException: "
                             "OutputLengthConfig.presets is required",
                             "[ChatRequestContextService] Failed to load datetime prompt preference: "})
        EXPECT_TRUE(log.contains(QString::fromLatin1(line))) << line;

    // A location lookup that fails is logged and leaves the message out.
    auto failingLocation = std::make_shared<UsageTrackingService>([&] {
        auto d = dependencies(makeStore());
        d.preferences = std::make_shared<FailingPreferences>();
        return d;
    }());
    LogCapture locationLog;
    // build() uses the fixture's working preferences here, so just the location lookup fails.
    // maxTokens is still empty and the language still unknown from above, which is why there is no
    // limit message and the answer is to be in English.
    EXPECT_EQ(contents(build(false, false, true, failingLocation)),
              (QStringList{QStringLiteral("Be helpful and concise."), QStringLiteral("Please respond in English.")}));
    EXPECT_TRUE(locationLog.contains(QStringLiteral("[ChatRequestContextService] Failed to resolve location description: ")));
}

TEST(ChatRequestContextFormat, LocalTimeWithOffsetAndZone)
{
    struct Case {
        QDateTime time;
        QString expected;
    };
    // Kathmandu has no letter abbreviation here, so its zone is written as the offset without a
    // colon, +0545. St John's covers a negative offset with half an hour, UTC is spelled +00:00
    // and not Z, and the year 812 is padded to four digits.
    const QList<Case> cases = {
        {berlinMorning(), QStringLiteral("2026-03-05T09:07:02+01:00 (CET)")},
        {QDateTime(QDate(2026, 7, 5), QTime(23, 59, 59), QTimeZone("Europe/Berlin")),
         QStringLiteral("2026-07-05T23:59:59+02:00 (CEST)")},
        {QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone("Asia/Kathmandu")),
         QStringLiteral("2026-01-02T03:04:05+05:45 (+0545)")},
        {QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone("America/St_Johns")),
         QStringLiteral("2026-01-02T03:04:05-03:30 (NST)")},
        {QDateTime(QDate(812, 1, 2), QTime(0, 0), Qt::UTC), QStringLiteral("0812-01-02T00:00:00+00:00 (UTC)")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChatRequestContextService::formatLocalTimeWithTimezone(c.time), c.expected);
}

TEST(ChatRequestContextFormat, LanguageNames)
{
    struct Case {
        const char *tag;
        const char *name;
    };
    // Region tags resolve to their language with either separator, as "pt_BR" does to Portuguese.
    // "zh-TW" must give the traditional script although the tag does not name it, and an unknown
    // tag falls back to English.
    const QList<Case> cases = {{"de", "German"}, {"fa", "Persian"}, {"zh-Hant", "Traditional Chinese"},
                               {"zh-TW", "Traditional Chinese"}, {"pt_BR", "Portuguese"}, {"xx", "English"}};
    for (const Case &c : cases)
        EXPECT_EQ(ChatRequestContextService::resolveLanguageName(QString::fromLatin1(c.tag)),
                  QString::fromLatin1(c.name))
            << c.tag;
}

} // namespace
