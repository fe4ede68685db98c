/*
 * Writes and reads the provider keys file. Encoding extends the settings' own JSON with a version
 * and the custom endpoints; decoding checks the text, parses it and builds the whole result before
 * returning it.
 */
#include "models/provider_keys_file.h"

#include "utils/exceptions.h"
#include "utils/file_contents.h"

namespace zolvi {

namespace {

constexpr int kSchemaVersion = 2;

// nlohmann's parse error text without its id and without the input it last read.
QString parserDescription(const nlohmann::json::exception &error)
{
    QString text = QString::fromUtf8(error.what());
    const qsizetype idEnd = text.indexOf(QLatin1String("] "));
    if (text.startsWith(QLatin1String("[json.exception.")) && idEnd > 0)
        text = text.mid(idEnd + 2);
    const qsizetype lastRead = text.indexOf(QLatin1String("; last read: "));
    if (lastRead >= 0)
        text.truncate(lastRead);
    return text;
}

} // namespace

QByteArray encodeProviderKeysFile(const ProviderSettings &providers, const QList<CustomApiModel> &customApiModels)
{
    OrderedJson root = providers.toJson();
    // Members keep the order in which they are added, so the order of these statements fixes the
    // file's layout.
    root["schemaVersion"] = kSchemaVersion;
    OrderedJson endpoints = OrderedJson::array();
    for (const CustomApiModel &model : customApiModels)
        endpoints.push_back(model.toJson());
    root["customApiModels"] = std::move(endpoints);
    return json::dump(root, 2).toUtf8();
}

// "keys.JSON" stays as it is, while "keys.txt" becomes "keys.txt.json".
QString providerKeysExportPath(const QString &path)
{
    if (path.toLower().endsWith(QLatin1String(".json")))
        return path;
    return path + QStringLiteral(".json");
}

std::optional<ProviderKeysFileContents> decodeProviderKeysFile(const QByteArray &bytes)
{
    const QString text = decodeUtf8(bytes);
    if (text.trimmed().isEmpty())
        return std::nullopt;

    OrderedJson root;
    try {
        root = OrderedJson::parse(text.toStdString());
    } catch (const nlohmann::json::exception &e) {
        throw FormatException(parserDescription(e));
    }
    if (!root.is_object())
        throw Exception(QStringLiteral("Invalid provider settings file"));

    ProviderKeysFileContents contents;
    contents.providers = ProviderSettings::fromJson(root);
    const auto endpoints = root.find("customApiModels");
    // Only a missing member counts as absent; an explicit null reaches the array check and throws.
    if (endpoints != root.end()) {
        if (!endpoints->is_array())
            throw Exception(QStringLiteral("Invalid custom API models in provider settings file"));
        QList<CustomApiModel> models;
        for (const OrderedJson &element : *endpoints) {
            if (element.is_object())
                models.append(CustomApiModel::fromJson(element));
        }
        // An empty array still sets the field, so the caller can tell "no endpoints" from "not
        // mentioned".
        contents.customApiModels = std::move(models);
    }
    return contents;
}

} // namespace zolvi
