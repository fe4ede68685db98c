/*
 * Offers one way to speak through whichever engine is chosen: the engine writes an audio file, and
 * the helper plays it with pause, resume, stop and waiting. speakWithPlaybackControl() runs the
 * whole path, from text conversion through stopping the previous audio, choosing engine and voice,
 * and synthesis to startPlayback(). Its steps suspend, so a later request or stop() can overtake
 * it; m_speakGeneration numbers the requests, and one whose number is no longer current gives up.
 * synthesize() is the shorter path that returns the file's path and leaves the player alone.
 */
#include "services/speech/tts_service_helper.h"

#include "config/device_info.h"
#include "services/speech/stt_mode_preferences.h"
#include "services/speech/tts_service_factory.h"
#include "services/speech/tts_voice_manager.h"
#include "services/speech/tts_vovovuz_service.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"
#include "utils/log.h"

#include <QDateTime>
#include <QFile>

namespace zolvi {

namespace {

const QString kTag = QStringLiteral("[TTSServiceHelper]");

// The enum value is the index into m_slots: osNative uses slot 0 and edenai slot 5.
std::size_t slotOf(TTSServiceType type)
{
    return static_cast<std::size_t>(type);
}

} // namespace

TTSServiceHelper::TTSServiceHelper(std::shared_ptr<KeyValueStorage> storage,
                                   std::shared_ptr<ProviderSettingsRepository> repository,
                                   std::shared_ptr<AuthService> authService, EngineSource engineFor,
                                   AudioPlayerFactory playerFactory)
    : m_storage(std::move(storage))
    , m_repository(std::move(repository))
    , m_authService(std::move(authService))
    , m_engineFor(std::move(engineFor))
    , m_playerFactory(std::move(playerFactory))
{
    // Must run before an engine is requested, because the default source below goes through the
    // factory, which throws without stores. Passing other store objects than the factory holds
    // also drops its cached engines for later callers.
    TTSServiceFactory::configure(m_storage, m_repository, m_authService);
    if (!m_engineFor)
        m_engineFor = [](TTSServiceType type) { return TTSServiceFactory::getInstance(type); };
    // Read once, here. It may still be empty afterwards; startPlayback() then throws when it needs
    // a player.
    if (!m_playerFactory)
        m_playerFactory = TTSServiceFactory::platform().playerFactory;
}

TTSServiceHelper::~TTSServiceHelper() = default;

// Fixed texts for a synthesis that gave no file and no reason. The default branch serves the
// engines whose text mentions an API key, so a new engine without a key needs its own case.
QString TTSServiceHelper::synthesisFailedText(TTSServiceType type)
{
    switch (type) {
    case TTSServiceType::osNative:
        return QStringLiteral("System voice output is not available right now on this device.");
    case TTSServiceType::piper:
        return QStringLiteral("Local voice output failed. Check your downloaded voice models in Voice Settings.");
    case TTSServiceType::vovovuz:
        return QStringLiteral("Zolvi AI voice output failed. Check your internet connection and try again.");
    default:
        return ttsServiceDisplayName(type)
            + QStringLiteral(" voice output failed. Check your API key, internet connection, and voice settings.");
    }
}

QString TTSServiceHelper::exceptionText(TTSServiceType type, const QString &error)
{
    // Trimmed before the cut, since a leading line break would otherwise leave nothing of the
    // message.
    QString detail = error.trimmed();
    const qsizetype lineBreak = detail.indexOf(QLatin1Char('\n'));
    if (lineBreak >= 0)
        detail.truncate(lineBreak);
    // The longer prefix must go first, because it contains the shorter one: removing "Exception: "
    // from "HttpException: 401" would leave "Http401". In this order "Exception: HttpException:
    // 401" becomes "Exception: 401" and then "401", which for openai gives "OpenAI voice output
    // failed: 401". For each prefix the first occurrence is removed, wherever it stands.
    for (const QString prefix : {QStringLiteral("HttpException: "), QStringLiteral("Exception: ")}) {
        const qsizetype at = detail.indexOf(prefix);
        if (at >= 0)
            detail.remove(at, prefix.size());
    }
    detail = detail.trimmed();
    // No usable detail is left, so the fixed text stands in.
    if (detail.isEmpty())
        return synthesisFailedText(type);
    return ttsServiceDisplayName(type) + QStringLiteral(" voice output failed: ") + detail;
}

// Fills a slot on first use and keeps that engine until dispose() clears the slots, so this helper
// goes on using it even after the factory has dropped its own reference.
std::shared_ptr<AbstractTTSService> TTSServiceHelper::getServiceByType(TTSServiceType type)
{
    // edenai has its own slot but is served by the system engine.
    const TTSServiceType source = type == TTSServiceType::edenai ? TTSServiceType::osNative : type;
    auto &slot = m_slots[slotOf(type)];
    if (!slot)
        slot = m_engineFor(source);
    return slot;
}

QCoro::Task<TTSServiceType> TTSServiceHelper::readType(QString key, QString failureLine)
{
    // Holds the helper alive while the read is suspended, in case the last outside owner lets go.
    // It requires the helper to be owned by a shared_ptr; the other coroutines that take self do
    // so for the same reason.
    auto self = shared_from_this();
    try {
        const std::optional<QString> stored = co_await m_storage->read(key);
        // Two different defaults meet here: no stored value gives openrouter, while a stored but
        // unknown key gives osNative through ttsServiceTypeFromKey(). A failed read counts as no
        // stored value.
        co_return stored ? ttsServiceTypeFromKey(*stored) : TTSServiceType::openrouter;
    } catch (const std::exception &error) {
        logLine(failureLine + errorText(error));
        co_return TTSServiceType::openrouter;
    }
}

QCoro::Task<TTSServiceType> TTSServiceHelper::getDefaultServiceType()
{
    const QString key = pref::ttsServiceType.key();
    const QString failure = kTag + QStringLiteral(" Error reading default service type: ");
    co_return co_await readType(key, failure);
}

QCoro::Task<TTSServiceType> TTSServiceHelper::getLowDataServiceType()
{
    const QString key = pref::ttsServiceTypeLowData.key();
    const QString failure = kTag + QStringLiteral(" Error reading low data service type: ");
    co_return co_await readType(key, failure);
}

QCoro::Task<bool> TTSServiceHelper::isLowDataMode()
{
    auto self = shared_from_this();
    try {
        co_return co_await SttModePreferences::loadLowDataMode(m_storage);
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Error checking low data mode: ") + errorText(error));
        // An unreadable setting counts as low data mode being off, so the default engine is used.
        co_return false;
    }
}

QCoro::Task<std::optional<QString>> TTSServiceHelper::getStoredVoiceForServiceType(TTSServiceType type)
{
    auto self = shared_from_this();
    try {
        // Each engine kind has its own stored voice; osNative reads "tts_voice_system", built from
        // the key and not the log name.
        const QString key = QStringLiteral("tts_voice_") + ttsServiceTypeKey(type);
        co_return co_await m_storage->read(key);
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Error reading stored voice: ") + errorText(error));
        co_return std::nullopt;
    }
}

QCoro::Task<bool> TTSServiceHelper::speakContentWithPlaybackControl(QString content, QString contentFormat)
{
    auto self = shared_from_this();
    // The format is dealt with here because speakWithPlaybackControl() takes none. Engine and
    // voice are left open, so both come from the stored preferences.
    const QString text = HtmlContentUtils::contentToSpeechText(content, contentFormat);
    co_return co_await speakWithPlaybackControl(text);
}

QCoro::Task<bool> TTSServiceHelper::speakWithPlaybackControl(QString content, std::optional<TTSServiceType> serviceType,
                                                             std::optional<QString> voice)
{
    if (m_isDisposed)
        co_return false;
    auto self = shared_from_this();
    // Makes this the current request. An earlier one that is still waiting for its synthesis sees
    // a different number when it resumes and gives up.
    const int generation = ++m_speakGeneration;
    m_lastErrorMessage.reset();
    m_hasActivePlayback = false;
    // Declared outside the try so that the catch can word its message for the chosen engine.
    TTSServiceType type = TTSServiceType::openrouter;
    try {
        const QString text = HtmlContentUtils::contentToSpeechText(content);
        if (text.isEmpty()) {
            logLine(kTag + QStringLiteral(" speakWithPlaybackControl called with empty text"));
            m_lastErrorMessage = QStringLiteral("There was no assistant response to speak.");
            co_return false;
        }
        // Passes false because the number was already raised above. Raising it again, say from 5
        // to 6, would make this request, which holds 5, look outdated to startPlayback().
        co_await stopCurrentPlayback(false);
        // Comes after the stop, so the player is no longer playing the file when it is deleted.
        co_await cleanupAudioFile();
        if (serviceType) {
            type = *serviceType;
        } else {
            // An explicit serviceType wins; otherwise low data mode decides which of the two
            // stored preferences is read.
            const bool lowData = co_await isLowDataMode();
            if (lowData)
                type = co_await getLowDataServiceType();
            else
                type = co_await getDefaultServiceType();
        }
        const std::shared_ptr<AbstractTTSService> engine = getServiceByType(type);
        // Looked up by the engine chosen above, so it has to follow that choice. An engine without
        // a stored voice gets none.
        if (!voice)
            voice = co_await getStoredVoiceForServiceType(type);
        logLine(kTag + QStringLiteral(" Speaking with playback control using %1 service, voice: %2")
                           .arg(ttsServiceTypeName(type), voice.value_or(QStringLiteral("null"))));
        const std::optional<QString> path = co_await engine->synthesize(text, voice, std::nullopt);
        // An empty path counts as a failed synthesis, just like no path.
        if (path && !path->isEmpty())
            co_return co_await startPlayback(*path, generation);
        logLine(kTag + QStringLiteral(" Synthesis failed - checking if OS-native fallback needed"));
        // Only the system engine has a second way, speaking directly; for the others a missing
        // file ends the request.
        if (type != TTSServiceType::osNative) {
            logLine(kTag + QStringLiteral(" Failed to synthesize audio"));
            // An outdated request must not write its failure over the state of the newer one.
            if (!m_isDisposed && generation == m_speakGeneration)
                m_lastErrorMessage = synthesisFailedText(type);
            co_return false;
        }
        logLine(kTag + QStringLiteral(" Using OS-native direct speak (no pause/resume support)"));
        const bool spoken = co_await engine->speak(text, voice);
        // Checked again, because the speech may have been stopped or replaced while it ran; the
        // result then no longer matters.
        if (m_isDisposed || generation != m_speakGeneration)
            co_return false;
        if (!spoken)
            m_lastErrorMessage = QStringLiteral("System voice output is not available right now on this device.");
        co_return spoken;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" speakWithPlaybackControl error: ") + errorText(error));
        m_lastErrorMessage = exceptionText(type, errorText(error));
        co_return false;
    }
}

// Plays a finished file for the request numbered generation and returns once playback has started,
// not when it ends; waitForCompletion() covers the rest. Exceptions go to the catch in
// speakWithPlaybackControl().
QCoro::Task<bool> TTSServiceHelper::startPlayback(QString path, int generation)
{
    auto self = shared_from_this();
    if (m_isDisposed || generation != m_speakGeneration) {
        // The file is not yet recorded in m_currentAudioPath, so cleanupAudioFile() would not find
        // it; it has to be deleted here.
        QFile::remove(path);
        co_return false;
    }
    // From here on cleanupAudioFile() is responsible for the file.
    m_currentAudioPath = path;
    m_hasActivePlayback = true;
    // The player is created with the first playback and reused until dispose().
    if (!m_player) {
        if (!m_playerFactory)
            throw StateError(QStringLiteral("No audio player on this platform"));
        m_player = m_playerFactory();
    }
    // Serves as the context object of the connections below. Replacing it destroys the previous
    // one, which disconnects the handlers of the earlier playback from the reused player.
    m_playerSubscription = std::make_unique<QObject>();
    // Connected before play(), so state changes during the start are recorded; pause() and
    // resume() depend on m_playerState.
    QObject::connect(m_player.get(), &AudioPlayer::stateChanged, m_playerSubscription.get(), [this](AudioPlayerState state) {
        m_playerState = state;
        logLine(kTag + QStringLiteral(" Player state changed: ") + audioPlayerStateName(state));
    });
    // A fresh one for each playback. The handlers below capture it instead of reading the field,
    // so they can complete only their own playback.
    m_playbackCompleter = std::make_shared<Completion>();
    // dispose() may destroy the player while play() is suspended; the QPointer then turns null,
    // where a plain pointer would dangle.
    const QPointer<AudioPlayer> player = m_player.get();
    co_await player->play(path, QString());
    // The wait for play() is another point where a new request, stop() or dispose() can step in,
    // so the request is checked once more.
    if (m_isDisposed || generation != m_speakGeneration || !player) {
        co_await stopCurrentPlayback(false);
        co_return false;
    }
    QObject::connect(player.data(), &AudioPlayer::completed, m_playerSubscription.get(),
                     [completer = m_playbackCompleter] {
                         logLine(kTag + QStringLiteral(" Playback completed"));
                         completer->complete();
                     },
                     Qt::SingleShotConnection);
    // A playback that breaks off ends too: nobody waits for it for ever.
    QObject::connect(player.data(), &AudioPlayer::failed, m_playerSubscription.get(),
                     [this, completer = m_playbackCompleter](const QString &message) {
                         logLine(kTag + QStringLiteral(" Playback failed: ") + message);
                         // Set by hand, so pause() and resume() do nothing after a failure even if
                         // the player reports no state change.
                         m_playerState = AudioPlayerState::stopped;
                         completer->complete();
                     });
    logLine(kTag + QStringLiteral(" Playback started"));
    co_return true;
}

// Stops the player and the engines. With bumpGeneration it also outdates a request still in
// synthesis, whose file startPlayback() then deletes; without it the caller's own request stays
// current.
QCoro::Task<> TTSServiceHelper::stopCurrentPlayback(bool bumpGeneration)
{
    // After dispose() there is nothing to do: that method stops the player itself, and going on
    // would fill the cleared slots again.
    if (m_isDisposed)
        co_return;
    auto self = shared_from_this();
    if (bumpGeneration)
        ++m_speakGeneration;
    if (m_player) {
        m_player->stop();
        m_playerState = AudioPlayerState::stopped;
        // Releases whoever is in waitForCompletion(), because a stopped playback need not report
        // that it completed.
        if (m_playbackCompleter)
            m_playbackCompleter->complete();
    }
    m_hasActivePlayback = false;
    try {
        // edenai is left out because its requests go to the system engine. getServiceByType() also
        // creates engines that were not used so far, so a stop can fill all six slots.
        for (const TTSServiceType type : {TTSServiceType::osNative, TTSServiceType::piper, TTSServiceType::openai,
                                          TTSServiceType::openrouter, TTSServiceType::deepinfra, TTSServiceType::vovovuz}) {
            const std::shared_ptr<AbstractTTSService> engine = getServiceByType(type);
            co_await engine->stop();
        }
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" stop error: ") + errorText(error));
    }
}

QCoro::Task<> TTSServiceHelper::cleanupAudioFile()
{
    // The field is emptied before the deletion, so a path is handled once. A file that has already
    // gone is passed over silently, and one that cannot be deleted is logged and not tried again.
    const std::optional<QString> path = std::exchange(m_currentAudioPath, std::nullopt);
    if (path && QFile::exists(*path)) {
        if (QFile::remove(*path))
            logLine(kTag + QStringLiteral(" Deleted audio file: ") + *path);
        else
            logLine(kTag + QStringLiteral(" Failed to delete audio file: ") + *path);
    }
    co_return;
}

QCoro::Task<> TTSServiceHelper::stop()
{
    // Passing true is what cancels a request that has not reached the player yet.
    co_await stopCurrentPlayback(true);
}

QCoro::Task<> TTSServiceHelper::pause()
{
    // Acts only while a file is playing. Speech that the system engine speaks directly does not go
    // through m_player and cannot be paused here.
    if (!m_isDisposed && m_player && m_playerState == AudioPlayerState::playing) {
        m_player->pause();
        logLine(kTag + QStringLiteral(" Playback paused"));
    }
    co_return;
}

QCoro::Task<> TTSServiceHelper::resume()
{
    // Needs the paused state, so a call after a stop, a failure or the end does not start the
    // audio again.
    if (!m_isDisposed && m_player && m_playerState == AudioPlayerState::paused) {
        m_player->resume();
        logLine(kTag + QStringLiteral(" Playback resumed"));
    }
    co_return;
}

QCoro::Task<> TTSServiceHelper::waitForCompletion()
{
    // Returns at once if no playback was ever started or the last one is over. Otherwise the wait
    // ends with completion, failure, a stop or dispose(), each of which completes the completer.
    if (!m_playbackCompleter || m_playbackCompleter->isCompleted())
        co_return;
    auto waiter = Completion::wait(m_playbackCompleter);
    co_await waiter;
}

// Ends the helper for good; a second call returns at once. Engines are shared through the factory,
// so disposeServices also ends them for other holders, while false merely lets go of this helper's
// references.
QCoro::Task<> TTSServiceHelper::dispose(bool disposeServices)
{
    if (m_isDisposed)
        co_return;
    auto self = shared_from_this();
    // Set before the first await, so requests that resume during the teardown see it and give up.
    m_isDisposed = true;
    try {
        // Disconnects the handlers first, so stopping the player no longer calls back into the
        // helper.
        m_playerSubscription.reset();
        if (m_player) {
            m_player->stop();
            m_player.reset();
            // Someone may still be in waitForCompletion(); without this they would go on waiting
            // after the player is gone.
            if (m_playbackCompleter)
                m_playbackCompleter->complete();
        }
        // Follows the release of the player, which has then let go of the file.
        co_await cleanupAudioFile();
        if (disposeServices) {
            for (std::size_t i = 0; i < m_slots.size(); ++i) {
                const std::shared_ptr<AbstractTTSService> engine = m_slots[i];
                // The osNative and edenai slots may hold one engine: dispose it once.
                if (engine && (i != slotOf(TTSServiceType::edenai) || engine != m_slots[slotOf(TTSServiceType::osNative)]))
                    co_await engine->dispose();
            }
        }
        m_slots.fill(nullptr);
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" dispose error: ") + errorText(error));
    }
}

// Writes an audio file for the caller, who then owns it. It neither raises m_speakGeneration nor
// records the path, so it runs beside a playback without disturbing it, and cleanupAudioFile()
// will not delete the result.
QCoro::Task<std::optional<QString>> TTSServiceHelper::synthesize(QString content, TTSServiceType type,
                                                                 std::optional<QString> voice)
{
    auto self = shared_from_this();
    try {
        const QString text = HtmlContentUtils::contentToSpeechText(content);
        if (text.isEmpty()) {
            logLine(kTag + QStringLiteral(" synthesize called with empty text"));
            co_return std::nullopt;
        }
        const std::shared_ptr<AbstractTTSService> engine = getServiceByType(type);
        if (!voice)
            voice = co_await getStoredVoiceForServiceType(type);
        logLine(kTag + QStringLiteral(" Synthesizing with %1 service, voice: %2")
                           .arg(ttsServiceTypeName(type), voice.value_or(QStringLiteral("null"))));
        std::optional<OrderedJson> metadata;
        // Metadata is looked up for vovovuz alone, and only once a voice is known; other engines
        // get none. The voice manager is initialised before it is searched.
        if (type == TTSServiceType::vovovuz && voice) {
            TTSVoiceManager &voices = TTSServiceFactory::platform().voiceManager();
            voices.initialize();
            metadata = TTSVovovUZService::voiceMetadataFor(voices.findVoiceById(*voice));
        }
        // An engine that answers none returns here, without the diagnostic report; that one is
        // kept for exceptions.
        co_return co_await engine->synthesize(text, voice, metadata);
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" synthesize error: ") + errorText(error));
    }
    // Stands after the try block because C++ does not allow co_await inside a catch handler. Only
    // the exception path gets this far.
    const QString report = co_await deepDiagnosticInfo(type, content);
    logLine(kTag + QStringLiteral("[DEEP_DIAG]\n") + report);
    co_return std::nullopt;
}

// Builds a text report from the stored preferences and the engine's own answers. Failures become
// text as well, so synthesize() can log the result without a try of its own.
QCoro::Task<QString> TTSServiceHelper::deepDiagnosticInfo(TTSServiceType type, QString content)
{
    if (m_isDisposed)
        co_return QStringLiteral("Service disposed");
    auto self = shared_from_this();
    try {
        QStringList lines{QStringLiteral("=== TTSServiceHelper Deep Diagnostic ==="),
                          QStringLiteral("Timestamp: ") + QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                          QStringLiteral("Platform: macos ") + platform::deviceMeta().osVersion};
        const bool lowData = co_await isLowDataMode();
        const TTSServiceType defaultType = co_await getDefaultServiceType();
        const TTSServiceType lowDataType = co_await getLowDataServiceType();
        lines << QStringLiteral("Low Data Mode: ") + (lowData ? QStringLiteral("true") : QStringLiteral("false"));
        lines << QStringLiteral("Default Service Type: ") + ttsServiceTypeName(defaultType);
        lines << QStringLiteral("Low Data Service Type: ") + ttsServiceTypeName(lowDataType);
        // This is the type the caller asked for, which may differ from both preferences listed
        // above it.
        lines << QStringLiteral("Effective Service Type: ") + ttsServiceTypeName(type);
        const std::shared_ptr<AbstractTTSService> engine = getServiceByType(type);
        const QString probe = co_await engine->probeAvailability();
        // The empty string becomes a blank line between sections when the lines are joined.
        lines << QString() << QStringLiteral("TTS Service: ") + probe;
        lines << QString() << QStringLiteral("=== Platform-Specific TTS Service Diagnostics ===");
        // The caller's unconverted content serves as the engine's test text.
        const QString diagnostics = co_await engine->getDiagnosticInfo(content);
        lines << diagnostics;
        co_return lines.join(QLatin1Char('\n'));
    } catch (const std::exception &error) {
        co_return QStringLiteral("deepDiagnosticInfo failed: ") + errorText(error) + QStringLiteral("\nstack: ");
    }
}

} // namespace zolvi
