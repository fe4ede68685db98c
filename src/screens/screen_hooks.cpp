/*
 * Keeps two separate process-wide action slots, each built on first use, and reports whether
 * calling one found an action to run.
 */
#include "screens/screen_hooks.h"

namespace zolvi {

bool ScreenHook::call() const
{
    const std::function<void()> action = get();
    if (!action)
        return false;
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
