#pragma once

#include "channels/method_channel.h"

#include <QtGlobal>

#include <optional>

namespace zolvi::host {

inline constexpr const char *kDeviceMemoryChannel = "rer.edivuzu.rurariz/device_memory";

// The kernel's figure for the machine's physical memory, in bytes; none when it cannot be read.
std::optional<quint64> physicalMemoryBytes();

// "getPhysicalMemoryBytes" (an unsigned 64-bit byte count) and "getIsAppleSiliconMac" (always
// false here), both answered at once.
channels::MethodHandler deviceMemoryHandler();

} // namespace zolvi::host
