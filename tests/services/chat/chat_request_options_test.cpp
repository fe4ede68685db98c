// The request options: the reasoning effort sent for the selected model (through the registry
// the application uses), the no-think prompt of on-device models, the OpenClaw session key, web
// search against a loopback search server, the one-shot toggle and the memory bookkeeping.

#include "providers/chat_service_wiring.h"
#include "providers/registry_fixture.h"
#include "services/chat/chat_client_test_support.h"
#include "storage/sqlite_test_support.h"
#include "support/loopback_http_server.h"

#include "models/workspace.h"
#include "providers/cached_credit_balance_notifier.h"
#include "providers/user_providers.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/settings_providers.h"
#include "services/chat/chat_request_options.h"
#include "services/chat/conversation_memory.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zolvi;
using namespace zolvi::test;

namespace {

ChatMessage msg(const char *role, const QString &content)
{
    return {QString::fromLatin1(role), content};
}

// The model string fills two constructor arguments, since these tests do not need them to differ.
// Upstream provider and parameter list go in through the details, and leaving those out makes the
// provider rules apply.
Endpoint endpoint(const QString &id, const QString &provider, const QString &model, EndpointDetails details = {})
{
    return Endpoint(id, provider, model, model, std::move(details));
}

// Gives each endpoint a model entry of its own. Tests that need several endpoints under one entry
// build the ModelEntry directly.
std::vector<ModelEntry> catalogueOf(std::vector<Endpoint> endpoints)
{
    std::vector<ModelEntry> entries;
    for (Endpoint &e : endpoints)
        entries.emplace_back(std::vector<Endpoint>{std::move(e)});
    return entries;
}

// Keeps an absent set apart from an empty one: "no limit" against "{}". The names come in the
// set's own iteration order, and the expected strings depend on that order running from none to
// xhigh.
QString describe(const std::optional<ReasoningEffortSet> &set)
{
    if (!set)
        return QStringLiteral("no limit");
    QStringList names;
    for (ReasoningEffort e : *set)
        names.append(reasoningEffortName(e));
    return QLatin1Char('{') + names.join(QLatin1Char(',')) + QLatin1Char('}');
}

// ---- Reasoning effort ----------------------------------------------------------------------

TEST(ReasoningEffortRules, AllowedEffortsOfEndpoints)
{
    const QStringList withReasoning = {QStringLiteral("tools"), QStringLiteral("include_reasoning")};
    const QStringList withoutReasoning = {QStringLiteral("tools"), QStringLiteral("temperature")};
    struct Case {
        std::optional<Endpoint> endpoint;
        QString expected;
    };
    // Endpoints "a" and "d" are both gpt-4o: the parameter list naming include_reasoning opens
    // every effort for "a", while "d" falls under the provider rules and gets none alone. In
    // reverse, o3-mini in "b" loses its efforts to a list without a reasoning entry. "e" shows
    // that provider and model are trimmed and compared without regard to case.
    const QList<Case> cases = {
        {std::nullopt, QStringLiteral("no limit")},
        // A parameter list decides over the provider rules, either way.
        {endpoint("a", "openai", "gpt-4o", {.supportedParameters = withReasoning}),
         QStringLiteral("{none,minimal,low,medium,high,xhigh}")},
        {endpoint("b", "openai", "o3-mini", {.supportedParameters = withoutReasoning}), QStringLiteral("{none}")},
        {endpoint("c", "mistral", "m", {.supportedParameters = QStringList{QStringLiteral("reasoning")}}),
         QStringLiteral("{none,minimal,low,medium,high,xhigh}")},
        {endpoint("d", "openai", "gpt-4o"), QStringLiteral("{none}")},
        {endpoint("e", " OpenAI ", " O4-mini "), QStringLiteral("{none,minimal,low,medium,high,xhigh}")},
        {endpoint("f", "openai", "gpt-5-nano"), QStringLiteral("{none,minimal,low,medium,high,xhigh}")},
        {endpoint("g", "xai", "grok-3-mini-fast"), QStringLiteral("{none,low,high}")},
        {endpoint("h", "xai", "grok-4"), QStringLiteral("{none}")},
        {endpoint("i", "anthropic", "claude-sonnet-4-20250514"), QStringLiteral("{none,minimal,low,medium,high,xhigh}")},
        {endpoint("j", "anthropic", "claude-3-5-sonnet"), QStringLiteral("{none}")},
        // The upstream provider rules, not the gateway that serves the model.
        {endpoint("k", "vovovuz", "anthropic/claude-3-7-sonnet", {.originalProvider = QStringLiteral("Anthropic")}),
         QStringLiteral("{none,minimal,low,medium,high,xhigh}")},
        {endpoint("l", "anthropic", "gpt-5", {.originalProvider = QStringLiteral("mistral")}), QStringLiteral("no limit")},
        {endpoint("m", "mistral", "mistral-large"), QStringLiteral("no limit")},
        // "claude-4" alone is enough; "claude" without a version is not.
        {endpoint("n", "anthropic", "claude-4-opus"), QStringLiteral("{none,minimal,low,medium,high,xhigh}")},
        {endpoint("o", "anthropic", "claude-instant"), QStringLiteral("{none}")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(describe(_allowedReasoningEffortsForEndpoint(c.endpoint)), c.expected)
            << (c.endpoint ? c.endpoint->id().toStdString() : "none");
    }
}

TEST(ReasoningEffortRules, ModelTests)
{
    struct Case {
        const char *model;
        bool openAi;
        bool anthropic;
    };
    // A gateway prefix defeats the OpenAI test, so "openai/o3" is not recognised, and "gpt-4.1"
    // must not pass along with "GPT-5.1". For Claude the version may follow the family name, as in
    // "claude-haiku-4-5", but "claude-3-opus" does not qualify.
    const QList<Case> cases = {
        {"", false, false},          {"   ", false, false},          {"o1", true, false},
        {"o1-preview", true, false}, {"GPT-5.1", true, false},       {"gpt-4.1", false, false},
        {"openai/o3", false, false}, {"claude-haiku-4-5", false, true}, {"CLAUDE-OPUS-4-1", false, true},
        {"claude-3-opus", false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_isOpenAiReasoningModel(QString::fromLatin1(c.model)), c.openAi) << c.model;
        EXPECT_EQ(_isAnthropicReasoningModel(QString::fromLatin1(c.model)), c.anthropic) << c.model;
    }
}

TEST(ReasoningEffortRules, Coercion)
{
    using E = ReasoningEffort;
    // The set that the xAI case above expects for grok-3-mini-fast, which leaves gaps at minimal,
    // medium and xhigh.
    const ReasoningEffortSet grok = {E::none, E::low, E::high};
    struct Case {
        E effort;
        ReasoningEffortSet allowed;
        E expected;
    };
    // An allowed effort stays as it is. Otherwise a stronger allowed one is preferred: medium
    // against {none, low, high} gives high, not low. With nothing stronger the result comes from
    // below, as xhigh gives high. Note that high against {minimal, medium} gives minimal, not the
    // nearer medium, and that an empty set changes nothing.
    const QList<Case> cases = {
        {E::medium, grok, E::high},     {E::minimal, grok, E::low},       {E::xhigh, grok, E::high},
        {E::high, grok, E::high},       {E::none, grok, E::none},         {E::medium, {E::none}, E::none},
        {E::xhigh, {E::none}, E::none}, {E::medium, {E::none, E::low}, E::low},
        {E::minimal, {E::high}, E::high}, {E::high, {E::minimal, E::medium}, E::minimal},
        {E::xhigh, {E::medium, E::xhigh}, E::xhigh}, {E::low, {}, E::low},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(reasoningEffortName(_coerceReasoningEffortForAllowed(c.effort, c.allowed)),
                  reasoningEffortName(c.expected))
            << reasoningEffortName(c.effort).toStdString() << " against " << describe(c.allowed).toStdString();
    }
}

TEST(ReasoningEffortRules, FindEndpointById)
{
    // The id "y" occurs in two entries. The search goes in catalogue order, so it must return
    // "second" from the first entry and never reach "third".
    const std::vector<ModelEntry> catalogue = {
        ModelEntry({endpoint("x", "openai", "first"), endpoint("y", "openai", "second")}),
        ModelEntry({endpoint("y", "xai", "third")}),
    };
    EXPECT_FALSE(_findEndpointById(catalogue, QStringLiteral("  ")));
    EXPECT_FALSE(_findEndpointById(catalogue, QStringLiteral("z")));
    // The id is compared with its spaces, so " y" does not match "y".
    EXPECT_FALSE(_findEndpointById(catalogue, QStringLiteral(" y")));
    // Must stop the test on failure, because the next line dereferences the optional.
    ASSERT_TRUE(_findEndpointById(catalogue, QStringLiteral("y")));
    EXPECT_EQ(_findEndpointById(catalogue, QStringLiteral("y"))->model(), QStringLiteral("second"));
}

// The effort a request sends, through the same registry entries the application reads.
class ReasoningEffortResolution : public RegistryFixture {
protected:
    // Resolves the effort the way a request would. The preference is stored before the container
    // exists, so whatever loads it finds it there, and the selection is set before the service
    // asks. The container has to outlive the options service, whose callbacks read from it;
    // awaiting inside this function guarantees that.
    std::optional<QString> resolve(std::vector<registry::Override> extra, const std::optional<QString> &stored,
                                   const std::optional<QString> &selected)
    {
        if (stored)
            putPreference(QStringLiteral("reasoning_effort"), *stored);
        std::vector<registry::Override> overrides = baseOverrides();
        for (auto &o : extra)
            overrides.push_back(std::move(o));
        registry::Container container(std::move(overrides));
        container.setState(selectedEndpointIdProvider, selected);
        const ChatRequestOptionsService options(chatRequestOptionsDependencies(container));
        return await(options._resolveReasoningEffortForSelectedEndpoint());
    }

    // One endpoint for each rule the table needs: a restricted set, a model without reasoning, one
    // with all efforts, a gateway whose upstream provider decides, a provider without rules, and a
    // parameter list that rules reasoning out.
    const std::vector<ModelEntry> catalogue = catalogueOf({
        endpoint("xai/grok-3-mini-fast", "xai", "grok-3-mini-fast"),
        endpoint("openai/gpt-4o", "openai", "gpt-4o"),
        endpoint("openai/o3-mini", "openai", "o3-mini"),
        endpoint("or/claude", "openrouter", "anthropic/claude-sonnet-4", {.originalProvider = QStringLiteral("anthropic")}),
        endpoint("mistral/large", "mistral", "mistral-large"),
        endpoint("params/none", "openrouter", "some-model", {.supportedParameters = QStringList{QStringLiteral("tools")}}),
    });
};

TEST_F(ReasoningEffortResolution, TableOfSelections)
{
    struct Case {
        const char *stored;   // nullptr: nothing stored
        const char *selected; // nullptr: nothing selected
        const char *expected;
    };
    // In the first row the allowed set is {none, low, high}, so the stored medium is raised to
    // high. With no selection, a blank one or an id the catalogue does not have, there is no limit
    // and medium goes out unchanged.
    const QList<Case> cases = {
        {"medium", "xai/grok-3-mini-fast", "high"},
        {"minimal", "xai/grok-3-mini-fast", "low"},
        {"high", "openai/gpt-4o", "none"},
        {"xhigh", "openai/o3-mini", "xhigh"},
        {"low", "or/claude", "low"},
        {"medium", "mistral/large", "medium"},
        {"high", "params/none", "none"},
        {"medium", nullptr, "medium"},
        {"medium", "   ", "medium"},
        {"medium", "not/in-the-catalogue", "medium"},
        {nullptr, "openai/o3-mini", "none"},
        // An unknown stored name loads as none.
        {"extreme", "xai/grok-3-mini-fast", "none"},
    };
    for (const Case &c : cases) {
        // resolve() writes nothing when no effort is stored, so without a new store that case
        // would see the effort left by the one before it.
        preferences = std::make_shared<InMemoryKeyValueStorage>();
        std::vector<registry::Override> extra;
        extra.push_back(modelsAssetProvider.overrideWithValue(catalogue));
        const auto stored = c.stored ? std::optional<QString>(QString::fromLatin1(c.stored)) : std::nullopt;
        const auto selected = c.selected ? std::optional<QString>(QString::fromLatin1(c.selected)) : std::nullopt;
        EXPECT_EQ(resolve(std::move(extra), stored, selected), QString::fromLatin1(c.expected))
            << (c.stored ? c.stored : "-") << " / " << (c.selected ? c.selected : "-");
    }
}

TEST_F(ReasoningEffortResolution, CatalogueFailureSendsTheStoredEffort)
{
    LogCapture log;
    std::vector<registry::Override> extra;
    // The co_return after the throw makes the lambda a coroutine, so the failure arrives when the
    // catalogue is awaited.
    extra.push_back(modelsAssetProvider.overrideWith([](registry::Ref &) -> QCoro::Task<std::vector<ModelEntry>> {
        throw FormatException(QStringLiteral("catalogue unreadable"));
        co_return std::vector<ModelEntry>();
    }));
    // With a readable catalogue this same pair gives high, as the table above shows. Getting
    // medium back proves that the stored effort was passed on without coercion.
    EXPECT_EQ(resolve(std::move(extra), QStringLiteral("medium"), QStringLiteral("xai/grok-3-mini-fast")),
              QStringLiteral("medium"));
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatScreen] Failed to resolve reasoning support: FormatException: "
                                            "catalogue unreadable")))
        << log.joined().toStdString();
}

TEST(ReasoningEffortResolutionFallback, UnreadableSettingSendsNoEffort)
{
    LogCapture log;
    ChatRequestOptionsService::Dependencies deps;
    // Fails while the setting itself is read, before there is any effort to adjust. The result
    // must then be an absent value, which is different from the effort named none.
    deps.reasoningEffort = []() -> QCoro::Task<ReasoningEffort> {
        throw StateError(QStringLiteral("settings gone"));
        co_return ReasoningEffort::none;
    };
    bool catalogueAsked = false;
    deps.selectedEndpointId = [&] {
        catalogueAsked = true;
        return std::optional<QString>(QStringLiteral("x"));
    };
    const ChatRequestOptionsService options(deps);
    EXPECT_EQ(await(options._resolveReasoningEffortForSelectedEndpoint()), std::nullopt);
    // The selection callback sets this flag, so a false value shows that the service gave up
    // before looking at the selected endpoint.
    EXPECT_FALSE(catalogueAsked);
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatScreen] Reasoning effort unavailable: ")));
}

// ---- Local no-think prompt -----------------------------------------------------------------

TEST(LocalNoThinkPrompt, Table)
{
    const ChatMessage noThink = msg("system", kLocalNoThinkPrompt);
    const ChatMessage sys = msg("system", QStringLiteral("Be brief."));
    const ChatMessage u1 = msg("user", QStringLiteral("first"));
    const ChatMessage a1 = msg("assistant", QStringLiteral("answer"));
    // The role is padded and capitalised on purpose: it must still be recognised as a user
    // message, and the message must come back with its role text untouched.
    const ChatMessage u2 = msg(" User ", QStringLiteral("second"));
    struct Case {
        const char *name;
        QString provider;
        std::optional<QString> effort;
        QList<ChatMessage> messages;
        QList<ChatMessage> expected;
    };
    // In the first case the last user message is u2 at index 3. The prompt takes that index, u2
    // and the final answer move one place on, and five messages become six. An absent effort and
    // an explicit none are treated differently: absent adds nothing.
    const QList<Case> cases = {
        {"before the last user message", QStringLiteral("local_llm"), QStringLiteral("minimal"),
         {sys, u1, a1, u2, a1}, {sys, u1, a1, noThink, u2, a1}},
        {"effort none, provider in any case", QStringLiteral(" LOCAL_LLM "), QStringLiteral("none"), {u1}, {noThink, u1}},
        {"effort min", QStringLiteral("local_llm"), QStringLiteral(" MIN "), {u1}, {noThink, u1}},
        {"no user message: at the end", QStringLiteral("local_llm"), QStringLiteral("none"), {sys}, {sys, noThink}},
        {"absent effort", QStringLiteral("local_llm"), std::nullopt, {u1}, {u1}},
        {"effort low", QStringLiteral("local_llm"), QStringLiteral("low"), {u1}, {u1}},
        {"not local", QStringLiteral("openai"), QStringLiteral("none"), {u1}, {u1}},
        {"already asked", QStringLiteral("local_llm"), QStringLiteral("none"),
         {msg("user", QStringLiteral("please /NO_THINK"))}, {msg("user", QStringLiteral("please /NO_THINK"))}},
    };
    for (const Case &c : cases) {
        const QList<ChatMessage> once = _applyLocalNoThinkPrompt(c.messages, c.provider, c.effort);
        EXPECT_EQ(once, c.expected) << c.name;
        // A second application adds nothing.
        EXPECT_EQ(_applyLocalNoThinkPrompt(once, c.provider, c.effort), c.expected) << c.name << " (twice)";
    }
    EXPECT_EQ(kLocalNoThinkPrompt.count(QLatin1Char('\n')), 3);
}

// ---- Providers and the OpenClaw session key ------------------------------------------------

TEST(OpenClawSessionKey, Table)
{
    struct Case {
        QString provider;
        QString conversation;
        std::optional<QString> workspace;
        std::optional<QString> expected;
    };
    // " w1 " and " c1 " are trimmed before they enter the key. A missing or blank workspace
    // becomes "default", but a blank conversation gives no key at all.
    const QList<Case> cases = {
        {QStringLiteral("openclaw"), QStringLiteral(" c1 "), QStringLiteral(" w1 "),
         QStringLiteral("vovovuz:workspace:w1:conversation:c1")},
        {QStringLiteral(" OpenClaw "), QStringLiteral("c1"), std::nullopt,
         QStringLiteral("vovovuz:workspace:default:conversation:c1")},
        {QStringLiteral("openclaw"), QStringLiteral("c1"), QStringLiteral("  "),
         QStringLiteral("vovovuz:workspace:default:conversation:c1")},
        {QStringLiteral("openclaw"), QStringLiteral("   "), QStringLiteral("w1"), std::nullopt},
        {QStringLiteral("openai"), QStringLiteral("c1"), QStringLiteral("w1"), std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(_openClawSessionKeyForConversation(c.provider, c.conversation, c.workspace), c.expected)
            << c.provider.toStdString() << "/" << c.conversation.toStdString();
    }
    // The builder itself turns an empty conversation into "default". The absent key for a blank
    // conversation in the table is therefore decided in the function that calls it.
    EXPECT_EQ(buildOpenClawSessionKey(QString(), QString()),
              QStringLiteral("vovovuz:workspace:default:conversation:default"));

    // The service takes the current workspace.
    ChatRequestOptionsService::Dependencies deps;
    deps.currentWorkspace = [] {
        return std::optional<Workspace>(Workspace(QStringLiteral("ws-7"), QString(), QStringLiteral("u"),
                                                  QDateTime::currentDateTime(), QDateTime::currentDateTime()));
    };
    // Each check constructs another service, so that the workspace callback assigned just before
    // it is the one in use.
    EXPECT_EQ(ChatRequestOptionsService(deps)._openClawSessionKeyForConversation(QStringLiteral("openclaw"),
                                                                                 QStringLiteral("c9")),
              QStringLiteral("vovovuz:workspace:ws-7:conversation:c9"));
    deps.currentWorkspace = [] { return std::optional<Workspace>(); };
    EXPECT_EQ(ChatRequestOptionsService(deps)._openClawSessionKeyForConversation(QStringLiteral("openclaw"),
                                                                                 QStringLiteral("c9")),
              QStringLiteral("vovovuz:workspace:default:conversation:c9"));
    // A workspace that cannot be read is treated like no workspace: the exception must not escape,
    // and the key uses "default".
    deps.currentWorkspace = []() -> std::optional<Workspace> { throw StateError(QStringLiteral("registry gone")); };
    EXPECT_EQ(ChatRequestOptionsService(deps)._openClawSessionKeyForConversation(QStringLiteral("openclaw"),
                                                                                 QStringLiteral("c9")),
              QStringLiteral("vovovuz:workspace:default:conversation:c9"));
}

// The provider name is trimmed and compared without regard to case, but as a whole:
// "openclaw-proxy" is a different provider and keeps local memory. An absent name is not OpenClaw
// either.
TEST(ConversationMemoryUse, OnlyOpenClawKeepsItsOwnHistory)
{
    EXPECT_FALSE(_usesLocalConversationMemory(QStringLiteral(" OPENCLAW ")));
    EXPECT_TRUE(_usesLocalConversationMemory(QStringLiteral("openai")));
    EXPECT_TRUE(_usesLocalConversationMemory(QStringLiteral("openclaw-proxy")));
    EXPECT_FALSE(_isOpenClawProviderName(std::nullopt));
}

// ---- Web search ------------------------------------------------------------------------------

const QByteArray kTwoResults = R"({"results": [
    {"id": 1, "title": "Paris", "url": "https://p.example", "snippet": "Capital", "published_time": "2024-05-01"},
    {"id": 2, "title": "Lyon", "url": "https://l.example", "snippet": "City"}]})";

// The exact text built from kTwoResults and the query. Each result becomes a numbered paragraph,
// and the "Published" line appears for the first one alone because the second has no
// published_time.
const QString kSearchBlock = QStringLiteral(
    "You are a helpful assistant with access to web search results. Use the search results below to answer the "
    "user's question. Cite sources using bracketed numbers like [1], [2], etc. If the search results do not "
    "contain relevant information, say so.\n\nWeb Search Results for: \"capital of france\"\n\n"
    "[1] Paris\nURL: https://p.example\nCapital\nPublished: 2024-05-01\n\n[2] Lyon\nURL: https://l.example\nCity");

// Runs the web search step against a loopback server with a signed-in user and a positive balance,
// so that by default a search takes place. Individual tests then take away one condition or swap
// the server's answer.
class WebSearchOptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen());
        // Has to follow listen(), since the server's address goes into the variable. service()
        // obtains its search address through the registry wiring, which combines this base domain
        // with "/api/llm".
        env.set("ZOLVI_BASE_DOMAIN", server.baseUrl().toString().toUtf8());
        auth = std::make_shared<FakeAuthService>(
            QMap<QString, QString>{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}});
    }

    ChatRequestOptionsService service()
    {
        ChatRequestOptionsService::Dependencies deps;
        // Reads the fixture's field at the time of the call, so a test can assign another balance
        // between two searches.
        deps.cachedCreditBalance = [this] { return balance; };
        deps.authService = auth;
        // The application's default address: the base domain and "/api/llm".
        deps.searchBaseUrl = chatRequestOptionsDependencies(container).searchBaseUrl;
        return ChatRequestOptionsService(deps);
    }

    QList<ChatMessage> augment(const QString &provider, bool enabled)
    {
        // The temporary service lives until the end of this full expression. Since await() is part
        // of it, the service outlasts the coroutine running on it.
        return await(service()._maybeAugmentWithWebSearch(messages, provider, QStringLiteral("capital of france"),
                                                         enabled));
    }

    // Declared first and so destroyed last: the variable is restored after the container and the
    // server are gone.
    EnvironmentOverride env;
    LoopbackHttpServer server;
    std::shared_ptr<FakeAuthService> auth;
    std::shared_ptr<InMemoryKeyValueStorage> prefs = std::make_shared<InMemoryKeyValueStorage>();
    // The container has an auth service of its own, not the one in auth. Searches made through
    // service() use auth, which is what lets a test sign the user out by clearing its headers.
    registry::Container container{{preferencesStorageProvider.overrideWithValue(prefs),
                                   authServiceProvider.overrideWithValue(std::make_shared<FakeAuthService>())}};
    CachedCreditBalance balance = CachedCreditBalance::initial().copyWith(
        1500, {.lastUpdated = QDateTime::currentDateTime(), .isStale = false, .supportsBalance = true});
    const QList<ChatMessage> messages = {msg("system", QStringLiteral("Be brief.")),
                                         msg("user", QStringLiteral("capital of france"))};
};

TEST_F(WebSearchOptions, ResultsGoIntoTheFirstSystemMessage)
{
    LogCapture log;
    server.route("POST", "/api/llm/v1/search", ScriptedResponse::json(200, kTwoResults).drip(9, std::chrono::milliseconds(1)));
    const QList<ChatMessage> out = augment(QStringLiteral("anthropic"), true);

    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer tok");
    EXPECT_TRUE(server.lastRequest().body.contains(R"("query":"capital of france")")) << server.lastRequest().body.toStdString();
    // The search block goes in front of the existing system text inside the same message,
    // separated by a blank line, so the number of messages does not change.
    const QList<ChatMessage> expected = {msg("system", kSearchBlock + QStringLiteral("\n\nBe brief.")), messages[1]};
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatScreen] Web search applied with 2 results.")));
}

TEST_F(WebSearchOptions, EveryFallbackLeavesTheMessagesAlone)
{
    struct Case {
        const char *name;
        QString provider;
        bool enabled;
        CachedCreditBalance balance;
        std::optional<ScriptedResponse> answer; // none: no request may be made
        bool signedIn;
        QString logLine;
    };
    // A copy taken before the loop, which overwrites balance for each case. Cases built on it all
    // start from the same 1500 credits.
    const CachedCreditBalance funded = balance;
    // The switch and the provider are checked quietly, while a missing balance, an empty result
    // and a failure each leave a log line. A balance of 900 still counts as none when
    // supportsBalance is false.
    const QList<Case> cases = {
        {"switched off", QStringLiteral("anthropic"), false, funded, std::nullopt, true, QString()},
        {"openrouter searches itself", QStringLiteral("OpenRouter"), true, funded, std::nullopt, true, QString()},
        {"the product cloud searches itself", QStringLiteral("vovovuz"), true, funded, std::nullopt, true, QString()},
        {"no credits", QStringLiteral("anthropic"), true, funded.copyWith(0), std::nullopt, true,
         QStringLiteral("[ChatScreen] Web search disabled: no VovovUZ balance.")},
        {"no balance at this provider", QStringLiteral("anthropic"), true,
         funded.copyWith(900, {.supportsBalance = false}), std::nullopt, true,
         QStringLiteral("[ChatScreen] Web search disabled: no VovovUZ balance.")},
        {"no results", QStringLiteral("anthropic"), true, funded, ScriptedResponse::json(200, R"({"results": []})"), true,
         QStringLiteral("[ChatScreen] Web search returned no results; skipping augmentation.")},
        {"server error", QStringLiteral("anthropic"), true, funded, ScriptedResponse::json(503, R"({"error":"busy"})"),
         true,
         QStringLiteral("[ChatScreen] Web search failed, falling back to direct LLM: HttpException: Zolvi AI search "
                        "failed: 503")},
        {"malformed answer", QStringLiteral("anthropic"), true, funded, ScriptedResponse::text(200, "<html>"), true,
         QStringLiteral("[ChatScreen] Web search failed, falling back to direct LLM: FormatException")},
        {"signed out", QStringLiteral("anthropic"), true, funded, std::nullopt, false,
         QStringLiteral("[ChatScreen] Web search failed, falling back to direct LLM: HttpException: Zolvi AI "
                        "authentication missing")},
    };
    for (const Case &c : cases) {
        LogCapture log;
        balance = c.balance;
        auth->headers = c.signedIn ? std::optional(QMap<QString, QString>{{QStringLiteral("Authorization"),
                                                                           QStringLiteral("Bearer tok")}})
                                   : std::nullopt;
        // The server's count runs on through all cases, so each case compares against the value
        // from just before its own call.
        const int before = server.requestCount();
        // Queued when the case expects a request and not otherwise; an unused reply would be left
        // for the next case.
        if (c.answer)
            server.enqueue(*c.answer);
        EXPECT_EQ(augment(c.provider, c.enabled), messages) << c.name;
        EXPECT_EQ(server.requestCount() - before, c.answer ? 1 : 0) << c.name;
        if (!c.logLine.isEmpty()) {
            EXPECT_TRUE(log.contains(c.logLine)) << c.name << ": " << log.joined().toStdString();
        } else {
            // A case without a log line has to be silent about web search altogether, which
            // separates a deliberate skip from a failure.
            EXPECT_FALSE(log.contains(QStringLiteral("Web search"))) << c.name << ": " << log.joined().toStdString();
        }
    }
}

TEST_F(WebSearchOptions, ABalanceThatCannotBeReadIsNoBalance)
{
    LogCapture log;
    ChatRequestOptionsService::Dependencies deps;
    // The exception must be caught inside the balance check. The result is the same as for zero
    // credits: the same log line, and no request even though the user is signed in.
    deps.cachedCreditBalance = []() -> CachedCreditBalance { throw StateError(QStringLiteral("registry gone")); };
    deps.authService = auth;
    deps.searchBaseUrl = [this] { return server.url("/api/llm").toString(); };
    const ChatRequestOptionsService options(deps);
    EXPECT_EQ(await(options._maybeAugmentWithWebSearch(messages, QStringLiteral("anthropic"), QStringLiteral("q"), true)),
              messages);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("[ChatScreen] Web search disabled: no VovovUZ balance.")));
}

TEST_F(WebSearchOptions, SearchComesBeforeTheNoThinkPrompt)
{
    server.route("POST", "/api/llm/v1/search", ScriptedResponse::json(200, kTwoResults));
    const QList<ChatMessage> out = await(service().applyRequestMessageOptions(
        messages, QStringLiteral("local_llm"), QStringLiteral("capital of france"), true, QStringLiteral("none")));
    // Two messages become three: the search block merges into the system message, and the no-think
    // prompt is inserted directly before the user's question.
    const QList<ChatMessage> expected = {msg("system", kSearchBlock + QStringLiteral("\n\nBe brief.")),
                                         msg("system", kLocalNoThinkPrompt), messages[1]};
    EXPECT_EQ(out, expected);
}

// The balance the registry's credit notifier asked the product cloud for decides.
TEST_F(WebSearchOptions, TheRegistrysCachedBalanceDecides)
{
    auth->headers = QMap<QString, QString>{{QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}};
    server.route("GET", "/api/llm/v1/balance", ScriptedResponse::json(200, R"({"balance": 1.5})"));
    server.route("POST", "/api/llm/v1/search", ScriptedResponse::json(200, kTwoResults));
    // Points the selected provider at the loopback server, so that the credit notifier's balance
    // request lands on the route scripted above.
    const ApiConfig selected{QStringLiteral("vovovuz"), server.url("/api/llm").toString(), QString(),
                             QStringLiteral("some-model"), std::nullopt, std::nullopt};
    // A separate container is needed because the fixture's own has a different auth service and no
    // selected provider configuration.
    registry::Container wired({preferencesStorageProvider.overrideWithValue(prefs),
                               authServiceProvider.overrideWithValue(auth),
                               resolvedApiConfigProvider.overrideWithValue(selected)});
    auto credit = wired.notifier(cachedCreditBalanceProvider);
    // The balance arrives asynchronously. Until it does, the state is marked stale and still holds
    // its initial value, so a search tried too early would not test the fetched balance.
    ASSERT_TRUE(runUntil([&] { return !credit->state().isStale; }, std::chrono::seconds(20)));
    // The server's balance of 1.5 is kept as 1500 credits, a factor of 1000. Deducting a cost of
    // 1.5 further down therefore leaves exactly 0.
    ASSERT_EQ(credit->state().credits, 1500);

    const ChatRequestOptionsService options(chatRequestOptionsDependencies(wired));
    const QList<ChatMessage> out = await(
        options._maybeAugmentWithWebSearch(messages, QStringLiteral("anthropic"), QStringLiteral("capital of france"), true));
    EXPECT_EQ(out.first().content, kSearchBlock + QStringLiteral("\n\nBe brief."));

    // Spent down to nothing: no search.
    credit->deductCost(1.5);
    ASSERT_EQ(credit->state().credits, 0);
    // Counts requests by the search path and not in total, so that any balance request the
    // notifier makes does not disturb the comparison.
    auto searchCount = [&] {
        const QList<RecordedRequest> all = server.requests();
        return std::count_if(all.cbegin(), all.cend(),
                             [](const RecordedRequest &r) { return r.path() == "/api/llm/v1/search"; });
    };
    const auto searches = searchCount();
    EXPECT_EQ(await(options._maybeAugmentWithWebSearch(messages, QStringLiteral("anthropic"),
                                                       QStringLiteral("capital of france"), true)),
              messages);
    EXPECT_EQ(searchCount(), searches);
}

// The toggle through the registry's notifier and the settings file it writes.
TEST_F(WebSearchOptions, ResetTurnsTheToggleOffAndStoresIt)
{
    auto notifier = container.notifier(webSearchEnabledProvider);
    // The stored value has to be loaded before the toggle is pressed, or a late load could replace
    // the new state.
    await(notifier->loadFuture());
    await(notifier->toggle());
    ASSERT_TRUE(notifier->state());
    // Establishes that "true" really was stored, so that the "false" at the end can be credited to
    // the reset.
    ASSERT_EQ(await(prefs->read(QStringLiteral("web_search_enabled"))), QStringLiteral("true"));

    const ChatRequestOptionsService options(chatRequestOptionsDependencies(container));
    await(options._resetWebSearchToggle());
    EXPECT_FALSE(notifier->state());
    EXPECT_EQ(await(prefs->read(QStringLiteral("web_search_enabled"))), QStringLiteral("false"));
}

// A settings store that refuses every write.
class RefusingStorage : public InMemoryKeyValueStorage {
public:
    QCoro::Task<> write(QString, std::optional<QString>) override
    {
        // Thrown inside a coroutine, thanks to the co_return below, so the refusal reaches whoever
        // awaits the write. Reads still work, through the in-memory base class.
        throw FileSystemException(QStringLiteral("Cannot write the settings file"), QStringLiteral("settings.json"));
        co_return;
    }
};

TEST(WebSearchToggle, ResetSurvivesAStoreThatCannotWrite)
{
    auto prefs = std::make_shared<RefusingStorage>();
    registry::Container container({preferencesStorageProvider.overrideWithValue(prefs),
                                   authServiceProvider.overrideWithValue(std::make_shared<FakeAuthService>())});
    auto notifier = container.notifier(webSearchEnabledProvider);
    await(notifier->loadFuture());
    await(notifier->toggle());
    // The toggle is on in memory although the store accepts no write, which gives the reset
    // something to switch off.
    ASSERT_TRUE(notifier->state());
    const ChatRequestOptionsService options(chatRequestOptionsDependencies(container));
    EXPECT_NO_THROW(await(options._resetWebSearchToggle()));
    // The visible state must go off even though saving it failed; otherwise the next message would
    // search again.
    EXPECT_FALSE(notifier->state());

    // Without a way to store it at all, the reset still completes.
    const ChatRequestOptionsService bare{ChatRequestOptionsService::Dependencies()};
    EXPECT_NO_THROW(await(bare._resetWebSearchToggle()));
}

// The session key names the workspace the store has open, read through the registry.
class SessionKeyOverTheStore : public StoreTest {
};

TEST_F(SessionKeyOverTheStore, NamesTheCurrentWorkspace)
{
    useRealKeychain();
    SQLiteStorage &store = openStore();
    settle();
    // The fixture owns the store, so the shared pointer gets a deleter that does nothing. With the
    // default one, the store would be deleted when the last copy goes, while the fixture still
    // refers to it.
    std::shared_ptr<SQLiteStorage> shared(&store, [](SQLiteStorage *) {});
    registry::Container container({storageProvider.overrideWithValue(shared),
                                   preferencesStorageProvider.overrideWithValue(std::make_shared<InMemoryKeyValueStorage>()),
                                   authServiceProvider.overrideWithValue(std::make_shared<FakeAuthService>())});
    const ChatRequestOptionsService options(chatRequestOptionsDependencies(container));
    const QString first = store.getCurrentWorkspace()->id();
    // The spaces around " conv-1 " are trimmed, while the workspace part has to be the id the
    // store reports as current.
    EXPECT_EQ(options._openClawSessionKeyForConversation(QStringLiteral("openclaw"), QStringLiteral(" conv-1 ")),
              QStringLiteral("vovovuz:workspace:") + first + QStringLiteral(":conversation:conv-1"));

    // After a switch, the new workspace.
    const Workspace second = awaitStore(store.createWorkspace(QStringLiteral("Second")));
    awaitStore(store.switchWorkspace(second.id()));
    settle();
    // The registry's workspace value follows the store with a delay, so the test waits for the
    // second id to appear. The order of the checks matters: hasValue() guards value(), and the
    // inner optional is tested before it is dereferenced.
    ASSERT_TRUE(runUntil([&] {
        const auto &value = container.read(currentWorkspaceProvider);
        return value.hasValue() && value.value() && value.value()->id() == second.id();
    }));
    // The same options object, made before the switch, must name the new workspace. It therefore
    // has to ask for the workspace on each call and not keep the first answer.
    EXPECT_EQ(options._openClawSessionKeyForConversation(QStringLiteral("openclaw"), QStringLiteral("conv-1")),
              QStringLiteral("vovovuz:workspace:") + second.id() + QStringLiteral(":conversation:conv-1"));
    EXPECT_EQ(options._openClawSessionKeyForConversation(QStringLiteral("openai"), QStringLiteral("conv-1")),
              std::nullopt);
}

// ---- Conversation memory upkeep ------------------------------------------------------------

Message stored(const QString &id, const char *role, const QString &content, int second)
{
    // The last argument is the second within 10:00, so it must stay between 0 and 59 for a valid
    // time, and growing values put the messages in order.
    Message m(id, QString::fromLatin1(role), content, QStringLiteral("c1"),
              QDateTime(QDate(2024, 1, 1), QTime(10, 0, second)));
    m.contentFormat = QStringLiteral("markdown");
    return m;
}

TEST(ConversationMemoryUpkeep, InvalidationAndRebuild)
{
    auto buffer = std::make_shared<LangchainMemory>();
    ConversationMemoryState memory(buffer);
    // A new memory starts out dirty, so even the first request for a conversation triggers a
    // rebuild.
    EXPECT_TRUE(memory.isDirty());
    EXPECT_TRUE(memory.needsRebuild(QStringLiteral("c1")));

    const QList<Message> history = {stored("1", "user", QStringLiteral("hi"), 1),
                                    stored("2", "assistant", QStringLiteral("hello"), 2)};
    await(memory._rebuildConversationMemoryFromMessages(QStringLiteral("c1"), history));
    EXPECT_FALSE(memory.isDirty());
    EXPECT_EQ(memory.conversationId(), QStringLiteral("c1"));
    EXPECT_FALSE(memory.needsRebuild(QStringLiteral("c1")));
    // A clean memory is valid just for the conversation it was built from; asking for "c2" needs a
    // rebuild although nothing was invalidated.
    EXPECT_TRUE(memory.needsRebuild(QStringLiteral("c2")));
    const QList<ChatMessage> expected = {msg("user", QStringLiteral("hi")), msg("assistant", QStringLiteral("hello"))};
    EXPECT_EQ(await(buffer->getMessages()), expected);

    // Another conversation's invalidation is ignored; its own marks the memory.
    memory._invalidateConversationMemory(QStringLiteral("c2"));
    EXPECT_FALSE(memory.needsRebuild(QStringLiteral("c1")));
    memory._invalidateConversationMemory(QStringLiteral("c1"));
    EXPECT_TRUE(memory.needsRebuild(QStringLiteral("c1")));

    // The history for a request leaves the buffer alone.
    const QList<Message> other = {stored("3", "user", QStringLiteral("q"), 3),
                                  stored("4", "assistant", QStringLiteral("a"), 4)};
    // The messages carry the conversation id "c1" while the request is for "c9", and both still
    // come back: the list is converted as given, not filtered by conversation.
    const QList<ChatMessage> forRequest =
        await(ConversationMemoryState::_conversationMemoryMessagesForRequest(QStringLiteral("c9"), other));
    EXPECT_EQ(forRequest, (QList<ChatMessage>{msg("user", QStringLiteral("q")), msg("assistant", QStringLiteral("a"))}));
    // The buffer still holds "hi" and "hello" although "c1" was invalidated above. Invalidation
    // marks the memory as dirty and does not empty it.
    EXPECT_EQ(await(buffer->getMessages()), expected);
}

} // namespace
