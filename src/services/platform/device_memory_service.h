#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <exception>
#include <memory>
#include <optional>

namespace zolvi {

inline constexpr const char *kDeviceMemoryChannelName = "rer.edivuzu.rurariz/device_memory";

// The machine's physical memory and processor family, asked of the host over the
// device-memory channel. Each question goes to the host at most once per instance: the first
// call sends it and every later call, also one made while the first still waits, gets the
// same outcome. A platform error or a missing host handler gives none; any other failure is
// kept and rethrown to every caller. Runs on the UI thread.
class DeviceMemoryService : public QObject {
    Q_OBJECT
public:
    explicit DeviceMemoryService(QObject *parent = nullptr);
    ~DeviceMemoryService() override;

    // Physical memory in bytes ("getPhysicalMemoryBytes").
    QCoro::Task<std::optional<qint64>> getApplePhysicalMemoryBytes();
    // The same as getApplePhysicalMemoryBytes().
    QCoro::Task<std::optional<qint64>> getMacosPhysicalMemoryBytes();
    // Whether the machine is an Apple-silicon Mac ("getIsAppleSiliconMac").
    QCoro::Task<std::optional<bool>> getIsAppleSiliconMac();

private:
    // One kept answer: the raw value the host gave (already read), or the failure.
    class KeptAnswer;

    QCoro::Task<QVariant> ask(KeptAnswer *&slot, QString method);

    KeptAnswer *m_physicalMemory = nullptr;
    KeptAnswer *m_appleSilicon = nullptr;
};

} // namespace zolvi
