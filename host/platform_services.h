#pragma once

#include <QString>

#include <vector>

class QQuickView;

namespace zolvi::host {

// A platform service the application relies on, and what provides it on Linux. The
// application library reaches most of them through Qt directly; the host only makes the
// table known to the UI engine, in this fixed order.
struct PlatformService {
    QString key;         // stable name
    QString role;        // what the application uses it for
    QString counterpart; // what provides it here; empty when it is not available on Linux

    bool available() const { return !counterpart.isEmpty(); }
};

// The services in registration order.
std::vector<PlatformService> platformServiceTable();

// Registers the table with the engine of `view`: its root context gets the property
// "hostPlatformServices", a list of maps "key", "role", "counterpart", "available".
// Returns what was registered.
std::vector<PlatformService> registerPlatformServices(QQuickView &view);

} // namespace zolvi::host
