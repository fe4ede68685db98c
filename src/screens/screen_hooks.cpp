#include "screens/screen_hooks.h"

namespace zolvi {

void ScreenHook::set(QObject *owner, std::function<void()> action)
{
    m_owner = owner;
    m_action = std::move(action);
}

void ScreenHook::clear(QObject *owner)
{
    if (m_owner != owner)
        return;
    m_owner = nullptr;
    m_action = nullptr;
}

bool ScreenHook::call() const
{
    if (!isSet())
        return false;
    // A copy: the action may replace or clear the slot while it runs.
    const std::function<void()> action = m_action;
    action();
    return true;
}

ScreenHook &newConversationHook()
{
    static ScreenHook hook;
    return hook;
}

ScreenHook &newNoteHook()
{
    static ScreenHook hook;
    return hook;
}

} // namespace zolvi
