/*
 * Answers method calls about the machine, chiefly its memory size, which is read afresh for each
 * call. The size comes from the kernel's memory-block folder when that can be read, and otherwise
 * from sysinfo(). If both give nothing, the empty optional becomes an error reply.
 */
#include "device_memory_channel.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/sysinfo.h>

namespace zolvi::host {

namespace {

// Multiplies the number of online blocks by their common size: "8000000" is 128 MiB, so 16 online
// blocks give 2 GiB.
std::optional<quint64> onlineMemoryBlockBytes(const QString &memoryFolder)
{
    QFile sizeFile(memoryFolder + QStringLiteral("/block_size_bytes"));
    if (!sizeFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    // Hexadecimal without a prefix ("8000000").
    const quint64 blockSize = sizeFile.readAll().trimmed().toULongLong(&ok, 16);
    if (!ok || blockSize == 0)
        return std::nullopt;
    quint64 blocks = 0;
    const QStringList entries = QDir(memoryFolder).entryList({QStringLiteral("memory*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // A matching folder without a readable state file, or in another state, adds nothing to
        // the count.
        QFile state(memoryFolder + QLatin1Char('/') + entry + QStringLiteral("/state"));
        if (state.open(QIODevice::ReadOnly) && state.readAll().trimmed() == "online")
            ++blocks;
    }
    // Zero blocks counts as unknown, so that the caller falls back instead of reporting no memory.
    if (blocks == 0)
        return std::nullopt;
    return blocks * blockSize;
}

} // namespace

std::optional<quint64> physicalMemoryBytes(const QString &memoryFolder)
{
    // Blocks are tried first because sysinfo() leaves out memory the kernel reserves for itself,
    // and so reports less than is installed.
    if (const auto installed = onlineMemoryBlockBytes(memoryFolder))
        return installed;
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
