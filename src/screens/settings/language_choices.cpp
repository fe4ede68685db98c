/*
 * Builds the language picker's content from the localisation catalogue. The supported tags are
 * computed once and shared; the picker's choices walk that list, give each tag its label and
 * decide which value starts out marked. The right-to-left test stands apart and takes a bare
 * language code, not a full tag.
 */
#include "screens/settings/language_choices.h"

#include "i18n/app_localizations.h"
#include "i18n/locale_utils.h"
#include "i18n/tr.h"

#include <algorithm>

namespace zolvi {

namespace {

// The languages most users look for come first.
const char *const kLeadingTags[] = {"en", "es", "fr", "de", "ja", "ko", "hi", "ar",
                                    "pt", "it", "pl", "zh-Hant", "nl", "fa", "sv"};

const QString kEnglish = QStringLiteral("en");

} // namespace

const QStringList &supportedLanguageTags()
{
    static const QStringList tags = [] {
        QStringList rest;
        for (const Locale &locale : i18n::AppLocalizations::supportedLocales()) {
            const QString tag = localeToTag(locale);
            if (tag != QLatin1String("zh"))
                rest << tag;
        }
        QStringList ordered;
        for (const char *leading : kLeadingTags) {
            const QString tag = QString::fromLatin1(leading);
            // A leading tag is listed only if the catalogue has it, and taking it out of the rest
            // keeps it from appearing twice.
            if (rest.removeOne(tag))
                ordered << tag;
        }
        std::sort(rest.begin(), rest.end());
        return ordered + rest;
    }();
    return tags;
}

QString languageLabel(const QString &tag)
{
    return i18n::tr(QStringLiteral("nativeLanguageName"), tag) + QStringLiteral(" (")
           + i18n::tr(QStringLiteral("llmLanguageName"), tag) + QLatin1Char(')');
}

QString systemDefaultLabel(const QString &language)
{
    const QString key = QStringLiteral("systemDefault");
    const QString text = i18n::tr(key, language);
    const QString english = i18n::tr(key, kEnglish);
    // For English the two texts are equal, so no brackets are added.
    if (text.compare(english, Qt::CaseInsensitive) == 0)
        return text;
    return text + QStringLiteral(" (") + english + QLatin1Char(')');
}

bool isRightToLeftLanguage(const QString &languageCode)
{
    return languageCode == QLatin1String("ar") || languageCode == QLatin1String("fa");
}

LanguagePickerChoices languagePickerChoices(bool offerSystem, const QString &current, const QString &textLanguage,
                                            const QString &deviceTag)
{
    const QStringList &tags = supportedLanguageTags();
    LanguagePickerChoices out;
    QString marked = current.trimmed();
    // With a device tag of "de", a current "system" marks the "de" card.
    if (!offerSystem && marked == kSystemLanguage)
        marked = deviceTag;
    // The match is exact: "de-AT" does not find "de" and marks English unless it is listed itself.
    // Without English the first tag is marked, or an empty string when there are no tags.
    if (marked != kSystemLanguage && !tags.contains(marked))
        marked = tags.contains(kEnglish) ? kEnglish : tags.value(0);
    out.preselected = marked;
    if (offerSystem)
        out.choices.append({kSystemLanguage.toString(), systemDefaultLabel(textLanguage)});
    for (const QString &tag : tags)
        out.choices.append({tag, languageLabel(tag)});
    return out;
}

} // namespace zolvi
