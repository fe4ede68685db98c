#pragma once

#include <QString>

#include <optional>

// What the running machine says about itself, for the client description of usage reports.
// One place for these values, so no caller guesses them elsewhere.
namespace zolvi::platform {

struct DeviceInfo {
    QString osVersion;   // the OS's own name and version ("Debian GNU/Linux 12 (bookworm)")
    QString deviceModel; // the DMI product name, else the kernel's machine type
    QString cpuArch;     // "x86_64", "arm64", ...
};

// None when the system gives no OS name.
std::optional<DeviceInfo> currentDeviceInfo();

// The platform locale's name ("de_DE"): LC_ALL, LC_MESSAGES or LANG as Qt reads them.
QString platformLocaleName();

// The platform's name of the current local time zone at this moment ("CET", "CEST").
QString localTimeZoneName();

} // namespace zolvi::platform
