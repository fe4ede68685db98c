/*
 * Chooses a message catalogue for a locale and reads texts from constant tables.
 * lookupAppLocalizations turns a locale into a catalogue index, which the object it returns keeps;
 * from then on a message is just a number into that catalogue's texts. format takes the number
 * directly, while textForKey finds it by key through an index built once, and both use fill to put
 * values into placeholders.
 */
#include "i18n/app_localizations.h"

#include "i18n/catalogue_data.h"

#include <QLatin1String>

#include <span>
#include <vector>

namespace zolvi::i18n {

using detail::kAliases;
using detail::kCatalogues;
using detail::kMessages;
using detail::kSourceCatalogue;

namespace {

// Index of every key tr knows, aliases included.
const QHash<QString, int> &trIndex()
{
    static const QHash<QString, int> index = [] {
        QHash<QString, int> out;
        for (int i = 0; i < int(kMessages.size()); ++i)
            if (kMessages[i].inTr)
                out.insert(QString::fromLatin1(kMessages[i].key), i);
        // Aliases go in last, so an alias spelled like a message key replaces that key's entry.
        for (const detail::AliasInfo &alias : kAliases)
            out.insert(QString::fromLatin1(alias.key), alias.message);
        return out;
    }();
    return index;
}

// Works in one pass, and inserted values are not scanned again: a value that itself contains
// "{name}" appears literally. `values` must hold one entry for each placeholder, in the order of
// info.placeholders.
QString fill(const QString &source, const detail::MessageInfo &info, std::span<const QStringView> values)
{
    const QStringView text(source);
    QString out;
    out.reserve(source.size());
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype open = text.indexOf(u'{', from);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u'}', open + 1);
        if (close < 0)
            break;
        out += text.sliced(from, open - from);
        const QStringView name = text.sliced(open + 1, close - open - 1);
        int slot = -1;
        for (int p = 0; p < info.placeholderCount && slot < 0; ++p)
            if (name == QLatin1String(info.placeholders[p]))
                slot = p;
        if (slot >= 0) {
            out += values[slot];
            from = close + 1;
        } else {
            // For an unknown name only the brace is copied and the scan resumes right after it, so
            // a placeholder inside is still found: with count = 3, "{{count}}" becomes "{3}".
            out += u'{';
            from = open + 1;
        }
    }
    out += text.sliced(from);
    return out;
}

} // namespace

UnsupportedLocaleError::UnsupportedLocaleError(const QString &name)
    : Error(QString(),
            QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"%1\". "
                           "This is likely an issue with the localizations generation tool. "
                           "Please report it together with the catalogue generator's configuration.")
                .arg(name))
{
}

const QList<Locale> &AppLocalizations::supportedLocales()
{
    static const QList<Locale> locales = [] {
        QList<Locale> out;
        for (const detail::CatalogueInfo &c : kCatalogues) {
            Locale l{QString::fromLatin1(c.languageCode), std::nullopt, std::nullopt};
            if (c.scriptCode)
                l.scriptCode = QString::fromLatin1(c.scriptCode);
            // One entry per catalogue in the order of kCatalogues; catalogueLocale relies on this
            // to use the catalogue index here.
            out.append(l);
        }
        return out;
    }();
    return locales;
}

bool AppLocalizations::isSupported(const Locale &locale)
{
    // Only the language counts. Any script is accepted, because lookupAppLocalizations falls back
    // to another catalogue of the same language.
    const QString language = canonicalLanguageCode(locale.languageCode);
    for (const detail::CatalogueInfo &c : kCatalogues)
        if (language == QLatin1String(c.languageCode))
            return true;
    return false;
}

const Locale &AppLocalizations::catalogueLocale() const
{
    return supportedLocales()[m_catalogue];
}

QString AppLocalizations::text(int message) const
{
    const char *text = kCatalogues[m_catalogue].texts[message];
    // A null entry means the catalogue lacks this message, so the source catalogue's text is used.
    // An empty translation is not null and is returned empty.
    if (!text)
        text = kCatalogues[kSourceCatalogue].texts[message];
    return QString::fromUtf8(text);
}

QString AppLocalizations::format(int message, std::initializer_list<QStringView> values) const
{
    return fill(text(message), kMessages[message], std::span(values.begin(), values.size()));
}

std::optional<QString> AppLocalizations::textForKey(QStringView key, const Placeholders &values) const
{
    const auto it = trIndex().constFind(key.toString());
    if (it == trIndex().cend())
        return std::nullopt;
    const detail::MessageInfo &info = kMessages[*it];
    if (info.placeholderCount == 0)
        return text(*it);
    std::vector<QString> owned;
    owned.reserve(info.placeholderCount);
    // A placeholder missing from `values` is filled with empty text. The strings are held in
    // `owned` because the views below only point into them and must stay valid until fill returns.
    for (int p = 0; p < info.placeholderCount; ++p)
        owned.push_back(values.value(QString::fromLatin1(info.placeholders[p])));
    const std::vector<QStringView> views(owned.begin(), owned.end());
    return fill(text(*it), info, views);
}

AppLocalizations lookupAppLocalizations(const Locale &locale)
{
    const QString language = canonicalLanguageCode(locale.languageCode);
    // The fallbacks are only remembered during the loop, since an exact script match may still
    // come later. After it, the first catalogue without a script is preferred over the first one
    // of that language with any script.
    int withoutScript = -1;
    int anyScript = -1;
    for (int i = 0; i < int(kCatalogues.size()); ++i) {
        const detail::CatalogueInfo &c = kCatalogues[i];
        if (language != QLatin1String(c.languageCode))
            continue;
        // The script must match exactly: "zh" with "hant" gets the Chinese catalogue,
        // which holds the same texts.
        if (c.scriptCode && locale.scriptCode && *locale.scriptCode == QLatin1String(c.scriptCode))
            return AppLocalizations(i);
        if (!c.scriptCode && withoutScript < 0)
            withoutScript = i;
        if (anyScript < 0)
            anyScript = i;
    }
    if (withoutScript >= 0)
        return AppLocalizations(withoutScript);
    if (anyScript >= 0)
        return AppLocalizations(anyScript);
    throw UnsupportedLocaleError(localeName(locale));
}

} // namespace zolvi::i18n
