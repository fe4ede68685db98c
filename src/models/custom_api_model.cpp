/*
 * Converts a user-defined model between its four text fields and a JSON object, with the same keys
 * in both directions.
 */
#include "models/custom_api_model.h"

#include "models/json_readers.h"

namespace zolvi {

CustomApiModel CustomApiModel::fromJson(const OrderedJson &json)
{
    // Without this check a non-object would read as a model with four empty fields, because
    // memberOrNull answers null for each key of a non-object.
    requireObject(json, QStringLiteral("custom API model"));
    auto text = [&json](std::string_view key) { return optionalStringMember(json, key).value_or(QString()); };
    QString modelName = text("modelName");
    QString modelId = text("modelId");
    QString baseUrl = text("baseUrl");
    QString apiKey = text("apiKey");
    return CustomApiModel(std::move(modelName), std::move(modelId), std::move(baseUrl), std::move(apiKey));
}

OrderedJson CustomApiModel::toJson() const
{
    OrderedJson out = OrderedJson::object();
    out["modelName"] = json::toStd(m_modelName);
    out["modelId"] = json::toStd(m_modelId);
    out["baseUrl"] = json::toStd(m_baseUrl);
    out["apiKey"] = json::toStd(m_apiKey);
    return out;
}

} // namespace zolvi
