#pragma once

#include "services/platform/connectivity_monitor.h"

namespace zolvi::test {

// A connectivity monitor a test turns off and on; each set() reports the change.
class SwitchedConnectivity : public ConnectivityMonitor {
public:
    bool isOffline() const override { return offline; }
    void set(bool value)
    {
        offline = value;
        Q_EMIT connectivityChanged(value);
    }
    bool offline = false;
};

} // namespace zolvi::test
