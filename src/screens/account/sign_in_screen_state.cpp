/*
 * Holds the form state of the sign-in screen and runs its actions one at a time. An e-mail action
 * checks the fields, awaits the matching operation and, for a sign-up that needs it, waits for a
 * child verification screen to close; a provider action goes straight to its operation. Both take
 * m_loading as their lock, turn an exception into the error dialog and ask to be closed on
 * success. The mode is not stored but worked out from m_mapTo and m_phrase, so whoever changes
 * either has to emit modeChanged.
 */
#include "screens/account/sign_in_screen_state.h"

#include "i18n/tr.h"
#include "providers/registry.h"
#include "screens/settings/settings_screen_state.h"
#include "screens/settings_providers/provider_screens_context.h"

#include <QCoro/QCoroSignal>
#include <QDesktopServices>
#include <QRegularExpression>

namespace zolvi {

SignInScreenState::SignInScreenState(QObject *parent)
    : QObject(parent)
{
}

SignInScreenState::SignInScreenState(SignInOperations operations, std::optional<QString> mapToUserId,
                                     std::optional<QString> encryptionMnemonic, QString language, QObject *parent)
    : QObject(parent)
    , m_ops(std::move(operations))
    , m_mapTo(std::move(mapToUserId))
    , m_phrase(std::move(encryptionMnemonic))
    , m_language(std::move(language))
{
}

SignInScreenState::~SignInScreenState()
{
    m_password.fill(QLatin1Char(' '));
}

void SignInScreenState::setShell(SettingsScreenState *shell)
{
    // Setting the same shell again must not repeat the rest, which takes the phrase from the
    // shell, rebuilds the operations and would connect languageChanged a second time.
    if (m_shell == shell)
        return;
    m_shell = shell;
    if (shell) {
        m_language = shell->language();
        // The mode the users section opened the page in.
        if (shell->signInMapTo())
            m_mapTo = shell->signInMapTo();
        // Like the mapTo above, a missing value leaves the present one alone, so a phrase set
        // earlier through setEncryptionMnemonic survives.
        if (std::optional<QString> phrase = shell->takeSignInPhrase())
            m_phrase = std::move(phrase);
        std::function<bool(const QUrl &)> open = shell->platform().openUrl;
        if (!open)
            open = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
        // Without a container the operations stay as they were, which for a default-constructed
        // screen means empty functions.
        if (const std::shared_ptr<registry::Container> container = shell->container())
            m_ops = SignInOperations::fromRegistry(*container, std::move(open));
        // Title and heading are translated but notify through modeChanged, so a new language has
        // to emit both signals; languageChanged alone would leave them in the old language.
        connect(shell, &SettingsScreenState::languageChanged, this, [this] {
            m_language = m_shell ? m_shell->language() : m_language;
            Q_EMIT languageChanged();
            Q_EMIT modeChanged();
        });
    }
    Q_EMIT shellChanged();
    Q_EMIT languageChanged();
    Q_EMIT modeChanged();
}

void SignInScreenState::setMapToUserId(const QString &id)
{
    // QML passes a plain string, so an empty id stands for no local user and switches link mode
    // off.
    m_mapTo = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    Q_EMIT modeChanged();
}

void SignInScreenState::setEncryptionMnemonic(std::optional<QString> phrase)
{
    m_phrase = std::move(phrase);
    Q_EMIT modeChanged();
}

bool SignInScreenState::rightToLeft() const
{
    if (m_shell)
        return m_shell->rightToLeft();
    // A prefix test, so that codes with a region count too: "ar-EG" and "fa-IR" are right to left,
    // "en" is not.
    return m_language.startsWith(QLatin1String("ar")) || m_language.startsWith(QLatin1String("fa"));
}

QString SignInScreenState::mode() const
{
    // mapTo is tested first, so with both a local user and a phrase set the mode is "link".
    if (m_mapTo)
        return QStringLiteral("link");
    return m_phrase ? QStringLiteral("connect") : QStringLiteral("plain");
}

QString SignInScreenState::title() const
{
    const QString m = mode();
    const char *key = m == QLatin1String("link") ? "linkAccountTitle"
                      : m == QLatin1String("connect") ? "connectAccountTitle" : "signInTitle";
    return i18n::tr(QString::fromLatin1(key), m_language);
}

QString SignInScreenState::heading() const
{
    const QString m = mode();
    const char *key = m == QLatin1String("link") ? "linkAccountHeading"
                      : m == QLatin1String("connect") ? "connectAccountHeading" : "signInWelcome";
    return i18n::tr(QString::fromLatin1(key), m_language);
}

QString SignInScreenState::icon() const
{
    const QString m = mode();
    return m == QLatin1String("link") ? QStringLiteral("link")
           : m == QLatin1String("connect") ? QStringLiteral("cloud-download") : QStringLiteral("chat");
}

QVariantMap SignInScreenState::texts() const
{
    static const QStringList kKeys{
        QStringLiteral("signInWithApple"),   QStringLiteral("signInWithGoogle"),   QStringLiteral("signInWithMicrosoft"),
        QStringLiteral("signInWithGithub"),  QStringLiteral("signInOrDivider"),    QStringLiteral("signInEmailLabel"),
        QStringLiteral("signInPasswordLabel"), QStringLiteral("signInButton"),     QStringLiteral("signUpButton"),
        QStringLiteral("ok"),                QStringLiteral("backTooltip")};
    return screenTexts(kKeys, m_language);
}

void SignInScreenState::setEmail(const QString &text)
{
    // Writing back the same text, as a QML binding may do, neither clears a shown error nor emits
    // again.
    if (m_email == text)
        return;
    m_email = text;
    m_emailError.clear();
    Q_EMIT fieldsChanged();
}

void SignInScreenState::setPassword(const QString &text)
{
    if (m_password == text)
        return;
    m_password = text;
    m_passwordError.clear();
    Q_EMIT fieldsChanged();
}

bool SignInScreenState::isValidEmail(const QString &email)
{
    // "\w" stays ASCII (no Unicode properties): letters, digits and underscores.
    static const QRegularExpression kPattern(QStringLiteral("^[\\w.-]+@([\\w-]+\\.)+[\\w-]{2,4}$"));
    return kPattern.match(email).hasMatch();
}

bool SignInScreenState::checkInput(bool signUp)
{
    // Both fields are judged before returning, so an empty form shows two errors at once and not
    // one after the other.
    m_emailError.clear();
    m_passwordError.clear();
    const QString email = m_email.trimmed();
    if (email.isEmpty())
        m_emailError = i18n::tr(QStringLiteral("signInEmailRequired"), m_language);
    else if (!isValidEmail(email))
        m_emailError = i18n::tr(QStringLiteral("signInEmailInvalid"), m_language);
    // The password is not trimmed, so spaces count. A sign-up refuses 5 characters and accepts 6;
    // a sign-in takes any length above zero and leaves the verdict to the service.
    if (m_password.isEmpty())
        m_passwordError = i18n::tr(QStringLiteral("signInPasswordRequired"), m_language);
    else if (signUp && m_password.size() < 6)
        m_passwordError = i18n::tr(QStringLiteral("signInPasswordTooShort"), m_language);
    Q_EMIT fieldsChanged();
    return m_emailError.isEmpty() && m_passwordError.isEmpty();
}

void SignInScreenState::setLoading(bool loading)
{
    m_loading = loading;
    Q_EMIT loadingChanged();
}

void SignInScreenState::showError(std::exception_ptr error, const QString &fallbackKey)
{
    m_error = describeAuthError(error, fallbackKey, m_language);
    Q_EMIT errorChanged();
}

void SignInScreenState::dismissError()
{
    m_error.reset();
    Q_EMIT errorChanged();
}

QCoro::Task<bool> SignInScreenState::awaitVerification(QString email, QString password)
{
    // The new screen gets its own copy of the operations and this object as parent, so it is
    // deleted along with the sign-in screen if that goes first.
    auto *screen = new EmailVerificationState(m_ops, email, password, m_mapTo, m_language, m_pollInterval, this);
    m_verification = screen;
    Q_EMIT verificationChanged();
    QPointer<SignInScreenState> self(this);
    // Emitted once per verification screen.
    const bool verified = co_await qCoro(screen, &EmailVerificationState::closed);
    if (!self)
        co_return verified;
    m_verification = nullptr;
    Q_EMIT verificationChanged();
    // The property is set to null first so that QML lets go of the screen. Deletion is deferred
    // because this coroutine can resume while the screen is still inside its closed signal, and a
    // direct delete would pull the object from under finish.
    screen->deleteLater();
    co_return verified;
}

QCoro::Task<> SignInScreenState::emailAction(bool signUp)
{
    if (m_loading)
        co_return;
    m_signUp = signUp;
    if (!checkInput(signUp)) {
        // isSignUp notifies through loadingChanged, and setLoading is not reached on this path, so
        // the new m_signUp has to be announced here.
        Q_EMIT loadingChanged();
        co_return;
    }
    QPointer<SignInScreenState> self(this);
    setLoading(true);
    // Copies taken before the first wait: the sign-up and the verification that may follow use the
    // same values even if the fields change meanwhile.
    const QString email = m_email.trimmed();
    const QString password = m_password;
    std::exception_ptr error;
    bool close = false;
    try {
        if (signUp) {
            const SignUpResult result = co_await m_ops.emailSignUp(email, password, m_mapTo);
            // A sign-up the service answered without a user has not made an account.
            if (!result.user)
                throw Exception(QStringLiteral("The service did not create the account"));
            // Without verification the screen may close at once. Otherwise the answer of the
            // verification screen decides: leaving it unconfirmed gives false, and the sign-in
            // form stays open with no error shown.
            close = !result.needsVerification;
            if (!close && self)
                close = co_await awaitVerification(email, password);
        } else {
            co_await m_ops.emailSignIn(email, password, m_mapTo, m_phrase, m_phrase.has_value());
            close = true;
        }
    } catch (...) {
        // Kept for later and not shown here, because the screen may have been deleted during the
        // wait and self has to be tested before any member is used.
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error)
        showError(error, signUp ? QStringLiteral("signUpFailed") : QStringLiteral("signInFailed"));
    setLoading(false);
    // Emitted last, after loading is reset, since a handler may dispose of this screen.
    if (close)
        Q_EMIT closeRequested();
}

void SignInScreenState::signInWith(const QString &provider)
{
    static const QHash<QString, OAuthProvider> kProviders{{QStringLiteral("apple"), OAuthProvider::Apple},
                                                          {QStringLiteral("google"), OAuthProvider::Google},
                                                          {QStringLiteral("microsoft"), OAuthProvider::Microsoft},
                                                          {QStringLiteral("github"), OAuthProvider::Github}};
    // The lookup is exact and case-sensitive; a name outside the table, such as "Apple", starts
    // nothing and shows no error.
    const auto it = kProviders.constFind(provider);
    if (it != kProviders.cend())
        providerAction(*it);
}

QCoro::Task<> SignInScreenState::providerAction(OAuthProvider provider)
{
    if (m_loading)
        co_return;
    QPointer<SignInScreenState> self(this);
    setLoading(true);
    std::exception_ptr error;
    try {
        // The last argument is true exactly when a phrase is passed, so connect mode is the one
        // that requires it. The same holds for the e-mail sign-in.
        co_await m_ops.providerSignIn(provider, m_mapTo, m_phrase, m_phrase.has_value());
    } catch (...) {
        error = std::current_exception();
    }
    if (!self)
        co_return;
    if (error)
        showError(error, QStringLiteral("signInFailed"));
    setLoading(false);
    if (!error)
        Q_EMIT closeRequested();
}

} // namespace zolvi
