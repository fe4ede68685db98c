/*
 * Turns text into speech with installed Piper voices by sending requests to a speech worker and
 * playing the audio file it names. speak goes through synthesize and synthesizeInBackground, which
 * resolve the voice's files and await the worker, and then through playToEnd, which plays the file
 * and removes it. m_player holds the current playback, and starting another one stops it first.
 * preloadVoice loads a voice in the worker ahead of time and remembers it in m_preloadedVoiceId.
 * The public speech calls log their errors and return false or no value.
 */
#include "services/speech/tts_piper_service.h"

#include "services/platform/temp_file_manager.h"
#include "services/speech/audio_player.h"
#include "services/speech/speech_worker_client.h"
#include "services/speech/tts_voice_manager.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QSysInfo>

namespace zolvi {

namespace {

// Ends with a space, so messages are appended without one. The worker client gets its own tag
// without that space.
const QString kTag = QStringLiteral("[TTSPiperService] ");
// Spoken for an installed voice when the caller gives no preview text.
const QString kPreviewText = QStringLiteral("Hello, this is a preview of this Piper voice. How does it sound?");

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

// Members are initialised in the order of their declaration, so m_manager has to stay declared
// before m_platform: it needs platform before the move empties it.
TTSPiperService::TTSPiperService(std::shared_ptr<KeyValueStorage> storage, TTSPlatform platform)
    : m_manager(std::move(storage), platform)
    , m_platform(std::move(platform))
    , m_worker(std::make_unique<SpeechWorkerClient>(QStringLiteral("[TTSPiperService]")))
{
    // With an empty program path the client keeps the program it was constructed with.
    if (!m_platform.speechWorkerProgram.isEmpty())
        m_worker->setProgram(m_platform.speechWorkerProgram);
}

// Defined here, where SpeechWorkerClient is a complete type, as destroying the owned worker
// requires.
TTSPiperService::~TTSPiperService() = default;

// Resolves voice, model, tokens and espeak data, sends them to the worker in one request and
// returns the path from the reply. A missing piece or an exception is logged and gives no value.
// The request names the model files itself, so it doesn't depend on an earlier preloadVoice.
QCoro::Task<std::optional<QString>> TTSPiperService::synthesizeInBackground(QString text, std::optional<QString> voice)
{
    // Keeps the service, and with it m_manager and m_worker, alive across the awaits below. The
    // service must be owned by a shared_ptr.
    auto self = shared_from_this();
    try {
        text = text.trimmed();
        logLine(kTag + QStringLiteral("synthesizeInBackground called with text length: %1").arg(text.size()));
        if (text.isEmpty()) {
            logLine(kTag + QStringLiteral("synthesizeInBackground called with empty text; skipping synthesis"));
            co_return std::nullopt;
        }
        // Just an absent voice is replaced by the default. An empty string counts as given and is
        // rejected by the next check.
        if (!voice)
            voice = co_await m_manager.getDefaultVoice();
        if (!voice || voice->isEmpty()) {
            logLine(kTag + QStringLiteral("No voice specified and no default voice set"));
            co_return std::nullopt;
        }
        const std::optional<QString> model = co_await m_manager.voiceModelPath(*voice);
        std::optional<QString> tokens;
        // Tokens are looked up only once a model was found; without a model the request can't be
        // made anyway.
        if (model)
            tokens = co_await m_manager.voiceTokensPath(*voice);
        if (!model || !tokens) {
            logLine(kTag + QStringLiteral("Voice model or tokens not found"));
            co_return std::nullopt;
        }
        const QString espeak = co_await m_manager.espeakDataPath();
        if (!m_platform.tempFiles)
            throw StateError(QStringLiteral("No temporary folder"));
        // The worker gets a folder, not a file name. It chooses the file and reports it as
        // "outputPath".
        const QString outputDir = co_await m_platform.tempFiles->sessionDirectoryPath();
        const QJsonObject request{{QStringLiteral("op"), QStringLiteral("synthesize")}, {QStringLiteral("text"), text},
                                  {QStringLiteral("modelPath"), *model}, {QStringLiteral("tokensPath"), *tokens},
                                  {QStringLiteral("espeakDataDir"), espeak}, {QStringLiteral("outputDir"), outputDir},
                                  {QStringLiteral("speakerId"), 0}};
        const std::optional<QJsonObject> reply = co_await m_worker->request(request);
        // Two kinds of failure are told apart: no reply means the worker ended before answering,
        // while an "error" entry means it answered but could not synthesize.
        if (!reply) {
            logLine(kTag + QStringLiteral("Synthesis error from isolate: the speech worker ended without an answer"));
            co_return std::nullopt;
        }
        if (reply->contains(QStringLiteral("error"))) {
            logLine(kTag + QStringLiteral("Synthesis error from isolate: ") + reply->value(QStringLiteral("error")).toString());
            co_return std::nullopt;
        }
        co_return reply->value(QStringLiteral("outputPath")).toString();
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("synthesizeInBackground error: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
        co_return std::nullopt;
    }
}

// Screens out blank text and passes the rest on; the metadata argument is ignored. The caller
// receives the file and has to deal with it, whereas speak hands it to playToEnd for removal.
QCoro::Task<std::optional<QString>> TTSPiperService::synthesize(QString text, std::optional<QString> voice,
                                                                std::optional<OrderedJson>)
{
    auto self = shared_from_this();
    text = text.trimmed();
    logLine(kTag + QStringLiteral("synthesize called with text length: %1").arg(text.size()));
    if (text.isEmpty()) {
        logLine(kTag + QStringLiteral("synthesize called with empty text; skipping synthesis"));
        co_return std::nullopt;
    }
    const std::optional<QString> path = co_await synthesizeInBackground(text, voice);
    if (!path)
        logLine(kTag + QStringLiteral("Background synthesis failed"));
    co_return path;
}

// Plays one file to its end and then deletes it if the temporary-file manager owns it. It returns
// true or throws, so callers need a catch and can ignore the value. It takes no reference to the
// service itself; speak and playVoicePreview hold one while they await it.
QCoro::Task<bool> TTSPiperService::playToEnd(QString path, QString deleteFailureText)
{
    // Ends an earlier playback first, because m_player has room for one player.
    co_await stop();
    if (!m_platform.playerFactory)
        throw StateError(QStringLiteral("No audio player on this platform"));
    m_player = m_platform.playerFactory();
    // stop can take the player out of m_player and destroy it while this coroutine is suspended.
    // The QPointer then becomes null instead of dangling.
    QPointer<AudioPlayer> player = m_player.get();
    co_await player->play(path, QStringLiteral("audio/wav"));
    const bool completed = co_await waitForPlaybackEnd(player);
    // Clears m_player just if it still holds this player. After a stop it is empty, and after
    // another playToEnd it belongs to that newer playback, which must not be cut off.
    if (player && m_player.get() == player.data())
        m_player.reset();
    // Playback that was cut short ends here as an exception, which speak and playVoicePreview turn
    // into false.
    if (!completed)
        throw Exception(QStringLiteral("Playback did not complete"));
    // The audio has been heard in full by now, so a failed deletion is logged and doesn't change
    // the result.
    try {
        if (m_platform.tempFiles)
            co_await m_platform.tempFiles->deleteFileIfOwned(path);
    } catch (const std::exception &e) {
        logLine(kTag + deleteFailureText + errorText(e));
    }
    co_return true;
}

// Synthesizes first and plays afterwards, so nothing is heard until the whole text is done. True
// means that playback reached its end; blank text, failed synthesis and interrupted playback give
// false.
QCoro::Task<bool> TTSPiperService::speak(QString text, std::optional<QString> voice)
{
    auto self = shared_from_this();
    text = text.trimmed();
    logLine(kTag + QStringLiteral("speak called with text length: %1").arg(text.size()));
    if (text.isEmpty()) {
        logLine(kTag + QStringLiteral("speak called with empty text; skipping"));
        co_return false;
    }
    try {
        // A missing voice is passed on unchanged, and the default is chosen further down in
        // synthesizeInBackground.
        const std::optional<QString> path = co_await synthesize(text, voice, std::nullopt);
        if (!path) {
            logLine(kTag + QStringLiteral("Failed to synthesize audio"));
            co_return false;
        }
        co_await playToEnd(*path, QStringLiteral("Failed to delete temp audio file: "));
        logLine(kTag + QStringLiteral("Playback complete"));
        co_return true;
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("speak error: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
        co_return false;
    }
}

// Ends the current playback, if there is one. A synthesis still running in the worker is not
// affected.
QCoro::Task<> TTSPiperService::stop()
{
    if (m_player) {
        // m_player is emptied before the player is told to stop, so code that runs as a result
        // finds no current player. The local owner releases the player at the end of the block.
        auto player = std::move(m_player);
        player->stop();
        logLine(kTag + QStringLiteral("Stopped playback"));
    }
    co_return;
}

// Has the worker load a voice in advance and records it after a successful reply. Without an id
// the default voice is taken; an empty id gives false.
QCoro::Task<bool> TTSPiperService::preloadVoice(std::optional<QString> voiceId)
{
    auto self = shared_from_this();
    try {
        if (!voiceId)
            voiceId = co_await m_manager.getDefaultVoice();
        if (!voiceId || voiceId->isEmpty()) {
            logLine(kTag + QStringLiteral("No voice specified and no default voice set"));
            co_return false;
        }
        // The remembered id is not enough by itself: if the worker has ended, the voice it had
        // loaded is gone with it and has to be loaded again.
        if (m_preloadedVoiceId == voiceId && m_worker->isRunning())
            co_return true;
        // Forgotten before the attempt, so that a failure at a later step doesn't leave the old
        // voice marked as loaded.
        m_preloadedVoiceId.reset();
        const std::optional<QString> model = co_await m_manager.voiceModelPath(*voiceId);
        if (!model) {
            logLine(kTag + QStringLiteral("Model file not found for voice ") + quoted(*voiceId));
            co_return false;
        }
        const std::optional<QString> tokens = co_await m_manager.voiceTokensPath(*voiceId);
        if (!tokens) {
            logLine(kTag + QStringLiteral("Tokens file missing for voice ") + quoted(*voiceId));
            co_return false;
        }
        const QString espeak = co_await m_manager.espeakDataPath();
        // The path is returned whether or not the data is there, so the folder itself is checked
        // before the worker is asked to load.
        if (!QFileInfo(espeak).isDir()) {
            logLine(kTag + QStringLiteral("espeak-ng-data not found. Voice model may not be properly installed."));
            co_return false;
        }
        logLine(kTag + QStringLiteral("Loading Piper voice ") + quoted(*voiceId));
        logLine(kTag + QStringLiteral("Model: ") + *model);
        logLine(kTag + QStringLiteral("Tokens: ") + *tokens);
        logLine(kTag + QStringLiteral("Espeak data: ") + espeak);
        const QJsonObject request{{QStringLiteral("op"), QStringLiteral("loadVoice")}, {QStringLiteral("modelPath"), *model},
                                  {QStringLiteral("tokensPath"), *tokens}, {QStringLiteral("espeakDataDir"), espeak}};
        const std::optional<QJsonObject> reply = co_await m_worker->request(request);
        // Both failures are thrown to reach the catch below, which logs them and returns false.
        if (!reply)
            throw Exception(QStringLiteral("the speech worker ended without an answer"));
        if (reply->contains(QStringLiteral("error")))
            throw Exception(reply->value(QStringLiteral("error")).toString());
        // Set after the reply has been checked, so the id stands for a voice the worker has
        // confirmed.
        m_preloadedVoiceId = voiceId;
        m_preloadedSpeakers = reply->value(QStringLiteral("speakers")).toInt();
        logLine(kTag + QStringLiteral("Piper TTS loaded with %1 speaker(s)").arg(m_preloadedSpeakers));
        co_return true;
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("preloadVoice error: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
        co_return false;
    }
}

// An installed voice speaks the text itself; for another voice a ready-made preview is downloaded
// and played, and the text has no effect on it.
QCoro::Task<bool> TTSPiperService::playVoicePreview(QString voiceId, QString text)
{
    auto self = shared_from_this();
    try {
        text = text.trimmed();
        const QStringList installed = co_await m_manager.listInstalledVoices();
        if (installed.contains(voiceId)) {
            logLine(kTag + QStringLiteral("Playing local preview for installed voice: ") + voiceId);
            const QString spoken = text.isEmpty() ? kPreviewText : text;
            // speak handles its own errors, so a failure here arrives as false and not as an
            // exception.
            const bool played = co_await speak(spoken, voiceId);
            co_return played;
        }
        logLine(kTag + QStringLiteral("Downloading preview for voice: ") + voiceId);
        const std::optional<QString> path = co_await m_manager.downloadPreview(voiceId);
        if (!path) {
            logLine(kTag + QStringLiteral("Preview download failed for voice: ") + voiceId);
            co_return false;
        }
        // Caught separately so that the log tells a playback failure from a failed lookup or
        // download. playToEnd also removes the preview file if the temporary-file manager owns it.
        try {
            co_await playToEnd(*path, QStringLiteral("Failed to delete preview file: "));
        } catch (const std::exception &e) {
            logLine(kTag + QStringLiteral("_playPreviewFromFile error: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
            co_return false;
        }
        co_return true;
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("playVoicePreview error: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
        co_return false;
    }
}

// Lists installed voices, not the whole catalogue; getVoiceMetadata covers the latter.
QCoro::Task<QStringList> TTSPiperService::getAvailableVoices()
{
    auto self = shared_from_this();
    try {
        co_return co_await m_manager.listInstalledVoices();
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("getAvailableVoices error: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
        co_return QStringList();
    }
}

// Returns the catalogue's Piper voices after matching them with what is installed. An unknown
// provider or an error gives an empty list.
QCoro::Task<QList<TTSVoiceRef>> TTSPiperService::getVoiceMetadata()
{
    auto self = shared_from_this();
    try {
        TTSVoiceManager &catalogue = m_platform.voiceManager();
        // Has to precede the provider lookup, which reads the catalogue prepared here.
        catalogue.initialize();
        const TTSProviderVoices *provider = catalogue.getProviderVoices(QStringLiteral("piper"));
        if (!provider)
            co_return QList<TTSVoiceRef>();
        const QStringList installed = co_await m_manager.listInstalledVoices();
        // The sync comes before the copy below, so the returned list reflects the present
        // installation. The provider pointer was obtained earlier and is used again afterwards, so
        // the catalogue must keep that record in place meanwhile.
        catalogue.syncInstalledVoices(installed);
        co_return QList<TTSVoiceRef>(provider->voices);
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("getVoiceMetadata error: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
        co_return QList<TTSVoiceRef>();
    }
}

// Judges by the default voice and its model path, without starting the worker or loading anything.
// Errors become part of the returned text.
QCoro::Task<QString> TTSPiperService::probeAvailability()
{
    auto self = shared_from_this();
    try {
        const std::optional<QString> voice = co_await m_manager.getDefaultVoice();
        if (!voice || voice->isEmpty())
            co_return QStringLiteral("Piper TTS: No default voice configured");
        const std::optional<QString> model = co_await m_manager.voiceModelPath(*voice);
        if (!model)
            co_return QStringLiteral("Piper TTS: Default voice ") + quoted(*voice) + QStringLiteral(" model not found");
        co_return QStringLiteral("Piper TTS: Available (voice: ") + *voice + QLatin1Char(')');
    } catch (const std::exception &e) {
        co_return QStringLiteral("Piper TTS probe failed: ") + errorText(e);
    }
}

// Builds the report line by line. If a step throws, the lines gathered so far are kept and the
// error is added at the end. testText is measured, not spoken.
QCoro::Task<QString> TTSPiperService::getDiagnosticInfo(QString testText)
{
    auto self = shared_from_this();
    QStringList lines{QStringLiteral("TTSPiperService Diagnostics"),
                      QStringLiteral("Platform: linux ") + QSysInfo::prettyProductName(),
                      QStringLiteral("Timestamp: ") + QDateTime::currentDateTime().toString(Qt::ISODateWithMs)};
    try {
        lines << QStringLiteral("Availability: ") + co_await probeAvailability();
        // This line tells whether the worker is running, the next one whether preloadVoice has
        // succeeded. They can differ: synthesis uses the worker without setting
        // m_preloadedVoiceId.
        lines << QStringLiteral("Initialized: ") + (m_worker->isRunning() ? QStringLiteral("true") : QStringLiteral("false"));
        lines << QStringLiteral("TTS Engine Loaded: ") + (m_preloadedVoiceId ? QStringLiteral("true") : QStringLiteral("false"));
        lines << QStringLiteral("Current Voice: ") + m_preloadedVoiceId.value_or(QStringLiteral("none"));
        const std::optional<QString> voice = co_await m_manager.getDefaultVoice();
        lines << QStringLiteral("Default Voice: ") + voice.value_or(QStringLiteral("none"));
        const QStringList installed = co_await m_manager.listInstalledVoices();
        lines << QStringLiteral("Available Voices: %1").arg(installed.size());
        if (!installed.isEmpty())
            lines << QStringLiteral("Installed voices: ") + installed.join(QStringLiteral(", "));
        if (voice) {
            const std::optional<QString> model = co_await m_manager.voiceModelPath(*voice);
            const std::optional<QString> tokens = co_await m_manager.voiceTokensPath(*voice);
            lines << QStringLiteral("Model Path: ") + model.value_or(QStringLiteral("not found"));
            lines << QStringLiteral("Tokens Path: ") + tokens.value_or(QStringLiteral("not found"));
            if (model)
                lines << QStringLiteral("Model Size: %1 MB").arg(double(QFileInfo(*model).size()) / 1024 / 1024, 0, 'f', 2);
        }
        const QString espeak = co_await m_manager.espeakDataPath();
        lines << QStringLiteral("Espeak Data: ") + (QFileInfo(espeak).isDir() ? QStringLiteral("found") : QStringLiteral("not found"));
        lines << QStringLiteral("Test text length: %1 characters").arg(testText.size());
    } catch (const std::exception &e) {
        lines << QStringLiteral("Diagnostic error: ") + errorText(e) << QStringLiteral("Stack: ") + tts::stackLines(5);
    }
    co_return lines.join(QLatin1Char('\n'));
}

// Playback ends first, then the worker. The remembered voice is cleared with it, as what the
// worker had loaded no longer exists.
QCoro::Task<> TTSPiperService::disposeEngine()
{
    co_await stop();
    m_worker->dispose();
    m_preloadedVoiceId.reset();
    m_preloadedSpeakers = 0;
}

} // namespace zolvi
