/*
 * Turns a caught sign-in error into the translated title, message and help text of a dialog. The
 * exception's type picks the branch first; hosted-auth errors are then sorted by code and message
 * text. Text matching is done on lower-case copies, while messages shown to the user keep their
 * original case.
 */
#include "screens/account/sign_in_operations.h"

#include "i18n/tr.h"
#include "services/cloud/account_auth_service.h"

namespace zolvi {

namespace {

// The caller must pass lower-case text and lower-case parts, as the comparison is case-sensitive.
bool containsAny(const QString &lower, std::initializer_list<const char *> parts)
{
    for (const char *part : parts) {
        if (lower.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

// The first matching row wins, so the order matters: "Connection timeout" contains "connection"
// and gets the connection row, while "Request timeout" reaches the timeout row.
AuthErrorDialog hostedRow(const HostedAuthException &e, const QString &language)
{
    const auto t = [&language](const char *key) { return i18n::tr(QString::fromLatin1(key), language); };
    const QString message = e.message().toLower();
    const QString code = e.code().value_or(QString()).toLower();
    if (code == QLatin1String("invalid_credentials") || message.contains(QLatin1String("invalid login credentials")))
        return {t("signInIncorrectDetailsTitle"), t("signInIncorrectDetailsMessage"), t("signInIncorrectDetailsHelp")};
    if (containsAny(message, {"email not confirmed", "email not verified"}))
        return {t("signInEmailNotVerifiedTitle"), t("signInEmailNotVerifiedMessage"), t("signInEmailNotVerifiedHelp")};
    if (containsAny(message, {"network", "connection"}))
        return {t("signInConnectionErrorTitle"), t("signInConnectionErrorMessage"), t("signInNetworkCheckHelp")};
    if (message.contains(QLatin1String("timeout")))
        return {t("signInConnectionTimeoutTitle"), t("signInConnectionTimeoutMessage"), t("signInNetworkCheckHelp")};
    if (message.contains(QLatin1String("user not found")) || code == QLatin1String("user_not_found"))
        return {t("signInAccountNotFoundTitle"), t("signInAccountNotFoundMessage"), t("signInAccountNotFoundHelp")};
    if (message.contains(QLatin1String("too many requests")))
        return {t("signInTooManyAttemptsTitle"), t("signInTooManyAttemptsMessage"), t("signInTooManyAttemptsHelp")};
    // An unrecognised error shows the service's own message, untranslated.
    return {t("signInGenericErrorTitle"), e.message(), t("signInGenericHelp")};
}

} // namespace

// The error must not be null, as std::rethrow_exception requires. The fallback key is a
// translation key, used only in the two generic rows at the end.
AuthErrorDialog describeAuthError(std::exception_ptr error, const QString &fallbackKey, const QString &language)
{
    const auto t = [&language](const char *key) { return i18n::tr(QString::fromLatin1(key), language); };
    try {
        // Rethrowing lets the handlers sort by type. They are tried from top to bottom, so the
        // specific ones must stay above std::exception.
        std::rethrow_exception(error);
    } catch (const AccountAlreadyLinkedException &e) {
        return {t("signInAccountLinkedTitle"), e.text(), t("signInAccountLinkedHelp")};
    } catch (const CloudflareAuthException &e) {
        // Only the help text depends on this; without a match it stays empty.
        const bool network = containsAny(e.text().toLower(), {"network", "connecting"});
        return {t("signInCloudSyncErrorTitle"), e.text(), network ? t("signInNetworkCheckHelp") : QString()};
    } catch (const HostedAuthException &e) {
        return hostedRow(e, language);
    } catch (const std::exception &e) {
        const QString text = errorText(e);
        if (containsAny(text.toLower(), {"socket", "network"}))
            return {t("signInNetworkErrorTitle"), t("signInNetworkErrorMessage"), t("signInNetworkErrorHelp")};
        // If the key translates to "Sign-in failed" and the error text is "bad state", the message
        // is "Sign-in failed: bad state".
        return {t("signInGenericErrorTitle"), i18n::tr(fallbackKey, language) + QStringLiteral(": ") + text,
                t("signInGenericHelp")};
    } catch (...) {
        // Reached by thrown values that are not a std::exception, which have no text to show.
        return {t("signInGenericErrorTitle"), i18n::tr(fallbackKey, language) + QStringLiteral(": unknown error"),
                t("signInGenericHelp")};
    }
}

} // namespace zolvi
