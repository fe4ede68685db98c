#pragma once

#include "screens/account/email_verification_state.h"
#include "screens/account/sign_in_operations.h"
#include "screens/settings/settings_screen_state.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

// The sign-in screen: e-mail and password (sign in or sign up) and the four browser sign-ins,
// in one of three modes: link (a local user gets the cloud account), connect (the recovery
// phrase from settings comes along; no sign-up) or plain. Checks its input before every e-mail
// action, shows every failure in its error dialog and closes after a successful sign-in or
// sign-up. A sign-up that still needs the address confirmed opens the verification screen
// above it. Every control is disabled while an action runs.
class SignInScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The settings screen: gives the registry, the browser opener and the language.
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(QString mapToUserId READ mapToUserIdText WRITE setMapToUserId NOTIFY modeChanged FINAL)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged FINAL)
    Q_PROPERTY(QString title READ title NOTIFY modeChanged FINAL)
    Q_PROPERTY(QString heading READ heading NOTIFY modeChanged FINAL)
    Q_PROPERTY(QString icon READ icon NOTIFY modeChanged FINAL)
    Q_PROPERTY(bool signUpAllowed READ signUpAllowed NOTIFY modeChanged FINAL)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString emailError READ emailError NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(QString passwordError READ passwordError NOTIFY fieldsChanged FINAL)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool isSignUp READ isSignUp NOTIFY loadingChanged FINAL)
    Q_PROPERTY(bool errorShown READ errorShown NOTIFY errorChanged FINAL)
    Q_PROPERTY(QString errorTitle READ errorTitle NOTIFY errorChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorChanged FINAL)
    Q_PROPERTY(QString errorHelp READ errorHelp NOTIFY errorChanged FINAL)
    Q_PROPERTY(zolvi::EmailVerificationState *verification READ verification NOTIFY verificationChanged FINAL)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged FINAL)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY languageChanged FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY languageChanged FINAL)

public:
    explicit SignInScreenState(QObject *parent = nullptr);
    // Without a settings screen (tests): the operations, the mode's inputs and the language.
    SignInScreenState(SignInOperations operations, std::optional<QString> mapToUserId,
                      std::optional<QString> encryptionMnemonic, QString language, QObject *parent = nullptr);
    ~SignInScreenState() override;

    SettingsScreenState *shell() const { return m_shell; }
    void setShell(SettingsScreenState *shell);
    QString mapToUserIdText() const { return m_mapTo.value_or(QString()); }
    void setMapToUserId(const QString &id);
    // Connect mode's recovery phrase (the settings screen's connect action).
    void setEncryptionMnemonic(std::optional<QString> phrase);
    QString mode() const;
    QString title() const;
    QString heading() const;
    QString icon() const;
    bool signUpAllowed() const { return !m_phrase.has_value(); }
    QString email() const { return m_email; }
    void setEmail(const QString &text);
    QString password() const { return m_password; }
    void setPassword(const QString &text);
    QString emailError() const { return m_emailError; }
    QString passwordError() const { return m_passwordError; }
    bool isLoading() const { return m_loading; }
    bool isSignUp() const { return m_signUp; }
    bool errorShown() const { return m_error.has_value(); }
    QString errorTitle() const { return m_error ? m_error->title : QString(); }
    QString errorMessage() const { return m_error ? m_error->message : QString(); }
    QString errorHelp() const { return m_error ? m_error->help : QString(); }
    EmailVerificationState *verification() const { return m_verification; }
    QString language() const { return m_language; }
    bool rightToLeft() const;
    QVariantMap texts() const;

    // The e-mail format check of the screen; `email` is already trimmed.
    static bool isValidEmail(const QString &email);

    Q_INVOKABLE void signIn() { emailAction(false); }
    Q_INVOKABLE void signUp() { emailAction(true); }
    // "apple", "google", "microsoft" or "github".
    Q_INVOKABLE void signInWith(const QString &provider);
    Q_INVOKABLE void dismissError();
    Q_INVOKABLE void goBack() { Q_EMIT closeRequested(); }

    QCoro::Task<> emailAction(bool signUp);
    QCoro::Task<> providerAction(OAuthProvider provider);
    // The verification screen's poll interval (tests shorten it).
    void setPollInterval(std::chrono::milliseconds interval) { m_pollInterval = interval; }

Q_SIGNALS:
    void shellChanged();
    void modeChanged();
    void fieldsChanged();
    void loadingChanged();
    void errorChanged();
    void verificationChanged();
    void languageChanged();
    // The screen is done (a successful sign-in or sign-up) or the user went back.
    void closeRequested();

private:
    bool checkInput(bool signUp);
    void setLoading(bool loading);
    void showError(std::exception_ptr error, const QString &fallbackKey);
    QCoro::Task<bool> awaitVerification(QString email, QString password);

    QPointer<SettingsScreenState> m_shell;
    SignInOperations m_ops;
    std::optional<QString> m_mapTo;
    std::optional<QString> m_phrase;
    QString m_language = QStringLiteral("system");
    QString m_email;
    QString m_password;
    QString m_emailError;
    QString m_passwordError;
    bool m_loading = false;
    bool m_signUp = false;
    std::optional<AuthErrorDialog> m_error;
    QPointer<EmailVerificationState> m_verification;
    std::chrono::milliseconds m_pollInterval{std::chrono::seconds(5)};
};

} // namespace zolvi
