/*
 * Warms up speech recognition and, on request, voice output, publishing a state at each step.
 * prepare() readies the microphone first, while refresh() skips that; both take a new generation
 * number and pass it to warmUp(), which does the loading. After each wait warmUp() goes on only if
 * the service still exists and its number is the newest, so an overtaken run cannot overwrite a
 * newer one. States reach m_state and the owner only through emitState().
 */
#include "services/speech/speech_runtime_warmup_service.h"

#include "services/speech/stt_mode_preferences.h"
#include "services/speech/stt_service_helper.h"
#include "services/speech/tts_service_helper.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"

#include <QPointer>

namespace zolvi {

QString speechRuntimePhaseText(SpeechRuntimePhase phase)
{
    switch (phase) {
    case SpeechRuntimePhase::idle:
        return QStringLiteral("SpeechRuntimePhase.idle");
    case SpeechRuntimePhase::preparing:
        return QStringLiteral("SpeechRuntimePhase.preparing");
    case SpeechRuntimePhase::ready:
        return QStringLiteral("SpeechRuntimePhase.ready");
    // Shares the return after the switch, which also answers for a value outside the enum. With no
    // default label, compilers can warn when a new phase is not handled.
    case SpeechRuntimePhase::error:
        break;
    }
    return QStringLiteral("SpeechRuntimePhase.error");
}

SpeechRuntimeState SpeechRuntimeState::copyWith(const Changes &changes) const
{
    SpeechRuntimeState next = *this;
    if (changes.phase)
        next.phase = *changes.phase;
    if (changes.statusMessage)
        next.statusMessage = *changes.statusMessage;
    // A doubly optional field: an empty outer value keeps the old message, while an outer value
    // holding an empty inner one clears it.
    if (changes.errorMessage)
        next.errorMessage = *changes.errorMessage;
    if (changes.sttReady)
        next.sttReady = *changes.sttReady;
    if (changes.ttsReady)
        next.ttsReady = *changes.ttsReady;
    return next;
}

SpeechRuntimeWarmupService::SpeechRuntimeWarmupService(std::shared_ptr<KeyValueStorage> prefs,
                                                       std::shared_ptr<STTServiceHelper> sttHelper,
                                                       std::shared_ptr<TTSServiceHelper> ttsHelper, QObject *parent)
    : QObject(parent), m_prefs(std::move(prefs)), m_sttHelper(std::move(sttHelper)), m_ttsHelper(std::move(ttsHelper))
{
}

// Stores the state before calling out, so a callback that reads state() sees the new one. After
// dispose() the last state stays as it was.
void SpeechRuntimeWarmupService::emitState(const SpeechRuntimeState &state)
{
    if (m_isDisposed)
        return;
    m_state = state;
    if (onStateChanged)
        onStateChanged(m_state);
}

QCoro::Task<SpeechRuntimeState> SpeechRuntimeWarmupService::prepare(bool requireTts,
                                                                    std::function<QCoro::Task<bool>()> initMic)
{
    const int generation = ++m_generation;
    // The old selection is dropped at once, so ttsSelection() stays empty until warmUp() has
    // chosen again.
    m_ttsSelection.reset();
    SpeechRuntimeState starting;
    starting.phase = SpeechRuntimePhase::preparing;
    starting.statusMessage = QStringLiteral("Initializing microphone...");
    starting.ttsReady = !requireTts;
    starting.requireTts = requireTts;
    emitState(starting);
    QPointer<SpeechRuntimeWarmupService> self(this);
    // initMic was taken by value, so the callable and its captures live in this coroutine's frame
    // for the whole wait.
    const bool micReady = co_await initMic();
    if (!self)
        co_return SpeechRuntimeState{};
    // An overtaken call returns the newer run's state, not one of its own.
    if (!current(generation))
        co_return m_state;
    if (!micReady) {
        emitState(m_state.copyWith(
            {SpeechRuntimePhase::error, QStringLiteral("Microphone unavailable"),
             std::optional<QString>(QStringLiteral(
                 "Voice activity detection failed to initialize. Check microphone permissions and try again.")),
             std::nullopt, std::nullopt}));
        co_return m_state;
    }
    co_await warmUp(generation, requireTts, true);
    if (!self)
        co_return SpeechRuntimeState{};
    co_return m_state;
}

// micReady is only copied into the state; false does not stop the warm-up, and isUsable() does not
// look at it.
QCoro::Task<SpeechRuntimeState> SpeechRuntimeWarmupService::refresh(bool requireTts, bool micReady)
{
    const int generation = ++m_generation;
    m_ttsSelection.reset();
    QPointer<SpeechRuntimeWarmupService> self(this);
    co_await warmUp(generation, requireTts, micReady);
    if (!self)
        co_return SpeechRuntimeState{};
    co_return m_state;
}

QCoro::Task<> SpeechRuntimeWarmupService::warmUp(int generation, bool requireTts, bool micReady)
{
    QPointer<SpeechRuntimeWarmupService> self(this);
    // Steps are emitted as copies of s, so a status text or error from one step does not leak into
    // the next.
    SpeechRuntimeState s;
    s.phase = SpeechRuntimePhase::preparing;
    s.statusMessage = QStringLiteral("Initializing speech recognition...");
    s.micReady = micReady;
    s.ttsReady = !requireTts;
    s.requireTts = requireTts;
    emitState(s);

    const SttModeSelection mode = co_await SttModePreferences::load(m_prefs);
    if (!self || !current(generation))
        co_return;
    const QString provider = mode.activeProvider();
    const STTServiceType type = STTServiceHelper::providerToServiceType(provider);
    std::shared_ptr<AbstractSTTService> engine = m_sttEngines ? m_sttEngines(type) : m_sttHelper->getServiceByType(type);
    std::optional<QString> modelId;
    // Only whisper has its stored model read; other engines get an empty id.
    if (type == STTServiceType::whisper) {
        modelId = co_await m_prefs->read(pref::voiceWhisperModel.key());
        if (!self || !current(generation))
            co_return;
    }
    // An engine that needs no preload, or no engine at all, passes straight on to ready.
    if (engine && engine->requiresPreload()) {
        emitState(s.copyWith({std::nullopt, engine->preloadingStatusMessage(), std::nullopt, std::nullopt, std::nullopt}));
        const bool loaded = co_await engine->preloadModel(modelId);
        if (!self || !current(generation))
            co_return;
        if (!loaded) {
            emitState(s.copyWith({SpeechRuntimePhase::error, QStringLiteral("Speech recognition unavailable"),
                                  std::optional<QString>(
                                      QStringLiteral("Failed to load speech recognition for %1.").arg(provider)),
                                  std::nullopt, std::nullopt}));
            co_return;
        }
    }
    // Set on s itself, so the states sent during the voice steps already show recognition as
    // ready.
    s.sttReady = true;
    if (!requireTts) {
        emitState(s.copyWith({SpeechRuntimePhase::ready, QStringLiteral("Ready"), std::nullopt, std::nullopt, std::nullopt}));
        co_return;
    }
    // Checked only here, so a service built without a voice helper still serves calls with
    // requireTts false.
    if (!m_ttsHelper)
        throw StateError(QStringLiteral("A TTS helper is required for voice runtime warmup."));
    // A local owner keeps the helper alive through the waits below, even if the service is deleted
    // meanwhile.
    std::shared_ptr<TTSServiceHelper> tts = m_ttsHelper;
    // Read again because the model load may have taken a while: a low-data change made in that
    // time decides the voice engine.
    const bool lowData = (co_await SttModePreferences::load(m_prefs)).lowDataMode;
    if (!self || !current(generation))
        co_return;
    const TTSServiceType ttsType = lowData ? co_await tts->getLowDataServiceType() : co_await tts->getDefaultServiceType();
    if (!self || !current(generation))
        co_return;
    const std::optional<QString> voice = co_await tts->getStoredVoiceForServiceType(ttsType);
    if (!self || !current(generation))
        co_return;
    // Recorded before the preload, so the choice stays readable when loading the voice fails.
    m_ttsSelection = SpeechRuntimeTtsSelection{ttsType, voice};
    std::shared_ptr<AbstractTTSService> voiceEngine = tts->getServiceByType(ttsType);
    if (voiceEngine && voiceEngine->requiresPreload()) {
        emitState(s.copyWith({std::nullopt, voiceEngine->preloadingStatusMessage(), std::nullopt, std::nullopt, std::nullopt}));
        const bool loaded = co_await voiceEngine->preloadVoice(voice);
        if (!self || !current(generation))
            co_return;
        if (!loaded) {
            emitState(s.copyWith({SpeechRuntimePhase::error, QStringLiteral("Voice output unavailable"),
                                  std::optional<QString>(
                                      QStringLiteral("Failed to load voice output for %1.").arg(ttsServiceTypeKey(ttsType))),
                                  std::nullopt, std::nullopt}));
            co_return;
        }
    }
    emitState(s.copyWith({SpeechRuntimePhase::ready, QStringLiteral("Ready"), std::nullopt, std::nullopt, true}));
}

// Raising the generation makes runs that are still waiting stop at their next check. The object
// itself lives on, and its last state can still be read.
void SpeechRuntimeWarmupService::dispose()
{
    m_isDisposed = true;
    ++m_generation;
    onStateChanged = nullptr;
}

} // namespace zolvi
