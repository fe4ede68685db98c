#pragma once

#include "services/speech/tts_service.h"
#include "services/voice/voice_activity_detector.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class Completion;
class ConnectivityMonitor;
class KeyValueStorage;
class ProgressiveTTSManager;
class SoundService;
class SpecialWords;
class TTSServiceHelper;
class VoiceChatUsageService;

// The limits and waits of a voice session, and the clock they run on. Tests give a clock they move.
struct VoiceChatTiming {
    using ms = std::chrono::milliseconds;
    ms assistantTick{1000};
    ms assistantIdleLimit{90000};
    ms listeningCap{60000};
    ms monitorTick{200};
    ms playbackPoll{100};
    ms emptyTurnPause{500};
    ms restartPause{50};
    ms drainWithoutText{8000};
    ms drainWithText{4000};
    ms lateTranscriptions{10000};
    ms levelRedraw{100};
    // Monotonic milliseconds; default: a steady clock.
    std::function<qint64()> now;
    // Waits; default: a timer.
    std::function<QCoro::Task<>(ms)> delay;
};

// One transcription of a speech segment: the text, or none with the user-facing reason.
struct VoiceTranscription {
    std::optional<QString> text;
    std::optional<QString> error;
};

struct VoiceChatDependencies {
    std::shared_ptr<KeyValueStorage> preferences;
    std::shared_ptr<VoiceActivityDetector> detector;
    std::shared_ptr<TTSServiceHelper> tts;
    std::shared_ptr<ProgressiveTTSManager> progressive;
    std::shared_ptr<VoiceChatUsageService> usage;
    // One row of the per-user voice sessions (UsageTrackingService::recordVoiceSession).
    std::function<void(std::optional<QString> sttProvider, std::optional<QString> ttsProvider, double inputSeconds,
                       double outputSeconds)>
        recordVoiceSession;
    // May be null: always online.
    std::shared_ptr<ConnectivityMonitor> connectivity;
    std::shared_ptr<SoundService> sounds;
    // Transcribes one segment file (and deletes it) with the provider key's engine.
    std::function<QCoro::Task<VoiceTranscription>(QString path, QString language, std::optional<QString> prior,
                                                   QString provider)>
        transcribe;
    // The speech-to-text provider key of the current mode, and whether low-data mode is on.
    std::function<QCoro::Task<std::pair<QString, bool>>()> sttProvider;
    // The silence that ends a turn; default 1800 ms.
    std::function<QCoro::Task<int>()> silenceTimeoutMs;
    // Gets speech ready and runs the microphone initialiser; true when ready. Default: only the
    // initialiser.
    std::function<QCoro::Task<bool>(std::function<QCoro::Task<bool>()> initMicrophone)> prepareRuntime;
    // The voice output the warm-up chose; none: the helper's defaults.
    std::function<std::pair<std::optional<TTSServiceType>, std::optional<QString>>()> ttsSelection;
    // The local user whose monthly counter is used ("default" without one).
    std::function<QString()> activeUserId;
    // The communication language, for the transcription and the long-dictation words.
    std::function<QString()> language;
    // None: no pause or affirmative words.
    const SpecialWords *specialWords = nullptr;
    // Sends one user turn through the chat screen with its token.
    std::function<QCoro::Task<>(QString text, QString assistantTurnToken)> onSend;
    std::function<void(bool minimized)> onMinimizedChanged;
    VoiceChatTiming timing;
};

// The hands-free voice conversation: one session at a time, a loop of turns that listens until
// the user has finished, sends the transcript through the chat screen with a token per turn,
// speaks the answer (paragraph by paragraph while it streams) and listens again. Reports about a
// turn that is not the one in progress are ignored; every wait re-checks the session. Usage is
// counted while listening and while speaking, and recorded when a loop ends and on exit.
// UI thread only.
class VoiceChatState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed FINAL)
    Q_PROPERTY(QString visibleError READ visibleError NOTIFY changed FINAL)
    Q_PROPERTY(bool listening READ isListening NOTIFY changed FINAL)
    Q_PROPERTY(bool speaking READ isSpeaking NOTIFY changed FINAL)
    Q_PROPERTY(bool micMuted READ micMuted WRITE setMicMuted NOTIFY changed FINAL)
    Q_PROPERTY(bool offline READ isOffline NOTIFY changed FINAL)
    Q_PROPERTY(double audioLevel READ audioLevel NOTIFY changed FINAL)
    Q_PROPERTY(QVariantList history READ historyList NOTIFY changed FINAL)

public:
    enum class AssistantTurnWaitResult { completed, stopped, timedOut };

    struct HistoryEntry {
        QString role;
        QString text;
    };

    explicit VoiceChatState(VoiceChatDependencies deps, QObject *parent = nullptr);
    ~VoiceChatState() override;

    // Registers the hooks and starts the session (settings, connectivity, warm-up, chime, loop).
    void start();
    QCoro::Task<> loadSettingsAndInit();
    Q_INVOKABLE void exitVoiceChat();
    Q_INVOKABLE void retry();
    QCoro::Task<> retryAfterError();
    QCoro::Task<> restartListeningAfterSettings();
    // Releases everything; records no usage.
    void dispose();

    // The hook handlers (the chat screen's reports about a turn).
    QCoro::Task<> startProgressiveResponse(std::optional<QString> token);
    QCoro::Task<> addProgressiveChunk(QString text, std::optional<QString> token);
    QCoro::Task<> finishProgressiveResponse(QString text, std::optional<QString> token);
    QCoro::Task<> addAssistantResponse(QString text, std::optional<QString> token);

    QString status() const { return m_status; }
    QString visibleError() const { return m_visibleError; }
    bool isListening() const { return m_isListening; }
    bool isSpeaking() const { return m_isSpeaking; }
    bool micMuted() const { return m_micMuted; }
    void setMicMuted(bool muted);
    bool isOffline() const { return m_offline; }
    double audioLevel() const { return m_audioLevel; }
    bool isRunning() const { return m_running; }
    const std::optional<QString> &pendingTranscriptPreview() const { return m_pendingTranscriptPreview; }
    const std::optional<QString> &pendingAssistantResponse() const { return m_pendingAssistantResponse; }
    const std::optional<QString> &activeAssistantTurnToken() const { return m_activeAssistantTurnToken; }
    // Newest first.
    const QList<HistoryEntry> &history() const { return m_history; }
    QVariantList historyList() const;
    int sessionId() const { return m_sessionId; }
    bool lastTurnHitCap() const { return m_lastTurnHitCap; }

Q_SIGNALS:
    void changed();
    // The loop of a session has ended (after its usage was recorded).
    void loopEnded();
    void closeRequested();

private:
    struct Turn;

    // One "[VoiceChat] " log line.
    static void log(const QString &line);

    // Sessions and the loop (voice_chat_state.cpp).
    QCoro::Task<bool> init();
    void installHooks();
    int beginVoiceSession();
    void cancelActiveVoiceSession();
    bool isSessionActive(int session) const;
    QCoro::Task<> startLoop();
    QCoro::Task<bool> runTurn(int session);
    QCoro::Task<bool> sendTurn(int session, QString text);
    QCoro::Task<AssistantTurnWaitResult> waitForAssistantTurnCompletion(int session, QString token);
    void completeAssistantTurnWait(std::optional<QString> token, bool force = false);
    void wakeTurnWait();
    QCoro::Task<> handleVoiceChatError(QString message, bool addToHistory = true);
    QCoro::Task<> stopVoiceChatGracefully(QString message);
    QCoro::Task<> recordAccumulatedVoiceUsage();
    QCoro::Task<> stopOutputs();
    void onConnectivityChanged(bool offline);
    void redraw();
    void setStatus(const QString &status);
    qint64 now() const;
    QCoro::Task<> delay(std::chrono::milliseconds duration) const;
    QString limitReachedText() const;

    // A listening turn (voice_chat_listening.cpp).
    QCoro::Task<std::optional<QString>> listenWithVAD(QString provider, int session, int silenceTimeoutMs);
    QCoro::Task<> monitorTurn(std::shared_ptr<Turn> turn, int silenceTimeoutMs);
    QCoro::Task<std::optional<QString>> endTurn(std::shared_ptr<Turn> turn);
    QCoro::Task<bool> syncVadForMicMute(int session);
    void installTurnCallbacks(const std::shared_ptr<Turn> &turn);
    void onSpeechEnd(const std::shared_ptr<Turn> &turn, std::optional<QString> path, int segment);
    QCoro::Task<> transcribeSegment(std::shared_ptr<Turn> turn, QString path, int segment);
    void configureIdleVadCallbacks();
    void clearVadCallbacks();
    void deleteFile(const QString &path) const;
    QString microphoneErrorText() const;
    void setAudioLevel(double level);

    // The assistant's turn (voice_chat_assistant.cpp).
    bool matchesAssistantTurnToken(const std::optional<QString> &token, const QString &label) const;
    void onProgressiveComplete(std::optional<QString> token);
    void beginPendingAssistantResponse();
    void updatePendingAssistantResponse(const QString &text);
    void commitPendingAssistantResponse(const QString &text);
    QCoro::Task<> speakSequence(QStringList texts);
    void appendSystemMessage(const QString &text);
    void recordUserTranscript(const QString &text);
    void clearPendingTranscriptPreview();
    std::optional<QString> consumeLongDictationPromptIfNeeded();
    QCoro::Task<> playPendingLongDictationPromptAfterAssistant(std::optional<QString> token);
    QCoro::Task<bool> handleLongDictationConfirmation(QString text);
    void clearLongDictationConfirmationState();
    QString longDictationAffirmativeWord() const;
    QString localizedLongDictationPrompt() const;
    QString localizedLongDictationEndMessage() const;
    QString language() const;
    void resumeSpeakingClock();
    void stopSpeakingClock();

    VoiceChatDependencies m_deps;

    // Settings.
    bool m_autoloop = true;
    bool m_lowDataMode = false;
    bool m_testingMode = false;
    bool m_progressiveTtsEnabled = true;
    bool m_debugParagraphMode = false;
    bool m_minimized = false;
    VadSessionConfig m_vadConfig;

    // Session and turn control.
    int m_sessionId = 0;
    std::shared_ptr<Completion> m_sessionCompleter;
    int m_turnCounter = 0;
    std::shared_ptr<Completion> m_assistantTurnCompleter;
    std::optional<QString> m_activeAssistantTurnToken;
    // Wakes the turn wait at once when the turn or the session ends.
    std::shared_ptr<Completion> m_turnWaitWake;
    bool m_running = false;
    bool m_exiting = false;
    bool m_shown = false;
    bool m_disposed = false;
    int m_emptyTurnCount = 0;
    bool m_lastTurnHitCap = false;
    bool m_longDictationPromptPending = false;
    bool m_awaitingLongDictationConfirmation = false;
    bool m_offline = false;

    // Shown.
    QString m_status = QStringLiteral("Idle");
    QString m_visibleError;
    bool m_isListening = false;
    bool m_isSpeaking = false;
    bool m_micMuted = false;
    bool m_vadSpeechActive = false;
    bool m_speechSeenThisTurn = false;
    bool m_muteDraining = false;
    double m_audioLevel = 0;
    std::optional<QString> m_pendingTranscriptPreview;
    std::optional<QString> m_pendingAssistantResponse;
    QList<HistoryEntry> m_history;
    std::optional<qint64> m_lastSttWallTimeMs;
    QString m_progressiveSpokenText;
    qint64 m_lastLevelRedraw = 0;

    // Usage: elapsed milliseconds, and when the running stretch began.
    qint64 m_listeningMs = 0;
    std::optional<qint64> m_listeningSince;
    qint64 m_speakingMs = 0;
    std::optional<qint64> m_speakingSince;
};

} // namespace zolvi
