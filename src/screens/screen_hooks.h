#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace zolvi {

// A process-wide slot for one handler, such as the chat screen's "new conversation" action.
// The setter passes itself as `owner`: clear(owner) by another owner leaves the handler in
// place, and the handler is dropped once its owner is destroyed; reset() empties the slot
// whoever set it. UI thread only.
template <typename Handler>
class HookSlot {
public:
    void set(QObject *owner, Handler handler)
    {
        m_owner = owner;
        m_handler = std::move(handler);
    }
    void clear(QObject *owner)
    {
        if (m_owner == owner)
            reset();
    }
    void reset()
    {
        m_owner = nullptr;
        m_handler = nullptr;
    }
    bool isSet() const { return m_owner && m_handler; }
    // The handler (a copy: it may replace or clear the slot while it runs), or an empty one.
    Handler get() const { return isSet() ? m_handler : Handler(); }

private:
    QPointer<QObject> m_owner;
    Handler m_handler;
};

// A screen's action, set while the screen is mounted; the menu bar calls it.
class ScreenHook : public HookSlot<std::function<void()>> {
public:
    // Runs the action when one is set; false when none is.
    bool call() const;
};

ScreenHook &newConversationHook();
ScreenHook &newNoteHook();

} // namespace zolvi
