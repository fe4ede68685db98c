#pragma once

#include "services/speech/provider_config_cache.h"
#include "services/speech/tts_engine_support.h"
#include "services/speech/tts_service.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;
class ProviderSettingsRepository;

// The engines that synthesise one file per request from a provider whose API key and base
// address are the user's settings (OpenAI, DeepInfra, OpenRouter). Shared here: playing a
// synthesised file with a player of its own (a new one per playback), stopping it, voice
// previews, and the read-once key and base address.
class TTSHttpApiService : public AbstractTTSService {
public:
    TTSHttpApiService(std::shared_ptr<KeyValueStorage> storage, QString providerKey,
                      std::shared_ptr<ProviderSettingsRepository> repository, TTSPlatform platform);

    virtual QString logTag() const = 0;
    // "OpenAI API": the probe says "<label>: Available (API key configured)", "<label>: No API
    // key configured" or "<label>: Error - <error>".
    virtual QString probeLabel() const = 0;
    const QString &providerKey() const { return m_config.providerKey(); }

    // Synthesises, plays the file to its end with a player of its own, deletes the file;
    // answers true only once playback has finished.
    QCoro::Task<bool> speak(QString text, std::optional<QString> voice) override;
    QCoro::Task<> stop() override;
    QCoro::Task<bool> playVoicePreview(QString voiceId, QString text) override;
    // The catalogue's voices of the engine's provider; empty when it is missing.
    QCoro::Task<QList<TTSVoiceRef>> getVoiceMetadata() override;
    QCoro::Task<QString> probeAvailability() override;
    // The title, "Service Type: Cloud-based API", the key's length, the engine's setting lines,
    // the test text's length and the probe; a failure ends it with its error lines.
    QCoro::Task<QString> getDiagnosticInfo(QString testText) override;

    // The preview address resolved against the voice asset address: one that starts with it
    // unchanged, "/..." and "voices/..." joined to it; none otherwise.
    static std::optional<QString> resolvePreviewUrl(const QString &preview, const QString &assetsBase);

protected:
    QCoro::Task<> disposeEngine() override;
    // "=== OpenAI API Service Diagnostics ===", and the lines after the key's ("Base URL: ...").
    virtual QString diagnosticTitle() const = 0;
    virtual QCoro::Task<QStringList> diagnosticSettingLines() = 0;
    // Forgets the caches of the key and the base address (and the engine's own).
    virtual void forgetCaches();

    QCoro::Task<std::optional<QString>> getApiKey();
    // The configured base address as stored, else `fallback`; read once.
    QCoro::Task<QString> getConfiguredBaseUrl(QString fallback);
    // The preference key the catalogue's provider entry names under `metadataKey`
    // ("modelStorageKey", "voiceStorageKey"), else "tts_<provider>_<suffix>".
    QString catalogueStorageKey(std::string_view metadataKey, const QString &suffix) const;
    // The stored model, read once; `fallback` when none is stored.
    QCoro::Task<QString> storedModel(QString fallback);
    // The stored voice, read once; when none or empty, the catalogue's first voice of the
    // provider (else `fallback`), written under the voice key.
    QCoro::Task<QString> storedVoiceId(QString fallback);
    // The API voice and model of a voice id: the catalogue entry's API voice, else the id's part
    // before its first "-" (else `emptyPrefixVoice` when that is empty); the entry's model, else
    // the stored one.
    QCoro::Task<std::pair<QString, QString>> resolveCatalogueVoice(std::optional<QString> voice, QString defaultVoice,
                                                                   QString defaultModel, QString emptyPrefixVoice);

    // "Base URL: <base>", "Model: ", "Default Voice: " and "Available Voices: " (joined) lines.
    QCoro::Task<QStringList> modelAndVoiceLines(QString base, QString defaultModel, QString defaultVoice);

    // Sends a JSON POST and reads the whole answer, within the idle limit.
    QCoro::Task<HttpResponse> postJson(QString url, QByteArray body, HttpHeaders headers);

    std::shared_ptr<KeyValueStorage> m_storage;
    TTSPlatform m_platform;
    std::optional<QString> m_cachedModel;
    std::optional<QString> m_cachedVoiceId;

private:
    // Plays a file or an address to its end with a new player; false on any failure.
    QCoro::Task<bool> playToEnd(QString source, QString label);
    QCoro::Task<std::optional<QString>> downloadPreview(QString url, QString voiceId);

    ProviderConfigCache m_config;
    std::unique_ptr<AudioPlayer> m_player;
};

} // namespace zolvi
