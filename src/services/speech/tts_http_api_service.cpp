/*
 * Carries the work common to speech engines that call an HTTP API: settings, voice lookup,
 * playback, previews and diagnostics. speak is the main path: the engine's own synthesize makes an
 * audio file, playToEnd plays it and the file is then deleted. playVoicePreview tries a ready-made
 * recording first and falls back to speak. The engine holds one current player, which stop and
 * each new playback replace, and caches the stored model and voice until forgetCaches. Catalogue
 * lookups call initialize first, and coroutines that use members after a suspension hold a shared
 * reference to the engine.
 */
#include "services/speech/tts_http_api_service.h"

#include "config/environment_config.h"
#include "services/cloud/hmac_auth_helper.h"
#include "services/platform/temp_file_manager.h"
#include "services/speech/tts_voice_manager.h"
#include "storage/key_value_storage.h"
#include "storage/provider_settings_repository.h"
#include "utils/atomic_file.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

namespace zolvi {

TTSHttpApiService::TTSHttpApiService(std::shared_ptr<KeyValueStorage> storage, QString providerKey,
                                     std::shared_ptr<ProviderSettingsRepository> repository, TTSPlatform platform)
    : m_storage(std::move(storage))
    , m_platform(std::move(platform))
    , m_config(std::move(repository), std::move(providerKey))
{
}

QCoro::Task<std::optional<QString>> TTSHttpApiService::getApiKey()
{
    auto self = shared_from_this();
    co_return co_await m_config.apiKey();
}

QCoro::Task<QString> TTSHttpApiService::getConfiguredBaseUrl(QString fallback)
{
    auto self = shared_from_this();
    co_return co_await m_config.baseUrl(std::move(fallback));
}

// Reads the members before its only suspension and afterwards works on its own request and
// transport pointer, so it takes no reference to the engine. The limit set is on idle time, not on
// the whole request: a long answer may go on as long as bytes keep coming, up to
// kTTSMaxAudioBytes.
QCoro::Task<HttpResponse> TTSHttpApiService::postJson(QString url, QByteArray body, HttpHeaders headers)
{
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(url);
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeouts.idle = m_platform.idleLimit;
    auto transport = m_platform.transport;
    co_return co_await transport->fetch(std::move(request), kTTSMaxAudioBytes);
}

QCoro::Task<QList<TTSVoiceRef>> TTSHttpApiService::getVoiceMetadata()
{
    try {
        TTSVoiceManager &voices = m_platform.voiceManager();
        voices.initialize();
        const TTSProviderVoices *list = voices.getProviderVoices(m_config.providerKey());
        // A provider the catalogue does not know gives a null pointer, answered as an empty list
        // just like a failure.
        co_return list ? list->voices : QList<TTSVoiceRef>();
    } catch (const std::exception &error) {
        logLine(logTag() + QStringLiteral(" getVoiceMetadata error: ") + errorText(error));
        co_return QList<TTSVoiceRef>();
    }
}

// Looks only at whether a key is present. No request is sent, so "Available" does not mean that
// the server accepts the key.
QCoro::Task<QString> TTSHttpApiService::probeAvailability()
{
    auto self = shared_from_this();
    try {
        const std::optional<QString> key = co_await getApiKey();
        co_return key && !key->isEmpty() ? probeLabel() + QStringLiteral(": Available (API key configured)")
                                         : probeLabel() + QStringLiteral(": No API key configured");
    } catch (const std::exception &error) {
        co_return probeLabel() + QStringLiteral(": Error - ") + errorText(error);
    }
}

QCoro::Task<QString> TTSHttpApiService::getDiagnosticInfo(QString testText)
{
    auto self = shared_from_this();
    // The empty strings become blank lines in the joined report.
    QStringList lines{diagnosticTitle(), QStringLiteral("Service Type: Cloud-based API"), QString()};
    try {
        const std::optional<QString> key = co_await getApiKey();
        lines << QStringLiteral("API Key: ") + tts::apiKeyState(key);
        const QStringList settings = co_await diagnosticSettingLines();
        lines << settings;
        lines << QString() << QStringLiteral("Test text length: %1 characters").arg(testText.size()) << QString();
        const QString probe = co_await probeAvailability();
        lines << QStringLiteral("Status: ") + probe;
    } catch (const std::exception &error) {
        // Lines gathered before the failure are kept, so the report shows how far it got.
        lines << QStringLiteral("Diagnostic error: ") + errorText(error) << QStringLiteral("Stack trace: ");
    }
    co_return lines.join(QLatin1Char('\n'));
}

QCoro::Task<QStringList> TTSHttpApiService::modelAndVoiceLines(QString base, QString defaultModel, QString defaultVoice)
{
    auto self = shared_from_this();
    const QString model = co_await storedModel(defaultModel);
    const QString voice = co_await storedVoiceId(defaultVoice);
    const QStringList voices = co_await getAvailableVoices();
    const QStringList lines{QStringLiteral("Base URL: ") + base, QStringLiteral("Model: ") + model,
                            QStringLiteral("Default Voice: ") + voice,
                            QStringLiteral("Available Voices: ") + voices.join(QStringLiteral(", "))};
    co_return lines;
}

// Until this runs, a model or voice id already cached is returned without a look at storage, so a
// setting changed elsewhere is not noticed.
void TTSHttpApiService::forgetCaches()
{
    m_config.forget();
    m_cachedModel.reset();
    m_cachedVoiceId.reset();
}

// The catalogue may name the storage key itself. Otherwise it is built from provider and suffix,
// for example "tts_openai_model"; a catalogue failure gives the same key, so settings stay
// readable without it.
QString TTSHttpApiService::catalogueStorageKey(std::string_view metadataKey, const QString &suffix) const
{
    const QString fallback = QStringLiteral("tts_") + m_config.providerKey() + QLatin1Char('_') + suffix;
    try {
        TTSVoiceManager &voices = m_platform.voiceManager();
        voices.initialize();
        const TTSProviderVoices *provider = voices.getProviderVoices(m_config.providerKey());
        return provider ? provider->metadataKey(metadataKey, fallback) : fallback;
    } catch (const std::exception &) {
        return fallback;
    }
}

QCoro::Task<QString> TTSHttpApiService::storedModel(QString fallback)
{
    auto self = shared_from_this();
    if (!m_cachedModel) {
        const QString key = catalogueStorageKey("modelStorageKey", QStringLiteral("model"));
        // A missing value leaves the cache empty, so storage is asked again on the next call and a
        // model saved meanwhile is found.
        m_cachedModel = co_await m_storage->read(key);
    }
    co_return m_cachedModel ? QString(*m_cachedModel) : fallback;
}

// Answers the cached or stored id if it is not empty. Otherwise it takes the provider's first
// catalogue voice, or the fallback if there is none, and stores that choice, so later calls keep
// the same voice even if the catalogue order changes. Catalogue errors are not caught here and
// reach the caller.
QCoro::Task<QString> TTSHttpApiService::storedVoiceId(QString fallback)
{
    auto self = shared_from_this();
    const QString key = catalogueStorageKey("voiceStorageKey", QStringLiteral("voice"));
    if (!m_cachedVoiceId)
        m_cachedVoiceId = co_await m_storage->read(key);
    if (m_cachedVoiceId && !m_cachedVoiceId->isEmpty())
        co_return QString(*m_cachedVoiceId);
    TTSVoiceManager &voices = m_platform.voiceManager();
    voices.initialize();
    const TTSProviderVoices *provider = voices.getProviderVoices(m_config.providerKey());
    const QString first = provider && !provider->voices.isEmpty() ? provider->voices.first()->id : fallback;
    const std::optional<QString> stored = first;
    // Stored before it is cached: if the write throws, the new id is not cached and the next call
    // tries again.
    co_await m_storage->write(key, stored);
    m_cachedVoiceId = first;
    co_return first;
}

// Answers the API voice and the model for a catalogue id. The voice comes from the entry's
// metadata, else from the id's prefix, else from emptyPrefixVoice; the model comes from the entry,
// else from the stored setting, else from defaultModel.
QCoro::Task<std::pair<QString, QString>> TTSHttpApiService::resolveCatalogueVoice(std::optional<QString> voice,
                                                                                  QString defaultVoice,
                                                                                  QString defaultModel,
                                                                                  QString emptyPrefixVoice)
{
    auto self = shared_from_this();
    // No co_await inside a conditional expression: GCC 12 mishandles its temporaries.
    QString id;
    if (voice)
        id = *voice;
    else
        id = co_await storedVoiceId(defaultVoice);
    TTSVoiceRef found;
    // Only the lookup is guarded. After a failure found stays null and the id is parsed as if the
    // voice were unknown.
    try {
        TTSVoiceManager &voices = m_platform.voiceManager();
        voices.initialize();
        found = voices.findVoiceInProvider(m_config.providerKey(), id);
    } catch (const std::exception &error) {
        logLine(logTag() + QStringLiteral(" Voice metadata unavailable for \"%1\", falling back to parsed defaults: ").arg(id)
                + errorText(error));
    }
    // For "alloy-tts-1-hd" without a catalogue entry this gives "alloy". An empty text from the
    // metadata is replaced below as well.
    QString apiVoice = (found ? tts::apiVoiceFromMetadata(found->metadata) : std::nullopt).value_or(tts::voicePrefix(id));
    if (apiVoice.isEmpty())
        apiVoice = emptyPrefixVoice;
    QString model;
    // A model named by the catalogue entry outranks the user's stored model, since the voice may
    // belong to that model.
    if (found && found->model)
        model = *found->model;
    else
        model = co_await storedModel(defaultModel);
    const std::pair<QString, QString> result(apiVoice, model);
    co_return result;
}

// Returns true or throws; there is no false result. Callers therefore wrap it in a try block and
// treat an exception as failed playback.
QCoro::Task<bool> TTSHttpApiService::playToEnd(QString source, QString label)
{
    auto self = shared_from_this();
    // Ends any earlier playback first, so that two recordings are not heard at once.
    co_await stop();
    if (!m_platform.playerFactory)
        throw StateError(QStringLiteral("No audio player on this platform"));
    m_player = m_platform.playerFactory();
    // Does not own the player. stop may delete it while this coroutine waits, and the pointer then
    // reads as null instead of dangling.
    QPointer<AudioPlayer> player = m_player.get();
    logLine(logTag() + QStringLiteral(" Starting audio playback") + label);
    co_await player->play(source, tts::mimeTypeForPath(source));
    const bool completed = co_await waitForPlaybackEnd(player);
    // During the wait another playback may have put its own player into m_player; only the one
    // started here may be cleared.
    if (player && m_player.get() == player.data())
        m_player.reset();
    if (!completed)
        throw Exception(QStringLiteral("Playback did not complete"));
    co_return true;
}

// Failures in synthesis and playback are both answered with false and a log line, not with an
// exception. The elapsed times in the log all count from the start of the call.
QCoro::Task<bool> TTSHttpApiService::speak(QString text, std::optional<QString> voice)
{
    auto self = shared_from_this();
    QElapsedTimer watch;
    watch.start();
    logLine(logTag() + QStringLiteral(" speak called with text length: %1").arg(text.size()));
    std::optional<QString> path;
    try {
        path = co_await synthesize(text, voice, std::nullopt);
    } catch (const std::exception &error) {
        logLine(logTag() + QStringLiteral(" speak error: ") + errorText(error));
        co_return false;
    }
    if (!path) {
        logLine(logTag() + QStringLiteral(" Failed to synthesize audio (API call failed or returned null)"));
        co_return false;
    }
    logLine(logTag() + QStringLiteral(" Audio synthesized successfully: %1 (synthesis took %2ms)").arg(*path).arg(watch.elapsed()));
    // Stays false if playback throws. The exception is absorbed here so that the deletion below
    // runs in either case; it could not stand in the handler, where C++ allows no co_await.
    bool played = false;
    try {
        played = co_await playToEnd(*path, QString());
        logLine(logTag() + QStringLiteral(" Playback complete at %1ms").arg(watch.elapsed()));
    } catch (const std::exception &error) {
        logLine(logTag() + QStringLiteral(" Audio playback failed: ") + errorText(error));
        logLine(logTag() + QStringLiteral(" speak error: Exception: Audio playback failed: ") + errorText(error));
    }
    if (m_platform.tempFiles)
        co_await m_platform.tempFiles->deleteFileIfOwned(*path);
    co_return played;
}

QCoro::Task<> TTSHttpApiService::stop()
{
    if (m_player) {
        try {
            // Moved out before stopping, so m_player is already null while the player's stop runs
            // and anything it sets off finds no current player. Without a player the method does
            // nothing.
            auto player = std::move(m_player);
            player->stop();
            logLine(logTag() + QStringLiteral(" Stopped playback"));
        } catch (const std::exception &error) {
            logLine(logTag() + QStringLiteral(" stop error: ") + errorText(error));
        }
    }
    co_return;
}

QCoro::Task<> TTSHttpApiService::disposeEngine()
{
    co_await stop();
    forgetCaches();
}

// Tells whether a preview belongs to the voice assets and gives its full address. "/a.mp3" is
// appended to the base as it is, "voices/a.mp3" gets a slash in between, and a full address below
// the base is kept. A leading "/" thus means a path on the asset server, not a local file;
// anything else gives no result.
std::optional<QString> TTSHttpApiService::resolvePreviewUrl(const QString &preview, const QString &assetsBase)
{
    if (preview.startsWith(assetsBase))
        return preview;
    if (preview.startsWith(QLatin1Char('/')))
        return assetsBase + preview;
    if (preview.startsWith(QLatin1String("voices/")))
        return assetsBase + QLatin1Char('/') + preview;
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> TTSHttpApiService::downloadPreview(QString url, QString voiceId)
{
    auto self = shared_from_this();
    try {
        HttpRequest request;
        request.url = QUrl(url);
        // Signing is optional: without a helper the request goes out without these headers.
        if (m_platform.signing) {
            const QMap<QString, QString> signing = m_platform.signing->generateHeaders();
            for (auto it = signing.cbegin(); it != signing.cend(); ++it)
                request.addSecretHeader(it.key().toUtf8(), it.value().toUtf8());
        }
        request.timeouts.idle = m_platform.idleLimit;
        auto transport = m_platform.transport;
        const HttpResponse response = co_await transport->fetch(std::move(request), kTTSMaxAudioBytes);
        // Stricter than synthesize, which rejects only 400 and above: here any status but 200
        // counts as a failed download.
        if (response.statusCode != 200) {
            logLine(logTag() + QStringLiteral(" Preview download failed: %1").arg(response.statusCode));
            co_return std::nullopt;
        }
        // The folder is separate for each provider and voice, such as "previews/api/openai/alloy",
        // because the file name in it is always the same.
        const QString relative = QStringLiteral("previews/api/") + providerKey() + QLatin1Char('/') + voiceId;
        const QString folder = co_await m_platform.tempFiles->sessionDirectory(relative);
        const QString path = folder + QStringLiteral("/preview.mp3");
        // Runs directly in the coroutine, not on a pool thread as in writeSessionFile.
        writeFileAtomically(path, response.body);
        co_return path;
    } catch (const std::exception &error) {
        logLine(logTag() + QStringLiteral(" Preview download error: ") + errorText(error));
        co_return std::nullopt;
    }
}

// Tries the catalogue's recording and, if there is none or it cannot be played, has the API speak
// the text. The text is used only in that second case, which needs an API key and sends a
// synthesis request.
QCoro::Task<bool> TTSHttpApiService::playVoicePreview(QString voiceId, QString text)
{
    auto self = shared_from_this();
    try {
        logLine(logTag() + QStringLiteral(" playVoicePreview called for: ") + voiceId);
        TTSVoiceManager &voices = m_platform.voiceManager();
        voices.initialize();
        const TTSVoiceRef voice = voices.findVoiceInProvider(providerKey(), voiceId);
        const QString preview = voice && voice->previewUrl ? *voice->previewUrl : QString();
        if (!preview.isEmpty()) {
            const auto resolved = resolvePreviewUrl(preview, EnvironmentConfig::voiceAssetsBaseUrl());
            const QUrl address(preview);
            // Tested before the plain web address, because a full asset address can match both and
            // has to take the download route, where the signing headers are added.
            if (resolved) {
                const auto file = co_await downloadPreview(*resolved, voiceId);
                if (file) {
                    // A playback error is caught right here, so the downloaded file is still
                    // deleted and control goes on to synthesis instead of leaving through the
                    // outer handler.
                    bool played = false;
                    try {
                        played = co_await playToEnd(*file, QString());
                    } catch (const std::exception &error) {
                        logLine(logTag() + QStringLiteral(" _playPreviewFromFile error: ") + errorText(error));
                    }
                    co_await m_platform.tempFiles->deleteFileIfOwned(*file);
                    if (played)
                        co_return true;
                } else {
                    logLine(logTag() + QStringLiteral(" Preview download failed, falling back to API for voice: ") + voiceId);
                }
            } else if (address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https")) {
                logLine(logTag() + QStringLiteral(" Playing preview from URL for voice: ") + voiceId);
                bool played = false;
                try {
                    // The player gets the address itself and no temporary file is made. The media
                    // type is judged by the address's ending, so one with a query after ".mp3" is
                    // passed on without a type.
                    played = co_await playToEnd(preview, QString());
                } catch (const std::exception &error) {
                    logLine(logTag() + QStringLiteral(" _playPreviewFromUrl error: ") + errorText(error));
                }
                if (played)
                    co_return true;
                logLine(logTag() + QStringLiteral(" Preview URL failed, falling back to API synthesis for voice: ") + voiceId);
            } else if (QFileInfo(preview).isAbsolute() && QFileInfo::exists(preview)) {
                logLine(logTag() + QStringLiteral(" Playing preview from file for voice: ") + voiceId);
                bool played = false;
                try {
                    played = co_await playToEnd(preview, QString());
                } catch (const std::exception &error) {
                    logLine(logTag() + QStringLiteral(" _playPreviewFromFile error: ") + errorText(error));
                }
                if (played)
                    co_return true;
            } else {
                logLine(logTag() + QStringLiteral(" Preview file not found: %1 (voice: %2) - falling back to API").arg(preview, voiceId));
            }
        }
        // Reached when the voice has no preview or its preview failed; each successful playback
        // above has already returned.
        logLine(logTag() + QStringLiteral(" Generating preview via API for voice: ") + voiceId);
        const std::optional<QString> sampleVoice = voiceId;
        co_return co_await speak(text, sampleVoice);
    } catch (const std::exception &error) {
        logLine(logTag() + QStringLiteral(" playVoicePreview error: ") + errorText(error));
        co_return false;
    }
}

} // namespace zolvi
