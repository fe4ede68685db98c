/*
 * Obtains one position from Qt Positioning and judges permission by how the source behaves. Each
 * position request creates its own source, wraps its two possible signals in a single awaitable
 * one, and returns the coordinate or throws. An access error met there sets a flag that later
 * permission checks read, so a check can change its answer only after a position was asked for.
 */
#include "services/platform/device_position_source.h"

#include <QCoro/QCoroSignal>
#include <QGeoPositionInfoSource>
#include <QObject>

#include <memory>

namespace zolvi {

namespace {

// The first answer of a position request: a position or an error, turned into one signal so
// that one await covers both.
class PositionRequest : public QObject {
    Q_OBJECT
public:
    // The source must outlive the set-up only: the connections end when either object is
    // destroyed. Whichever signal comes first sets done, and later ones change nothing.
    explicit PositionRequest(QGeoPositionInfoSource *source)
    {
        connect(source, &QGeoPositionInfoSource::positionUpdated, this, [this](const QGeoPositionInfo &info) {
            if (!done) {
                done = true;
                position = info;
                emit finished();
            }
        });
        connect(source, &QGeoPositionInfoSource::errorOccurred, this,
                [this](QGeoPositionInfoSource::Error sourceError) {
                    if (!done) {
                        done = true;
                        error = sourceError;
                        emit finished();
                    }
                });
    }

    // Lets the caller see an answer that came before it began to wait.
    bool done = false;
    QGeoPositionInfo position;
    // Stays NoError when a position arrived, even an invalid one.
    QGeoPositionInfoSource::Error error = QGeoPositionInfoSource::NoError;

signals:
    void finished();
};

QString errorName(QGeoPositionInfoSource::Error error)
{
    switch (error) {
    case QGeoPositionInfoSource::AccessError:
        return QStringLiteral("access to the location service was refused");
    case QGeoPositionInfoSource::ClosedError:
        return QStringLiteral("the location service closed");
    case QGeoPositionInfoSource::UpdateTimeoutError:
        return QStringLiteral("no position within the time limit");
    case QGeoPositionInfoSource::UnknownSourceError:
    // Reached when the source delivered an invalid position without reporting an error; it gets
    // the general text below.
    case QGeoPositionInfoSource::NoError:
        break;
    }
    return QStringLiteral("the location service failed");
}

std::unique_ptr<QGeoPositionInfoSource> createSource(const std::optional<QString> &name)
{
    QGeoPositionInfoSource *source = name ? QGeoPositionInfoSource::createSource(*name, nullptr)
                                          : QGeoPositionInfoSource::createDefaultSource(nullptr);
    return std::unique_ptr<QGeoPositionInfoSource>(source);
}

} // namespace

QtDevicePositionSource::QtDevicePositionSource(std::optional<QString> sourceName, std::chrono::milliseconds timeLimit)
    : m_sourceName(std::move(sourceName))
    , m_timeLimit(timeLimit)
{
}

bool QtDevicePositionSource::sourceExists() const
{
    const QStringList available = QGeoPositionInfoSource::availableSources();
    // A configured name must be in the list; without a name, one available source of whatever kind
    // is enough.
    return m_sourceName ? available.contains(*m_sourceName) : !available.isEmpty();
}

QCoro::Task<DevicePositionSource::Permission> QtDevicePositionSource::checkPermission()
{
    // Looks only at the list of sources and creates none, so currentPosition() must still test the
    // source it gets.
    if (!sourceExists())
        throw LocationPluginUnavailableException(QStringLiteral("No position source is available"));
    co_return m_accessDenied ? Permission::DeniedForever : Permission::Granted;
}

QCoro::Task<DevicePositionSource::Permission> QtDevicePositionSource::requestPermission()
{
    // Nothing to ask on this platform: the location service decides when it is used.
    co_return co_await checkPermission();
}

QCoro::Task<GeoPoint> QtDevicePositionSource::currentPosition()
{
    std::unique_ptr<QGeoPositionInfoSource> source = createSource(m_sourceName);
    if (!source)
        throw LocationPluginUnavailableException(QStringLiteral("No position source is available"));
    source->setPreferredPositioningMethods(QGeoPositionInfoSource::NonSatellitePositioningMethods);
    // Connected before the update is requested, so an answer given during requestUpdate() is
    // caught. Declared after the source, it is also destroyed before it.
    auto request = std::make_unique<PositionRequest>(source.get());
    // The limit is passed in milliseconds: the default of 10 seconds becomes 10000.
    source->requestUpdate(int(m_timeLimit.count()));
    // Skipped when the answer came inside requestUpdate(), because the finished signal would not
    // come again.
    if (!request->done)
        co_await qCoro(request.get(), &PositionRequest::finished);
    if (request->error != QGeoPositionInfoSource::NoError || !request->position.isValid()) {
        // Only a refused access changes the permission answer; a timeout or a closed service
        // leaves it as it was. Nothing here clears the flag again.
        if (request->error == QGeoPositionInfoSource::AccessError)
            m_accessDenied = true;
        throw Exception(errorName(request->error));
    }
    const QGeoCoordinate coordinate = request->position.coordinate();
    co_return GeoPoint{coordinate.latitude(), coordinate.longitude()};
}

} // namespace zolvi

#include "device_position_source.moc"
