#pragma once

#include "utils/json_utils.h"

#include <QString>

#include <optional>

namespace zolvi {

// A local model the user listed in the settings file by hand, and the rules that decide which
// on-device models this machine may run. Immutable.
class LocalLLMCustomModel {
public:
    LocalLLMCustomModel(QString model, QString display, QString description);

    // Reads "model", "display" and "description" by their text forms, trimmed. Throws
    // FormatException "Missing \"model\" field." when the model is empty; an empty display
    // becomes defaultDisplayForModel(model), an empty description a fixed text.
    static LocalLLMCustomModel fromJson(const OrderedJson &json);
    // {"model", "display", "description"}.
    OrderedJson toJson() const;
    // The catalogue record of this model (provider "local_llm").
    OrderedJson toEndpointJson() const;

    const QString &model() const { return m_model; }
    const QString &display() const { return m_display; }
    const QString &description() const { return m_description; }

    bool operator==(const LocalLLMCustomModel &) const = default;

    // The largest model memory estimate (GB) a machine with this much physical memory may run;
    // 8 when the memory is unknown (none, zero or negative).
    static double macosMaxEstimatedModelMemoryGbForPhysicalMemoryBytes(std::optional<qint64> physicalMemoryBytes);

    // The memory a model needs, in GB, from its catalogue record: "estimated_memory_gb" when it
    // reads as a number, else parameter billions x bits per weight / 8; none when neither is
    // known.
    static std::optional<double> estimateBundledModelMemoryGb(const OrderedJson &record);

    // Whether a record of the on-device catalogue is offered on this machine: only on Apple
    // silicon, and only when its estimate fits the machine's tier (without an estimate, only
    // when "macos_compatible" reads true).
    static bool isEligibleForDevice(const OrderedJson &record, std::optional<bool> isAppleSilicon,
                                    std::optional<qint64> physicalMemoryBytes);

    // "<model> (Local Models)".
    static QString defaultDisplayForModel(const QString &model);
    // "local_llm_" + a lower-case slug of the model, or "local_llm_custom" when the slug is empty.
    static QString endpointIdForModel(const QString &model);

    // The parts of the estimate, exposed for the catalogue's own checks.
    static std::optional<double> parameterBillions(const OrderedJson &record);
    static std::optional<int> bitsPerWeight(const OrderedJson &record);

private:
    QString m_model;
    QString m_display;
    QString m_description;
};

} // namespace zolvi
