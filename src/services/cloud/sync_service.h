#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace zolvi {

// What the sync service is doing, as its state signal tells it.
struct SyncState {
    enum class Phase { disabled, idle, syncing, error, offline };
    Phase phase = Phase::idle;
    int pendingChanges = 0;
    QString error; // the last failure's text while in error
    std::optional<QDateTime> lastSyncTime = std::nullopt; // the end of the last successful sync

    bool operator==(const SyncState &) const = default;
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
    // Starts a sync now (the sync indicator's tap); does nothing while one runs.
    virtual QCoro::Task<> syncNow() { co_return; }

Q_SIGNALS:
    void stateChanged(zolvi::SyncState state);
};

// Stands in while this build has no cloud sync: initialize() does nothing and the state is
// always "disabled". The completion callback is kept so the registry wiring stays the same.
class DisabledSyncService : public SyncService {
    Q_OBJECT
public:
    using OnSyncComplete = std::function<QCoro::Task<>()>;
    explicit DisabledSyncService(OnSyncComplete onSyncComplete = {}, QObject *parent = nullptr)
        : SyncService(parent)
        , m_onSyncComplete(std::move(onSyncComplete))
    {
    }

    QCoro::Task<> initialize() override { co_return; }
    SyncState state() const override { return {SyncState::Phase::disabled, 0, QString()}; }

private:
    OnSyncComplete m_onSyncComplete;
};

} // namespace zolvi
