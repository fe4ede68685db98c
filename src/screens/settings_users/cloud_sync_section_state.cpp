/*
 * Turns the sync service's state into a title and a detail line and runs the manual sync.
 * setShell() takes the registry once and follows the sync state; readState() copies each new state
 * into m_state, and the texts are worked out from that copy on reading. Sync Now starts two things
 * side by side: a sync pass that nobody waits for and a catalogue download whose end is announced
 * through notify().
 */
#include "screens/settings_users/cloud_sync_section_state.h"

#include "i18n/tr.h"
#include "providers/app_object_providers.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "screens/models/sync_indicator_state.h"
#include "screens/settings_providers/provider_screens_context.h"
#include "services/cloud/model_asset_sync_service.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

const QStringList kTextKeys{QStringLiteral("syncNow"), QStringLiteral("syncStatusSyncing"),
                            QStringLiteral("viewEncryptionKey")};

// Started by Sync Now and not awaited: its outcome shows in the status row, a failure in the log.
QCoro::Task<> startPass(std::function<QCoro::Task<>()> syncNow)
{
    // The callable is a by-value parameter so that it stays in this coroutine's frame. A coroutine
    // lambda reads its captures from the lambda object, which must therefore outlive the wait.
    try {
        co_await syncNow();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[SyncService] Sync failed: ") + errorText(e));
    }
}

} // namespace

CloudSyncActions CloudSyncActions::fromRegistry(registry::Container &container)
{
    // The actions hold the container weakly, so a copy that is still running does not extend its
    // life; each action checks the pointer before using it.
    QPointer<registry::Container> c(&container);
    CloudSyncActions actions;
    actions.syncNow = [c]() -> QCoro::Task<> {
        if (!c)
            co_return;
        const std::shared_ptr<SyncService> service = c->read(syncServiceProvider);
        co_await service->syncNow();
    };
    actions.forceCatalogueSync = [c]() -> QCoro::Task<int> {
        // A count has to be returned, so a lost container is an exception here, while the sync
        // pass above can simply end.
        if (!c)
            throw StateError(QStringLiteral("the provider container was destroyed"));
        const std::shared_ptr<ModelAssetSyncService> catalogue = c->read(modelAssetSyncServiceProvider);
        const int count = co_await catalogue->forceSync();
        co_return count;
    };
    // Only the change of the number matters: 3 becomes 4, and whatever follows the provider sees a
    // new value.
    actions.catalogueChanged = [c] {
        if (c)
            c->setState(modelsRefreshProvider, c->read(modelsRefreshProvider) + 1);
    };
    return actions;
}

CloudSyncSectionState::CloudSyncSectionState(QObject *parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
}

CloudSyncSectionState::CloudSyncSectionState(SettingsScreenState *shell, CloudSyncActions actions, Clock clock,
                                             QObject *parent)
    : QObject(parent)
    , m_actions(std::move(actions))
    , m_actionsGiven(true)
    , m_clock(std::move(clock))
{
    setShell(shell);
}

CloudSyncSectionState::~CloudSyncSectionState() = default;

void CloudSyncSectionState::setShell(SettingsScreenState *shell)
{
    // The container is tested as well as the shell because m_shell turns null when the screen is
    // destroyed. The first container then still blocks a second setup.
    if (shell == m_shell || !shell || !shell->container() || m_container)
        return;
    m_shell = shell;
    m_container = shell->container();
    // Actions given to the constructor must not be replaced by the registry's own.
    if (!m_actionsGiven)
        m_actions = CloudSyncActions::fromRegistry(*m_container);
    try {
        m_container->listen(syncStateProvider, this, [this] { readState(); });
    } catch (...) {
        logLine(QStringLiteral("[Settings] Following the sync state failed: ") + currentErrorText());
    }
    connect(shell, &SettingsScreenState::languageChanged, this, &CloudSyncSectionState::changed);
    connect(shell, &SettingsScreenState::rightToLeftChanged, this, &CloudSyncSectionState::changed);
    // Reads the state once directly, so the section does not depend on the listener for its first
    // value. It also works if listening failed.
    readState();
    Q_EMIT shellChanged();
}

void CloudSyncSectionState::readState()
{
    // Starts as disabled and is replaced only by a real value, so a provider without one and a
    // read that throws both show sync as off and hide Sync Now.
    SyncState state{SyncStatus::disabled};
    try {
        const auto &value = m_container->read(syncStateProvider);
        if (value.hasValue())
            state = *value.valueOrNull();
    } catch (...) {
        // No sync service: the section shows sync as off.
    }
    m_state = state;
    Q_EMIT changed();
}

QString CloudSyncSectionState::language() const
{
    return m_shell ? m_shell->language() : QStringLiteral("system");
}

bool CloudSyncSectionState::rightToLeft() const
{
    return m_shell && m_shell->rightToLeft();
}

QVariantMap CloudSyncSectionState::texts() const
{
    return screenTexts(kTextKeys, language());
}

QString CloudSyncSectionState::title() const
{
    // The starting key already covers the disabled status, which is why that case only breaks.
    const char *key = "cloudSyncDisabled";
    switch (m_state.status) {
    case SyncStatus::idle:
        key = "syncStatusConnected";
        break;
    case SyncStatus::syncing:
        key = "syncStatusSyncing";
        break;
    case SyncStatus::error:
        key = "syncStatusError";
        break;
    case SyncStatus::offline:
        key = "syncStatusOffline";
        break;
    case SyncStatus::disabled:
        break;
    }
    return i18n::tr(QString::fromLatin1(key), language());
}

QString CloudSyncSectionState::detail() const
{
    switch (m_state.status) {
    case SyncStatus::idle:
        // Connected but not yet synced gives no detail line. Otherwise the age is worked out from
        // the clock at each read, so it moves on only when changed() makes the view read it again.
        if (!m_state.lastSyncTime)
            return QString();
        return i18n::tr(QStringLiteral("syncStatusLastSync"), language(),
                        {{QStringLiteral("time"),
                          SyncIndicatorState::formatTimeAgo(*m_state.lastSyncTime, m_clock(), language())}});
    case SyncStatus::error:
        return m_state.errorMessage.value_or(QString());
    case SyncStatus::offline:
        return i18n::tr(QStringLiteral("syncStatusOfflineDetail"), language());
    case SyncStatus::syncing:
    case SyncStatus::disabled:
        break;
    }
    return QString();
}

void CloudSyncSectionState::syncNow()
{
    syncNowTask();
}

QCoro::Task<> CloudSyncSectionState::syncNowTask()
{
    // The flag covers only the catalogue download, so a new click can start another pass while an
    // earlier one is still running.
    if (m_manualSyncRunning || !showSyncNow())
        co_return;
    QPointer<CloudSyncSectionState> self(this);
    if (m_actions.syncNow) {
        std::function<QCoro::Task<>()> pass = m_actions.syncNow;
        startPass(pass);
    }
    m_manualSyncRunning = true;
    Q_EMIT changed();
    // The copy keeps the callables alive in this frame if the section is destroyed during the
    // download. It also lets catalogueChanged run in that case, before self is checked.
    const CloudSyncActions actions = m_actions;
    QString message;
    bool failed = false;
    try {
        if (!actions.forceCatalogueSync)
            throw StateError(QStringLiteral("The model catalogue cannot be downloaded here"));
        const int count = co_await actions.forceCatalogueSync();
        if (actions.catalogueChanged)
            actions.catalogueChanged();
        message = QString::number(count);
    } catch (...) {
        failed = true;
        message = currentErrorText();
    }
    if (!self)
        co_return;
    // The flag is cleared before the notice, so a handler of notify() already finds the button
    // free.
    m_manualSyncRunning = false;
    Q_EMIT changed();
    if (failed)
        Q_EMIT notify(i18n::tr(QStringLiteral("modelSyncFailed"), language(), {{QStringLiteral("error"), message}}), true);
    else
        Q_EMIT notify(i18n::tr(QStringLiteral("modelSyncSuccess"), language(), {{QStringLiteral("count"), message}}), false);
}

} // namespace zolvi
