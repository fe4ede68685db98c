#pragma once

#include "utils/json_utils.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

// One text-to-speech voice of a provider's catalogue, or one system voice. Records are shared
// (TTSVoiceRef): only `isInstalled` changes after construction, and every holder sees it.
struct TTSVoiceMetadata {
    QString id;
    QString name;
    QString language;        // "unknown" when the catalogue gives none
    QString languageDisplay; // "English (United States)"
    std::optional<QString> model;
    std::optional<QString> speaker;
    std::optional<QString> previewUrl;
    std::optional<QString> description;
    bool requiresDownload = false;
    std::optional<QString> downloadUrl;
    bool isInstalled = false;
    std::optional<OrderedJson> metadata; // an object

    // A metadata member as text when it is a non-empty string.
    std::optional<QString> metadataText(std::string_view key) const;

    // "id", "name", "language", "languageDisplay", then the present optional fields; no speaker.
    OrderedJson toJson() const;
    // "TTSVoiceMetadata(id: <id>, name: <name>, language: <language>, model: <model>, speaker: <speaker>)"
    QString toString() const;
};

using TTSVoiceRef = std::shared_ptr<TTSVoiceMetadata>;

// One provider's voices, in file order.
struct TTSProviderVoices {
    QString provider;
    QString providerName;
    bool hasVoiceDownloads = false;
    QList<TTSVoiceRef> voices;
    std::optional<OrderedJson> metadata; // an object

    // The metadata's string member `key`, else `fallback`.
    QString metadataKey(std::string_view key, const QString &fallback) const;
    OrderedJson toJson() const;
};

} // namespace zolvi
