#pragma once

#include "channels/method_channel.h"

namespace zolvi::host {

inline constexpr const char *kUpdateChannel = "update_channel";
inline constexpr const char *kUpdaterUnavailableMessage = "The software updater is not initialised";

// The update channel of a host without a software updater (there is none on Linux):
// "setUpdateUrl" checks its address and answers null, "checkForUpdates" answers
// "UPDATER_UNAVAILABLE". Both answer at once.
channels::MethodHandler updateHandler();

} // namespace zolvi::host
