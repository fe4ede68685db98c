// The request shaping over fake reads: the parts of a shaped request in their order, the
// no-think prompt of on-device models, and what a failed read falls back to.

#include "support/await.h"
#include "support/qt_printers.h"

#include "services/chat/chat_request_shaper.h"
#include "storage/in_memory_key_value_storage.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// The lambdas made by readsOf keep a reference to this, so it must outlive the shaper. They look
// at a field at the moment of the read, so a test may also change one after the shaper is built.
struct Reads {
    std::optional<ReasoningEffort> effort = ReasoningEffort::none; // none: the read fails
    bool contextFails = false;
    bool switchFails = false;
    QList<bool> switches; // what the one-shot web search was set to
};

ChatRequestShaperDependencies readsOf(Reads &reads)
{
    ChatRequestShaperDependencies deps;
    // Throws from the call itself, before there is a context, so the language and the token limit
    // are lost together.
    deps.contextDependencies = [&reads] {
        if (reads.contextFails)
            throw FileSystemException(QStringLiteral("Cannot open file"), QStringLiteral("/x/app_preferences.json"));
        ChatRequestContextService::Dependencies context;
        context.preferences = std::make_shared<InMemoryKeyValueStorage>();
        context.communicationLanguage = [] { return QStringLiteral("de"); };
        context.maxOutputTokens = []() -> QCoro::Task<int> { co_return 321; };
        return context;
    };
    // As a coroutine this does not throw at the call: the task carries the error and raises it
    // where it is awaited. Together with contextDependencies, both ways of failing are covered.
    deps.options.reasoningEffort = [&reads]() -> QCoro::Task<ReasoningEffort> {
        if (!reads.effort)
            throw StateError(QStringLiteral("the setting has not loaded"));
        co_return *reads.effort;
    };
    deps.options.selectedEndpointId = [] { return std::optional<QString>(); };
    deps.options.modelCatalogue = []() -> QCoro::Task<std::vector<ModelEntry>> { co_return std::vector<ModelEntry>(); };
    deps.options.cachedCreditBalance = [] { return CachedCreditBalance::initial(); };
    deps.options.searchBaseUrl = [] { return QStringLiteral("http://127.0.0.1:9"); };
    deps.options.setWebSearchEnabled = [&reads](bool enabled) -> QCoro::Task<> {
        reads.switches.append(enabled);
        co_return;
    };
    // A throw, not an empty optional: the session key check below shows that an error here also
    // leads to the default workspace.
    deps.options.currentWorkspace = []() -> std::optional<Workspace> {
        throw StateError(QStringLiteral("no workspace loaded"));
    };
    deps.webSearchEnabled = [&reads] {
        if (reads.switchFails)
            throw StateError(QStringLiteral("the provider container was destroyed"));
        return true;
    };
    return deps;
}

// The last entry is the new question; the no-think prompt is expected right before it, not at the
// end of the list.
const QList<ChatMessage> kTurn = {{QStringLiteral("user"), QStringLiteral("Earlier")},
                                  {QStringLiteral("assistant"), QStringLiteral("Answer")},
                                  {QStringLiteral("user"), QStringLiteral("Now?")}};

TEST(ChatRequestShaper, TheContextComesFirstThenTheTurnWithTheNoThinkPromptWhereItApplies)
{
    struct Case {
        const char *what;
        QString provider;
        ReasoningEffort effort;
        bool noThink;
    };
    // The prompt needs both conditions: the second row changes only the effort, the third only the
    // provider, and either change switches it off.
    const QList<Case> cases = {
        {"an on-device model told not to think", QStringLiteral("local_llm"), ReasoningEffort::none, true},
        {"an on-device model that may think", QStringLiteral("local_llm"), ReasoningEffort::high, false},
        {"a cloud model", QStringLiteral("openrouter"), ReasoningEffort::none, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Reads reads;
        reads.effort = c.effort;
        const ChatRequestShaper shaper(readsOf(reads));
        const ShapedChatRequest request =
            await(shaper.shape(false, false, kTurn, c.provider, QStringLiteral("Now?"), false));
        EXPECT_EQ(request.maxTokens, 321);
        // ReasoningEffort::none is a setting that was read, so its name is expected here; a failed
        // read, in the next test, leaves the effort empty.
        EXPECT_EQ(request.effort, reasoningEffortName(c.effort));

        // The context's system messages lead, the turn follows as given.
        QList<ChatMessage> expected = {
            {QStringLiteral("system"), QStringLiteral("Keep your response under 321 tokens.")},
            {QStringLiteral("system"), QStringLiteral("Please respond in German.")},
        };
        expected.append(kTurn);
        // Two system messages and three turn messages make 5, so the index is 4: the prompt goes
        // after "Answer" and before "Now?".
        if (c.noThink)
            expected.insert(expected.size() - 1, ChatMessage{QStringLiteral("system"), kLocalNoThinkPrompt});
        EXPECT_EQ(request.messages, expected);
    }
}

TEST(ChatRequestShaper, FailedReadsFallBackWithoutFailingTheRequest)
{
    Reads reads;
    reads.contextFails = true;
    reads.effort.reset();
    reads.switchFails = true;
    const ChatRequestShaper shaper(readsOf(reads));
    const ShapedChatRequest request =
        await(shaper.shape(false, true, kTurn, QStringLiteral("openrouter"), QStringLiteral("Now?"), false));
    // No settings: no system part and no limit; no effort setting: no effort.
    EXPECT_EQ(request.messages, kTurn);
    EXPECT_FALSE(request.maxTokens.has_value());
    EXPECT_FALSE(request.effort.has_value());
    // The fake returns true when it can be read, so false comes from the failure: an unreadable
    // switch counts as off.
    EXPECT_FALSE(shaper.webSearchEnabled());

    shaper.resetWebSearchToggle();
    // Exactly one write, although reading the switch fails. Nothing here runs the event loop, so
    // the write must be done when the call returns.
    EXPECT_EQ(reads.switches, QList<bool>{false});
    // Without a workspace the gateway's key names the default one; other providers get none.
    EXPECT_EQ(shaper.openClawSessionKey(QStringLiteral("openclaw"), QStringLiteral("c1")),
              QStringLiteral("vovovuz:workspace:default:conversation:c1"));
    EXPECT_EQ(shaper.openClawSessionKey(QStringLiteral("openai"), QStringLiteral("c1")), std::nullopt);
}

} // namespace
