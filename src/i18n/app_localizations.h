#pragma once

#include "utils/exceptions.h"
#include "i18n/locale_utils.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <initializer_list>
#include <optional>

namespace zolvi::i18n {

// Placeholder values by name ("count" -> "3"). Names a message does not use are ignored;
// a name it uses but the map lacks leaves its slot empty.
using Placeholders = QHash<QString, QString>;

// The message catalogue of one supported locale: one member per message key, generated
// from l10n/keys.json (a plain text is a getter, a text with placeholders takes their
// values in the declared order). Immutable and cheap to copy. Texts not yet translated
// into the catalogue's language give the English text.
class AppLocalizations {
public:
    // The 19 supported locales in catalogue order: ar, de, en, es, fa, fr, hi, id, it, ja,
    // ko, nl, pl, pt, sv, tr, uk, zh, zh-Hant.
    static const QList<Locale> &supportedLocales();
    // True when the locale's language (read through the deprecated-subtag table) has a
    // catalogue; script and region are not looked at. lookupAppLocalizations refuses exactly
    // the locales this answers false for.
    static bool isSupported(const Locale &locale);

    // The supported locale whose catalogue this is (zh-Hant for the Traditional Chinese one).
    const Locale &catalogueLocale() const;

    // The text of a key that tr knows (aliases included, catalogue-only keys not), with its
    // placeholders filled in one pass: inserted values are never read as placeholders.
    // None for any other key.
    std::optional<QString> textForKey(QStringView key, const Placeholders &values) const;

#include "i18n/app_localizations_members.inc"

private:
    explicit AppLocalizations(int catalogue)
        : m_catalogue(catalogue)
    {
    }
    QString text(int message) const;
    // The text with the message's placeholders replaced by `values`, in declared order.
    QString format(int message, std::initializer_list<QStringView> values) const;

    int m_catalogue;

    friend AppLocalizations lookupAppLocalizations(const Locale &locale);
};

// Raised by lookupAppLocalizations for a language without a catalogue.
class UnsupportedLocaleError : public Error {
public:
    explicit UnsupportedLocaleError(const QString &name);
};

// The catalogue for a locale: Chinese with the script "Hant" (exactly) gets the Traditional
// Chinese catalogue, any other Chinese the Chinese one (the same texts); otherwise the
// catalogue of the language read through the deprecated-subtag table ("in" is Indonesian).
// Region codes play no part. Throws UnsupportedLocaleError for any other language.
AppLocalizations lookupAppLocalizations(const Locale &locale);

} // namespace zolvi::i18n
