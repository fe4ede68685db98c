/*
 * Computes a text field's new content and caret after dictation, without touching the field
 * itself. insertDictatedText() settles the range to replace, lets prepareDictationInsertionText()
 * decide on a leading space, and joins the pieces. That decision rests on the language and on the
 * characters that meet at the insertion point.
 */
#include "screens/dictation/dictation_insertion.h"

#include "i18n/locale_utils.h"

#include <algorithm>

namespace zolvi::dictation {

bool languageUsesSpaceDelimitedWords(const QString &languageTag)
{
    const Locale locale = parseLocaleTag(languageTag);
    const QString script = locale.scriptCode.value_or(QString()).toLower();
    // An explicit Han script decides before the language code is looked at.
    if (script == QStringLiteral("hans") || script == QStringLiteral("hant"))
        return false;
    static const QStringList joined = {QStringLiteral("zh"), QStringLiteral("ja"), QStringLiteral("th"),
                                       QStringLiteral("lo"), QStringLiteral("km"), QStringLiteral("my")};
    return !joined.contains(locale.languageCode.toLower());
}

bool isWhitespaceDelimiter(const QString &character)
{
    // An empty string also counts as white space here.
    return character.trimmed().isEmpty();
}

std::optional<QString> firstRuneAsString(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    // A surrogate pair is kept whole; an unpaired surrogate comes back as a single unit.
    const int length = text.size() > 1 && text.at(0).isHighSurrogate() && text.at(1).isLowSurrogate() ? 2 : 1;
    return text.left(length);
}

std::optional<QString> lastRuneAsString(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    const qsizetype n = text.size();
    const int length = n > 1 && text.at(n - 1).isLowSurrogate() && text.at(n - 2).isHighSurrogate() ? 2 : 1;
    return text.right(length);
}

QString prepareDictationInsertionText(const QString &languageTag, const QString &text, const QString &before)
{
    if (text.isEmpty() || before.isEmpty() || !languageUsesSpaceDelimitedWords(languageTag))
        return text;
    const std::optional<QString> last = lastRuneAsString(before);
    const std::optional<QString> first = firstRuneAsString(text);
    if (!last || !first)
        return text;
    // "world" after "Hello" becomes " world"; after "Hello " it stays as it is.
    if (!isWhitespaceDelimiter(*last) && !isWhitespaceDelimiter(*first))
        return QLatin1Char(' ') + text;
    return text;
}

Insertion insertDictatedText(const QString &current, int selectionStart, int selectionEnd, const QString &dictated,
                             const QString &languageTag)
{
    const int length = int(current.size());
    // The selected text stays in place; only the caret is given, at the selection's end.
    if (dictated.isEmpty())
        return {current, std::clamp(selectionEnd < 0 ? length : selectionEnd, 0, length)};
    // One negative offset is enough to discard both, so the text is appended.
    if (selectionStart < 0 || selectionEnd < 0)
        selectionStart = selectionEnd = length;
    // A selection made backwards has its start after its end, hence min and max; clamping keeps
    // stale offsets inside the text.
    const int start = std::clamp(std::min(selectionStart, selectionEnd), 0, length);
    const int end = std::clamp(std::max(selectionStart, selectionEnd), 0, length);
    const QString insertion = prepareDictationInsertionText(languageTag, dictated, current.left(start));
    // The caret counts the added space: "Hi" with no selection and "you" in English gives "Hi you"
    // and caret 2 + 4 = 6.
    return {current.left(start) + insertion + current.mid(end), start + int(insertion.size())};
}

} // namespace zolvi::dictation
