/*
 * Reports the connection state from Qt's process-wide network information object. The constructor
 * finds or loads a backend and forwards its changes as a boolean; the query reads the same object
 * afresh at each call.
 */
#include "services/platform/connectivity_monitor.h"

#include "utils/log.h"

#include <QNetworkInformation>

namespace zolvi {

namespace {

QNetworkInformation *loadedBackend()
{
    if (QNetworkInformation::instance())
        return QNetworkInformation::instance();
    if (QNetworkInformation::loadDefaultBackend())
        return QNetworkInformation::instance();
    if (QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return QNetworkInformation::instance();
    return nullptr;
}

// Unknown, Local, Site and Online all give false.
bool offline(QNetworkInformation::Reachability reachability)
{
    return reachability == QNetworkInformation::Reachability::Disconnected;
}

} // namespace

NetworkInformationMonitor::NetworkInformationMonitor(QObject *parent)
    : ConnectivityMonitor(parent)
{
    QNetworkInformation *info = loadedBackend();
    if (!info) {
        logLine(QStringLiteral("[SyncService] No network information backend; counting the machine as online"));
        return;
    }
    // A move from Site to Online emits false although the last signal may have carried false too,
    // so receivers must accept repeats.
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability reachability) { Q_EMIT connectivityChanged(offline(reachability)); });
}

bool NetworkInformationMonitor::isOffline() const
{
    // Loads nothing itself: without a backend the pointer is null and the answer is false.
    QNetworkInformation *info = QNetworkInformation::instance();
    return info && offline(info->reachability());
}

} // namespace zolvi
