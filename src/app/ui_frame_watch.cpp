/*
 * Measures how long the UI thread was held up and when a watched list last changed on screen. A
 * fast timer yields the gaps between ticks, and each swapped frame compares the list's state with
 * the one before. Both use one clock, which restart() sets back to zero, and report() adds the
 * memory in use.
 */
#include "app/ui_frame_watch.h"

#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>

#include <unistd.h>

namespace zolvi {

namespace {

// The resident set from /proc/self/statm (its second field, in pages); 0 when unreadable.
long residentKilobytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    // With 4096-byte pages, a second field of 1200 gives 1200 × 4 = 4800 kB. A missing field reads
    // as 0.
    const long pages = statm.readAll().split(' ').value(1).toLong();
    return pages * (sysconf(_SC_PAGESIZE) / 1024);
}

} // namespace

UiFrameWatch::UiFrameWatch(QQuickWindow *window, QQuickItem *list, QObject *parent)
    : QObject(parent)
    , m_list(list)
{
    m_clock.start();
    // A coarser timer type would add its own slack to the measured gaps.
    m_ticks.setTimerType(Qt::PreciseTimer);
    m_ticks.setInterval(1);
    connect(&m_ticks, &QTimer::timeout, this, &UiFrameWatch::onTick);
    m_ticks.start();
    // Queued to this thread when the window renders on a thread of its own.
    connect(window, &QQuickWindow::frameSwapped, this, &UiFrameWatch::onFrame);
}

void UiFrameWatch::restart()
{
    m_clock.restart();
    // Zero marks that no tick has come yet, so the first one after a restart sets the starting
    // point without counting a gap. The signature is kept, so an unchanged list does not count as
    // a change.
    m_lastTickNs = 0;
    m_longestGapNs = 0;
    m_lastChangeMs = 0;
}

void UiFrameWatch::onTick()
{
    const qint64 now = m_clock.nsecsElapsed();
    // Ticks at 10, 11 and 45 ms leave a longest gap of 34 ms.
    if (m_lastTickNs > 0)
        m_longestGapNs = std::max(m_longestGapNs, now - m_lastTickNs);
    m_lastTickNs = now;
}

void UiFrameWatch::onFrame()
{
    if (!m_list)
        return;
    QQuickItem *content = m_list->property("contentItem").value<QQuickItem *>();
    // Position, height, row count and number of drawn children in one string; a difference in any
    // of them counts as a change. The first frame differs from the empty signature and so counts
    // too.
    const QString signature = QStringLiteral("%1 %2 %3 %4")
                                  .arg(m_list->property("contentY").toDouble())
                                  .arg(m_list->property("contentHeight").toDouble())
                                  .arg(m_list->property("count").toInt())
                                  .arg(content ? content->childItems().size() : 0);
    if (signature != m_lastSignature) {
        m_lastSignature = signature;
        m_lastChangeMs = m_clock.elapsed();
    }
}

QString UiFrameWatch::report() const
{
    return QStringLiteral("longest-gap-ms=%1 settled-ms=%2 rss-kb=%3")
        .arg(double(m_longestGapNs) / 1e6, 0, 'f', 2)
        .arg(m_lastChangeMs)
        .arg(residentKilobytes());
}

} // namespace zolvi
