#pragma once

#include <QObject>

#include <memory>

namespace zolvi {

// Whether the machine has a network connection, and when that changes. "Offline" only when the
// platform says plainly that there is none: an unknown state counts as online.
class ConnectivityMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isOffline() const = 0;

Q_SIGNALS:
    // A change of the connection; `offline` as isOffline() now answers.
    void connectivityChanged(bool offline);
};

// The monitor over QNetworkInformation: its default backend, else one that reports
// reachability (on a desktop without NetworkManager, the GLib one). Without a backend the
// machine counts as online and no change is ever reported. UI thread.
class NetworkInformationMonitor : public ConnectivityMonitor {
    Q_OBJECT
public:
    explicit NetworkInformationMonitor(QObject *parent = nullptr);
    bool isOffline() const override;
};

} // namespace zolvi
