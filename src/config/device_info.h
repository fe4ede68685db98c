#pragma once

#include <QString>

#include <optional>

// What the running machine and this build say about themselves, for the reports the cloud
// receives. One place for these values, so no caller guesses them elsewhere.
namespace zolvi::platform {

// The application's version and build number, as the platform's package information gives
// them: the version the host set on the application object, the build number of this build.
struct PackageInfo {
    QString version;
    QString buildNumber;
};
// Throws StateError when the host has set no version.
PackageInfo packageInfo();

// The client description of usage reports.
struct DeviceInfo {
    QString osVersion;   // the OS's own name and version ("Debian GNU/Linux 12 (bookworm)")
    QString deviceModel; // the DMI product name, else the kernel's machine type
    QString cpuArch;     // "x86_64", "arm64", ...
};
// None when the system gives no OS name.
std::optional<DeviceInfo> currentDeviceInfo();

// The device description of the version-policy ping.
struct DeviceMeta {
    QString osVersion;   // as DeviceInfo
    QString deviceModel; // the DMI product name, else "unknown"
    QString cpuArch;     // "x86_64"
    QString locale;      // the system locale, "-" for "_", lower case: "en-us"
    QString timezone;    // the local clock's current zone abbreviation: "CET"
};
DeviceMeta deviceMeta();

// The platform locale's name ("de_DE"): LC_ALL, LC_MESSAGES or LANG as Qt reads them.
QString platformLocaleName();

// The platform's name of the current local time zone at this moment ("CET", "CEST").
QString localTimeZoneName();

} // namespace zolvi::platform
