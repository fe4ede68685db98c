// The app bar's sync indicator: what each sync state shows and says, what a tap does, and how
// long ago the last sync reads.

#include "screens/models/models_test_support.h"

#include "screens/models/sync_indicator_state.h"

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Checks the indicator by publishing sync states through a fake service and reading what the
// indicator then shows. The fixture places that service in a provider container, so the test and
// the indicator work on the same object. States arrive through the event loop, so the tests wait
// with runUntil or processEvents before they look. The current time is injected as well, which
// fixes the ages in the tooltips. A tap is judged by how far the service's sync counter moves.
class RecordingSyncService : public SyncService {
    Q_OBJECT
public:
    QCoro::Task<> initialize() override { co_return; }
    SyncState state() const override { return current; }
    QCoro::Task<> syncNow() override
    {
        ++syncs;
        co_return;
    }
    // The field is set before the signal goes out, so a listener that calls state() from its
    // handler reads the value it was just sent.
    void publish(SyncState s)
    {
        current = s;
        Q_EMIT stateChanged(s);
    }

    SyncState current{SyncStatus::idle};
    int syncs = 0;
};

const QDateTime kNow(QDate(2026, 3, 14), QTime(12, 0, 0));

TEST(SyncIndicatorTime, WholeUnitsAgo)
{
    struct Case {
        qint64 secondsAgo;
        const char *language;
        const char *text;
    };
    // The pairs sit on either side of a unit change, and remainders are dropped: 3599 s is 59
    // whole minutes, and 49 h is two days with one hour left over. The entry of -300 puts the sync
    // five minutes in the future, which must read as "just now" and not as a negative age.
    for (const Case &c : std::vector<Case>{{59, "en", "just now"},
                                           {60, "en", "1m ago"},
                                           {3599, "en", "59m ago"},
                                           {3600, "en", "1h ago"},
                                           {23 * 3600 + 59 * 60, "en", "23h ago"},
                                           {24 * 3600, "en", "1d ago"},
                                           {49 * 3600, "en", "2d ago"},
                                           {-300, "en", "just now"},
                                           {5 * 60, "ar", "قبل 5 دقائق"}}) {
        EXPECT_EQ(SyncIndicatorState::formatTimeAgo(kNow.addSecs(-c.secondsAgo), kNow, u8(c.language)), u8(c.text))
            << c.secondsAgo;
    }
}

class SyncIndicator : public ModelsFixture {
protected:
    std::shared_ptr<registry::Container> container(bool cloud)
    {
        // The preference is written before the container is built, so providers created from it
        // find the value already stored.
        await(prefs->write(u8("enable_cloud"), cloud ? u8("true") : u8("false")));
        auto o = overrides(testCatalogue());
        o.push_back(syncServiceProvider.overrideWithValue(std::static_pointer_cast<SyncService>(service)));
        return std::make_shared<registry::Container>(o);
    }
    std::shared_ptr<RecordingSyncService> service = std::make_shared<RecordingSyncService>();
};

TEST_F(SyncIndicator, EachStateShowsItsIconTooltipAndTap)
{
    auto c = container(true);
    SyncIndicatorState indicator(c, [] { return kNow; });
    // Before the state signal's first event the indicator looks disabled, whatever the service
    // says: one not yet initialised says idle.
    processEvents();
    EXPECT_FALSE(indicator.shown());
    EXPECT_EQ(indicator.status(), u8("disabled"));
    // This publishes the value the service already holds. The emitted signal, not a change of
    // value, is what takes the indicator out of its disabled look.
    service->publish(SyncState{SyncStatus::idle});
    ASSERT_TRUE(runUntil([&] { return indicator.shown(); }));
    EXPECT_EQ(indicator.tooltip(), u8("Connected"));

    struct Case {
        SyncState state;
        const char *status;
        const char *tooltip;
        bool startsSync;
    };
    // An idle state with a time shows its age (120 s gives 2m) and one without falls back to
    // "Connected". An error without a message gets a general text. Syncing and offline are shown
    // but ignore taps.
    const std::vector<Case> cases{
        {SyncState{SyncStatus::idle, kNow.addSecs(-120)}, "idle", "Last sync: 2m ago", true},
        {SyncState{SyncStatus::idle}, "idle", "Connected", true},
        {SyncState{SyncStatus::syncing}, "syncing", "Syncing...", false},
        {SyncState{SyncStatus::error, std::nullopt, u8("Server said no")}, "error", "Server said no", true},
        {SyncState{SyncStatus::error}, "error", "Sync error", true},
        {SyncState{SyncStatus::offline}, "offline", "Offline", false},
    };
    for (const Case &k : cases) {
        service->publish(k.state);
        // This must hold before anything else is checked, since until the event is delivered the
        // indicator still describes the previous case.
        ASSERT_TRUE(runUntil([&] { return indicator.state() == k.state; })) << k.status;
        EXPECT_TRUE(indicator.shown());
        EXPECT_EQ(indicator.status(), u8(k.status));
        EXPECT_EQ(indicator.tooltip(), u8(k.tooltip));
        // The counter runs on through the whole loop, so each case compares it with its own
        // starting value.
        const int before = service->syncs;
        indicator.tap();
        processEvents();
        EXPECT_EQ(service->syncs - before, k.startsSync ? 1 : 0) << k.status;
    }

    // Sync switched off: nothing to show and nothing to tap.
    service->publish(SyncState{SyncStatus::disabled});
    ASSERT_TRUE(runUntil([&] { return !indicator.shown(); }));
    indicator.tap();
    processEvents();
    // The two idle and the two error cases each started one sync, which makes 4. A fifth would
    // mean that the tap on the disabled indicator got through.
    EXPECT_EQ(service->syncs, 4);
}

TEST_F(SyncIndicator, HiddenWhileCloudFeaturesAreOff)
{
    auto c = container(false);
    SyncIndicatorState indicator(c, [] { return kNow; });
    processEvents();
    service->publish(SyncState{SyncStatus::error});
    // The error has arrived (a tap would start a sync were the icon shown).
    ASSERT_TRUE(runUntil([&] { return indicator.status() == u8("error"); }));
    // Tappable follows the sync state here, while shown also depends on the cloud preference. The
    // tap below must therefore do nothing although tappable() is true.
    EXPECT_TRUE(indicator.tappable());
    EXPECT_FALSE(indicator.shown());
    indicator.tap();
    processEvents();
    EXPECT_EQ(service->syncs, 0);
}

TEST_F(SyncIndicator, TheTooltipsTimeIsReadWhenItShows)
{
    auto c = container(true);
    QDateTime now = kNow;
    // The clock captures `now` by reference, so assigning to the variable later moves the
    // indicator's time.
    SyncIndicatorState indicator(c, [&now] { return now; });
    service->publish(SyncState{SyncStatus::idle, kNow.addSecs(-30)});
    ASSERT_TRUE(runUntil([&] { return indicator.tooltip() == u8("Last sync: just now"); }));
    // The sync is now 3 h and 30 s old, which reads as 3h. No new state is published, so the new
    // text has to come from the refresh.
    now = kNow.addSecs(3 * 3600);
    indicator.refreshTooltip();
    EXPECT_EQ(indicator.tooltip(), u8("Last sync: 3h ago"));
}

} // namespace

#include "sync_indicator_state_test.moc"
