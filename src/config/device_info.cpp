/*
 * Gathers facts about the running machine and this build from Qt and the kernel's sysfs, asking
 * anew on each call and caching nothing. Both device descriptions share one DMI reader but treat
 * gaps differently: currentDeviceInfo gives up without an OS name and puts the CPU architecture in
 * place of a missing model, while deviceMeta writes "unknown" for the model.
 */
#include "config/device_info.h"

#include "config/environment_config.h"
#include "utils/exceptions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QSysInfo>

namespace zolvi::platform {

namespace {

// The DMI product name ("ThinkPad X1 Carbon Gen 9"); empty where the firmware tells none.
QString dmiProductName()
{
    QFile file(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The kernel ends the value with a newline; without the trim a blank name would pass the
    // callers' isEmpty tests.
    return QString::fromUtf8(file.read(256)).trimmed();
}

} // namespace

PackageInfo packageInfo()
{
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        throw StateError(QStringLiteral("package information is not available"));
    return {version, EnvironmentConfig::buildNumber()};
}

std::optional<DeviceInfo> currentDeviceInfo()
{
    const QString os = QSysInfo::prettyProductName().trimmed();
    if (os.isEmpty())
        return std::nullopt;
    QString model = dmiProductName();
    if (model.isEmpty())
        model = QSysInfo::currentCpuArchitecture();
    return DeviceInfo{os, model, QSysInfo::currentCpuArchitecture()};
}

DeviceMeta deviceMeta()
{
    DeviceMeta meta;
    meta.osVersion = QSysInfo::prettyProductName();
    meta.deviceModel = dmiProductName();
    if (meta.deviceModel.isEmpty())
        meta.deviceModel = QStringLiteral("unknown");
    meta.cpuArch = QSysInfo::currentCpuArchitecture();
    // Only this copy is changed, so "pt_BR" is reported as "pt-br" while platformLocaleName keeps
    // Qt's form.
    meta.locale = platformLocaleName().replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
    meta.timezone = localTimeZoneName();
    return meta;
}

QString platformLocaleName()
{
    return QLocale::system().name();
}

QString localTimeZoneName()
{
    return QDateTime::currentDateTime().timeZoneAbbreviation();
}

} // namespace zolvi::platform
