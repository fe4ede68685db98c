/*
 * Logs once that sync is unavailable; later initialize() calls return without logging again.
 */
#include "services/sync_service_starter.h"

#include "utils/log.h"

namespace zolvi {

QCoro::Task<> DisabledSyncService::initialize()
{
    if (m_started)
        co_return;
    m_started = true;
    logLine(QStringLiteral("[Sync] Sync is not available in this build"));
}

} // namespace zolvi
