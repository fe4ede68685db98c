#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

namespace zolvi {

// Opens once, when a notifier's initial load has finished; readers that need the stored value
// wait on it.
class LoadGate : public QObject {
    Q_OBJECT
public:
    bool isOpen() const { return m_open; }
    void open()
    {
        if (m_open)
            return;
        m_open = true;
        Q_EMIT opened();
    }
    // Completes once the gate is open (at once when it already is).
    QCoro::Task<> wait()
    {
        if (m_open)
            co_return;
        co_await qCoro(this, &LoadGate::opened);
    }

Q_SIGNALS:
    void opened();

private:
    bool m_open = false;
};

} // namespace zolvi
