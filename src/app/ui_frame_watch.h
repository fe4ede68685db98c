#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QQuickItem;
class QQuickWindow;

namespace zolvi {

// What the UI script's frame steps measure, for the benchmarks of the window: from start() on,
// the longest gap between the ticks of a 1 ms timer (how long the UI loop was busy at once)
// and the last frame in which the watched list moved or changed its rows or height (when the
// last row was drawn).
class UiFrameWatch : public QObject {
    Q_OBJECT
public:
    UiFrameWatch(QQuickWindow *window, QQuickItem *list, QObject *parent = nullptr);

    // Measures from now on (the click that the steps time).
    void restart();
    // Milliseconds since the last change that a frame showed.
    qint64 sinceLastChangeMs() const { return m_clock.elapsed() - m_lastChangeMs; }
    // "longest-gap-ms=G settled-ms=S rss-kb=R": the gap and the last change up to now.
    QString report() const;

private:
    void onTick();
    void onFrame();

    QPointer<QQuickItem> m_list;
    QElapsedTimer m_clock;
    QTimer m_ticks;
    qint64 m_lastTickNs = 0;
    qint64 m_longestGapNs = 0;
    qint64 m_lastChangeMs = 0;
    QString m_lastSignature;
};

} // namespace zolvi
