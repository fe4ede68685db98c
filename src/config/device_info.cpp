#include "config/device_info.h"

#include "config/environment_config.h"
#include "utils/exceptions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QSysInfo>

namespace zolvi::platform {

PackageInfo packageInfo()
{
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        throw StateError(QStringLiteral("package information is not available"));
    return {version, EnvironmentConfig::buildNumber()};
}

DeviceMeta deviceMeta()
{
    DeviceMeta meta;
    meta.osVersion = QSysInfo::prettyProductName();
    QFile product(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (product.open(QIODevice::ReadOnly))
        meta.deviceModel = QString::fromUtf8(product.readAll()).trimmed();
    if (meta.deviceModel.isEmpty())
        meta.deviceModel = QStringLiteral("unknown");
    meta.cpuArch = QSysInfo::currentCpuArchitecture();
    meta.locale = QLocale::system().name().replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    meta.timezone = QDateTime::currentDateTime().timeZoneAbbreviation();
    return meta;
}

} // namespace zolvi::platform
