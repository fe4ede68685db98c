/*
 * Speaks text through the product cloud's HTTP speech endpoint. speak looks up the voice's
 * metadata in the catalogue, synthesize posts the request and stores the MP3 reply in a session
 * file, and the engine's own player plays it. m_currentAudioFile holds the file being played; the
 * completion handler, stop, disposeEngine and a failed play all clear it through
 * cleanupCurrentAudioFile. Once m_isDisposed is set, speak and stop do nothing. Request and
 * playback errors are logged or reported as text, and callers get none or false.
 */
#include "services/speech/tts_vovovuz_service.h"

#include "services/cloud/account_headers.h"
#include "services/cloud/auth_service.h"
#include "services/platform/temp_file_manager.h"
#include "services/speech/tts_voice_manager.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QUrl>

namespace zolvi {

namespace {

const QString kTag = QStringLiteral("[TTSVovovUZService]");

// A value of another type than string counts as absent here, so odd metadata leads to the defaults
// in synthesize and not to an exception.
std::optional<QString> metadataString(const std::optional<OrderedJson> &metadata, const char *key)
{
    if (!metadata || !metadata->is_object())
        return std::nullopt;
    const auto found = metadata->find(key);
    if (found == metadata->end() || !found->is_string())
        return std::nullopt;
    return json::toQ(found->get<std::string>());
}

} // namespace

TTSVovovUZService::TTSVovovUZService(QString baseUrl, std::shared_ptr<AuthService> authService, TTSPlatform platform)
    : m_baseUrl(std::move(baseUrl))
    , m_authService(std::move(authService))
    , m_platform(std::move(platform))
{
}

QCoro::Task<HttpHeaders> TTSVovovUZService::_buildAuthHeaders()
{
    // Keeps the engine alive while the coroutine is suspended, as in the methods below. The engine
    // must therefore be owned by a shared_ptr, or shared_from_this throws.
    auto self = shared_from_this();
    const std::shared_ptr<AuthService> auth = m_authService;
    co_return co_await productCloudAccountHeaders(auth);
}

std::optional<OrderedJson> TTSVovovUZService::voiceMetadataFor(const TTSVoiceRef &voice)
{
    if (!voice)
        return std::nullopt;
    // Works on a copy, so adding the model does not alter the catalogue's shared record. A voice
    // without metadata starts from an empty object and can still carry its model.
    OrderedJson metadata = voice->metadata.value_or(OrderedJson::object());
    if (voice->model && !voice->model->isEmpty())
        metadata["model"] = json::toStd(*voice->model);
    return metadata;
}

// Returns the path of a new audio file, or none on failure. The path is not stored in
// m_currentAudioFile, so a direct caller has to look after the file itself; speak records it.
QCoro::Task<std::optional<QString>> TTSVovovUZService::synthesize(QString text, std::optional<QString> voice,
                                                                  std::optional<OrderedJson> voiceMetadata)
{
    auto self = shared_from_this();
    try {
        QElapsedTimer watch;
        watch.start();
        logLine(kTag + QStringLiteral(" Starting synthesis for text length: %1").arg(text.size()));
        // A base address ending in "/" would otherwise give "//v1/audio/speech".
        const QString url = tts::withoutTrailingSlashes(m_baseUrl) + QStringLiteral("/v1/audio/speech");
        const auto originalProvider = metadataString(voiceMetadata, "originalProvider");
        // The catalogue id is sent only when the metadata has no apiVoiceId. With "vovovuz-alloy"
        // and apiVoiceId "alloy" the request says "alloy"; without metadata it would carry the
        // prefixed id. With neither voice nor metadata, "alloy" is used.
        const QString apiVoice = metadataString(voiceMetadata, "apiVoiceId").value_or(voice.value_or(QStringLiteral("alloy")));
        // "modelId" comes before "model", so the model that voiceMetadataFor adds applies only
        // when the voice has no modelId. "tts-1" is the last resort.
        const QString model = metadataString(voiceMetadata, "modelId")
                                  .value_or(metadataString(voiceMetadata, "model").value_or(QStringLiteral("tts-1")));
        logLine(kTag + QStringLiteral(" Sending request to: ") + url);
        logLine(kTag + QStringLiteral(" Voice ID: ") + voice.value_or(QStringLiteral("alloy")));
        logLine(kTag + QStringLiteral(" API Voice: ") + apiVoice);
        logLine(kTag + QStringLiteral(" Model: ") + model);
        logLine(kTag + QStringLiteral(" Original Provider: ") + originalProvider.value_or(QStringLiteral("null")));
        logLine(kTag + QStringLiteral(" Setup took %1ms").arg(watch.elapsed()));
        OrderedJson body = {{"model", json::toStd(model)}, {"input", json::toStd(text)}, {"voice", json::toStd(apiVoice)},
                            {"response_format", "mp3"}};
        // Left out of the body when unknown, so no empty or null provider is sent.
        if (originalProvider)
            body["provider"] = json::toStd(*originalProvider);
        HttpRequest request;
        request.method = "POST";
        request.url = QUrl(url);
        request.headers.emplaceBack("Content-Type", "application/json");
        const HttpHeaders account = co_await _buildAuthHeaders();
        addAccountHeaders(request, account);
        request.body = QByteArray::fromStdString(body.dump());
        request.timeouts.total = m_platform.vovovuzLimit;
        auto transport = m_platform.transport;
        const HttpResponse response = co_await transport->fetch(std::move(request), kTTSMaxAudioBytes);
        logLine(kTag + QStringLiteral(" Response received: %1").arg(response.statusCode));
        logLine(kTag + QStringLiteral(" Response time: %1ms").arg(watch.elapsed()));
        if (response.statusCode != 200) {
            logLine(kTag + QStringLiteral(" Error: ") + QString::fromUtf8(response.body));
            co_return std::nullopt;
        }
        const QString contentType = QString::fromUtf8(response.header("content-type"));
        logLine(kTag + QStringLiteral(" Audio size: %1 KB").arg(QString::number(response.body.size() / 1024.0, 'f', 2)));
        logLine(kTag + QStringLiteral(" Content-Type: ") + contentType);
        // A 200 reply may still carry a JSON message. Without this check it would be saved as .mp3
        // and handed to the player. A substring match also accepts "application/json;
        // charset=utf-8".
        if (contentType.contains(QLatin1String("application/json"))) {
            logLine(kTag + QStringLiteral(" Received JSON instead of audio: ") + QString::fromUtf8(response.body));
            co_return std::nullopt;
        }
        // Written only after both reply checks, so a rejected reply leaves no file behind.
        const QString path = co_await tts::writeSessionFile(m_platform.tempFiles, response.body, QStringLiteral(".mp3"),
                                                            QStringLiteral("tts_vovovuz"));
        // Logs the first four bytes for diagnosis only; a different header does not fail the
        // synthesis.
        logLine(kTag + QStringLiteral(" File header: %1 (should be ff fb or ff f3 for MP3, or 49 44 33 for ID3)")
                           .arg(QString::fromLatin1(response.body.left(4).toHex(' '))));
        logLine(kTag + QStringLiteral(" Audio saved to: ") + path);
        logLine(kTag + QStringLiteral(" Total synthesis time: %1ms").arg(watch.elapsed()));
        co_return path;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Error during synthesis: ") + errorText(error));
        logLine(kTag + QStringLiteral(" Stack trace: "));
        co_return std::nullopt;
    }
}

QCoro::Task<bool> TTSVovovUZService::speak(QString text, std::optional<QString> voice)
{
    if (m_isDisposed)
        co_return false;
    auto self = shared_from_this();
    try {
        std::optional<OrderedJson> metadata;
        if (voice) {
            TTSVoiceManager &voices = m_platform.voiceManager();
            voices.initialize();
            // An id the catalogue does not know gives a null voice and so no metadata; synthesize
            // then sends the id unchanged with the default model.
            metadata = voiceMetadataFor(voices.findVoiceById(*voice));
        }
        const std::optional<QString> path = co_await synthesize(text, voice, metadata);
        if (!path) {
            logLine(kTag + QStringLiteral(" Failed to synthesize audio"));
            co_return false;
        }
        // Checked again because disposeEngine may have run during the request. Going on would
        // create a new player in an engine that has already released its own.
        if (m_isDisposed)
            co_return false;
        // Has to come before m_currentAudioFile is set below: stop deletes the file recorded
        // there, which at this point is the previous one. In the other order it would delete the
        // file about to be played.
        co_await stop();
        if (!m_platform.playerFactory)
            throw StateError(QStringLiteral("No audio player on this platform"));
        if (!m_player)
            m_player = m_platform.playerFactory();
        // Recorded before play, so that the cleanup after the catch block finds the new file if
        // play throws.
        m_currentAudioFile = *path;
        // The player is reused for later calls, so the handler is dropped after it fires once. It
        // holds the engine weakly, so a waiting handler does not prolong the engine's life, and
        // with the player as context it goes away when the player does.
        QObject::connect(m_player.get(), &AudioPlayer::completed, m_player.get(), [weak = weak_from_this()] {
            if (auto engine = std::static_pointer_cast<TTSVovovUZService>(weak.lock()))
                engine->cleanupCurrentAudioFile();
        }, Qt::SingleShotConnection);
        co_await m_player->play(*path, tts::mimeTypeForPath(*path));
        co_return true;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Error playing audio: ") + errorText(error));
    }
    // Stands after the catch block because C++ does not allow co_await inside a handler. Only the
    // failure path gets here, as success has already returned.
    co_await cleanupCurrentAudioFile();
    co_return false;
}

QCoro::Task<> TTSVovovUZService::cleanupCurrentAudioFile()
{
    // Empties the member before the await. A second call during the deletion finds nothing to do,
    // and a path that speak records meanwhile is not wiped.
    const std::optional<QString> path = std::exchange(m_currentAudioFile, std::nullopt);
    if (path && !path->isEmpty() && m_platform.tempFiles)
        co_await m_platform.tempFiles->deleteFileIfOwned(*path);
}

QCoro::Task<> TTSVovovUZService::stop()
{
    if (m_isDisposed)
        co_return;
    auto self = shared_from_this();
    // The player is stopped before its file is deleted, and is kept for the next speak.
    if (m_player)
        m_player->stop();
    co_await cleanupCurrentAudioFile();
}

QCoro::Task<> TTSVovovUZService::disposeEngine()
{
    if (m_isDisposed)
        co_return;
    auto self = shared_from_this();
    // Set before the await, so a second call returns at once and a speak still waiting for its
    // request sees it. stop() would return early from here on, hence the direct cleanup and the
    // reset of the player.
    m_isDisposed = true;
    co_await cleanupCurrentAudioFile();
    m_player.reset();
}

QCoro::Task<QStringList> TTSVovovUZService::getAvailableVoices()
{
    auto self = shared_from_this();
    const QList<TTSVoiceRef> voices = co_await getVoiceMetadata();
    co_return tts::voiceIds(voices);
}

// A missing provider and an empty one look the same to the caller: both give an empty list. The
// returned list is a copy, but its records are shared with the catalogue.
QCoro::Task<QList<TTSVoiceRef>> TTSVovovUZService::getVoiceMetadata()
{
    try {
        TTSVoiceManager &voices = m_platform.voiceManager();
        voices.initialize();
        const TTSProviderVoices *list = voices.getProviderVoices(QStringLiteral("vovovuz"));
        if (!list || list->voices.isEmpty()) {
            logLine(kTag + QStringLiteral(" No zolviai voices found in voice manager"));
            co_return QList<TTSVoiceRef>();
        }
        logLine(kTag + QStringLiteral(" Loaded %1 zolviai voices").arg(list->voices.size()));
        co_return list->voices;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" getVoiceMetadata error: ") + errorText(error));
        co_return QList<TTSVoiceRef>();
    }
}

QCoro::Task<QString> TTSVovovUZService::probeAvailability()
{
    if (m_isDisposed)
        co_return QStringLiteral("Service disposed");
    // An unset address is reported without sending a request.
    if (m_baseUrl.isEmpty() || m_baseUrl.contains(QLatin1String("YOUR-SUBDOMAIN")))
        co_return QStringLiteral("Zolvi AI worker URL not configured");
    auto self = shared_from_this();
    try {
        HttpRequest request;
        request.url = QUrl(tts::withoutTrailingSlashes(m_baseUrl) + QStringLiteral("/health"));
        const HttpHeaders account = co_await _buildAuthHeaders();
        addAccountHeaders(request, account);
        request.timeouts.total = m_platform.vovovuzHealthLimit;
        auto transport = m_platform.transport;
        // Only the status counts, so a small limit of 65536 bytes is enough for the reply.
        const HttpResponse response = co_await transport->fetch(std::move(request), 64 * 1024);
        if (response.statusCode == 200)
            co_return QStringLiteral("Zolvi AI TTS service is available");
        co_return QStringLiteral("Zolvi AI TTS service returned status: %1").arg(response.statusCode);
    } catch (const std::exception &error) {
        co_return QStringLiteral("Zolvi AI TTS service not available: ") + errorText(error);
    }
}

QCoro::Task<QString> TTSVovovUZService::getDiagnosticInfo(QString testText)
{
    auto self = shared_from_this();
    QStringList lines{QStringLiteral("=== Zolvi AI TTS Service Diagnostic Info ==="), QStringLiteral("Worker URL: ") + m_baseUrl,
                      QStringLiteral("Default Model: tts-1"), QStringLiteral("Default Voice: alloy"), QString()};
    lines << QStringLiteral("Availability: ") + co_await probeAvailability() << QString();
    if (!testText.isEmpty()) {
        lines << QStringLiteral("Testing synthesis with: \"") + testText + QLatin1Char('"');
        // Passes neither voice nor metadata, so the test uses the "alloy" and "tts-1" defaults
        // that the report's opening lines name. It sends a real request to the service.
        const std::optional<QString> path = co_await synthesize(testText, std::nullopt, std::nullopt);
        if (!path) {
            lines << QStringLiteral("Test Synthesis: Failed");
        } else if (QFileInfo info(*path); info.exists()) {
            lines << QStringLiteral("Test Synthesis: Success") << QStringLiteral("Audio File: ") + *path
                  << QStringLiteral("Audio Size: %1 KB").arg(QString::number(info.size() / 1024.0, 'f', 2));
        } else {
            lines << QStringLiteral("Test Synthesis: File not found after synthesis");
        }
    }
    co_return lines.join(QLatin1Char('\n'));
}

} // namespace zolvi
