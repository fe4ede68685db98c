#include "utils/async_mutex.h"

#include <QMetaObject>

namespace zolvi {

void AsyncMutex::unlock()
{
    if (m_waiters.empty()) {
        m_locked = false;
        return;
    }
    // The lock passes straight to the next waiter; it stays taken in between.
    auto next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(this, [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace zolvi
