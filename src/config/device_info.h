#pragma once

#include <QString>

namespace zolvi::platform {

// The application's version and build number, as the platform's package information gives
// them: the version the host set on the application object, the build number of this build.
struct PackageInfo {
    QString version;
    QString buildNumber;
};
// Throws StateError when the host has set no version.
PackageInfo packageInfo();

// A little about this machine, for the reports the cloud receives.
struct DeviceMeta {
    QString osVersion;   // the OS's own name and version ("Debian GNU/Linux 12 (bookworm)")
    QString deviceModel; // the DMI product name, else "unknown"
    QString cpuArch;     // "x86_64"
    QString locale;      // the system locale, "-" for "_", lower case: "en-us"
    QString timezone;    // the local clock's current zone abbreviation: "CET"
};
DeviceMeta deviceMeta();

} // namespace zolvi::platform
