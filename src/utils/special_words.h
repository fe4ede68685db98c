#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace zolvi {

// Per-language pause words (the speaker has not finished: the voice chat waits longer) and
// affirmative words (a spoken yes), read once from "assets/stt/special_words.json". Keys are
// lower-case base language codes; lookups use the base language of the code they are given.
class SpecialWords {
public:
    static constexpr int kDefaultExtendedTimeoutMs = 8000;

    // The process's word lists, loaded from the bundled asset on first use.
    static const SpecialWords &instance();
    // Word lists read from the asset's text. A failure is logged ("[SpecialWords] Failed to
    // load special_words.json: <error>"); what was read before it stays, the rest keeps the
    // initial values. `text` none stands for a missing asset.
    static SpecialWords fromAssetText(const std::optional<QString> &text);

    bool endsWithPauseWord(const QString &text, const QString &language) const;
    bool isExactAffirmative(const QString &token, const QString &language) const;
    // The first affirmative word of the language; none without a list or with an empty one.
    std::optional<QString> primaryAffirmativeWord(const QString &language) const;
    int defaultExtendedTimeoutMs() const { return m_defaultExtendedTimeoutMs; }

    // "pt-BR" -> "pt", "zh_Hant_TW" -> "zh", "EN" -> "en".
    static QString _baseLanguage(const QString &language);
    // Trimmed, lower-cased, quote runs at both ends removed, then trailing punctuation.
    static QString _normalizeToken(const QString &token);

private:
    void load(const std::optional<QString> &text);

    QHash<QString, QStringList> m_pauseWords;
    QHash<QString, QStringList> m_affirmativeWords;
    int m_defaultExtendedTimeoutMs = kDefaultExtendedTimeoutMs;
};

} // namespace zolvi
