#pragma once

#include "services/cloud/sync_service.h"
#include "services/wire/http_stream_transport.h"
#include "utils/json_utils.h"

#include <QMap>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace zolvi {

class AuthService;
class ConnectivityMonitor;
class HostedAuthClient;
struct AuthStateEvent;
class KeyValueStorage;
class SQLiteStorage;

// The waits and time limits of the sync service; tests shorten them.
struct SyncTimings {
    // How often the account check repeats while there is none.
    std::chrono::milliseconds credentialRetry{std::chrono::seconds(1)};
    // A pass follows this long after the last local change of a burst.
    std::chrono::milliseconds debounce{std::chrono::seconds(2)};
    // The periodic pass.
    std::chrono::milliseconds periodic{std::chrono::minutes(30)};
    // Meta, push and pull: until the answer starts, and between its bytes. A request that
    // never completes would otherwise leave the service syncing for good.
    std::chrono::milliseconds response{std::chrono::seconds(30)};
    std::chrono::milliseconds idle{std::chrono::seconds(30)};
    // The retry wrapper's waits (100, 200, 400 ms); default QCoro::sleepFor.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
    // The local time a pass completes at; default QDateTime::currentDateTime.
    std::function<QDateTime()> clock;
};

struct CloudSyncDependencies {
    std::shared_ptr<SQLiteStorage> storage;
    // The product account's items and the local sync metadata.
    std::shared_ptr<KeyValueStorage> keychain;
    std::shared_ptr<AuthService> auth;
    // The signed-in state: signing in again restarts sync that lost its credentials.
    std::shared_ptr<HostedAuthClient> hostedAuth;
    // Uploads the usage statistics after a successful pass (UsageTrackingService::uploadStats).
    std::function<QCoro::Task<bool>()> uploadUsage;
    // Run after each successful pass (the credit balance's refresh).
    std::function<QCoro::Task<>()> onSyncComplete;
    std::shared_ptr<ConnectivityMonitor> connectivity;
    // EnvironmentConfig::syncWorkerUrl().
    QString syncBaseUrl;
    SyncTimings timings;
};

// Keeps the local user's messages, conversations and workspaces in step with the product
// cloud: pushes the rows marked dirty, pulls newer ones page by page when the cloud's meta says
// there are any, then uploads usage and runs the completion callback.
//
//   GET  <sync>/sync/meta    account headers
//   POST <sync>/sync/push    {"workspaceId", "messages", "conversations", "workspaces"[, "workspace"]}
//   POST <sync>/sync/pull    {"workspaceId": null, "cursors": {...}, "limit": 500}
//
// Passes start from initialize(), every 30 minutes, 2 s after local changes, when the connection
// comes back and on request; one runs at a time and others asked for meanwhile are dropped.
// A pass that finds no account headers turns sync off ("Authentication required"); the next
// signed-in session starts it again.
// The service has no dispose: its timers and subscriptions live as long as it does. Message
// content travels as the ciphertext the store holds. UI thread; request bodies are built and
// answers parsed on a worker.
class CloudSyncService : public SyncService {
    Q_OBJECT
public:
    explicit CloudSyncService(CloudSyncDependencies dependencies, QObject *parent = nullptr);
    ~CloudSyncService() override;

    QCoro::Task<> initialize() override;
    SyncState state() const override { return m_state; }
    QCoro::Task<> syncNow() override;
    void notifyLocalChange() override;

    // Pull pages asked for at a time.
    static constexpr int kPullLimit = 500;
    // The same pull may be repeated this often in a row when the cloud says more rows follow
    // but moves no cursor; then the pass fails.
    static constexpr int kMaxUnmovedRepeats = 3;

private:
    struct Meta {
        qint64 workspaces = 0;
        qint64 conversations = 0;
        qint64 messages = 0;
    };

    void updateState(SyncState state);
    // Throws once the service is gone; called after every wait of a pass.
    static void requireAlive(const QPointer<CloudSyncService> &self);
    QCoro::Task<bool> hasAccount();
    void subscribe();
    void onConnectivity(bool offline);
    void onAuthState(const AuthStateEvent &event);

    // One pass after the account headers are in; throws what ends it.
    QCoro::Task<> runPass(QMap<QString, QString> headers);
    QCoro::Task<std::optional<OrderedJson>> fetchMeta(QMap<QString, QString> headers);
    QCoro::Task<Meta> readLocalMeta();
    QCoro::Task<> saveLocalMeta(Meta meta);
    QCoro::Task<> push(QMap<QString, QString> headers);
    QCoro::Task<> pull(QMap<QString, QString> headers);

    // The account headers go first; the credentials among them stay with the sync host.
    HttpRequest request(QByteArray method, const QString &path, const QMap<QString, QString> &headers,
                        std::optional<QByteArray> jsonBody) const;
    // Up to three attempts on 5xx and exceptions, with waits of 100, 200 and 400 ms.
    QCoro::Task<HttpResponse> withRetry(HttpRequest request);
    QCoro::Task<> wait(std::chrono::milliseconds pause);

    CloudSyncDependencies m_deps;
    SyncState m_state;
    QTimer *m_debounceTimer = nullptr;
    QTimer *m_credentialRetryTimer = nullptr;
    QTimer *m_periodicTimer = nullptr;
    bool m_initialized = false;
    bool m_initializing = false;
};

} // namespace zolvi
