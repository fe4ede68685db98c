#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zolvi {

// The languages the language section offers, and how it names them.

// The catalogue's language tags without "zh", in the order en, es, fr, de, ja, ko, hi, ar, pt,
// it, pl, zh-Hant, nl, fa, sv, then the others alphabetically.
const QStringList &supportedLanguageTags();

// The tag's own name, then its English name in brackets, both from the tag's catalogue
// ("Deutsch (German)").
QString languageLabel(const QString &tag);

// The name of the "system" choice in `language` (a tag, or "system" for the platform's
// language): the catalogue's text, followed by the English text in brackets unless the two are
// the same ignoring case ("Systemstandard (System Default)").
QString systemDefaultLabel(const QString &language);

// Whether a language code reads from the right (Arabic and Persian).
bool isRightToLeftLanguage(const QString &languageCode);

// One choice of the language picker: "system" or a tag, and how it is named.
struct LanguageChoice {
    QString value;
    QString label;
    bool operator==(const LanguageChoice &) const = default;
};

// What the picker lists and which card it marks first.
struct LanguagePickerChoices {
    QList<LanguageChoice> choices;
    QString preselected;
};

// The picker's cards: with `offerSystem` the "system" card first (named in `textLanguage`),
// then one per supported tag. The current value, trimmed, is marked; without the system card a
// current "system" stands for `deviceTag`; a value the list does not hold marks English.
LanguagePickerChoices languagePickerChoices(bool offerSystem, const QString &current, const QString &textLanguage,
                                            const QString &deviceTag);

} // namespace zolvi
