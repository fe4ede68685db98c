// The users and cloud sync sections and the OpenClaw user binding page as the user sees them
// inside the settings screen, in English and mirrored for Arabic (PNGs in screens_png of the
// build tree), and their controls driven with the mouse.

#include "screens/settings/settings_test_support.h"
#include "support/quick_items.h"
#include "support/stub_sync_service.h"
#include "support/view_capture.h"

#include "providers/openclaw_providers.h"
#include "services/cloud/hosted_sign_in_service.h"
#include "theme/app_fonts.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Shows the settings screen in a real window and drives its users, cloud sync and OpenClaw binding
// pages with the mouse, saving an image at each stage. A single test prepares users, an account
// mapping and two gateways, then walks the same path in English and in Arabic. The store, the
// container and the sync service live through both rounds, while the screen and the window are
// rebuilt. Some expectations therefore differ in the second round, which finds the binding and the
// sync state left by the first.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

class AnnouncingSyncService : public StubSyncService {
public:
    // Stores the state first, so that a slot asking the service for it agrees with the signal it
    // is handling.
    void announce(SyncState state)
    {
        current = state;
        Q_EMIT stateChanged(state);
    }
};

class UsersSectionsView : public SettingsScreenTest {
protected:
    // The override is added before the base SetUp(), so that the application it starts uses this
    // sync service.
    void SetUp() override
    {
        extraOverrides.push_back(syncServiceProvider.overrideWithValue(std::static_pointer_cast<SyncService>(sync)));
        SettingsScreenTest::SetUp();
        ui::AppFonts::applyApplicationFont();
    }
    // The window's QML points to the screen, so it closes before the base class releases the
    // screen.
    void TearDown() override
    {
        closeTestView(view, warnings);
        SettingsScreenTest::TearDown();
    }

    // Makes a new screen and window, so locale and direction have to be set before the call. The
    // window only borrows the screen; the fixture owns it.
    void show(QSize size = QSize(560, 800))
    {
        openScreen();
        view = makeTestView(warnings, QStringLiteral("light-blue"));
        showTestView(*view, QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/SettingsScreen.qml")),
                     {{QStringLiteral("shell"), QVariant::fromValue(screen.get())}}, size);
    }
    QQuickItem *item(const QString &name) const { return findItem(view->contentItem(), name); }
    // Keeps only the items that are really visible, hidden parents included, so the counts in the
    // test match what the user sees.
    QList<QQuickItem *> items(const QString &name) const
    {
        QList<QQuickItem *> out;
        for (QQuickItem *i : findItems(view->contentItem(), name)) {
            if (i->isVisible())
                out << i;
        }
        return out;
    }
    // A null item fails here, so callers can pass a lookup result directly. Events are not
    // processed afterwards; the test waits for the effect of each click itself.
    void click(QQuickItem *i)
    {
        ASSERT_TRUE(i);
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint());
    }
    void savePng(const QString &name)
    {
        // Parks the pointer in the bottom right corner, at (558, 798) in a window of 560 by 800,
        // so that the control clicked last does not appear hovered in the picture.
        QTest::mouseMove(view.get(), QPoint(view->width() - 2, view->height() - 2));
        processEvents();
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
    }
    SQLiteStorage &store() { return *container->read(storageProvider); }

    std::shared_ptr<AnnouncingSyncService> sync = std::make_shared<AnnouncingSyncService>();
    std::unique_ptr<QQuickView> view;
    QStringList warnings;
};

TEST_F(UsersSectionsView, UsersCloudSyncAndBindingInEnglishAndArabic)
{
    awaitStore(container->notifier(enableCloudProvider)->setEnabled(true));
    awaitStore(container->notifier(enableOpenClawProvider)->setEnabled(true));
    const User bot = awaitStore(store().createUser(QStringLiteral("Research Bot"), QStringLiteral("openclaw")));
    const User other = awaitStore(store().createUser(QStringLiteral("Ann at work"), QStringLiteral("standard")));
    // Links one of the three users. The counts below follow from this: one cloud label, one linked
    // icon and two link buttons.
    OrderedJson mapping = OrderedJson::object();
    mapping["hosted-ann"] = other.id().toStdString();
    awaitStore(store().setSetting(QString::fromLatin1(HostedSignInService::kMappingKey), mapping));
    auto gateways = container->read(openClawGatewayRepositoryProvider);
    // Added first and picked later as menu entry 0, which is why "Home Gateway" is the name
    // expected on the binding page. The second gateway has no name.
    awaitStore(gateways->addGateway(QStringLiteral("k1"), QStringLiteral("http://127.0.0.1:9"), QStringLiteral("Home Gateway")));
    awaitStore(gateways->addGateway(QStringLiteral("k2"), QStringLiteral("https://claw.example.net"), QString()));

    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        const bool rtl = QLatin1String(language) == QLatin1String("ar");
        container->setState(localeProvider, QString::fromLatin1(language));
        container->setState(useRtlProvider, rtl);
        show();
        ASSERT_TRUE(screen->openSection(QStringLiteral("userManagement")));
        ASSERT_TRUE(runUntil([&] { return items(QStringLiteral("userCard")).size() == 3; }, kStoreTimeout));
        // Waited for separately, because the account labels can arrive after the cards.
        ASSERT_TRUE(runUntil([&] { return items(QStringLiteral("userCloudLabel")).size() == 1; }, kStoreTimeout));
        // The chip on the current, unlinked card only; a link icon on each unlinked card.
        EXPECT_EQ(items(QStringLiteral("linkAccountChip")).size(), 1);
        EXPECT_EQ(items(QStringLiteral("linkUserButton")).size(), 2);
        EXPECT_EQ(items(QStringLiteral("linkedUserIcon")).size(), 1);
        EXPECT_EQ(items(QStringLiteral("openClawBadge")).size(), 1);
        EXPECT_TRUE(item(QStringLiteral("createOpenClawUserButton"))->isVisible());
        EXPECT_TRUE(item(QStringLiteral("connectSubscribedUserButton"))->isVisible());
        savePng(QStringLiteral("settings_users_%1.png").arg(QLatin1String(language)));

        // The delete question of another user's card.
        QQuickItem *deleteButton = nullptr;
        // Each card can have a button with the same name, so the card is found by its user's id
        // and the button is searched for inside it. If no card matches, the pointer stays null and
        // click() reports it.
        for (QQuickItem *card : items(QStringLiteral("userCard"))) {
            if (card->property("user").toMap().value(QStringLiteral("id")).toString() == other.id())
                deleteButton = findItem(card, QStringLiteral("deleteUserButton"));
        }
        click(deleteButton);
        ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("deleteUserQuestion")) && item(QStringLiteral("deleteUserQuestion"))->isVisible(); }));
        EXPECT_TRUE(item(QStringLiteral("deleteUserQuestion"))->property("text").toString().contains(QStringLiteral("\"Ann at work\"?")));
        QTest::qWait(300); // the dialog's fade-in
        savePng(QStringLiteral("settings_users_delete_%1.png").arg(QLatin1String(language)));
        // Cancelling matters for the next round, which expects three cards again.
        click(item(QStringLiteral("deleteUserCancel")));
        processEvents();

        screen->back();
        ASSERT_TRUE(screen->openSection(QStringLiteral("cloudSync")));
        // Before the first state: disabled, no Sync Now.
        ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("syncStatusTitle")) != nullptr; }));
        // Only the first round starts without a state: the service outlives the window, and by the
        // Arabic round it has already announced several.
        if (!rtl) {
            EXPECT_FALSE(item(QStringLiteral("syncNowButton"))->isVisible());
        }
        sync->announce(SyncState{SyncStatus::idle, QDateTime::currentDateTime().addSecs(-5 * 60)});
        ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("syncNowButton")) && item(QStringLiteral("syncNowButton"))->isVisible(); }));
        EXPECT_TRUE(item(QStringLiteral("syncStatusDetail"))->isVisible());
        savePng(QStringLiteral("settings_cloud_sync_%1.png").arg(QLatin1String(language)));
        sync->announce(SyncState{SyncStatus::error, std::nullopt, QStringLiteral("HTTP 503: service unavailable")});
        QTest::qWait(200); // the status icon's layer is drawn at the next frame
        savePng(QStringLiteral("settings_cloud_sync_error_%1.png").arg(QLatin1String(language)));

        // The OpenClaw user's hub button: that user becomes current and the binding page opens.
        screen->back();
        ASSERT_TRUE(screen->openSection(QStringLiteral("userManagement")));
        ASSERT_TRUE(runUntil([&] { return items(QStringLiteral("openClawSettingsButton")).size() == 1; }, kStoreTimeout));
        // value(0) gives a null pointer for an empty list, which click() reports, where indexing
        // would be out of range.
        click(items(QStringLiteral("openClawSettingsButton")).value(0));
        ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("saveBindingButton")) && item(QStringLiteral("saveBindingButton"))->isVisible(); }, kStoreTimeout));
        EXPECT_EQ(store().getCurrentUser()->id(), bot.id());
        // Two gateways and no binding: nothing chosen, Save off (the second round finds the
        // first round's binding).
        EXPECT_EQ(item(QStringLiteral("saveBindingButton"))->isEnabled(), rtl);
        click(item(QStringLiteral("gatewayDropDown")));
        ASSERT_TRUE(runUntil([&] { return item(QStringLiteral("menuAction_gateway_0")) && item(QStringLiteral("menuAction_gateway_0"))->isVisible(); }));
        click(item(QStringLiteral("menuAction_gateway_0")));
        // Waits for the menu to go as well as for the button, since an open panel would be in the
        // picture and could catch the next click. The panel may be either hidden or destroyed by
        // then.
        ASSERT_TRUE(runUntil([&] {
            QQuickItem *panel = item(QStringLiteral("menuPanel"));
            return item(QStringLiteral("saveBindingButton"))->isEnabled() && (!panel || !panel->isVisible());
        }));
        EXPECT_EQ(item(QStringLiteral("chosenGateway"))->property("text").toString(), QStringLiteral("Home Gateway"));
        savePng(QStringLiteral("settings_openclaw_binding_%1.png").arg(QLatin1String(language)));
        click(item(QStringLiteral("saveBindingButton")));
        // The return to the users page marks the end of saving; the second round relies on the
        // binding stored here.
        ASSERT_TRUE(runUntil([&] { return screen->currentSection() == SettingsSection::userManagement; }));

        // Back to the first user for the next language.
        closeTestView(view, warnings);
        // Released only after the window that points to it has closed; show() makes the next one.
        screen.reset();
        const QList<User> all = store().getAllUsers();
        for (const User &u : all) {
            // The first user is the one with a blank stored name; both users created by this test
            // have names. Switching back means the next round does not begin with the bot as the
            // current user, so its hub button again has a switch to make.
            if (u.username().isEmpty())
                awaitStore(store().switchUser(u.id()));
        }
    }
}

} // namespace
