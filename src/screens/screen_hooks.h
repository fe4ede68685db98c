#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace zolvi {

// A process-wide slot for one screen's action, such as the chat screen's "new conversation".
// The screen sets it while it is mounted and clears it when it goes; the menu bar calls it.
// UI thread only.
class ScreenHook {
public:
    // `owner` identifies the setter: clear() by another owner leaves the action in place, and
    // the action is dropped once the owner is destroyed.
    void set(QObject *owner, std::function<void()> action);
    void clear(QObject *owner);
    bool isSet() const { return m_owner && m_action; }
    // Runs the action when one is set; false when none is.
    bool call() const;

private:
    QPointer<QObject> m_owner;
    std::function<void()> m_action;
};

ScreenHook &newConversationHook();
ScreenHook &newNoteHook();

} // namespace zolvi
