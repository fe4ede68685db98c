// What the window says when start-up cannot go on: the failure view's texts, and the notice
// about a missing encryption key. All of it in the interface language the settings file holds.

#include "app/startup/app_startup.h"

#include "i18n/locale_utils.h"
#include "i18n/tr.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"

#include <QLocale>

namespace zolvi::startup {

// The result starts as the setting's fallback and is replaced only when the read succeeds and the
// stored text decodes. A null store, a value that does not decode and a read that throws therefore
// all end in the same fallback.
QCoro::Task<QString> interfaceLanguage(std::shared_ptr<KeyValueStorage> preferences)
{
    QString language = pref::appLocale.fallback();
    if (!preferences)
        co_return language;
    try {
        const std::optional<QString> stored = co_await preferences->read(pref::appLocale.key());
        if (const auto value = pref::appLocale.decode(stored))
            language = *value;
    } catch (...) {
        // The texts fall back to the platform's language; nothing else depends on it.
    }
    co_return language;
}

// The setting is resolved to a supported locale first, so the direction is that of the language
// the resolution picks, not of the raw setting text.
bool isRightToLeft(const QString &language)
{
    const Locale &locale = resolveLanguageSetting(language);
    return QLocale(locale.languageCode).textDirection() == Qt::RightToLeft;
}

// The kind of failure is told from the error text alone: "keychain" in any letter case selects the
// keychain texts, everything else the data texts. The field goOn is left unset here.
FailureDescription describeFailure(const QString &errorText, const QString &dataDirectory, const QString &language)
{
    const auto text = [&language](const char *key, const i18n::Placeholders &values = {}) {
        return i18n::tr(QLatin1String(key), language, values);
    };
    FailureDescription d;
    d.detail = errorText;
    d.quit = text("startupQuit");
    d.rightToLeft = isRightToLeft(language);
    if (errorText.contains(QLatin1String("Keychain"), Qt::CaseInsensitive)) {
        d.title = text("startupKeychainTitle");
        d.advice = text("startupKeychainAdvice");
        return d;
    }
    d.title = text("startupDataTitle");
    // A known directory is put in quotes, so /data/app appears as "/data/app"; an empty one is
    // replaced by a translated phrase, which keeps the advice a full sentence.
    const QString folder = dataDirectory.isEmpty() ? text("startupDataFolder") : QStringLiteral("\"%1\"").arg(dataDirectory);
    d.advice = text("startupDataAdvice", {{QStringLiteral("folder"), folder}});
    return d;
}

// The text-based overload fills in everything first; rethrowing then recovers the exception's
// type, and a DatabaseFileException may replace the title and advice. Detail, quit label and
// direction stay as they were. The pointer must hold an exception, because rethrowing a null one
// is undefined.
FailureDescription describeFailure(std::exception_ptr error, const QString &dataDirectory, const QString &language)
{
    FailureDescription d = describeFailure(errorText(error), dataDirectory, language);
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseFileException &e) {
        const i18n::Placeholders path{{QStringLiteral("path"), e.path()}};
        switch (e.problem()) {
        case DatabaseFileException::Problem::NotWritable:
            d.title = i18n::tr(QStringLiteral("startupReadOnlyTitle"), language);
            d.advice = i18n::tr(QStringLiteral("startupReadOnlyAdvice"), language, path);
            break;
        case DatabaseFileException::Problem::Damaged:
            d.title = i18n::tr(QStringLiteral("startupDamagedTitle"), language);
            d.advice = i18n::tr(QStringLiteral("startupDamagedAdvice"), language, path);
            break;
        // Keeps the title and advice already chosen from the error text.
        case DatabaseFileException::Problem::Unusable:
            break;
        }
    } catch (...) {
    }
    return d;
}

// Unlike the failure descriptions above, this one also fills goOn, the label for continuing, and
// leaves the detail empty. The advice is two translated texts with a blank line between them.
FailureDescription describeMissingKey(const QString &language)
{
    FailureDescription d;
    d.title = i18n::tr(QStringLiteral("missingKeyTitle"), language);
    d.advice = i18n::tr(QStringLiteral("missingKeyMessage"), language) + QStringLiteral("\n\n")
        + i18n::tr(QStringLiteral("missingKeyAdvice"), language);
    d.quit = i18n::tr(QStringLiteral("missingKeyQuit"), language);
    d.goOn = i18n::tr(QStringLiteral("missingKeyContinue"), language);
    d.rightToLeft = isRightToLeft(language);
    return d;
}

} // namespace zolvi::startup
