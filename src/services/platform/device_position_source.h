#pragma once

#include "utils/exceptions.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

namespace zolvi {

// The device has no location service to ask (no positioning plug-in, or none that works here).
class LocationPluginUnavailableException : public Error {
public:
    explicit LocationPluginUnavailableException(QString message)
        : Error(QStringLiteral("LocationPluginUnavailableException: "), std::move(message))
    {
    }
};

struct GeoPoint {
    double latitude = 0;
    double longitude = 0;
};

// The device's own location service: permission and one coarse position.
class DevicePositionSource {
public:
    enum class Permission { Granted, Denied, DeniedForever };

    virtual ~DevicePositionSource() = default;

    // Throw LocationPluginUnavailableException when the device has no location service.
    virtual QCoro::Task<Permission> checkPermission() = 0;
    virtual QCoro::Task<Permission> requestPermission() = 0;
    // One position at the lowest accuracy; throws when none can be had.
    virtual QCoro::Task<GeoPoint> currentPosition() = 0;
};

// Qt Positioning: the named source, or the system's default one when no name is given. Qt 6.4
// has no permission API: access counts as granted until the source reports an access error,
// after which it counts as denied for good. A source that gives no position within the time
// limit fails (an absent limit leaves the choice to the plug-in).
class QtDevicePositionSource : public DevicePositionSource {
public:
    explicit QtDevicePositionSource(std::optional<QString> sourceName = std::nullopt,
                                    std::chrono::milliseconds timeLimit = std::chrono::seconds(10));

    QCoro::Task<Permission> checkPermission() override;
    QCoro::Task<Permission> requestPermission() override;
    QCoro::Task<GeoPoint> currentPosition() override;

private:
    bool sourceExists() const;

    std::optional<QString> m_sourceName;
    std::chrono::milliseconds m_timeLimit;
    bool m_accessDenied = false;
};

} // namespace zolvi
