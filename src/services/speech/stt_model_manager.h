#pragma once

#include "models/stt_model_metadata.h"
#include "services/speech/speech_catalogue.h"
#include "utils/ordered_map.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace zolvi {

// The speech-to-text model catalogue: the models of the five cloud providers, read from
// "assets/stt/<provider>_meta.json" and "assets/stt/<provider>.json", and the product cloud's
// list under "vovovuz", made of the OpenAI, DeepInfra and Mistral entries. Loaded once; a
// provider whose files are missing or malformed stays absent (logged), the others load.
class STTModelManager {
public:
    using AssetReader = speech::AssetReader;

    // The process's catalogue over the bundled assets.
    static STTModelManager &instance();
    explicit STTModelManager(AssetReader reader);

    // Loads the catalogue on the first call; later calls return at once. The assets are in
    // memory, so this runs straight through on the calling thread.
    void initialize();
    bool isInitialized() const { return m_isInitialized; }

    const STTProviderModels *getProviderModels(const QString &provider) const;
    std::optional<STTModelMetadata> findModelByIdInProvider(const QString &provider, const QString &id) const;
    // Whether the id is marked disabled in the OpenRouter catalogue.
    bool isModelDisabled(const QString &id) const;
    // Provider keys in load order.
    QStringList providerKeys() const;

    static const QStringList &fileProviders();

private:
    void loadProviderModels(const QString &key);
    void loadVovovUZModels();

    AssetReader m_reader;
    OrderedMap<QString, STTProviderModels> m_providers;
    QHash<QString, QSet<QString>> m_disabledModels;
    bool m_isInitialized = false;
};

} // namespace zolvi
