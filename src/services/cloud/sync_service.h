#pragma once

#include "utils/exceptions.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zolvi {

// The screens switch on the position: keep the order.
enum class SyncStatus { idle, syncing, error, offline, disabled };

// "idle", "syncing", "error", "offline" or "disabled".
QString statusName(SyncStatus status);
// "SyncStatus.<name>".
QString toString(SyncStatus status);

// What the sync service is doing, as its state signal tells it. Immutable.
struct SyncState {
    SyncStatus status = SyncStatus::idle;
    // Local time at which the last pass completed; none until the first success of this run.
    std::optional<QDateTime> lastSyncTime = std::nullopt;
    // The last failure's text; only with `error` or `disabled`.
    std::optional<QString> errorMessage = std::nullopt;
    int pendingChanges = 0; // always 0

    // The given status; the given time or else the old one; the given error or else none.
    SyncState copyWith(SyncStatus newStatus, std::optional<QString> newErrorMessage = std::nullopt,
                       std::optional<QDateTime> newLastSyncTime = std::nullopt) const;
    // "SyncState(status: SyncStatus.idle, lastSyncTime: null, pendingChanges: 0, error: null)".
    QString toString() const;

    bool operator==(const SyncState &) const = default;
};

// The sync API answered 426: this build is too old for the cloud.
// Text form "UpgradeRequiredException: <message> (min_build: <minBuild or null>)".
class UpgradeRequiredException : public Error {
public:
    UpgradeRequiredException(std::optional<qint64> minBuild, QString message);
    const std::optional<qint64> &minBuild() const { return m_minBuild; }
    const QString &upgradeMessage() const { return m_upgradeMessage; }

private:
    std::optional<qint64> m_minBuild;
    QString m_upgradeMessage;
};

// Pushes and pulls the user's encrypted conversations through the product cloud. initialize()
// does its work once per instance; the auth gate calls it for every signed-in account user.
// stateChanged is a broadcast without replay: a new listener reads state() first.
class SyncService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QCoro::Task<> initialize() = 0;
    virtual SyncState state() const = 0;
    // One pass now (the sync indicator's tap, Sync Now); skipped while one runs, while
    // disabled or offline. Never throws.
    virtual QCoro::Task<> syncNow() { co_return; }
    // A local change: a pass follows 2 s after the last of a burst.
    virtual void notifyLocalChange() {}

Q_SIGNALS:
    void stateChanged(zolvi::SyncState state);
};

} // namespace zolvi
