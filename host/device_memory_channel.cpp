#include "device_memory_channel.h"

#include <sys/sysinfo.h>

namespace zolvi::host {

std::optional<quint64> physicalMemoryBytes()
{
    struct sysinfo info {};
    if (sysinfo(&info) != 0)
        return std::nullopt;
    // totalram counts units of mem_unit bytes.
    return static_cast<quint64>(info.totalram) * info.mem_unit;
}

channels::MethodHandler deviceMemoryHandler()
{
    return [](const channels::MethodCall &call, const channels::MethodResult &result) {
        if (call.method == QLatin1String("getPhysicalMemoryBytes")) {
            if (const auto bytes = physicalMemoryBytes())
                result.success(QVariant::fromValue<quint64>(*bytes));
            else
                // Zero would read as a machine with no memory; say that the figure is unknown.
                result.error(QStringLiteral("UNAVAILABLE"), QStringLiteral("Physical memory size could not be read"));
            return;
        }
        if (call.method == QLatin1String("getIsAppleSiliconMac")) {
            result.success(false);
            return;
        }
        result.notImplemented();
    };
}

} // namespace zolvi::host
