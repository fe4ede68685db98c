#pragma once

#include "models/tts_voice_metadata.h"
#include "services/speech/speech_catalogue.h"
#include "utils/ordered_map.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace zolvi {

// The voice catalogue: the voices of each text-to-speech provider, read from
// "assets/voices/<provider>_meta.json" and "assets/voices/<provider>.json", and the product
// cloud's list under "vovovuz", made of the OpenAI and DeepInfra entries. Loaded once; a
// provider whose files are missing or malformed stays absent (logged), the others load.
// Records are shared: a change of `isInstalled` is seen by every holder. UI thread only.
class TTSVoiceManager {
public:
    using AssetReader = speech::AssetReader;

    // The process's catalogue over the bundled assets and the build's voice asset address.
    static TTSVoiceManager &instance();
    TTSVoiceManager(AssetReader reader, QString assetsBaseUrl, QString ttsProxyUrl);

    // Loads on the first call; later calls return at once. The assets are in memory, so this
    // runs straight through on the calling thread.
    void initialize();
    bool isInitialized() const { return m_isInitialized; }

    const TTSProviderVoices *getProviderVoices(const QString &provider) const;
    TTSVoiceRef findVoiceInProvider(const QString &provider, const QString &voiceId) const;
    TTSVoiceRef findVoiceById(const QString &voiceId) const;
    void syncInstalledVoices(const QStringList &installedIds);
    QStringList providerKeys() const;

    // The language segment of a built preview address: "en" for en_US, en-GB and EN; none
    // for an empty text or "unknown".
    static std::optional<QString> normalizeLanguageSegment(const QString &code);

private:
    void loadProviderVoices(const QString &id);
    void loadVovovUZVoices();
    TTSVoiceRef parseVoice(const QString &providerId, const QString &voiceId, const OrderedJson &entry) const;
    std::optional<QString> buildApiPreviewUrl(const QString &providerId, const QString &voiceId,
                                              const OrderedJson &entry) const;

    AssetReader m_reader;
    QString m_assetsBaseUrl;
    QString m_ttsProxyUrl;
    OrderedMap<QString, TTSProviderVoices> m_providers;
    bool m_isInitialized = false;
};

} // namespace zolvi
