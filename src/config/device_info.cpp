#include "config/device_info.h"

#include <QFile>
#include <QLocale>
#include <QSysInfo>
#include <QDateTime>

namespace zolvi::platform {

namespace {

// The DMI product name ("ThinkPad X1 Carbon Gen 9"); empty where the firmware tells none.
QString dmiProductName()
{
    QFile file(QStringLiteral("/sys/class/dmi/id/product_name"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(256)).trimmed();
}

} // namespace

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

QString platformLocaleName()
{
    return QLocale::system().name();
}

QString localTimeZoneName()
{
    return QDateTime::currentDateTime().timeZoneAbbreviation();
}

} // namespace zolvi::platform
