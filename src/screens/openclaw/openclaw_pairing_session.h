#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

// Time as the pairing wait sees it: the current time, and a one-second ticker. Tests give a
// clock they move by hand and call the ticks themselves.
struct PairingClock {
    std::function<qint64()> nowMs;
    // Calls `tick` every second until the returned function is called.
    std::function<std::function<void()>(std::function<void()> tick)> everySecond;

    static PairingClock system();
};

struct PairingOutcome {
    bool ok = false;
    QString message;
    bool operator==(const PairingOutcome &) const = default;
};

// The wait, up to five minutes, while a gateway's operator approves this device: an attempt
// about every three seconds, never two at once. An attempt yields true once the gateway
// accepted the device and false while it still waits for approval; any other failure ends the
// wait with "<code>: <message>" or the failure's text.
class OpenClawPairingSession : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kLimitMs = 300'000;

    using Attempt = std::function<QCoro::Task<bool>()>;
    using OutcomeHandler = std::function<void(const PairingOutcome &)>;

    OpenClawPairingSession(QString deviceId, std::optional<QString> requestId, PairingClock clock,
                           QObject *parent = nullptr);
    ~OpenClawPairingSession() override;

    const QString &deviceId() const { return m_deviceId; }
    const std::optional<QString> &requestId() const { return m_requestId; }
    qint64 elapsedMs() const;
    // "MM:SS" of what is left of the five minutes, never below "00:00".
    QString remainingText() const;
    bool attemptInFlight() const { return m_attemptInFlight; }

    void start(Attempt attempt, OutcomeHandler onOutcome, std::function<void()> onTick);
    void cancel();
    // One second passed (the ticker's call).
    void tick();

private:
    QCoro::Task<> runAttempt();
    void stopTimer();

    QString m_deviceId;
    std::optional<QString> m_requestId;
    PairingClock m_clock;
    qint64 m_startedAt;
    bool m_attemptInFlight = false;
    bool m_cancelled = false;
    Attempt m_attempt;
    OutcomeHandler m_onOutcome;
    std::function<void()> m_onTick;
    std::function<void()> m_stopTimer;
};

// The "<code>: <message>" of a gateway's error answer, else the failure's text form.
QString gatewayFailureText(const std::exception_ptr &failure);

} // namespace zolvi
