#pragma once

#include <QObject>

namespace zolvi {

// A one-shot trigger that stops the HTTP exchange it is given to. trigger() fires once and
// returns at once; later calls do nothing. A request started with a trigger that has already
// fired fails before anything is sent.
class AbortSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isTriggered() const { return m_triggered; }
    void trigger()
    {
        if (m_triggered)
            return;
        m_triggered = true;
        emit triggered();
    }

signals:
    void triggered();

private:
    bool m_triggered = false;
};

} // namespace zolvi
