/*
 * Maps language tags, POSIX locale names and the platform's environment variables to an entry of a
 * supported-locale list. Text is first parsed into a Locale, by parseLocaleTag or, for names that
 * may carry a codeset, by fromPosixName. resolveSupportedLocale then tries narrower matches before
 * wider ones and ends at English. Deprecated codes are replaced on both sides of a tag comparison,
 * so old and new codes meet. Nothing is cached here: the environment is read again on each call
 * that needs it.
 */
#include "i18n/locale_utils.h"

#include "i18n/app_localizations.h"
#include "utils/exceptions.h"

#include <QtGlobal>

#include <algorithm>
#include <iterator>

namespace zolvi {

namespace {

struct Replacement {
    QStringView from;
    QStringView to;
};

// Deprecated language subtags of the IANA Language Subtag Registry with their preferred
// values, sorted by the deprecated subtag. Only "in" leads to a language we have.
constexpr Replacement kLanguageReplacements[] = {
    {u"aam", u"aas"}, {u"adp", u"dz"}, {u"aue", u"ktz"}, {u"ayx", u"nun"}, {u"bgm", u"bcg"},
    {u"bjd", u"drl"}, {u"ccq", u"rki"}, {u"cjr", u"mom"}, {u"cka", u"cmr"}, {u"cmk", u"xch"},
    {u"coy", u"pij"}, {u"cqu", u"quh"}, {u"drh", u"khk"}, {u"drw", u"prs"}, {u"gav", u"dev"},
    {u"gfx", u"vaj"}, {u"ggn", u"gvr"}, {u"gti", u"nyc"}, {u"guv", u"duz"}, {u"hrr", u"jal"},
    {u"ibi", u"opa"}, {u"ilw", u"gal"}, {u"in", u"id"}, {u"iw", u"he"}, {u"jeg", u"oyb"},
    {u"ji", u"yi"}, {u"jw", u"jv"}, {u"kgc", u"tdf"}, {u"kgh", u"kml"}, {u"koj", u"kwv"},
    {u"krm", u"bmf"}, {u"ktr", u"dtp"}, {u"kvs", u"gdj"}, {u"kwq", u"yam"}, {u"kxe", u"tvd"},
    {u"kzj", u"dtp"}, {u"kzt", u"dtp"}, {u"lii", u"raq"}, {u"lmm", u"rmx"}, {u"meg", u"cir"},
    {u"mo", u"ro"}, {u"mst", u"mry"}, {u"mwj", u"vaj"}, {u"myt", u"mry"}, {u"nad", u"xny"},
    {u"ncp", u"kdz"}, {u"nnx", u"ngv"}, {u"nts", u"pij"}, {u"oun", u"vaj"}, {u"pcr", u"adx"},
    {u"pmc", u"huw"}, {u"pmu", u"phr"}, {u"ppa", u"bfy"}, {u"ppr", u"lcq"}, {u"pry", u"prt"},
    {u"puz", u"pub"}, {u"sca", u"hle"}, {u"skk", u"oyb"}, {u"tdu", u"dtp"}, {u"thc", u"tpo"},
    {u"thx", u"oyb"}, {u"tie", u"ras"}, {u"tkk", u"twm"}, {u"tlw", u"weo"}, {u"tmp", u"tyj"},
    {u"tne", u"kak"}, {u"tnf", u"prs"}, {u"tsf", u"taj"}, {u"uok", u"ema"}, {u"xba", u"cax"},
    {u"xia", u"acn"}, {u"xkh", u"waw"}, {u"xsj", u"suj"}, {u"ybd", u"rki"}, {u"yma", u"lrr"},
    {u"ymt", u"mtm"}, {u"yos", u"zom"}, {u"yuu", u"yug"},
};

// Searched from the front by canonicalRegionCode, so unlike the language table it needs no order.
constexpr Replacement kRegionReplacements[] = {
    {u"BU", u"MM"}, {u"DD", u"DE"}, {u"FX", u"FR"}, {u"TP", u"TL"}, {u"YD", u"YE"}, {u"ZR", u"CD"},
};

// Finds the code by binary search, so the table must stay sorted by `from`; an entry out of order
// could be missed. The comparison is case-sensitive, and the result is not looked up again.
QString replaced(const QString &code, const Replacement *begin, const Replacement *end)
{
    const auto it = std::lower_bound(begin, end, QStringView(code),
                                     [](const Replacement &r, QStringView c) { return r.from < c; });
    // lower_bound gives the first entry not below the code, which need not be equal: "ia" lands on
    // "ibi" and must come back unchanged.
    return it != end && it->from == code ? it->to.toString() : code;
}

bool isAsciiAlpha(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    });
}

bool isAsciiDigits(QStringView s)
{
    return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString trimmedOrEmpty(const std::optional<QString> &code)
{
    return code ? code->trimmed() : QString();
}

QString orEmpty(const std::optional<QString> &code)
{
    return code.value_or(QString());
}

Locale englishLocale()
{
    return Locale{QStringLiteral("en"), std::nullopt, std::nullopt};
}

// Prefers a plain "en", then any English entry such as "en-GB", then the first entry of the list.
// The list must not be empty, or front() has nothing to return.
const Locale &englishFallback(const QList<Locale> &supported)
{
    for (const Locale &l : supported)
        if (localeToTag(l) == u"en")
            return l;
    for (const Locale &l : supported)
        if (canonicalLanguageCode(l.languageCode) == u"en")
            return l;
    return supported.front();
}

// Chinese regions name the script: TW, HK and MO write Traditional, CN, SG and MY
// Simplified. Only matters while a Traditional catalogue exists.
Locale normalizeChineseLocale(const Locale &locale, const QList<Locale> &supported)
{
    const bool haveTraditional = std::any_of(supported.begin(), supported.end(), [](const Locale &l) {
        return l.languageCode.toLower() == u"zh" && orEmpty(l.scriptCode).toLower() == u"hant";
    });
    // A script that was given outranks the region: "zh-Hans-TW" stays as it is.
    if (!haveTraditional || !trimmedOrEmpty(locale.scriptCode).isEmpty())
        return locale;
    const QString region = locale.regionCode ? canonicalRegionCode(*locale.regionCode) : QString();
    const QString upper = region.toUpper();
    // "zh-TW" becomes "zh-Hant-TW", which the script step of resolveSupportedLocale can match to a
    // "zh-Hant" entry.
    if (upper == u"TW" || upper == u"HK" || upper == u"MO")
        return Locale{QStringLiteral("zh"), QStringLiteral("Hant"), region};
    if (upper == u"CN" || upper == u"SG" || upper == u"MY")
        return Locale{QStringLiteral("zh"), QStringLiteral("Hans"), region};
    return locale;
}

QString joined(const Locale &locale, QChar separator)
{
    QString out = canonicalLanguageCode(locale.languageCode);
    // A present but empty code is skipped like an absent one, so no separator is doubled or left
    // at the end.
    if (locale.scriptCode && !locale.scriptCode->isEmpty())
        out += separator + *locale.scriptCode;
    if (locale.regionCode && !locale.regionCode->isEmpty())
        out += separator + canonicalRegionCode(*locale.regionCode);
    return out;
}

// A POSIX locale name ("de_DE.UTF-8@euro") as a locale; none for "C", "POSIX" or nothing.
std::optional<Locale> fromPosixName(QStringView name)
{
    // The cut comes before the comparison, so "C.UTF-8" also counts as no preference.
    const auto cut = std::find_if(name.begin(), name.end(), [](QChar c) { return c == u'.' || c == u'@'; });
    name = name.left(cut - name.begin());
    name = name.trimmed();
    if (name.isEmpty() || name == u"C" || name == u"POSIX")
        return std::nullopt;
    return parseLocaleTag(name);
}

} // namespace

QString canonicalLanguageCode(const QString &code)
{
    return replaced(code, std::begin(kLanguageReplacements), std::end(kLanguageReplacements));
}

QString canonicalRegionCode(const QString &code)
{
    for (const Replacement &r : kRegionReplacements)
        if (r.from == code)
            return r.to.toString();
    return code;
}

Locale parseLocaleTag(QStringView tag)
{
    const QString text = tag.trimmed().toString().replace(u'_', u'-');
    const QStringList parts = text.split(u'-', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return englishLocale();

    // The language part is taken without a check of its shape. Later parts are told apart by
    // shape, not position, and the first of each kind wins: "zh_hant_tw" gives zh, Hant and TW,
    // while the "1996" in "de-DE-1996" fits neither test and is dropped.
    Locale locale{parts.front().toLower(), std::nullopt, std::nullopt};
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts[i];
        if (!locale.scriptCode && part.size() == 4 && isAsciiAlpha(part)) {
            locale.scriptCode = part.left(1).toUpper() + part.mid(1).toLower();
        } else if (!locale.regionCode
                   && ((part.size() == 2 && isAsciiAlpha(part)) || (part.size() == 3 && isAsciiDigits(part)))) {
            locale.regionCode = part.toUpper();
        }
    }
    return locale;
}

const Locale &resolveSupportedLocale(const Locale &locale)
{
    return resolveSupportedLocale(locale, i18n::AppLocalizations::supportedLocales());
}

// The result is a reference to an entry of `supported`, so that list must outlive it.
const Locale &resolveSupportedLocale(const Locale &locale, const QList<Locale> &supported)
{
    if (supported.isEmpty())
        throw ArgumentError(QStringLiteral("no supported locales to resolve against"));

    Locale candidate = locale;
    if (candidate.languageCode.toLower() == u"zh")
        candidate = normalizeChineseLocale(candidate, supported);

    // Both tags go through the replacement tables, so "in" already matches a supported "id" here.
    const QString tag = localeToTag(candidate);
    for (const Locale &l : supported)
        if (localeToTag(l) == tag)
            return l;

    const QString language = canonicalLanguageCode(candidate.languageCode);
    QList<const Locale *> sameLanguage;
    for (const Locale &l : supported)
        if (canonicalLanguageCode(l.languageCode) == language)
            sameLanguage.append(&l);

    const QString script = trimmedOrEmpty(candidate.scriptCode);
    // Where no entry of the language names a script, an unmatched one is ignored: "uk-Cyrl"
    // against a plain "uk" goes on and gets "uk".
    if (!script.isEmpty()) {
        for (const Locale *l : sameLanguage)
            if (orEmpty(l->scriptCode).toLower() == script.toLower())
                return *l;
        // A script we have no catalogue for must not fall to another script of the same
        // language: Simplified Chinese is not served by the Traditional texts.
        if (std::any_of(sameLanguage.begin(), sameLanguage.end(),
                        [](const Locale *l) { return !trimmedOrEmpty(l->scriptCode).isEmpty(); }))
            return englishFallback(supported);
    }

    const QString region = candidate.regionCode ? canonicalRegionCode(*candidate.regionCode).trimmed() : QString();
    // Matters when something other than the region spoiled the exact match: "pt-Latn-BR" against
    // "pt" and "pt-BR" picks "pt-BR" here instead of the first Portuguese entry.
    if (!region.isEmpty()) {
        for (const Locale *l : sameLanguage)
            if (orEmpty(l->regionCode).toUpper() == region.toUpper())
                return *l;
    }

    // The earliest entry of the language wins, so the order of the list matters here.
    if (!sameLanguage.isEmpty())
        return *sameLanguage.front();
    return englishFallback(supported);
}

const Locale &resolveSupportedLocaleTag(QStringView tag)
{
    return resolveSupportedLocale(parseLocaleTag(tag));
}

QString localeToTag(const Locale &locale)
{
    return joined(locale, u'-');
}

QString localeName(const Locale &locale)
{
    return joined(locale, u'_');
}

std::optional<Locale> platformPreferredLocale()
{
    const QString languages = qEnvironmentVariable("LANGUAGE");
    for (const QString &entry : languages.split(u':', Qt::SkipEmptyParts)) {
        // The first entry that is not blank decides even if it states no preference: "C:de" gives
        // none, and neither "de" nor LC_ALL is tried.
        if (!entry.trimmed().isEmpty())
            return fromPosixName(entry);
    }
    // Here too "C" ends the search: LC_ALL=C with LANG=de_DE.UTF-8 gives none.
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return fromPosixName(value);
    }
    return std::nullopt;
}

const Locale &resolveLanguageSetting(QStringView setting)
{
    // Only the exact text is special: "System" is parsed as the tag "system", matches no language
    // and ends at English.
    if (setting == kSystemLanguage) {
        if (const std::optional<Locale> preferred = platformPreferredLocale())
            return resolveSupportedLocale(*preferred);
        return englishFallback(i18n::AppLocalizations::supportedLocales());
    }
    return resolveSupportedLocaleTag(setting);
}

QString deviceLanguageTag()
{
    try {
        const std::optional<Locale> device = platformPreferredLocale();
        if (!device)
            return QStringLiteral("en");
        // Gives the tag of the supported entry, not of the device: "pt_BR.UTF-8" gives "pt" when
        // that is the only Portuguese entry.
        return localeToTag(resolveSupportedLocale(*device));
    } catch (...) {
        return QStringLiteral("en");
    }
}

} // namespace zolvi
