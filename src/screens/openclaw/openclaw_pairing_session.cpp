/*
 * Runs the wait for a gateway operator's approval on an injected clock. start() ties tick() to the
 * clock's ticker; tick() reports each second, ends the wait at the limit and otherwise launches
 * runAttempt() at intervals. Both of them stop the ticker before they hand a result to the outcome
 * handler. The session can be destroyed while an attempt is suspended, so whatever runs later
 * reaches it through a QPointer.
 */
#include "screens/openclaw/openclaw_pairing_session.h"

#include "services/openclaw/openclaw_gateway_client.h"

#include <QDateTime>
#include <QTimer>

namespace zolvi {

PairingClock PairingClock::system()
{
    return {[] { return QDateTime::currentMSecsSinceEpoch(); },
            [](std::function<void()> tick) -> std::function<void()> {
                auto *timer = new QTimer;
                timer->setInterval(1000);
                QObject::connect(timer, &QTimer::timeout, timer, std::move(tick));
                timer->start();
                QPointer<QTimer> guard(timer);
                return [guard] {
                    if (guard) {
                        guard->stop();
                        // The stop call can come from inside this timer's own timeout, by way of
                        // tick(), so deleting at once would destroy the sender and the running
                        // callback.
                        guard->deleteLater();
                    }
                };
            }};
}

// `failure` must hold an exception, since rethrowing a null pointer is undefined; runAttempt()
// calls this only after a catch.
QString gatewayFailureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const OpenClawGatewayException &e) {
        return e.shortText();
    } catch (const std::exception &e) {
        return errorText(e);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// The five minutes count from construction, not from start(). The initialiser reads m_clock
// because the parameter is already moved from, so m_clock must stay declared before m_startedAt.
OpenClawPairingSession::OpenClawPairingSession(QString deviceId, std::optional<QString> requestId, PairingClock clock,
                                               QObject *parent)
    : QObject(parent)
    , m_deviceId(std::move(deviceId))
    , m_requestId(std::move(requestId))
    , m_clock(std::move(clock))
    , m_startedAt(m_clock.nowMs())
{
}

OpenClawPairingSession::~OpenClawPairingSession()
{
    m_cancelled = true;
    stopTimer();
}

qint64 OpenClawPairingSession::elapsedMs() const
{
    return m_clock.nowMs() - m_startedAt;
}

QString OpenClawPairingSession::remainingText() const
{
    // With 61,500 ms elapsed, 238,500 ms remain: 238 whole seconds, shown as 03:58.
    const qint64 remaining = std::max<qint64>(0, kLimitMs - elapsedMs());
    const qint64 seconds = remaining / 1000;
    return QStringLiteral("%1:%2").arg((seconds / 60) % 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

void OpenClawPairingSession::start(Attempt attempt, OutcomeHandler onOutcome, std::function<void()> onTick)
{
    m_attempt = std::move(attempt);
    m_onOutcome = std::move(onOutcome);
    m_onTick = std::move(onTick);
    QPointer<OpenClawPairingSession> self(this);
    m_stopTimer = m_clock.everySecond([self] {
        if (self)
            self->tick();
    });
}

void OpenClawPairingSession::cancel()
{
    m_cancelled = true;
    stopTimer();
}

void OpenClawPairingSession::stopTimer()
{
    if (auto stop = std::exchange(m_stopTimer, {}))
        stop();
}

void OpenClawPairingSession::tick()
{
    if (m_cancelled)
        return;
    if (m_onTick)
        m_onTick();
    const qint64 elapsed = elapsedMs();
    if (elapsed >= kLimitMs) {
        if (!m_stopTimer)
            return; // already reported
        stopTimer();
        if (m_onOutcome)
            m_onOutcome({false, QStringLiteral("Timed out waiting for operator approval (5 minutes). Ask your operator "
                                               "to approve the device and try again.")});
        return;
    }
    // At 6,400 ms the whole seconds are 6, so an attempt starts; at 7,400 ms they are 7 and none
    // does.
    if (!m_attemptInFlight && (elapsed / 1000) % 3 == 0)
        runAttempt();
}

QCoro::Task<> OpenClawPairingSession::runAttempt()
{
    QPointer<OpenClawPairingSession> self(this);
    m_attemptInFlight = true;
    // This copy lives in the coroutine's frame, so the callable and its captures outlast a session
    // destroyed during the wait.
    const Attempt attempt = m_attempt;
    std::optional<bool> approved;
    std::exception_ptr failure;
    try {
        approved = co_await attempt();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_attemptInFlight = false;
    if (m_cancelled)
        co_return;
    // A failure leaves `approved` empty and so ends the wait below; a plain false keeps the ticker
    // running.
    if (approved && !*approved)
        co_return; // the operator has not approved yet
    stopTimer();
    if (m_onOutcome)
        m_onOutcome(failure ? PairingOutcome{false, gatewayFailureText(failure)}
                            : PairingOutcome{true, QStringLiteral("Operator approved. Gateway ready.")});
}

} // namespace zolvi
