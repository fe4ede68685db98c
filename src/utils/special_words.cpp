/*
 * Loads per-language word lists from a JSON asset and answers whether a text trails off in a pause
 * and whether a token is a plain yes. Loading lower-cases the words, and lookups lower-case the
 * text and reduce the language tag to its base, so both sides compare in the same form. A failed
 * load is logged and leaves a usable object, whose lookups work with whatever was read before the
 * failure.
 */
#include "utils/special_words.h"

#include "utils/bundled_assets.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"

#include <QRegularExpression>

namespace zolvi {

namespace {

const QRegularExpression &trailingPunctuation()
{
    static const QRegularExpression re(QStringLiteral("[,.;:!?\\-\u2013\u2014\u2026\\s]+$"));
    return re;
}

const QRegularExpression &leadingTrailingQuotes()
{
    static const QRegularExpression re(QStringLiteral("^[\"']+|[\"']+$"));
    return re;
}

const QRegularExpression &trailingEllipsis()
{
    static const QRegularExpression re(QStringLiteral("\\.{2,}$|\u2026$"));
    return re;
}

// {"<language>": ["word", ...]}; every element in its text form, lower-cased.
QHash<QString, QStringList> wordTable(const OrderedJson &words)
{
    if (!words.is_object())
        json::throwTypeError(&words, QStringLiteral("Map<String, dynamic>"), QStringLiteral("words"));
    QHash<QString, QStringList> table;
    for (const auto &[language, list] : words.items()) {
        if (!list.is_array())
            json::throwTypeError(&list, QStringLiteral("List<dynamic>"), json::toQ(language));
        QStringList lowered;
        for (const auto &word : list)
            lowered.append(json::textForm(word).toLower());
        table.insert(json::toQ(language), lowered);
    }
    return table;
}

} // namespace

const SpecialWords &SpecialWords::instance()
{
    // Built once on first use; C++ makes this initialisation thread-safe, and later calls return
    // the same object without reading the asset again.
    static const SpecialWords words =
        fromAssetText(assets::readText(QStringLiteral("assets/stt/special_words.json")));
    return words;
}

SpecialWords SpecialWords::fromAssetText(const std::optional<QString> &text)
{
    SpecialWords words;
    try {
        // load fills the object as it goes, so a malformed affirmative list still leaves the pause
        // words and timeout in place.
        words.load(text);
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[SpecialWords] Failed to load special_words.json: ") + errorText(error));
    }
    return words;
}

void SpecialWords::load(const std::optional<QString> &text)
{
    if (!text)
        throw Exception(QStringLiteral("Unable to load asset: \"assets/stt/special_words.json\""));
    const OrderedJson root = json::parse(*text);
    if (!root.is_object())
        json::throwTypeError(&root, QStringLiteral("Map<String, dynamic>"), QStringLiteral("special_words.json"));
    const auto pause = root.find("pause_words");
    // Without a pause section the load ends here, before the affirmative words are reached.
    if (pause == root.end() || pause->is_null())
        return;
    const auto timeout = pause->find("default_extended_timeout_ms");
    if (timeout == pause->end() || timeout->is_null())
        m_defaultExtendedTimeoutMs = kDefaultExtendedTimeoutMs;
    else if (timeout->is_number_integer())
        m_defaultExtendedTimeoutMs = timeout->get<int>();
    else
        json::throwTypeError(&*timeout, QStringLiteral("int?"), QStringLiteral("default_extended_timeout_ms"));
    if (const auto words = pause->find("words"); words != pause->end())
        m_pauseWords = wordTable(*words);
    const auto affirmative = root.find("affirmative_words");
    if (affirmative == root.end() || !affirmative->is_object())
        return;
    if (const auto words = affirmative->find("words"); words != affirmative->end())
        m_affirmativeWords = wordTable(*words);
}

QString SpecialWords::_baseLanguage(const QString &language)
{
    // "pt-BR" and "pt_BR" both become "pt". Table keys are stored as the asset spells them, so
    // only lower-case base codes there can match.
    return language.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
}

QString SpecialWords::_normalizeToken(const QString &token)
{
    QString normalized = token.trimmed().toLower();
    // Quotes go first, since they hide the punctuation inside them: "Yes." in double quotes
    // becomes yes. and then yes.
    normalized.remove(leadingTrailingQuotes());
    normalized.remove(trailingPunctuation());
    return normalized;
}

bool SpecialWords::endsWithPauseWord(const QString &text, const QString &language) const
{
    QString end = text;
    while (!end.isEmpty() && end.back().isSpace())
        end.chop(1);
    // Tested before punctuation is stripped, which would remove the dots. Two or more dots or the
    // single ellipsis character count as a pause in every language, even one without a word list;
    // one dot does not.
    if (trailingEllipsis().match(end).hasMatch())
        return true;
    const QString normalized = end.toLower().remove(trailingPunctuation());
    if (normalized.isEmpty())
        return false;
    for (const QString &word : m_pauseWords.value(_baseLanguage(language))) {
        if (word.isEmpty() || !normalized.endsWith(word))
            continue;
        if (word.size() == normalized.size())
            return true;
        // The word must start at a boundary: "um" matches in "so um" but not in "album", where a
        // "b" comes before it. Equal lengths returned above, so this index is never negative.
        const QChar before = normalized.at(normalized.size() - word.size() - 1);
        if (before == QLatin1Char(' ') || before == QLatin1Char(','))
            return true;
    }
    return false;
}

bool SpecialWords::isExactAffirmative(const QString &token, const QString &language) const
{
    const QString normalized = _normalizeToken(token);
    if (normalized.isEmpty())
        return false;
    // The whole normalised token must equal a listed word, so "yes please" does not match "yes".
    // An unknown language gives an empty list and therefore false.
    return m_affirmativeWords.value(_baseLanguage(language)).contains(normalized);
}

std::optional<QString> SpecialWords::primaryAffirmativeWord(const QString &language) const
{
    const QStringList words = m_affirmativeWords.value(_baseLanguage(language));
    if (words.isEmpty())
        return std::nullopt;
    // The list keeps the asset's order, so the first word written there is the primary one.
    return words.first();
}

} // namespace zolvi
