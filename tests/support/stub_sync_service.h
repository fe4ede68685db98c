#pragma once

#include "services/cloud/sync_service.h"

namespace zolvi::test {

// A sync service that never syncs; its state is what the test sets (disabled unless told).
class StubSyncService : public SyncService {
public:
    explicit StubSyncService(SyncState state = SyncState{SyncStatus::disabled})
        : current(std::move(state))
    {
    }
    QCoro::Task<> initialize() override { co_return; }
    SyncState state() const override { return current; }

    SyncState current;
};

} // namespace zolvi::test
