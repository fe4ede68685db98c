#pragma once

// Where dictated text goes in a text field: at the caret, replacing a selection, with one
// space in front when the language writes words apart and nothing separates them yet.

#include <QString>

#include <optional>

namespace zolvi::dictation {

// False for Chinese, Japanese, Thai, Lao, Khmer and Burmese and for the Han scripts.
bool languageUsesSpaceDelimitedWords(const QString &languageTag);
// True when the character is white space by Unicode's trimming rule.
bool isWhitespaceDelimiter(const QString &character);
// The first and last whole code points; none for an empty text.
std::optional<QString> firstRuneAsString(const QString &text);
std::optional<QString> lastRuneAsString(const QString &text);
// The text to insert after `before`.
QString prepareDictationInsertionText(const QString &languageTag, const QString &text, const QString &before);

struct Insertion {
    QString text;
    int caret = 0;
};
// The field's text after inserting `dictated` over the selection (UTF-16 offsets; a negative
// one means no selection, so the end), and where the caret goes. An empty text changes nothing.
Insertion insertDictatedText(const QString &current, int selectionStart, int selectionEnd, const QString &dictated,
                             const QString &languageTag);

} // namespace zolvi::dictation
