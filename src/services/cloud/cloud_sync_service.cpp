// The sync service's state, triggers and pass; the wire side is in cloud_sync_protocol.cpp.

#include "services/cloud/cloud_sync_service.h"

#include "services/cloud/auth_service.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/platform/connectivity_monitor.h"
#include "storage/key_value_storage.h"
#include "storage/sqlite_storage.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>

namespace zolvi {

namespace {

// Keys of the cloud's values as last saved by saveLocalMeta(). Under a renamed key they would read
// as 0, and any cloud value above 0 would start a pull.
const QString kWorkspacesMeta = QStringLiteral("sync_meta_workspaces_updated");
const QString kConversationsMeta = QStringLiteral("sync_meta_account_conversations_updated");
const QString kMessagesMeta = QStringLiteral("sync_meta_account_messages_updated");

QString timeText(const std::optional<QDateTime> &time)
{
    return time ? time->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) : QStringLiteral("null");
}

// The text a failed pass shows: ours without the word "Exception: ", others as they are.
QString stateText(const std::exception &e)
{
    QString text = errorText(e);
    // 11 is the length of "Exception: ", so "Exception: Pull failed: x" becomes "Pull failed: x".
    // Only a leading one is cut.
    if (text.startsWith(QLatin1String("Exception: ")))
        text = text.mid(11);
    return text;
}

// A meta member: absent or null is 0, anything but an integer fails the pass.
qint64 metaValue(const OrderedJson &meta, const char *name)
{
    const auto it = meta.find(name);
    if (it == meta.end() || it->is_null())
        return 0;
    if (!it->is_number_integer())
        throw TypeError(QStringLiteral("Sync meta \"%1\" is not an integer but %2")
                            .arg(QLatin1String(name), QLatin1String(it->type_name())));
    return it->get<qint64>();
}

} // namespace

// Takes the QPointer because `this` may dangle after a wait. The throw unwinds the pass up to
// syncNow(), which catches it and then returns on its own check of the pointer, with no state
// touched.
void CloudSyncService::requireAlive(const QPointer<CloudSyncService> &self)
{
    // A pass outlives the service only to end here.
    if (!self)
        throw StateError(QStringLiteral("The sync service was destroyed"));
}

QString statusName(SyncStatus status)
{
    switch (status) {
    case SyncStatus::idle:
        return QStringLiteral("idle");
    case SyncStatus::syncing:
        return QStringLiteral("syncing");
    case SyncStatus::error:
        return QStringLiteral("error");
    case SyncStatus::offline:
        return QStringLiteral("offline");
    case SyncStatus::disabled:
        break;
    }
    return QStringLiteral("disabled");
}

QString toString(SyncStatus status) { return QStringLiteral("SyncStatus.") + statusName(status); }

// Carries over just the last sync time. The error message is replaced even when none is given, so
// going from error to syncing clears it, and pendingChanges is 0 in each copy.
SyncState SyncState::copyWith(SyncStatus newStatus, std::optional<QString> newErrorMessage,
                              std::optional<QDateTime> newLastSyncTime) const
{
    SyncState next;
    next.status = newStatus;
    next.lastSyncTime = newLastSyncTime ? newLastSyncTime : lastSyncTime;
    next.errorMessage = std::move(newErrorMessage);
    next.pendingChanges = 0;
    return next;
}

QString SyncState::toString() const
{
    return QStringLiteral("SyncState(status: %1, lastSyncTime: %2, pendingChanges: %3, error: %4)")
        .arg(zolvi::toString(status), timeText(lastSyncTime))
        .arg(pendingChanges)
        .arg(errorMessage.value_or(QStringLiteral("null")));
}

// The base class is built before the members, so `message` is still whole when the text is put
// together and is moved from only afterwards. Build 42 and "Update" give "Update (min_build: 42)".
UpgradeRequiredException::UpgradeRequiredException(std::optional<qint64> minBuild, QString message)
    : Error(QStringLiteral("UpgradeRequiredException: "),
            message + QStringLiteral(" (min_build: ")
                + (minBuild ? QString::number(*minBuild) : QStringLiteral("null")) + QLatin1Char(')'))
    , m_minBuild(minBuild)
    , m_upgradeMessage(std::move(message))
{
}

CloudSyncService::CloudSyncService(CloudSyncDependencies dependencies, QObject *parent)
    : SyncService(parent)
    , m_deps(std::move(dependencies))
{
    if (!m_deps.timings.sleep)
        m_deps.timings.sleep = [](std::chrono::milliseconds pause) { return QCoro::sleepFor(pause); };
    if (!m_deps.timings.clock)
        m_deps.timings.clock = [] { return QDateTime::currentDateTime(); };
}

CloudSyncService::~CloudSyncService() = default;

void CloudSyncService::updateState(SyncState state)
{
    // Stored before the signal goes out: a directly connected slot runs inside the emit and must
    // find the new state in m_state.
    m_state = std::move(state);
    Q_EMIT stateChanged(m_state);
}

// ---- Set-up -------------------------------------------------------------------------------------

QCoro::Task<bool> CloudSyncService::hasAccount()
{
    auto keychain = m_deps.keychain;
    try {
        // Both entries have to be present, though an empty string counts. A failed read is treated
        // like a missing account, so initialize() tries again later.
        const std::optional<QString> accountId = co_await keychain->read(QStringLiteral("cf_account_id"));
        const std::optional<QString> password = co_await keychain->read(QStringLiteral("cf_password"));
        co_return accountId.has_value() && password.has_value();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[SyncService] Error checking credentials: ") + errorText(e));
    }
    co_return false;
}

// Checks for an account and, once there is one, subscribes to the triggers and runs the first
// pass. Without one it starts a single-shot timer that calls it again, so the check repeats until
// an account turns up. m_initialized is set after subscribe(), and later calls return at once.
QCoro::Task<> CloudSyncService::initialize()
{
    // A second call while the first still checks would subscribe twice.
    if (m_initialized || m_initializing)
        co_return;
    m_initializing = true;
    QPointer<CloudSyncService> self(this);
    logLine(QStringLiteral("[SyncService] Initializing..."));
    const bool account = co_await hasAccount();
    if (!self)
        co_return;
    // Cleared on both outcomes, or the timer's call would be turned away by the guard above.
    m_initializing = false;

    if (!account) {
        logLine(QStringLiteral("[SyncService] No cloud credentials, sync disabled"));
        updateState(m_state.copyWith(SyncStatus::disabled));
        if (!m_credentialRetryTimer) {
            m_credentialRetryTimer = new QTimer(this);
            m_credentialRetryTimer->setSingleShot(true);
            connect(m_credentialRetryTimer, &QTimer::timeout, this, [this] {
                // The timer is still emitting its own signal, so it is deleted later rather than
                // here. The pointer has to be null before initialize() runs, as that makes a new
                // timer only when there is none.
                m_credentialRetryTimer->deleteLater();
                m_credentialRetryTimer = nullptr;
                if (!m_initialized)
                    initialize();
            });
            m_credentialRetryTimer->start(m_deps.timings.credentialRetry);
        }
        co_return;
    }

    // syncNow() turns a disabled service away, so the state left by an earlier check without an
    // account must go back to idle.
    if (m_state.status == SyncStatus::disabled)
        updateState(m_state.copyWith(SyncStatus::idle));
    if (m_credentialRetryTimer) {
        m_credentialRetryTimer->stop();
        m_credentialRetryTimer->deleteLater();
        m_credentialRetryTimer = nullptr;
    }
    // Subscribing still goes ahead: syncNow() at the end returns at once, and onConnectivity()
    // starts the first pass when the connection is back.
    if (m_deps.connectivity && m_deps.connectivity->isOffline()) {
        logLine(QStringLiteral("[SyncService] Offline, waiting for connection"));
        updateState(m_state.copyWith(SyncStatus::offline));
    }
    subscribe();
    m_initialized = true;
    co_await syncNow();
}

// Must run once per service: a second run would connect the triggers twice and leave the first
// pair of timers running as children.
void CloudSyncService::subscribe()
{
    if (m_deps.hostedAuth)
        m_deps.hostedAuth->subscribe(this, [this](const AuthStateEvent &event) { onAuthState(event); });
    if (m_deps.connectivity)
        connect(m_deps.connectivity.get(), &ConnectivityMonitor::connectivityChanged, this,
                [this](bool offline) { onConnectivity(offline); });

    m_periodicTimer = new QTimer(this);
    connect(m_periodicTimer, &QTimer::timeout, this, [this] { syncNow(); });
    m_periodicTimer->start(m_deps.timings.periodic);

    m_debounceTimer = new QTimer(this);
    m_debounceTimer->setSingleShot(true);
    connect(m_debounceTimer, &QTimer::timeout, this, [this] { syncNow(); });

    if (SQLiteStorage *storage = m_deps.storage.get()) {
        connect(storage, &SQLiteStorage::messagesStream, this, [this] { notifyLocalChange(); });
        connect(storage, &SQLiteStorage::conversationsStream, this, [this] { notifyLocalChange(); });
        connect(storage, &SQLiteStorage::workspacesStream, this, [this] { notifyLocalChange(); });
    }
}

void CloudSyncService::onConnectivity(bool offline)
{
    if (offline) {
        updateState(m_state.copyWith(SyncStatus::offline));
        return;
    }
    if (m_state.status == SyncStatus::offline) {
        updateState(m_state.copyWith(SyncStatus::idle));
        syncNow();
    }
}

void CloudSyncService::onAuthState(const AuthStateEvent &event)
{
    // Only a pass that found no headers leaves an initialized service disabled; nothing else
    // would ever start one again.
    if (!event.session || m_state.status != SyncStatus::disabled)
        return;
    logLine(QStringLiteral("[SyncService] Signed in, restarting sync"));
    // Offline instead of idle, since onConnectivity() starts a pass only from that state.
    if (m_deps.connectivity && m_deps.connectivity->isOffline()) {
        updateState(m_state.copyWith(SyncStatus::offline));
        return;
    }
    updateState(m_state.copyWith(SyncStatus::idle));
    syncNow();
}

// start() on a running timer begins it anew, so a burst of changes leads to one pass. If the
// debounce were 3 s, changes at 0, 1 and 2 s would give a single pass at 5 s.
void CloudSyncService::notifyLocalChange()
{
    // Before initialize() there is no timer: nothing is scheduled.
    if (m_debounceTimer)
        m_debounceTimer->start(m_deps.timings.debounce);
}

// ---- The pass -----------------------------------------------------------------------------------

QCoro::Task<> CloudSyncService::syncNow()
{
    // A trigger turned away here is dropped, not queued; the periodic timer or the next change
    // brings another. The error state is let through, which is how a failed pass gets repeated.
    switch (m_state.status) {
    case SyncStatus::syncing:
        logLine(QStringLiteral("[SyncService] Already syncing, skipping"));
        co_return;
    case SyncStatus::disabled:
        logLine(QStringLiteral("[SyncService] Sync disabled, skipping"));
        co_return;
    case SyncStatus::offline:
        logLine(QStringLiteral("[SyncService] Offline, skipping"));
        co_return;
    case SyncStatus::idle:
    case SyncStatus::error:
        break;
    }
    QPointer<CloudSyncService> self(this);
    // Set before the first wait, so a second trigger that arrives while the headers are being
    // fetched finds syncing and is turned away.
    updateState(m_state.copyWith(SyncStatus::syncing));

    auto auth = m_deps.auth;
    std::optional<QMap<QString, QString>> headers;
    if (auth)
        headers = co_await auth->getCloudflareAuthHeaders();
    if (!self)
        co_return;
    // Also reached without an auth service. Unlike error, disabled turns away the timers' triggers
    // until something such as onAuthState() moves the state on.
    if (!headers) {
        logLine(QStringLiteral("[SyncService] Failed to get auth headers"));
        updateState(m_state.copyWith(SyncStatus::disabled, QStringLiteral("Authentication required")));
        co_return;
    }

    std::optional<QString> failure;
    // The handler only keeps the text; the state is touched after the check of `self`, because the
    // failure may be requireAlive() reporting that the service is gone.
    try {
        co_await runPass(*headers);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[SyncService] Sync error: ") + errorText(e));
        // No stack traces in this build: the type names where the failure came from.
        logLine(QStringLiteral("[SyncService] Stack trace: <no stack trace; %1>").arg(typeName(e)));
        failure = stateText(e);
    }
    if (!self)
        co_return;
    if (failure) {
        updateState(m_state.copyWith(SyncStatus::error, failure));
        co_return;
    }

    // Usage and the balance follow only a pass that succeeded; neither can fail it.
    try {
        if (m_deps.uploadUsage)
            co_await m_deps.uploadUsage();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[SyncService] Usage upload failed: ") + errorText(e));
    }
    if (!self)
        co_return;
    try {
        if (m_deps.onSyncComplete)
            co_await m_deps.onSyncComplete();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[SyncService] onSyncComplete failed: ") + errorText(e));
    }
    if (!self)
        co_return;
    // The time is read after the usage upload and the callback, and only a completed pass sets it;
    // a failed one keeps the earlier time.
    updateState(m_state.copyWith(SyncStatus::idle, std::nullopt, m_deps.timings.clock()));
    logLine(QStringLiteral("[SyncService] Sync completed successfully"));
}

QCoro::Task<> CloudSyncService::runPass(QMap<QString, QString> headers)
{
    QPointer<CloudSyncService> self(this);
    // The cloud's values are read before the push, so a later write that raises them shows up as
    // newer in the next pass instead of being marked as seen.
    const std::optional<OrderedJson> meta = co_await fetchMeta(headers);
    requireAlive(self);
    const Meta local = co_await readLocalMeta();
    requireAlive(self);
    logLine(QStringLiteral("[SyncService] Cloud meta: ") + (meta ? json::dump(*meta) : QStringLiteral("null")));
    logLine(QStringLiteral("[SyncService] Local meta: {workspaces: %1, conversations: %2, messages: %3}")
                .arg(local.workspaces)
                .arg(local.conversations)
                .arg(local.messages));

    // Runs whether or not the meta came, so local changes go out even when the pull is skipped. If
    // it throws, neither the pull nor the saving of the meta happens.
    co_await push(headers);
    requireAlive(self);

    if (!meta) {
        logLine(QStringLiteral("[SyncService] No remote updates for account, skipping pull"));
        co_return;
    }
    const Meta cloud{metaValue(*meta, "workspacesUpdatedAt"), metaValue(*meta, "conversationsUpdatedAt"),
                     metaValue(*meta, "messagesUpdatedAt")};
    // One newer kind is enough, and the pull then asks for all three. Local workspaces 100,
    // conversations 200, messages 300 against cloud 100, 250, 300 pulls; equal values do not.
    if (cloud.workspaces > local.workspaces || cloud.conversations > local.conversations
        || cloud.messages > local.messages) {
        logLine(QStringLiteral("[SyncService] Cloud has updates for the account, pulling changes..."));
        co_await pull(headers);
        requireAlive(self);
    } else {
        logLine(QStringLiteral("[SyncService] No remote updates for account, skipping pull"));
    }
    // Comes last, so a pull that throws leaves the old values and the next pass can pull again.
    // The cloud's values are stored as they are, even where lower than the local ones.
    co_await saveLocalMeta(cloud);
}

QCoro::Task<CloudSyncService::Meta> CloudSyncService::readLocalMeta()
{
    auto keychain = m_deps.keychain;
    // The store and key are parameters by value because those live in the coroutine's frame
    // through the wait, while captures would live in the lambda object. A missing entry, a failed
    // read or non-numeric text gives 0, which leans towards an extra pull instead of a missed one.
    const auto readOne = [](std::shared_ptr<KeyValueStorage> store, QString key) -> QCoro::Task<qint64> {
        try {
            const std::optional<QString> text = co_await store->read(key);
            co_return text.value_or(QStringLiteral("0")).toLongLong();
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[SyncService] Error reading local sync meta: ") + errorText(e));
        }
        co_return 0;
    };
    Meta meta;
    meta.workspaces = co_await readOne(keychain, kWorkspacesMeta);
    meta.conversations = co_await readOne(keychain, kConversationsMeta);
    meta.messages = co_await readOne(keychain, kMessagesMeta);
    co_return meta;
}

QCoro::Task<> CloudSyncService::saveLocalMeta(Meta meta)
{
    auto keychain = m_deps.keychain;
    // A failed write does not fail the pass; the value it should have replaced stays, and the next
    // pass may pull once more. The writes go one by one, so a failure at the second leaves the
    // first saved.
    try {
        co_await keychain->write(kWorkspacesMeta, QString::number(meta.workspaces));
        co_await keychain->write(kConversationsMeta, QString::number(meta.conversations));
        co_await keychain->write(kMessagesMeta, QString::number(meta.messages));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[SyncService] Error saving local sync meta: ") + errorText(e));
    }
}

} // namespace zolvi
