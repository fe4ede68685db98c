/*
 * Asks the host about the hardware and remembers each outcome for later callers. A getter passes
 * its own slot to ask(), which creates the kept answer and starts a detached question on first
 * use; then every caller waits on, or reads, that same object. The raw value is stored, and each
 * getter converts it to its own type.
 */
#include "services/platform/device_memory_service.h"

#include "channels/method_channel.h"
#include "models/device_readings.h"
#include "services/platform/channel_call.h"
#include "utils/exceptions.h"

#include <QCoro/QCoroSignal>

namespace zolvi {

// Holds the outcome of one channel question and wakes everyone who waited for it.
class DeviceMemoryService::KeptAnswer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool done = false;
    QVariant value;
    std::exception_ptr failure;

    void finish(QVariant answer, std::exception_ptr error)
    {
        // The outcome is stored before the signal goes out, because waiters resumed by it read the
        // value and failure straight away.
        value = std::move(answer);
        failure = std::move(error);
        done = true;
        emit finished();
    }

signals:
    void finished();
};

namespace {

// Sends the question and records its outcome. Detached: the kept answer owns the outcome.
QCoro::Task<> sendQuestion(QPointer<QObject> keeper, QString method,
                           std::function<void(QVariant, std::exception_ptr)> finish)
{
    QVariant answer;
    std::exception_ptr failure;
    try {
        const channels::MethodChannel channel(QString::fromLatin1(kDeviceMemoryChannelName), channels::Side::App);
        const QVariant noArguments;
        answer = co_await invokeChannelMethod(channel, method, noArguments, keeper.data());
    } catch (const PlatformException &) {
        // An invalid value without a failure is still a finished outcome, so the host is not asked
        // again after a refusal.
        answer = QVariant();
    } catch (const MissingPluginException &) {
        answer = QVariant();
    } catch (...) {
        failure = std::current_exception();
    }
    // The finish callback holds a plain pointer to the kept answer, so it may run only while that
    // object lives.
    if (keeper)
        finish(std::move(answer), std::move(failure));
}

} // namespace

DeviceMemoryService::DeviceMemoryService(QObject *parent)
    : QObject(parent)
{
}

DeviceMemoryService::~DeviceMemoryService() = default;

QCoro::Task<QVariant> DeviceMemoryService::ask(KeptAnswer *&slot, QString method)
{
    // The slot is filled before the question is sent, so a second call made during the wait finds
    // it and sends nothing.
    if (!slot) {
        slot = new KeptAnswer(this);
        KeptAnswer *kept = slot;
        auto finish = [kept](QVariant answer, std::exception_ptr failure) {
            kept->finish(std::move(answer), std::move(failure));
        };
        QPointer<QObject> keeper(kept);
        sendQuestion(keeper, method, std::move(finish));
    }
    // The kept answer is a child of the service and is deleted with it; this pointer then turns
    // null, which is tested after the wait.
    QPointer<KeptAnswer> kept(slot);
    // With the outcome already there, the signal has been emitted and waiting for it would never
    // end.
    if (!kept->done)
        co_await qCoro(kept.data(), &KeptAnswer::finished);
    if (!kept)
        throw StateError(QStringLiteral("DeviceMemoryService was destroyed"));
    if (kept->failure)
        std::rethrow_exception(kept->failure);
    co_return QVariant(kept->value);
}

QCoro::Task<std::optional<qint64>> DeviceMemoryService::getApplePhysicalMemoryBytes()
{
    const QString method = QStringLiteral("getPhysicalMemoryBytes");
    const QVariant answer = co_await ask(m_physicalMemory, method);
    co_return deviceInteger(answer);
}

QCoro::Task<std::optional<qint64>> DeviceMemoryService::getMacosPhysicalMemoryBytes()
{
    // Shares the slot of the other getter, so calling both still sends one question.
    return getApplePhysicalMemoryBytes();
}

QCoro::Task<std::optional<bool>> DeviceMemoryService::getIsAppleSiliconMac()
{
    const QString method = QStringLiteral("getIsAppleSiliconMac");
    const QVariant answer = co_await ask(m_appleSilicon, method);
    co_return deviceBoolean(answer);
}

} // namespace zolvi

#include "device_memory_service.moc"
