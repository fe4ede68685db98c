#pragma once

#include <QCoro/QCoroTask>

namespace zolvi {

// What the auth gate needs of the sync service: start it for a signed-in user. Starting twice
// does the work once.
class SyncServiceStarter {
public:
    virtual ~SyncServiceStarter() = default;
    virtual QCoro::Task<> initialize() = 0;
};

// Used while this build has no sync service: starting it logs that sync is off.
class DisabledSyncService : public SyncServiceStarter {
public:
    QCoro::Task<> initialize() override;

private:
    bool m_started = false;
};

} // namespace zolvi
