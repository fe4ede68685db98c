/*
 * Repeats a check with the entered e-mail and password until the address is confirmed or the user
 * leaves. Timer ticks, application activation and the manual check all run checkVerification,
 * whose flags keep requests from overlapping. Success and leaving both end in finish, which stops
 * the timer, clears the password and emits closed once. resend has its own flag, so it can run
 * alongside a check.
 */
#include "screens/account/email_verification_state.h"

#include "i18n/tr.h"
#include "screens/settings_providers/provider_screens_context.h"

#include <QGuiApplication>
#include <QPointer>

namespace zolvi {

EmailVerificationState::EmailVerificationState(SignInOperations operations, QString email, QString password,
                                               std::optional<QString> mapToUserId, QString language,
                                               std::chrono::milliseconds pollInterval, QObject *parent)
    : QObject(parent)
    , m_ops(std::move(operations))
    , m_email(std::move(email))
    , m_password(std::move(password))
    , m_mapTo(std::move(mapToUserId))
    , m_language(std::move(language))
{
    // QTimer first fires after a full interval, so with the default of 5 seconds the first check
    // starts 5 seconds after construction, not at once.
    m_timer.setInterval(pollInterval);
    connect(&m_timer, &QTimer::timeout, this, [this] { checkVerification(); });
    m_timer.start();
    // The cast gives null in a process with a plain QCoreApplication or none; the timer and the
    // manual check then work without the activation signal.
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive)
                onApplicationActive();
        });
    }
}

EmailVerificationState::~EmailVerificationState()
{
    m_password.fill(QLatin1Char(' '));
}

QVariantMap EmailVerificationState::texts() const
{
    static const QStringList kKeys{
        QStringLiteral("verifyEmailTitle"),          QStringLiteral("verifyEmailHeading"),
        QStringLiteral("verifyEmailSentLine"),       QStringLiteral("verifyEmailInstructions"),
        QStringLiteral("verifyEmailChecking"),       QStringLiteral("verifyEmailResendButton"),
        QStringLiteral("verifyEmailCheckNowButton"), QStringLiteral("verifyEmailUseDifferentButton"),
        QStringLiteral("backTooltip")};
    return screenTexts(kKeys, m_language);
}

void EmailVerificationState::onApplicationActive()
{
    if (!m_verified && !m_closed)
        checkVerification();
}

void EmailVerificationState::close() { finish(false); }

void EmailVerificationState::finish(bool verified)
{
    // exchange sets the flag and hands back its old value, so a second call, even one made from a
    // handler of closed, returns before the signal.
    if (std::exchange(m_closed, true))
        return;
    m_timer.stop();
    // The password is not kept once the screen is left.
    m_password.fill(QLatin1Char(' '));
    m_password.clear();
    Q_EMIT closed(verified);
}

QCoro::Task<> EmailVerificationState::checkVerification()
{
    if (m_checking || m_verified || m_closed)
        co_return;
    // The object can be deleted during the wait; self then turns null and the coroutine must not
    // touch a member again.
    QPointer<EmailVerificationState> self(this);
    m_checking = true;
    Q_EMIT changed();
    bool verified = false;
    try {
        verified = co_await m_ops.checkVerified(m_email, m_password, m_mapTo);
    } catch (const std::exception &) {
        // Looks like an address not yet confirmed: the next check tries again.
    }
    if (!self)
        co_return;
    m_checking = false;
    if (verified) {
        m_verified = true;
        Q_EMIT changed();
        // If close() already ran during the wait, this returns at once and the closed(false) sent
        // then stays the only answer.
        finish(true);
        co_return;
    }
    Q_EMIT changed();
}

QCoro::Task<> EmailVerificationState::resend()
{
    if (m_resending)
        co_return;
    QPointer<EmailVerificationState> self(this);
    m_resending = true;
    m_status.clear();
    m_statusIsError = false;
    Q_EMIT changed();
    QString failure;
    try {
        co_await m_ops.resend(m_email);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    if (!self)
        co_return;
    if (failure.isNull()) {
        m_status = i18n::tr(QStringLiteral("verifyEmailSentMessage"), m_language);
    } else {
        m_status = i18n::tr(QStringLiteral("verifyEmailSendFailed"), m_language, {{QStringLiteral("error"), failure}});
        m_statusIsError = true;
    }
    m_resending = false;
    Q_EMIT changed();
}

} // namespace zolvi
