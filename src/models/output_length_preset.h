#pragma once

#include "utils/json_utils.h"

#include <QList>
#include <QString>

#include <optional>

namespace zolvi {

// One output-length choice: a token limit for the request and the approximate answer length
// the options sheet shows. Immutable.
struct OutputLengthPreset {
    QString id;    // trimmed, non-empty; stored as the selection
    QString label; // trimmed, non-empty
    int maxOutputTokens = 1;
    int approxWords = 1;
    QString overlay; // kept untrimmed; not sent

    // Reads {"id", "label", "maxOutputTokens", "approxWords", "overlay"}. Numbers may be
    // integers or decimal integer text. Throws FormatException for a blank id or label or a
    // count that is missing, fractional or below 1.
    static OutputLengthPreset fromJson(const OrderedJson &json);

    // The word count adjusted to a language ("pt-BR", "pt_BR" and "pt" read alike) and rounded
    // to a readable figure.
    int approxWordsForLanguage(const QString &languageTag) const;

    bool operator==(const OutputLengthPreset &) const = default;
};

// The output-length presets in the order offered, with a general system prompt kept beside
// them. Immutable; holds at least one preset.
struct OutputLengthConfig {
    QString baseSystemPrompt;
    QList<OutputLengthPreset> presets;

    // Throws FormatException for text that is not JSON or not an object, and as fromJson.
    static OutputLengthConfig fromJsonString(const QString &text);
    // Elements of "presets" that are not objects are skipped; one bad preset throws;
    // no preset at all throws FormatException "OutputLengthConfig.presets is required".
    static OutputLengthConfig fromJson(const OrderedJson &json);
    // The configuration used when the bundled presets cannot be read.
    static const OutputLengthConfig &builtIn();

    // The trimmed id's preset; none for a blank or unknown id.
    std::optional<OutputLengthPreset> presetById(const QString &id) const;
    // "medium", else the first preset.
    OutputLengthPreset defaultPreset() const;

    bool operator==(const OutputLengthConfig &) const = default;
};

} // namespace zolvi
