#pragma once

#include "services/speech/stt_service.h"
#include "services/speech/tts_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;
class STTServiceHelper;
class TTSServiceHelper;

enum class SpeechRuntimePhase { idle, preparing, ready, error };

// "SpeechRuntimePhase.ready" and so on.
QString speechRuntimePhaseText(SpeechRuntimePhase phase);

struct SpeechRuntimeState {
    SpeechRuntimePhase phase = SpeechRuntimePhase::idle;
    QString statusMessage = QStringLiteral("Idle");
    std::optional<QString> errorMessage;
    bool micReady = false;
    bool sttReady = false;
    bool ttsReady = true;
    bool requireTts = false;

    // Fields left out keep their values; micReady and requireTts always do.
    struct Changes {
        std::optional<SpeechRuntimePhase> phase;
        std::optional<QString> statusMessage;
        std::optional<std::optional<QString>> errorMessage;
        std::optional<bool> sttReady;
        std::optional<bool> ttsReady;
    };
    SpeechRuntimeState copyWith(const Changes &changes) const;
    bool isUsable() const { return sttReady && (!requireTts || ttsReady); }
    bool operator==(const SpeechRuntimeState &) const = default;
};

struct SpeechRuntimeTtsSelection {
    TTSServiceType type;
    std::optional<QString> voice;
};

// Loads the chosen speech-recognition engine (and, for voice chat, the voice output) ahead of
// time and reports each step. Overlapping calls are allowed: only the newest one reports; an
// overtaken one goes silent after its current wait. UI thread only. Errors of the stores,
// helpers and engines reach the caller.
class SpeechRuntimeWarmupService : public QObject {
    Q_OBJECT
public:
    SpeechRuntimeWarmupService(std::shared_ptr<KeyValueStorage> prefs, std::shared_ptr<STTServiceHelper> sttHelper,
                               std::shared_ptr<TTSServiceHelper> ttsHelper = nullptr, QObject *parent = nullptr);

    std::function<void(const SpeechRuntimeState &)> onStateChanged;
    // Where engines come from; the helper's by default. Tests hand in their own.
    using SttEngineSource = std::function<std::shared_ptr<AbstractSTTService>(STTServiceType)>;
    void setSttEngineSource(SttEngineSource source) { m_sttEngines = std::move(source); }

    // The full warm-up; `initMic` readies the owner's detector and answers whether it worked.
    QCoro::Task<SpeechRuntimeState> prepare(bool requireTts, std::function<QCoro::Task<bool>()> initMic);
    // The warm-up without the microphone step, after the mode or a provider changed.
    QCoro::Task<SpeechRuntimeState> refresh(bool requireTts, bool micReady);
    void dispose();

    const SpeechRuntimeState &state() const { return m_state; }
    const std::optional<SpeechRuntimeTtsSelection> &ttsSelection() const { return m_ttsSelection; }
    int generation() const { return m_generation; }
    bool isDisposed() const { return m_isDisposed; }

private:
    QCoro::Task<> warmUp(int generation, bool requireTts, bool micReady);
    bool current(int generation) const { return !m_isDisposed && generation == m_generation; }
    void emitState(const SpeechRuntimeState &state);

    std::shared_ptr<KeyValueStorage> m_prefs;
    std::shared_ptr<STTServiceHelper> m_sttHelper;
    std::shared_ptr<TTSServiceHelper> m_ttsHelper;
    SttEngineSource m_sttEngines;
    int m_generation = 0;
    bool m_isDisposed = false;
    SpeechRuntimeState m_state;
    std::optional<SpeechRuntimeTtsSelection> m_ttsSelection;
};

} // namespace zolvi
