#pragma once

#include "channels/method_channel.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace zolvi::host {

inline constexpr const char *kDeviceMemoryChannel = "rer.edivuzu.rurariz/device_memory";

// The machine's installed memory in bytes: the memory blocks the kernel has online, each of the
// size it gives under `memoryFolder` (sysfs' /sys/devices/system/memory). The kernel's own total
// (sysinfo) leaves out what firmware and the kernel keep back, so a 16 GiB machine reads as
// about 15.5 GiB and falls one memory tier short; it is the answer only where the folder is
// missing. None when neither can be read.
std::optional<quint64> physicalMemoryBytes(const QString &memoryFolder = QStringLiteral("/sys/devices/system/memory"));

// "getPhysicalMemoryBytes" (an unsigned 64-bit byte count) and "getIsAppleSiliconMac" (always
// false here), both answered at once.
channels::MethodHandler deviceMemoryHandler();

} // namespace zolvi::host
