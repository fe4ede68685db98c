#pragma once

#include "utils/json_utils.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zolvi {

// One speech-to-text model of a provider's catalogue. `id` is the catalogue id (the value
// stored as the user's choice); `modelId` the provider API's name of the model.
struct STTModelMetadata {
    QString id;
    QString name;
    std::optional<QString> description;
    std::optional<QString> modelId;
    std::optional<QString> provider;
    std::optional<QString> quality;
    std::optional<QString> speed;
    std::optional<QStringList> languages;
    std::optional<OrderedJson> metadata; // an object

    // Every key optional; "name" falls back on the id. A present value of another type than
    // the record's throws TypeError.
    static STTModelMetadata fromJson(const QString &id, const OrderedJson &entry);
    // "id", "name", then the present optional fields in declaration order.
    OrderedJson toJson() const;
    // "STTModelMetadata(id: <id>, name: <name>)"
    QString toString() const;
};

// One provider's models, in file order, disabled entries left out.
struct STTProviderModels {
    QString provider;
    QString providerName;
    std::optional<QString> description;
    QList<STTModelMetadata> models;
    std::optional<OrderedJson> metadata; // an object

    // The metadata's "modelStorageKey", else "stt_<provider>_model". A non-string throws.
    QString modelStorageKey() const;
    // The metadata's "defaultModel", else the first model's id, else "". A non-string throws.
    QString defaultModelId() const;
    OrderedJson toJson() const;
};

} // namespace zolvi
