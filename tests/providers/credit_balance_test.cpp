/*
 * Tests the cached credit balance: converting dollars to credits, deducting costs, refreshing when
 * due and reacting to a changed provider selection. A scripted selection feeds the resolved
 * configuration, the notifier follows it and asks a fake chat client, and that client answers from
 * a table that records each question. Answers can be held back per provider, which lets a test fix
 * the order in which overlapping refreshes finish. Time comes from a fixture field, so expiry is
 * tested without waiting.
 */
#include "providers/registry_fixture.h"

#include "models/cached_credit_balance.h"
#include "providers/cached_credit_balance_notifier.h"
#include "providers/model_resolution.h"
#include "utils/credit_utils.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QSet>

using namespace zolvi;
using namespace zolvi::registry;
using zolvi::test::await;

namespace {

// The selection the tests put in place of the resolution; `resolutionDelay` keeps it loading.
const StateProvider<ApiConfig> scriptedSelection(QStringLiteral("scriptedSelection"),
                                                 [](Ref &) { return ApiConfig::empty(); });

// Releases balance answers that the test holds back.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Carries no provider name, so each waiting answer wakes and has to check for itself whether
    // it is still held.
    void released();
};



// A chat client whose balance answer the test scripts per provider. Counts the questions.
struct BalanceScript {
    // An empty value means the provider reports no balance, and a provider missing from the table
    // gives the same result.
    QHash<QString, std::optional<double>> balances;
    // Kept in order of asking and never cleared here, so tests compare sizes before and after a
    // step or the whole list.
    QStringList asked;
    QSet<QString> held; // providers whose answers wait for release()
    Gate gate;

    // The entry has to go before the signal is sent. A waiting answer checks the set again when it
    // wakes; if its name were still there it would wait once more, with no further signal coming.
    void release(const QString &provider)
    {
        held.remove(provider);
        Q_EMIT gate.released();
    }
};

class ScriptedChatService : public ChatService {
public:
    ScriptedChatService(std::shared_ptr<BalanceScript> script, QString provider)
        : ChatService(QString(), QString(), QString())
        , m_script(std::move(script))
        , m_provider(std::move(provider))
    {
    }
    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest) override
    {
        co_return StreamResult(StreamFinishReason::stop);
    }
    QCoro::Task<std::optional<QString>> testConnection() override { co_return std::nullopt; }
    // The question is recorded before any waiting, so a test can tell from the size of `asked`
    // that a request is open while its answer is still held.
    QCoro::Task<std::optional<double>> getAccountBalance() override
    {
        // Copied into the coroutine because it may be suspended for long. The service object could
        // be gone when it resumes, and its members must not be read after that point.
        auto script = m_script;
        const QString provider = m_provider;
        script->asked.append(provider);
        // A loop is needed, since releasing one provider wakes the answers of the others too.
        while (script->held.contains(provider))
            co_await qCoro(&script->gate, &Gate::released);
        co_return script->balances.value(provider);
    }

private:
    std::shared_ptr<BalanceScript> m_script;
    QString m_provider;
};

class CreditBalanceTest : public test::RegistryFixture {
protected:
    std::shared_ptr<BalanceScript> script = std::make_shared<BalanceScript>();
    // Read each time the selection is resolved, so it must be set before the resolution whose
    // loading state a test wants to see.
    bool resolutionDelay = false;

    std::vector<Override> overrides()
    {
        auto o = baseOverrides();
        auto s = script;
        // Captures its own shared pointer to the script instead of the fixture. The throw for
        // pollinations stands for a client that cannot be built, so that refresh fails before any
        // balance is asked for.
        o.push_back(chatServiceFactoryProvider.overrideWithValue([s](const ChatServiceOptions &options) {
            if (options.provider == QLatin1String("pollinations"))
                throw UnsupportedError(QStringLiteral("Pollinations provider is disabled"));
            return std::shared_ptr<ChatService>(std::make_shared<ScriptedChatService>(s, options.provider));
        }));
        o.push_back(resolvedApiConfigProvider.overrideWith([this](Ref &ref) -> QCoro::Task<ApiConfig> {
            // Watched before the delay, so the dependency is in place while the resolution is
            // still loading and a new selection runs it again.
            const ApiConfig config = ref.watch(scriptedSelection);
            if (resolutionDelay)
                co_await QCoro::sleepFor(std::chrono::milliseconds(20));
            co_return config;
        }));
        return o;
    }

    // Only the provider differs between targets; it picks the scripted answer. Key and model are
    // non-empty fillers.
    static ApiConfig target(const char *provider)
    {
        return {QString::fromLatin1(provider), QString(), QStringLiteral("key"), QStringLiteral("model"), std::nullopt, std::nullopt};
    }

    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(12, 0));
    CachedCreditBalanceNotifier::Clock clock()
    {
        // Reads the field on each call, so assigning `now` moves the time of a notifier that
        // already exists.
        return [this] { return now; };
    }
};

TEST_F(CreditBalanceTest, CreditConversionsRoundHalvesAwayFromZero)
{
    // One dollar is 1000 credits. So 0.0005 is 0.5 and rounds to 1, 0.00049 is 0.49 and rounds to
    // 0, 1.2345 is 1234.5 and becomes 1235, and -0.0005 becomes -1.
    const std::vector<std::pair<double, int>> cases{{2.5, 2500}, {0.0005, 1}, {0.00049, 0}, {1.2345, 1235}, {-0.0005, -1}};
    for (const auto &[dollars, credits] : cases)
        EXPECT_EQ(CreditUtils::dollarsToCredits(dollars), credits) << dollars;
    EXPECT_EQ(CreditUtils::formatCreditsShort(12345), QStringLiteral("12345"));
}

TEST_F(CreditBalanceTest, RefreshReachesKnownOrUnsupported)
{
    script->balances.insert(QStringLiteral("openrouter"), 1.2345);
    script->balances.insert(QStringLiteral("anthropic"), std::nullopt);
    struct Case {
        ApiConfig selection;
        int credits;
        bool supports;
    };
    // anthropic has an explicit empty balance and local_llm has no entry at all, and both must end
    // as unsupported. The script is shared by all rows, so the questions add up for the check
    // after the loop.
    const std::vector<Case> cases{
        {target("openrouter"), 1235, true},
        {target("anthropic"), 0, false},
        {target("local_llm"), 0, false},
        {ApiConfig::empty(), 0, false},
    };
    for (const auto &tc : cases) {
        Container c(overrides());
        c.setState(scriptedSelection, tc.selection);
        CachedCreditBalanceNotifier notifier(c, clock());
        // The test never calls refresh(): creating the notifier is enough to start the first one,
        // and the event loop has to run for it to finish.
        EXPECT_TRUE(test::runUntil([&] { return !notifier.isRefreshing(); }));
        EXPECT_EQ(notifier.state().credits, tc.credits) << tc.selection.provider.toStdString();
        EXPECT_EQ(notifier.state().supportsBalance, tc.supports);
        EXPECT_FALSE(notifier.state().isStale);
        // A provider without a balance, or no selection, still counts as a completed refresh: it
        // is stamped with the time and is not stale.
        EXPECT_EQ(notifier.state().lastUpdated, std::optional<QDateTime>(now));
    }
    // Nothing selected asks no provider.
    EXPECT_EQ(script->asked, (QStringList{QStringLiteral("openrouter"), QStringLiteral("anthropic"), QStringLiteral("local_llm")}));
}

TEST_F(CreditBalanceTest, DeductionsFollowReportedCosts)
{
    script->balances.insert(QStringLiteral("openrouter"), 0.010);
    struct Case {
        double cost;
        int creditsAfter;
    };
    // The rows build on each other, starting from 10 credits. 0.0004 rounds to 0 credits and
    // 0.0005 to 1, zero and negative costs change nothing, 0.004 takes 4 off the 9, and 1.0 would
    // take 1000 but stops at 0.
    const std::vector<Case> cases{{0.0004, 10}, {0.0005, 9}, {0.0, 9}, {-1.0, 9}, {0.004, 5}, {1.0, 0}};
    Container c(overrides());
    c.setState(scriptedSelection, target("openrouter"));
    CachedCreditBalanceNotifier notifier(c, clock());
    ASSERT_TRUE(test::runUntil([&] { return notifier.state().credits == 10; }));
    for (const auto &tc : cases) {
        notifier.deductCost(tc.cost);
        EXPECT_EQ(notifier.state().credits, tc.creditsAfter) << tc.cost;
    }

    // A provider without a balance takes nothing off.
    c.setState(scriptedSelection, target("anthropic"));
    // Both conditions are needed, so the deduction below acts on the settled state of the new
    // provider and not on the reset in between.
    ASSERT_TRUE(test::runUntil([&] { return !notifier.isRefreshing() && !notifier.state().supportsBalance; }));
    notifier.deductCost(5.0);
    EXPECT_EQ(notifier.state().credits, 0);
    EXPECT_FALSE(notifier.state().supportsBalance);
}

TEST_F(CreditBalanceTest, MaybeRefreshOnlyWhenTheBalanceIsDue)
{
    script->balances.insert(QStringLiteral("openrouter"), 2.0);
    Container c(overrides());
    c.setState(scriptedSelection, target("openrouter"));
    CachedCreditBalanceNotifier notifier(c, clock());
    ASSERT_TRUE(test::runUntil([&] { return notifier.state().credits == 2000; }));
    ASSERT_EQ(script->asked.size(), 1);

    struct Case {
        int minutesLater;
        bool asks;
    };
    const QDateTime answeredAt = now;
    // Exactly 30 minutes is not yet due; the balance must be older than that. Each offset counts
    // from the first answer, and the 31-minute row has to come last because its refresh stamps a
    // new time.
    for (const auto &tc : std::vector<Case>{{29, false}, {30, false}, {31, true}}) {
        now = answeredAt.addSecs(tc.minutesLater * 60);
        const auto askedBefore = script->asked.size();
        notifier.maybeRefresh();
        // If no refresh was started, the condition already holds and this returns without asking
        // anything.
        EXPECT_TRUE(test::runUntil([&] { return !notifier.isRefreshing(); }));
        EXPECT_EQ(script->asked.size() > askedBefore, tc.asks) << tc.minutesLater;
    }
    EXPECT_TRUE(CachedCreditBalance::initial().needsRefresh(now));
}

TEST_F(CreditBalanceTest, ASecondRefreshWhileOneRunsAsksOnce)
{
    script->balances.insert(QStringLiteral("openrouter"), 3.0);
    script->held.insert(QStringLiteral("openrouter"));
    Container c(overrides());
    c.setState(scriptedSelection, target("openrouter"));
    CachedCreditBalanceNotifier notifier(c, clock());
    // Waits until the first question is really open, so the second call is sure to overlap it.
    ASSERT_TRUE(test::runUntil([&] { return script->asked.size() == 1; }));
    await(notifier.refresh()); // returns at once: one is running
    EXPECT_EQ(script->asked.size(), 1);
    script->release(QStringLiteral("openrouter"));
    EXPECT_TRUE(test::runUntil([&] { return notifier.state().credits == 3000; }));
    // Still one after the first refresh has finished, so the second call was dropped and not
    // queued for later.
    EXPECT_EQ(script->asked.size(), 1);
}

TEST_F(CreditBalanceTest, ASelectionChangeResetsAndRefreshesOnceSettled)
{
    script->balances.insert(QStringLiteral("openrouter"), 3.0);
    script->balances.insert(QStringLiteral("vovovuz"), 7.0);
    resolutionDelay = true;
    Container c(overrides());
    c.setState(scriptedSelection, target("openrouter"));
    CachedCreditBalanceNotifier notifier(c, clock());
    ASSERT_TRUE(test::runUntil([&] { return notifier.state().credits == 3000; }));

    QStringList seen;
    // Connected only after the first balance has arrived, so the list holds just the changes
    // caused by the switch. Each entry is credits/stale, with the flag printed as 1 or 0.
    QObject::connect(&notifier, &NotifierBase::stateChanged, &notifier, [&] {
        seen << QStringLiteral("%1/%2").arg(notifier.state().credits).arg(notifier.state().isStale);
    });
    c.setState(scriptedSelection, target("vovovuz"));
    // While the new selection loads the old balance stays.
    EXPECT_TRUE(c.read(resolvedApiConfigProvider).isLoading());
    EXPECT_EQ(notifier.state().credits, 3000);
    EXPECT_TRUE(test::runUntil([&] { return notifier.state().credits == 7000; }));
    // Exactly two changes: a reset to a stale zero once the selection has settled, then the new
    // balance. Another notification in between would fail here.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("0/1"), QStringLiteral("7000/0")}));
}

TEST_F(CreditBalanceTest, ALateAnswerForAnEarlierSelectionIsDropped)
{
    script->balances.insert(QStringLiteral("openrouter"), 3.0);
    script->balances.insert(QStringLiteral("anthropic"), std::nullopt);
    script->held = {QStringLiteral("openrouter"), QStringLiteral("anthropic")};
    Container c(overrides());
    c.setState(scriptedSelection, target("openrouter"));
    CachedCreditBalanceNotifier notifier(c, clock());
    ASSERT_TRUE(test::runUntil([&] { return script->asked.size() == 1; }));

    // The user picks a provider without a balance while the old question is still open; the
    // new answer comes first, the old one after it.
    c.setState(scriptedSelection, target("anthropic"));
    ASSERT_TRUE(test::runUntil([&] { return script->asked.size() == 2; }));
    // This wakes the openrouter answer as well, but it is still held and goes back to waiting,
    // which guarantees the order of the two answers.
    script->release(QStringLiteral("anthropic"));
    ASSERT_TRUE(test::runUntil([&] { return !notifier.state().isStale; }));
    script->release(QStringLiteral("openrouter"));
    // Gives the late answer a chance to be delivered; without it the checks could pass before it
    // arrived. If it were accepted, the balance would read 3000.
    test::processEvents();
    EXPECT_FALSE(notifier.state().supportsBalance);
    EXPECT_EQ(notifier.state().credits, 0);
    EXPECT_FALSE(notifier.isRefreshing());
}

TEST_F(CreditBalanceTest, FailuresReachTheWaitingCallerAndKeepTheState)
{
    script->balances.insert(QStringLiteral("openrouter"), 3.0);
    Container c(overrides());
    c.setState(scriptedSelection, target("openrouter"));
    CachedCreditBalanceNotifier notifier(c, clock());
    ASSERT_TRUE(test::runUntil([&] { return notifier.state().credits == 3000; }));

    // A client that cannot be built: the selection change's own refresh logs the failure.
    test::LogCapture log;
    c.setState(scriptedSelection, target("pollinations"));
    EXPECT_TRUE(test::runUntil([&] { return log.contains(QStringLiteral("[CreditBalance] Refresh failed")); }));
    // Stale comes from the reset on the selection change; the failed refresh neither clears it nor
    // leaves the refreshing flag set.
    EXPECT_TRUE(notifier.state().isStale);
    EXPECT_FALSE(notifier.isRefreshing());
    // A caller who awaits refresh() gets the exception itself, whereas the automatic refresh above
    // could only log it. The "Unsupported operation: " prefix is not in the thrown text; the
    // exception type adds it.
    try {
        await(notifier.refresh());
        ADD_FAILURE() << "the refresh succeeded";
    } catch (const UnsupportedError &e) {
        EXPECT_STREQ(e.what(), "Unsupported operation: Pollinations provider is disabled");
    }
    EXPECT_TRUE(notifier.state().isStale);
}

TEST_F(CreditBalanceTest, TheRegistryEntriesShareTheSelection)
{
    script->balances.insert(QStringLiteral("openrouter"), 0.5);
    Container c(overrides());
    c.setState(scriptedSelection, target("openrouter"));
    EXPECT_EQ(await(c.future(creditBalanceProvider)), std::optional<CreditBalance>(CreditBalance{0.5}));
    auto notifier = c.notifier(cachedCreditBalanceProvider);
    // Asking again must return the same object, so that users of the registry share one cached
    // balance.
    EXPECT_EQ(c.notifier(cachedCreditBalanceProvider), notifier);
    EXPECT_TRUE(test::runUntil([&] { return c.read(cachedCreditBalanceProvider).credits == 500; }));

    c.setState(scriptedSelection, ApiConfig::empty());
    EXPECT_EQ(await(c.future(creditBalanceProvider)), std::nullopt);

    // Changed while nothing is selected, so seeing 750 after selecting openrouter again proves a
    // new question was asked and the earlier 500 was not reused.
    script->balances.insert(QStringLiteral("openrouter"), 0.75);
    c.setState(scriptedSelection, target("openrouter"));
    EXPECT_TRUE(test::runUntil([&] { return c.read(cachedCreditBalanceProvider).credits == 750; }));
}

} // namespace

#include "credit_balance_test.moc"
