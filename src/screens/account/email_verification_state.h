#pragma once

#include "screens/account/sign_in_operations.h"

#include <QObject>
#include <QTimer>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <chrono>

namespace zolvi {

// The e-mail verification screen after a sign-up that still needs the address confirmed: checks
// every 5 seconds, when the application becomes active again and on "Check Now", and closes
// with true once the address is confirmed and the sign-in finished. A failing check looks like
// an address not yet confirmed; only a failed resend shows its reason. The password is kept
// only while the screen is open.
class EmailVerificationState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the sign-in screen")
    Q_PROPERTY(QString email READ email CONSTANT FINAL)
    Q_PROPERTY(bool isResending READ isResending NOTIFY changed FINAL)
    Q_PROPERTY(bool isChecking READ isChecking NOTIFY changed FINAL)
    Q_PROPERTY(bool isVerified READ isVerified NOTIFY changed FINAL)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed FINAL)
    Q_PROPERTY(bool statusIsError READ statusIsError NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT FINAL)

public:
    EmailVerificationState(SignInOperations operations, QString email, QString password,
                           std::optional<QString> mapToUserId, QString language,
                           std::chrono::milliseconds pollInterval = std::chrono::seconds(5), QObject *parent = nullptr);
    ~EmailVerificationState() override;

    QString email() const { return m_email; }
    bool isResending() const { return m_resending; }
    bool isChecking() const { return m_checking; }
    bool isVerified() const { return m_verified; }
    QString statusMessage() const { return m_status; }
    bool statusIsError() const { return m_statusIsError; }
    QVariantMap texts() const;
    bool isPolling() const { return m_timer.isActive(); }

    Q_INVOKABLE void checkNow() { checkVerification(); }
    Q_INVOKABLE void resendEmail() { resend(); }
    // The back arrow and "Use a different email".
    Q_INVOKABLE void close();
    // The application became active again.
    void onApplicationActive();

    QCoro::Task<> checkVerification();
    QCoro::Task<> resend();

Q_SIGNALS:
    void changed();
    // Once: true when the address was confirmed and the sign-in finished.
    void closed(bool verified);

private:
    void finish(bool verified);

    SignInOperations m_ops;
    QString m_email;
    QString m_password;
    std::optional<QString> m_mapTo;
    QString m_language;
    bool m_resending = false;
    bool m_checking = false;
    bool m_verified = false;
    bool m_closed = false;
    QString m_status;
    bool m_statusIsError = false;
    QTimer m_timer;
};

} // namespace zolvi
