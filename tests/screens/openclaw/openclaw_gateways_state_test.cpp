// The gateways page and its dialog without a view: the pairing wait on a clock moved by hand,
// the connection test against the fake gateway, and the stored changes.

#include "support/await.h"
#include "support/fake_openclaw_gateway.h"
#include "support/qt_printers.h"

#include "screens/openclaw/openclaw_gateways_state.h"
#include "services/openclaw/openclaw_gateway_client.h"
#include "storage/in_memory_key_value_storage.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// A clock the test moves; the ticker's calls are made by the test too.
struct ManualClock {
    // Milliseconds. The tests remember the starting value and work with differences from it, so
    // the number itself has no meaning.
    qint64 now = 1'000'000;
    std::function<void()> tick;
    bool running = false;

    // Both functions in the returned pair capture this object, so it must stay in place and
    // outlive the session that uses them. The tests declare the clock before the session for that
    // reason.
    PairingClock clock()
    {
        return {[this] { return now; },
                [this](std::function<void()> t) -> std::function<void()> {
                    // Starting the ticker only stores the callback. Nothing fires until runTo()
                    // calls it.
                    tick = std::move(t);
                    running = true;
                    // Stopping lowers the flag and leaves the callback stored, which is why
                    // runTo() checks `running` as well as `tick`.
                    return [this] { running = false; };
                }};
    }
    // Moves to `seconds` after the start, one tick per second.
    void runTo(qint64 startMs, int seconds)
    {
        // The target counts from startMs, not from the current time, so runTo(start, 7) after
        // runTo(start, 3) adds four ticks. A target already reached does nothing.
        while (now < startMs + seconds * 1000LL) {
            // Time moves before the tick, so the callback sees the second it is called for. Time
            // also goes on after the ticker has stopped.
            now += 1000;
            if (running && tick)
                tick();
        }
    }
};

// An attempt the test answers by hand: false (still waiting) until `approveAt`.
struct ScriptedAttempts {
    QList<qint64> startedAt; // ms after the start
    int inFlight = 0;
    // The highest number of attempts that ran at once. A value above 1 would show that a tick
    // started an attempt while another was still open.
    int maxInFlight = 0;
    int approveAt = 3; // the attempt that approves
    std::function<qint64()> elapsed;

    OpenClawPairingSession::Attempt attempt()
    {
        // After its suspension the coroutine still reaches `this` through the callable, so both
        // the callable and this object must live until the attempt has ended.
        return [this]() -> QCoro::Task<bool> {
            startedAt.append(elapsed());
            ++inFlight;
            maxInFlight = std::max(maxInFlight, inFlight);
            // The number is taken before the suspension, while the list still ends with this
            // attempt.
            const int number = int(startedAt.size());
            // A real wait makes the attempt outlast the tick that started it. If it finished at
            // once, the overlap count could not catch anything.
            co_await QCoro::sleepFor(1ms);
            --inFlight;
            co_return number >= approveAt;
        };
    }
};

TEST(OpenClawPairing, AttemptsEveryThreeSecondsUntilApproval)
{
    ManualClock clock;
    const qint64 start = clock.now;
    OpenClawPairingSession session(QStringLiteral("dev"), std::nullopt, clock.clock());
    EXPECT_EQ(session.remainingText(), QStringLiteral("05:00"));
    ScriptedAttempts attempts;
    attempts.elapsed = [&] { return clock.now - start; };
    QList<PairingOutcome> outcomes;
    int ticks = 0;
    session.start(attempts.attempt(), [&](const PairingOutcome &o) { outcomes.append(o); }, [&] { ++ticks; });
    // The clock moves one second at a time and lets a started attempt finish before the next, so
    // no due tick is lost to an attempt still running.
    for (int second = 1; second <= 10; ++second) {
        clock.runTo(start, second);
        ASSERT_TRUE(runUntil([&] { return !session.attemptInFlight(); }));
    }
    // The third attempt approves, so none follows the one at 9 s although the clock runs to 10 s.
    EXPECT_EQ(attempts.startedAt, (QList<qint64>{3000, 6000, 9000}));
    EXPECT_EQ(attempts.maxInFlight, 1);
    EXPECT_EQ(outcomes, (QList<PairingOutcome>{{true, "Operator approved. Gateway ready."}}));
    EXPECT_FALSE(clock.running);
    // One tick for each second up to the approval at 9 s. The tenth second brings none because the
    // ticker has stopped.
    EXPECT_EQ(ticks, 9);
    // The text follows the clock and not the ticks: 300 s less the 10 s passed is 290 s, or 04:50.
    EXPECT_EQ(session.remainingText(), QStringLiteral("04:50"));
}

TEST(OpenClawPairing, ATickDueDuringAnAttemptIsSkipped)
{
    ManualClock clock;
    const qint64 start = clock.now;
    OpenClawPairingSession session(QStringLiteral("dev"), std::nullopt, clock.clock());
    int started = 0;
    // Keeps the attempt suspended until the test completes it, so its length is under the test's
    // control.
    OneShot<bool> answer;
    OpenClawPairingSession::Attempt slow = [&]() -> QCoro::Task<bool> {
        ++started;
        auto wait = answer.awaiter();
        co_return co_await wait;
    };
    session.start(slow, [](const PairingOutcome &) {}, [] {});
    clock.runTo(start, 7); // the attempt of 3 s still runs at 6 s
    EXPECT_EQ(started, 1);
    answer.complete(false);
    ASSERT_TRUE(runUntil([&] { return !session.attemptInFlight(); }));
    clock.runTo(start, 9);
    // The attempt skipped at 6 s is not made up when the answer arrives at 7 s. The next one
    // starts at the regular 9 s mark.
    EXPECT_EQ(started, 2);
}

TEST(OpenClawPairing, TimeOutCancelAndFailures)
{
    {
        ManualClock clock;
        const qint64 start = clock.now;
        OpenClawPairingSession session(QStringLiteral("dev"), QStringLiteral("r"), clock.clock());
        ScriptedAttempts attempts;
        // Far more attempts than five minutes allow, so the session can only end by running out of
        // time.
        attempts.approveAt = 1000;
        attempts.elapsed = [&] { return clock.now - start; };
        QList<PairingOutcome> outcomes;
        session.start(attempts.attempt(), [&](const PairingOutcome &o) { outcomes.append(o); }, [] {});
        for (int second = 1; second <= 302; ++second) {
            clock.runTo(start, second);
            ASSERT_TRUE(runUntil([&] { return !session.attemptInFlight(); }));
        }
        ASSERT_EQ(outcomes.size(), 1);
        EXPECT_EQ(outcomes[0].message, QStringLiteral("Timed out waiting for operator approval (5 minutes). Ask your "
                                                      "operator to approve the device and try again."));
        EXPECT_FALSE(outcomes[0].ok);
        // The clock stands at 302 s, past the limit, and the remaining time stays at zero without
        // going negative.
        EXPECT_EQ(session.remainingText(), QStringLiteral("00:00"));
        // Attempts start at 3, 6 and so on up to 297 s, which is 99. At 300 s an attempt would
        // also be due, but the time limit comes first.
        EXPECT_EQ(attempts.startedAt.size(), 99);
    }
    {
        ManualClock clock;
        const qint64 start = clock.now;
        OpenClawPairingSession session(QStringLiteral("dev"), std::nullopt, clock.clock());
        int started = 0;
        session.start([&]() -> QCoro::Task<bool> { ++started; co_return false; }, [](const PairingOutcome &) {}, [] {});
        clock.runTo(start, 3);
        session.cancel();
        EXPECT_FALSE(clock.running);
        // Without the cancel, attempts would also fall due at 6, 9 and 12 s.
        clock.runTo(start, 12);
        EXPECT_EQ(started, 1);
    }
    {
        ManualClock clock;
        const qint64 start = clock.now;
        OpenClawPairingSession session(QStringLiteral("dev"), std::nullopt, clock.clock());
        QList<PairingOutcome> outcomes;
        session.start([]() -> QCoro::Task<bool> {
            throw OpenClawGatewayException(QStringLiteral("UNAUTHORIZED"), QStringLiteral("bad key"));
            // Not reached, but the co_return makes this lambda a coroutine. The exception is then
            // kept in the task and surfaces when the task is awaited, not when the attempt is
            // called.
            co_return false;
        }, [&](const PairingOutcome &o) { outcomes.append(o); }, [] {});
        clock.runTo(start, 3);
        ASSERT_TRUE(runUntil([&] { return !outcomes.isEmpty(); }));
        // An exception ends the wait with a failed outcome that gives code and message, whereas an
        // answer of false merely keeps it waiting.
        EXPECT_EQ(outcomes, (QList<PairingOutcome>{{false, "UNAUTHORIZED: bad key"}}));
    }
}

// Connects the page and dialog states to an in-memory store, the fake gateway and the hand-moved
// clock. The two counters record how often the models were listed and how often a stored change
// was announced.
class OpenClawGatewaysPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gateway.listen());
        context.gateways = std::make_shared<OpenClawGatewayRepository>(store);
        // A fixed seed gives the same device identity on each call, so a test can work out the
        // expected device id for itself.
        context.identity = []() -> QCoro::Task<OpenClawDeviceIdentity> {
            co_return OpenClawDeviceIdentity::fromSeed(QByteArray(32, '\x09'));
        };
        // The connection test and the pairing attempts both come through here, so `listings`
        // counts them together. The short timeout keeps a silent gateway from holding up the test.
        context.listModels = [this](QString key, QString url, OpenClawDeviceIdentity id) -> QCoro::Task<QList<OpenClawModelInfo>> {
            ++listings;
            OpenClawListOptions options;
            options.timeout = 3s;
            co_return co_await OpenClawChatService::listModels(key, url, id, options);
        };
        context.gatewaysChanged = [this] { ++changes; };
        context.clock = clock.clock();
    }

    std::unique_ptr<OpenClawGatewayDialogState> dialog()
    {
        // The empty last argument opens the dialog for a new gateway, as its title shows.
        return std::make_unique<OpenClawGatewayDialogState>(context, QStringLiteral("en"), std::nullopt);
    }

    FakeOpenClawGateway gateway;
    std::shared_ptr<InMemoryKeyValueStorage> store = std::make_shared<InMemoryKeyValueStorage>();
    ManualClock clock;
    OpenClawGatewaysContext context;
    int listings = 0;
    int changes = 0;
};

TEST_F(OpenClawGatewaysPage, TestingTheConnection)
{
    auto d = dialog();
    EXPECT_EQ(d->title(), QStringLiteral("Add OpenClaw Gateway"));
    d->setName(QStringLiteral("  "));
    d->setBaseUrl(QStringLiteral("  "));
    // A URL of spaces counts as empty, and the dialog answers without contacting the gateway.
    await(d->runTest());
    EXPECT_EQ(d->statusMessage(), QStringLiteral("Enter a base URL first"));
    EXPECT_FALSE(d->statusOk());
    EXPECT_EQ(listings, 0);
    d->setBaseUrl(gateway.baseUrl().toString());
    EXPECT_FALSE(d->canSave()); // the name is blank

    // The test needs only the URL, so it runs although the blank name still blocks saving.
    await(d->runTest());
    EXPECT_EQ(d->statusMessage(), QStringLiteral("Connection successful"));
    EXPECT_TRUE(d->statusOk());

    gateway.expectedToken = QStringLiteral("right");
    d->setApiKey(QStringLiteral(" wrong "));
    await(d->runTest());
    EXPECT_EQ(d->statusMessage(), QStringLiteral("UNAUTHORIZED: unauthorized: gateway token mismatch"));
    EXPECT_FALSE(d->statusOk());
    d->setName(QStringLiteral(" Home "));
    // A failed connection test does not block saving. With a URL and a name present, the gateway
    // can be stored even though its key was refused.
    EXPECT_TRUE(d->canSave());
    // The form returns trimmed values, so " wrong " leaves as "wrong".
    EXPECT_EQ(d->form(), (OpenClawGatewayForm{"Home", gateway.baseUrl().toString(), "wrong"}));
}

TEST_F(OpenClawGatewaysPage, PairingUntilTheOperatorApproves)
{
    gateway.pairAfterConnects = 3; // the test and two attempts wait; the third attempt is approved
    auto d = dialog();
    d->setName(QStringLiteral("Home"));
    d->setBaseUrl(gateway.baseUrl().toString());
    await(d->runTest());
    ASSERT_TRUE(d->pairing());
    EXPECT_FALSE(d->canSave());
    EXPECT_EQ(d->pairingDeviceId(), OpenClawDeviceIdentity::fromSeed(QByteArray(32, '\x09')).deviceId);
    EXPECT_EQ(d->pairingRequestId(), QStringLiteral("req-42"));
    EXPECT_EQ(d->pairingRemaining(), QStringLiteral("05:00"));
    const qint64 start = clock.now;
    // The loop stops as soon as pairing ends. The approval is due at 9 s, the third multiple of
    // three seconds.
    for (int second = 1; second <= 9 && d->pairing(); ++second) {
        clock.runTo(start, second);
        // The session may be gone once the operator has approved, so it is checked for null before
        // it is asked about an attempt.
        ASSERT_TRUE(runUntil([&] { return !d->pairingSession() || !d->pairingSession()->attemptInFlight(); }));
    }
    EXPECT_FALSE(d->pairing());
    // One listing from the connection test and three from the attempts.
    EXPECT_EQ(listings, 4);
    EXPECT_EQ(d->statusMessage(), QStringLiteral("Operator approved. Gateway ready."));
    EXPECT_TRUE(d->statusOk());
    EXPECT_TRUE(gateway.protocolFaults.isEmpty());
}

TEST_F(OpenClawGatewaysPage, CancellingAndClosingStopTheWait)
{
    // This reply asks for pairing without giving a request id, so the dialog must manage without
    // one.
    gateway.hello = FakeOpenClawGateway::Hello::NotPairedBare;
    gateway.expectedToken = QStringLiteral("k");
    auto d = dialog();
    d->setName(QStringLiteral("Home"));
    d->setBaseUrl(gateway.baseUrl().toString());
    d->setApiKey(QStringLiteral("k"));
    await(d->runTest());
    ASSERT_TRUE(d->pairing());
    EXPECT_EQ(d->pairingRequestId(), QString()); // no "Request ID" row
    d->cancelPairing();
    EXPECT_FALSE(d->pairing());
    EXPECT_EQ(d->statusMessage(), QStringLiteral("Pairing cancelled before operator approval."));
    EXPECT_FALSE(d->statusOk());
    // Cancelling keeps what the user has typed, so the test can be repeated without filling in the
    // form again.
    EXPECT_EQ(d->form(), (OpenClawGatewayForm{"Home", gateway.baseUrl().toString(), "k"}));
    EXPECT_FALSE(clock.running);

    // A cancelled wait can be followed by a new one. This second wait is the one that close() has
    // to end.
    await(d->runTest());
    ASSERT_TRUE(d->pairing());
    const int before = listings;
    d->close();
    EXPECT_FALSE(clock.running);
    // Twelve more seconds would bring four attempts, at 3, 6, 9 and 12 s, if the wait were still
    // alive.
    clock.runTo(clock.now, 12);
    EXPECT_EQ(listings, before);
}

TEST_F(OpenClawGatewaysPage, AddEditAndDelete)
{
    OpenClawGatewaysState page(context, QStringLiteral("en"));
    await(page.refresh());
    EXPECT_EQ(page.gateways()->rowCount(), 0);
    EXPECT_EQ(page.keyCaption(), QStringLiteral("API Key / Password"));

    page.addGateway();
    ASSERT_TRUE(page.dialog());
    page.dialog()->setName(QStringLiteral(" Lab "));
    page.dialog()->setBaseUrl(QStringLiteral(" http://lab "));
    page.dialog()->setApiKey(QStringLiteral(" k "));
    EXPECT_TRUE(await(page.saveDialog()));
    // A successful save closes the dialog, so the pointer is null and must not be used after this.
    EXPECT_EQ(page.dialog(), nullptr);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(page.gateways()->rowCount(), 1);
    // A copy, because the list is loaded anew later and the id is compared after the edit.
    const OpenClawGateway saved = page.gateways()->gateways().front();
    EXPECT_EQ(saved.label, QStringLiteral("Lab"));
    EXPECT_EQ(saved.apiKey, QStringLiteral("k"));

    page.editGateway(0);
    ASSERT_TRUE(page.dialog());
    EXPECT_EQ(page.dialog()->title(), QStringLiteral("Edit OpenClaw Gateway"));
    EXPECT_EQ(page.dialog()->apiKey(), QStringLiteral("k"));
    page.dialog()->setName(QString());
    // A refused save leaves the dialog open with its contents, which is why the next line can go
    // on using it.
    EXPECT_FALSE(await(page.saveDialog())); // Save needs a name
    page.dialog()->setName(QStringLiteral("Lab 2"));
    EXPECT_TRUE(await(page.saveDialog()));
    // Editing keeps the gateway's id, so whatever refers to it by id, such as a user's binding,
    // still finds it.
    EXPECT_EQ(page.gateways()->gateways().front().id, saved.id);
    EXPECT_EQ(page.gateways()->data(page.gateways()->index(0), OpenClawGatewaysModel::NameRole), QStringLiteral("Lab 2"));

    // This goes straight to the repository, so the page neither sees it until the refresh nor
    // announces a change.
    await(context.gateways->addGateway(QString(), QStringLiteral("http://nameless"), QString()));
    await(page.refresh());
    // A gateway without a label is named by its URL in the question.
    EXPECT_EQ(page.deleteQuestion(1), QStringLiteral("Remove \"http://nameless\" from your OpenClaw gateways?"));
    EXPECT_TRUE(await(page.runDelete(0)));
    EXPECT_EQ(page.gateways()->rowCount(), 1);
    // The add, the edit and the delete each announced one change. The refused save and the direct
    // repository call added none.
    EXPECT_EQ(changes, 3);
}

TEST_F(OpenClawGatewaysPage, AnUnreadableListIsNamed)
{
    await(store->write(QStringLiteral("openclaw_gateways"), QStringLiteral("{broken")));
    OpenClawGatewaysState page(context, QStringLiteral("en"));
    // The stored text is not valid JSON. The refresh must still finish, leaving a notice for the
    // user and an empty list.
    await(page.refresh());
    EXPECT_FALSE(page.notice().isEmpty());
    EXPECT_EQ(page.gateways()->rowCount(), 0);
}

} // namespace
