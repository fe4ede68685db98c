#pragma once

#include "channels/method_channel.h"

#include <functional>

namespace zolvi::host {

inline constexpr const char *kAppControlChannel = "rer.edivuzu.rurariz/app_control";

// "killApp" answers null at once, then runs `terminate` on a later turn of the main thread's
// event loop, so the answer reaches the application before the process starts to end.
channels::MethodHandler appControlHandler(std::function<void()> terminate);

} // namespace zolvi::host
