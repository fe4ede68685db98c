#pragma once

#include "utils/json_utils.h"

#include <QString>

namespace zolvi {

// A model the user runs behind an OpenAI-compatible server. `modelName` is the name the user
// gave (shown, and the suffix of the endpoint id); `modelId` is what is sent to the server.
// No field is ever null: an unset one is empty.
class CustomApiModel {
public:
    CustomApiModel() = default;
    CustomApiModel(QString modelName, QString modelId, QString baseUrl, QString apiKey)
        : m_modelName(std::move(modelName))
        , m_modelId(std::move(modelId))
        , m_baseUrl(std::move(baseUrl))
        , m_apiKey(std::move(apiKey))
    {
    }

    // Each key is read as a string or null; absent or null gives "", another type throws
    // TypeError.
    static CustomApiModel fromJson(const OrderedJson &json);
    // {"modelName", "modelId", "baseUrl", "apiKey"}, always all four.
    OrderedJson toJson() const;

    const QString &modelName() const { return m_modelName; }
    const QString &modelId() const { return m_modelId; }
    const QString &baseUrl() const { return m_baseUrl; }
    const QString &apiKey() const { return m_apiKey; }

    bool operator==(const CustomApiModel &) const = default;

private:
    QString m_modelName;
    QString m_modelId;
    QString m_baseUrl;
    QString m_apiKey;
};

} // namespace zolvi
