#pragma once

#include "models/custom_api_model.h"
#include "models/provider_settings.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace zolvi {

// The file that carries every provider's settings (API keys included) and the user's custom
// endpoints to another machine: one JSON object with "providers" (the stored form of
// ProviderSettings), "schemaVersion" 2 and "customApiModels" (the JSON forms of the
// endpoints), in that order, indented by two blanks, non-ASCII text as UTF-8, no line break
// after the closing brace. Other machines read it: its form does not change.
inline constexpr const char *kProviderKeysFileName = "provider_keys.json";

QByteArray encodeProviderKeysFile(const ProviderSettings &providers, const QList<CustomApiModel> &customApiModels);

// Where the export writes when the user chose `path`: ".json" is appended unless the path
// already ends with it in any letter case.
QString providerKeysExportPath(const QString &path);

// What a keys file holds. Without "customApiModels" (files of earlier versions) the stored
// endpoints are to stay as they are.
struct ProviderKeysFileContents {
    ProviderSettings providers;
    std::optional<QList<CustomApiModel>> customApiModels;
};

// Reads a keys file whole, so that nothing is stored from a file that fails anywhere. None for
// a file that is empty or only blanks. "schemaVersion" and unknown members are not read.
// Throws:
// - FormatException for bytes that are not UTF-8 ("Invalid UTF-8 byte sequence") or text that
//   is not JSON (the parser's description, without the text it stopped at: that may be part of
//   a key);
// - Exception "Invalid provider settings file" when the JSON is not an object;
// - TypeError for a provider or endpoint member of the wrong type;
// - Exception "Invalid custom API models in provider settings file" when "customApiModels" is
//   there but not an array.
// "providers" that is not an object gives empty settings, and its members that are not
// objects are skipped, as are endpoints that are not objects.
std::optional<ProviderKeysFileContents> decodeProviderKeysFile(const QByteArray &bytes);

} // namespace zolvi
