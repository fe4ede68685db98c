#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace zolvi {

// A language code with an optional script and region. Values from parseLocaleTag are
// normalised (language lower case, script "Latn", region "US" or "419"); values from
// elsewhere are taken as they are.
struct Locale {
    QString languageCode;
    std::optional<QString> scriptCode;
    std::optional<QString> regionCode;

    bool operator==(const Locale &) const = default;
};

// The language setting value that follows the platform's preferred language.
inline constexpr QStringView kSystemLanguage = u"system";

// The language code read through the registry's deprecated language subtags ("in" reads
// as "id", "iw" as "he"); any other code reads as itself.
QString canonicalLanguageCode(const QString &code);
// The region code read through the deprecated region codes ("BU" reads as "MM").
QString canonicalRegionCode(const QString &code);

// Tolerant: trims, reads "_" as "-", lower-cases the language, keeps the first four-letter
// part as the script and the first two-letter or three-digit part as the region, ignores
// the rest. Text without any part gives English. Never fails.
Locale parseLocaleTag(QStringView tag);

// The closest supported catalogue locale, always an entry of
// AppLocalizations::supportedLocales() itself. Chinese regions TW, HK and MO read as
// Traditional Chinese, CN, SG and MY as Simplified (which has no catalogue, so English).
// Then an exact tag, a script, a region and a language match are tried in that order;
// English is the answer of last resort.
const Locale &resolveSupportedLocale(const Locale &locale);
// The same against another list, which must not be empty (ArgumentError otherwise).
const Locale &resolveSupportedLocale(const Locale &locale, const QList<Locale> &supported);
// resolveSupportedLocale(parseLocaleTag(tag)).
const Locale &resolveSupportedLocaleTag(QStringView tag);

// The language tag ("zh-Hant-TW"), with language and region read through the tables above.
QString localeToTag(const Locale &locale);
// The same joined by underscores ("zh_Hant_TW"): the locale's name in messages.
QString localeName(const Locale &locale);

// The platform's first preferred language: the first entry of the colon-separated
// LANGUAGE list, else LC_ALL, else LC_MESSAGES, else LANG (the first one that is set and
// not empty decides). The codeset and modifier ("de_DE.UTF-8@euro") are dropped. None when
// nothing is set or the value is "C" or "POSIX", which state no preference.
std::optional<Locale> platformPreferredLocale();

// The supported locale for a language setting value: "system" (exactly) follows
// platformPreferredLocale() and gives English when there is none; anything else is read
// as a tag by resolveSupportedLocaleTag.
const Locale &resolveLanguageSetting(QStringView setting);

// The language tag of the device locale after supported-locale resolution; "en" on failure.
QString deviceLanguageTag();

} // namespace zolvi
