#pragma once

// What the generation options sheet shows for the settings it follows: which reasoning efforts
// the selected model takes (the request's own rules decide), which one is drawn selected, and
// the output-length presets with their approximate word counts in the interface language.

#include "models/model_entry.h"
#include "models/output_length_preset.h"
#include "models/reasoning_effort.h"

#include <QString>

#include <optional>
#include <vector>

namespace zolvi {

// The output-length presets as far as they have loaded.
enum class PresetsStatus { loading, failed, ready };

struct GenerationOptionsInputs {
    // The interface language setting: "system" or a tag.
    QString language = QStringLiteral("system");
    PresetsStatus presetsStatus = PresetsStatus::loading;
    // Meaningful while ready.
    OutputLengthConfig presets;
    QString storedPresetId;
    ReasoningEffort storedEffort = ReasoningEffort::none;
    std::optional<QString> selectedEndpointId;
    // None while the catalogue loads or when it failed.
    std::optional<std::vector<ModelEntry>> catalogue;
};

struct EffortChip {
    ReasoningEffort effort;
    // The message key of its label ("reasoningOff" ... "reasoningMax").
    QString labelKey;
    bool selected = false;
    bool enabled = true;
    bool operator==(const EffortChip &) const = default;
};

struct PresetChip {
    QString id;
    // The approximate word count, formatted for the language.
    QString label;
    bool selected = false;
    bool operator==(const PresetChip &) const = default;
};

struct GenerationOptionsLook {
    // All six efforts, none to xhigh.
    std::vector<EffortChip> efforts;
    // False when the model takes no effort but none: the chips are all disabled and a note says so.
    bool reasoningSupported = true;
    PresetsStatus presetsStatus = PresetsStatus::loading;
    std::vector<PresetChip> presets;
};

// The effort drawn selected is the stored one brought within what the model takes (opening
// the sheet stores nothing); the preset drawn selected is the stored one, else "medium", else
// the first.
GenerationOptionsLook generationOptionsLook(const GenerationOptionsInputs &inputs);

// The count written with the digits and grouping of a language setting ("system": the
// platform's language), resolved to a supported locale.
QString formatWordCount(int count, const QString &language);

// The preset's approximate word count for the language ("system": the platform's), scaled for
// it and written with that language's digits and grouping ("1,200", "1.200", "١٬٢٠٠"); the
// unscaled count in plain digits when that fails.
QString localizedOutputLengthCountLabel(const QString &languageTag, const OutputLengthPreset &preset);

} // namespace zolvi
