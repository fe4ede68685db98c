// The voice session: start-up, the turn loop, the wait for the assistant's turn, visible errors,
// exit and disposal, and the usage record.

#include "screens/voice_chat/voice_chat_state.h"

#include "i18n/tr.h"
#include "screens/voice_chat_hooks.h"
#include "services/platform/connectivity_monitor.h"
#include "services/speech/progressive_tts_manager.h"
#include "services/speech/tts_service_helper.h"
#include "services/voice/sound_service.h"
#include "services/voice/voice_chat_usage_service.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/completion.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QElapsedTimer>

namespace zolvi {

namespace {

// Silent turns in a row that end the loop. Turns 1 and 2 pause and listen again, and turn 3 shows
// the retry error; a non-empty transcript sets the count back to 0.
constexpr int kMaxEmptyTurns = 3;

const QString kNoInternet =
    QStringLiteral("No internet connection. Voice chat will resume automatically when connected.");

// Turns a delay into a completion that several sources may finish. The arguments are taken by
// value so the coroutine frame owns them, and the tick can still run out after the state that
// started it is gone.
QCoro::Task<> forwardDelay(std::function<QCoro::Task<>(std::chrono::milliseconds)> delay,
                           std::chrono::milliseconds duration, std::shared_ptr<Completion> any)
{
    co_await delay(duration);
    any->complete(true);
}

QCoro::Task<> timerDelay(std::chrono::milliseconds duration)
{
    co_await QCoro::sleepFor(duration);
}

} // namespace

void VoiceChatState::log(const QString &line)
{
    logLine(QStringLiteral("[VoiceChat] ") + line);
}

// Fills in whichever timing functions the caller left empty, so the rest of the class can call
// now() and delay() without checking them.
VoiceChatState::VoiceChatState(VoiceChatDependencies deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
{
    if (!m_deps.timing.now) {
        // The lambda shares ownership of the timer, so it outlives this constructor and copies of
        // the function read the same running clock. Readings are milliseconds since construction,
        // useful only as differences.
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_deps.timing.now = [timer] { return timer->elapsed(); };
    }
    if (!m_deps.timing.delay)
        m_deps.timing.delay = timerDelay;
    m_lastLevelRedraw = now();
}

VoiceChatState::~VoiceChatState()
{
    dispose();
}

qint64 VoiceChatState::now() const
{
    return m_deps.timing.now();
}

QCoro::Task<> VoiceChatState::delay(std::chrono::milliseconds duration) const
{
    return m_deps.timing.delay(duration);
}

// Emits nothing before start() or after dispose(), because m_shown is false then. Late coroutines
// may therefore change fields without signalling a screen that has gone.
void VoiceChatState::redraw()
{
    if (m_shown)
        Q_EMIT changed();
}

void VoiceChatState::setStatus(const QString &status)
{
    m_status = status;
    redraw();
}

QString VoiceChatState::language() const
{
    return m_deps.language ? m_deps.language() : QStringLiteral("en");
}

QVariantList VoiceChatState::historyList() const
{
    QVariantList out;
    for (const HistoryEntry &e : m_history)
        out.append(QVariantMap{{QStringLiteral("role"), e.role}, {QStringLiteral("text"), e.text}});
    return out;
}

// Start-up is launched without being awaited. It runs up to its first suspension, control comes
// back here, and the hooks are then installed while settings may still be loading.
void VoiceChatState::start()
{
    log(QStringLiteral("initState entered"));
    m_shown = true;
    QPointer<VoiceChatState> self(this);
    exitVoiceChatHook().set(this, [self] {
        if (self)
            self->exitVoiceChat();
    });
    loadSettingsAndInit();
    installHooks();
}

// Connects the chat screen's callbacks to this state. Each hook passes two guards: the QPointer,
// for a callback that outlives the object, and the turn token, for a reply that belongs to a turn
// no longer being waited for.
void VoiceChatState::installHooks()
{
    QPointer<VoiceChatState> self(this);
    voiceAssistantResponseHook().set(this, [self](QString text, QString token) {
        if (!self || !self->matchesAssistantTurnToken(token, QStringLiteral("legacy assistant response")))
            return;
        // The values are passed as parameters rather than captured. A coroutine keeps its
        // parameters in its own frame, while captures would die with this temporary lambda at the
        // first suspension.
        [](QPointer<VoiceChatState> self, QString text, QString token) -> QCoro::Task<> {
            try {
                co_await self->addAssistantResponse(text, token);
            } catch (...) {
                log(QStringLiteral("Assistant response failed: ") + currentErrorText());
            }
            // Reached after a failure as well, so a reply that could not be handled releases the
            // waiting turn instead of leaving it to the idle timeout.
            if (self)
                self->completeAssistantTurnWait(token);
        }(self, text, token);
    });
    voiceErrorHook().set(this, [self](QString message, QString token) {
        if (self && self->matchesAssistantTurnToken(token, QStringLiteral("assistant error callback")))
            self->handleVoiceChatError(message);
    });
    voiceProgressiveStartHook().set(this, [self](QString token) -> QCoro::Task<> {
        if (self && self->matchesAssistantTurnToken(token, QStringLiteral("progressive start")))
            co_await self->startProgressiveResponse(token);
    });
    voiceProgressiveChunkHook().set(this, [self](QString text, QString token) -> QCoro::Task<> {
        if (self && self->matchesAssistantTurnToken(token, QStringLiteral("progressive chunk")))
            co_await self->addProgressiveChunk(text, token);
    });
    voiceProgressiveFinishHook().set(this, [self](QString text, QString token) -> QCoro::Task<> {
        if (self && self->matchesAssistantTurnToken(token, QStringLiteral("progressive finish")))
            co_await self->finishProgressiveResponse(text, token);
    });
    log(QStringLiteral("Registered assistant response callbacks (legacy + progressive)"));
}

// Brings the session up in order: settings, connectivity, microphone, start sound, loop. The
// object may be destroyed or the chat exited during any await, so those conditions are checked
// again before members are used.
QCoro::Task<> VoiceChatState::loadSettingsAndInit()
{
    QPointer<VoiceChatState> self(this);
    try {
        auto prefs = m_deps.preferences;
        const bool autoloop = pref::voiceAutoloop.valueOf(co_await prefs->read(pref::voiceAutoloop.key()));
        const bool testing = pref::voiceTestingMode.valueOf(co_await prefs->read(pref::voiceTestingMode.key()));
        const bool progressive =
            pref::voiceProgressiveTts.valueOf(co_await prefs->read(pref::voiceProgressiveTts.key()));
        const bool paragraphs =
            pref::voiceDebugParagraphMode.valueOf(co_await prefs->read(pref::voiceDebugParagraphMode.key()));
        const VadSessionConfig vad = co_await VadSessionConfig::fromStorage(prefs);
        const std::optional<QString> minimized = co_await prefs->read(pref::voiceMinimized.key());
        if (!self)
            co_return;
        // Values are collected in locals and assigned only after every read has succeeded. If one
        // read throws, all these fields keep their earlier values and start-up carries on with
        // them.
        m_autoloop = autoloop;
        m_testingMode = testing;
        m_progressiveTtsEnabled = progressive;
        m_debugParagraphMode = paragraphs;
        m_vadConfig = vad;
        // With nothing stored, m_minimized stays as it was. The callback is told only about a
        // stored true.
        if (minimized) {
            m_minimized = pref::voiceMinimized.valueOf(minimized);
            if (m_minimized && m_deps.onMinimizedChanged)
                m_deps.onMinimizedChanged(true);
        }
    } catch (...) {
        log(QStringLiteral("_loadSettingsAndInit load error: ") + currentErrorText());
    }
    if (!self)
        co_return;
    if (m_deps.connectivity) {
        // The signal reports later changes, so the starting value has to be read here. Without it,
        // a session opened offline would try to listen.
        m_offline = m_deps.connectivity->isOffline();
        if (m_offline)
            log(QStringLiteral("Initial connectivity check: offline"));
        connect(m_deps.connectivity.get(), &ConnectivityMonitor::connectivityChanged, this,
                &VoiceChatState::onConnectivityChanged);
    }
    // Microphone set-up is handed over as a function, so prepareRuntime chooses when to run it and
    // its result decides whether the loop may start. Without prepareRuntime it is run directly.
    std::function<QCoro::Task<bool>()> initMicrophone = [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        co_return co_await self->init();
    };
    bool ready = false;
    if (m_deps.prepareRuntime)
        ready = co_await m_deps.prepareRuntime(initMicrophone);
    else
        ready = co_await initMicrophone();
    if (!self || !ready || m_exiting)
        co_return;
    if (auto sounds = m_deps.sounds)
        co_await sounds->playStart();
    // Checked again because the user can leave while the start sound is playing; otherwise a loop
    // would begin on a closing screen.
    if (!self || m_exiting)
        co_return;
    startLoop();
    redraw();
}

// Only the change from offline to online triggers a retry, and only when an error is showing and
// no loop is running. A repeated "online" report does nothing but redraw.
void VoiceChatState::onConnectivityChanged(bool offline)
{
    const bool wasOffline = m_offline;
    m_offline = offline;
    if (wasOffline && !offline) {
        log(QStringLiteral("Network restored — attempting auto-resume"));
        if (!m_visibleError.isEmpty() && !m_running)
            retryAfterError();
    } else if (!wasOffline && offline) {
        log(QStringLiteral("Network lost"));
    }
    redraw();
}

// Prepares the detector once. If it is already initialized, only the idle callbacks are set again.
// A failure, whether thrown or returned as false, becomes a visible error and a false result,
// which stops start-up.
QCoro::Task<bool> VoiceChatState::init()
{
    auto detector = m_deps.detector;
    if (detector->isInitialized()) {
        configureIdleVadCallbacks();
        co_return true;
    }
    log(QStringLiteral("Initializing voice activity detection"));
    QPointer<VoiceChatState> self(this);
    // The outcome is carried out of the try block because C++ does not allow co_await inside a
    // catch handler, and the error display below must be awaited.
    bool ok = false;
    try {
        ok = co_await detector->initialize();
    } catch (...) {
        log(QStringLiteral("VAD initialization failed: ") + currentErrorText());
    }
    if (!self)
        co_return false;
    if (!ok) {
        co_await handleVoiceChatError(QStringLiteral(
            "Voice activity detection failed to initialize. Check microphone permissions and try again."));
        co_return false;
    }
    configureIdleVadCallbacks();
    co_return detector->isInitialized();
}

// Ends whatever session came before and opens a new one. The returned number is the loop's proof
// of identity: a loop holding 3 stops at its next isSessionActive check once the current number is
// 4.
int VoiceChatState::beginVoiceSession()
{
    if (m_sessionCompleter)
        m_sessionCompleter->complete(true);
    wakeTurnWait();
    ++m_sessionId;
    m_sessionCompleter = std::make_shared<Completion>();
    return m_sessionId;
}

void VoiceChatState::cancelActiveVoiceSession()
{
    clearLongDictationConfirmationState();
    // The number moves on before the waits are released, so code resumed by them already sees its
    // session as stale. The forced completion skips the token check because every turn of this
    // session is over.
    ++m_sessionId;
    completeAssistantTurnWait(std::nullopt, true);
    if (m_sessionCompleter)
        m_sessionCompleter->complete(true);
    m_sessionCompleter.reset();
    wakeTurnWait();
    clearVadCallbacks();
}

// The test each step of a turn repeats after an await. It needs the screen shown, no exit under
// way, the loop running, a matching session number and a session completion that is still open;
// losing one ends the turn.
bool VoiceChatState::isSessionActive(int session) const
{
    return m_shown && !m_exiting && m_running && session == m_sessionId && m_sessionCompleter
        && !m_sessionCompleter->isCompleted();
}

QString VoiceChatState::limitReachedText() const
{
    return i18n::tr(QStringLiteral("voiceChatLimitReached"), language(), {{QStringLiteral("minutes"), QStringLiteral("60")}});
}

// Owns one session from the usage check to the final "Stopped". It refuses to begin while an error
// is visible, so callers that want to resume must clear m_visibleError first.
QCoro::Task<> VoiceChatState::startLoop()
{
    log(QStringLiteral("_startLoop invoked"));
    QPointer<VoiceChatState> self(this);
    if (!m_visibleError.isEmpty()) {
        log(QStringLiteral("Not starting loop because an unresolved error is visible"));
        co_return;
    }
    try {
        auto usage = m_deps.usage;
        const QString user = m_deps.activeUserId ? m_deps.activeUserId() : QStringLiteral("default");
        // A reached limit is shown as an error and no session is opened. If the check itself
        // throws, the failure is logged and the chat goes on.
        if (usage && co_await usage->checkAndResetIfLimitReached(user)) {
            if (self) {
                m_visibleError = limitReachedText();
                setStatus(m_visibleError);
            }
            co_return;
        }
    } catch (...) {
        log(QStringLiteral("Error checking voice usage limit: ") + currentErrorText());
    }
    if (!self || m_exiting)
        co_return;
    // Opened only after the awaited limit check. m_running must be set before the while condition
    // is tested, since isSessionActive requires it.
    const int session = beginVoiceSession();
    m_running = true;
    setStatus(QStringLiteral("Starting voice chat..."));
    m_emptyTurnCount = 0;
    clearLongDictationConfirmationState();
    while (self && isSessionActive(session)) {
        const bool goOn = co_await runTurn(session);
        if (!self || !goOn)
            break;
    }
    if (!self)
        co_return;
    m_running = false;
    m_isListening = false;
    setStatus(QStringLiteral("Stopped"));
    // Listening and speaking time is written once per loop, after the last turn, not turn by turn.
    co_await recordAccumulatedVoiceUsage();
    log(QStringLiteral("Loop exited"));
    if (self)
        Q_EMIT loopEnded();
}

// One turn of the loop; false ends the loop.
QCoro::Task<bool> VoiceChatState::runTurn(int session)
{
    QPointer<VoiceChatState> self(this);
    // Listening waits for speech output to end, since the microphone could otherwise pick up the
    // assistant's voice. It polls two sources, this object's flag and the shared playback flag,
    // and gives up as soon as the session ends.
    while (isSessionActive(session) && (m_isSpeaking || ProgressiveTTSManager::isPlaybackActive())) {
        log(QStringLiteral("Waiting for TTS playback to complete before listening..."));
        co_await delay(m_deps.timing.playbackPoll);
        if (!self)
            co_return false;
    }
    if (!isSessionActive(session))
        co_return false;
    if (m_offline) {
        co_await handleVoiceChatError(kNoInternet);
        co_return false;
    }
    setStatus(QStringLiteral("Ready to listen"));
    // Cleared each turn so that sendTurn sees only what this turn's listening sets, not the
    // previous turn's timing or cap.
    m_lastSttWallTimeMs.reset();
    m_lastTurnHitCap = false;
    std::optional<QString> heard;
    std::optional<QString> listenError;
    try {
        QString provider = QStringLiteral("openrouter");
        if (m_deps.sttProvider) {
            const std::pair<QString, bool> mode = co_await m_deps.sttProvider();
            if (!self)
                co_return false;
            provider = mode.first;
            m_lowDataMode = mode.second;
        }
        setStatus(QStringLiteral("Listening with VAD (") + (m_lowDataMode ? QStringLiteral("low-data") : QStringLiteral("default"))
                  + QStringLiteral(")..."));
        int silence = 1800;
        try {
            if (m_deps.silenceTimeoutMs)
                silence = co_await m_deps.silenceTimeoutMs();
            else
                silence = co_await VadSessionConfig::loadSilenceTimeoutMs(m_deps.preferences);
        } catch (...) {
            // A failed lookup of the silence timeout is not fatal; the turn goes on with 1800 ms.
            silence = 1800;
        }
        if (!self)
            co_return false;
        // The clock starts after the provider and timeout lookups, so their delay is not counted
        // as listening time.
        m_listeningSince = now();
        heard = co_await listenWithVAD(provider, session, silence);
    } catch (...) {
        // Only the text is kept here, because the handling below awaits and co_await is not
        // allowed in a catch block.
        listenError = currentErrorText();
    }
    if (listenError) {
        if (!self)
            co_return false;
        if (m_listeningSince)
            m_listeningMs += now() - *std::exchange(m_listeningSince, std::nullopt);
        setStatus(QStringLiteral("Listen error: ") + *listenError);
        co_await handleVoiceChatError(
            QStringLiteral("Listening failed. Check your microphone, voice settings, and internet connection."));
        co_return false;
    }
    if (!self)
        co_return false;
    // Moves the open interval into the total and closes the clock in one step. The check is needed
    // because recordAccumulatedVoiceUsage may have closed it already, for example on exit, and the
    // same time must not be counted twice.
    if (m_listeningSince)
        m_listeningMs += now() - *std::exchange(m_listeningSince, std::nullopt);
    const QString text = heard.value_or(QString()).trimmed();
    if (!isSessionActive(session))
        co_return false;
    if (!text.isEmpty())
        co_return co_await sendTurn(session, text);
    // Silence in reply to the presence question counts as a "no": the chat ends with the
    // long-dictation message instead of using up an empty turn.
    if (m_awaitingLongDictationConfirmation) {
        co_await stopVoiceChatGracefully(localizedLongDictationEndMessage());
        co_return false;
    }
    ++m_emptyTurnCount;
    log(QStringLiteral("Empty turn %1/%2").arg(m_emptyTurnCount).arg(kMaxEmptyTurns));
    // The network may have dropped while listening. In that case the missing transcript is
    // reported as a connection problem, whatever the empty count is.
    if (m_offline) {
        co_await handleVoiceChatError(kNoInternet);
        co_return false;
    }
    if (m_emptyTurnCount < kMaxEmptyTurns) {
        co_await delay(m_deps.timing.emptyTurnPause);
        co_return bool(self);
    }
    co_await handleVoiceChatError(
        QStringLiteral("Listening stopped after multiple failed attempts. Tap Retry to try again."));
    co_return false;
}

// A non-empty transcript: the long-dictation answer, or a turn sent through the chat screen.
QCoro::Task<bool> VoiceChatState::sendTurn(int session, QString text)
{
    QPointer<VoiceChatState> self(this);
    m_emptyTurnCount = 0;
    setStatus(QStringLiteral("Heard: ") + text);
    // Worked out before the transcript is recorded. The question is due only with autoloop on,
    // after a capped turn, and not when this transcript is itself the answer to that question.
    const bool presenceCheckDue = m_autoloop && m_lastTurnHitCap && !m_awaitingLongDictationConfirmation;
    recordUserTranscript(text);
    clearPendingTranscriptPreview();
    // While the question is open, the text is an answer and is not sent to the assistant. The loop
    // goes on only if the answer was accepted and the session is still active.
    if (m_awaitingLongDictationConfirmation) {
        const bool accepted = co_await handleLongDictationConfirmation(text);
        co_return self && accepted && isSessionActive(session);
    }
    QString sent = text;
    // The instruction goes only into the text that is sent; the transcript recorded above stays as
    // the user spoke it.
    if (m_debugParagraphMode && !m_testingMode)
        sent = QStringLiteral("When writing response, make each sentence into a paragraph.\n\n") + text;
    if (presenceCheckDue) {
        m_longDictationPromptPending = true;
        log(QStringLiteral("Turn hit the 60-second cap — assistant reply will be followed by presence confirmation"));
    }
    if (m_testingMode) {
        m_pendingAssistantResponse = QString();
        // Test mode skips the chat screen and answers "OK" itself, so no turn token exists and
        // none is waited for.
        co_await addAssistantResponse(QStringLiteral("OK"), std::nullopt);
        if (!self)
            co_return false;
        if (m_lastSttWallTimeMs) {
            m_history.prepend({QStringLiteral("system"),
                               QStringLiteral("Voice test round-trip: %1 ms").arg(*m_lastSttWallTimeMs)});
            redraw();
        }
    } else {
        m_pendingAssistantResponse = QString();
        ++m_turnCounter;
        // Joins session and turn number, so turn 12 of session 5 is "voice-turn-5-12". startLoop
        // does not reset the counter, which keeps a late reply from matching a newer turn.
        const QString token = QStringLiteral("voice-turn-%1-%2").arg(session).arg(m_turnCounter);
        // Whoever still waits on the earlier turn is released before its completion is replaced;
        // after that nothing would finish it.
        if (m_assistantTurnCompleter)
            m_assistantTurnCompleter->complete(true);
        wakeTurnWait();
        // Token and completion must be in place before sending. The send task starts running at
        // once, and a hook that fires during it is matched against this token.
        m_activeAssistantTurnToken = token;
        m_assistantTurnCompleter = std::make_shared<Completion>();
        setStatus(QStringLiteral("Waiting for assistant response..."));
        // Sending is not awaited, so the wait below can watch for the reply, the session's end and
        // the timeout while the request is still running.
        [](QPointer<VoiceChatState> self, std::function<QCoro::Task<>(QString, QString)> onSend, QString text,
           QString token) -> QCoro::Task<> {
            bool failed = false;
            try {
                if (!onSend)
                    throw StateError(QStringLiteral("No chat screen to send to"));
                co_await onSend(text, token);
            } catch (...) {
                failed = true;
                log(QStringLiteral("onSend failed: ") + currentErrorText());
            }
            // A failure counts only if its turn is still the active one, so a slow failure from an
            // older request cannot stop the current turn.
            if (failed && self && self->m_activeAssistantTurnToken == token)
                co_await self->handleVoiceChatError(
                    QStringLiteral("Assistant request failed to start. Tap Retry to try again."));
        }(self, m_deps.onSend, sent, token);
        const AssistantTurnWaitResult result = co_await waitForAssistantTurnCompletion(session, token);
        if (!self)
            co_return false;
        // Only a timeout in a live session is an error. A stopped wait means the session was ended
        // elsewhere, and the loop just leaves.
        if (result == AssistantTurnWaitResult::timedOut && isSessionActive(session)) {
            co_await handleVoiceChatError(QStringLiteral("Assistant response timed out. Tap Retry to continue."));
            co_return false;
        }
        if (!isSessionActive(session))
            co_return false;
    }
    // With autoloop off, the loop normally ends after one exchange. It stays alive while a
    // presence question is pending or open, because the answer needs another listening turn.
    if (m_autoloop || m_longDictationPromptPending || m_awaitingLongDictationConfirmation)
        co_return isSessionActive(session);
    log(QStringLiteral("Autoloop disabled - stopping after user message"));
    co_return false;
}

// Waits until the turn completes, the session ends or silence has lasted too long. Time during
// playback is not counted, so a long spoken reply does not time out.
QCoro::Task<VoiceChatState::AssistantTurnWaitResult> VoiceChatState::waitForAssistantTurnCompletion(int session,
                                                                                                     QString token)
{
    QPointer<VoiceChatState> self(this);
    // The turn may have finished while it was being sent. completeAssistantTurnWait has then
    // cleared these fields, and that counts as completed.
    if (!m_assistantTurnCompleter || m_activeAssistantTurnToken != token)
        co_return AssistantTurnWaitResult::completed;
    const std::shared_ptr<Completion> turn = m_assistantTurnCompleter;
    std::shared_ptr<Completion> ended = m_sessionCompleter;
    // With no session left, an already finished completion stands in, so the loop below ends on
    // its first pass.
    if (!ended) {
        ended = std::make_shared<Completion>();
        ended->complete(true);
    }
    qint64 idleMs = 0;
    std::optional<AssistantTurnWaitResult> result;
    while (!result) {
        // Woken by the tick, or at once when the turn or the session ends.
        auto any = std::make_shared<Completion>();
        // Each pass has its own completion, published here so wakeTurnWait can cut the tick short.
        // A late tick from an earlier pass finishes only its own object and cannot wake this one.
        m_turnWaitWake = any;
        const qint64 tickStart = now();
        forwardDelay(m_deps.timing.delay, m_deps.timing.assistantTick, any);
        // Tested before suspending as well, because a turn that has already finished would
        // otherwise wait out a whole tick.
        if (!turn->isCompleted() && !ended->isCompleted()) {
            auto waiting = Completion::wait(any);
            co_await waiting;
        }
        if (!self)
            co_return AssistantTurnWaitResult::stopped;
        if (turn->isCompleted()) {
            result = AssistantTurnWaitResult::completed;
        } else if (ended->isCompleted()) {
            result = AssistantTurnWaitResult::stopped;
        } else if (!m_isSpeaking && !ProgressiveTTSManager::isPlaybackActive()) {
            // Adds measured time, not the nominal tick. The total is not reset by playback: 3000
            // ms of silence, 20 s of speech and another 1000 ms of silence give 4000 ms.
            idleMs += now() - tickStart;
            if (idleMs >= m_deps.timing.assistantIdleLimit.count())
                result = AssistantTurnWaitResult::timedOut;
        }
    }
    // Clears the shared fields only if they still describe this turn; a newer turn may have put
    // its own there during the await.
    if (*result != AssistantTurnWaitResult::completed && m_assistantTurnCompleter == turn
        && m_activeAssistantTurnToken == token) {
        m_assistantTurnCompleter.reset();
        m_activeAssistantTurnToken.reset();
    }
    // The session outranks the turn result: even a completed turn reports stopped when its session
    // has ended.
    if (!isSessionActive(session))
        co_return AssistantTurnWaitResult::stopped;
    if (*result == AssistantTurnWaitResult::timedOut)
        log(QStringLiteral("Assistant response wait timed out after %1s idle (token=%2)").arg(idleMs / 1000).arg(token));
    co_return *result;
}

// Releases the waiting turn and forgets it. Hooks pass their token, and a mismatch leaves the
// current turn alone; error and cancel paths use force because they end whichever turn is active.
void VoiceChatState::completeAssistantTurnWait(std::optional<QString> token, bool force)
{
    if (!force && !matchesAssistantTurnToken(token, QStringLiteral("assistant turn completion")))
        return;
    if (m_assistantTurnCompleter)
        m_assistantTurnCompleter->complete(true);
    m_assistantTurnCompleter.reset();
    m_activeAssistantTurnToken.reset();
    wakeTurnWait();
}

void VoiceChatState::wakeTurnWait()
{
    if (m_turnWaitWake)
        m_turnWaitWake->complete(true);
}

// Each stop has its own try block, so one failing service does not keep the others running. The
// handles are copied first because the state may be destroyed while one of them is awaited.
QCoro::Task<> VoiceChatState::stopOutputs()
{
    QPointer<VoiceChatState> self(this);
    auto detector = m_deps.detector;
    auto tts = m_deps.tts;
    auto progressive = m_deps.progressive;
    try {
        if (detector)
            co_await detector->stopListening();
    } catch (...) {
    }
    try {
        if (tts)
            co_await tts->stop();
    } catch (...) {
    }
    try {
        if (progressive)
            co_await progressive->stop();
    } catch (...) {
    }
    // This flag is shared beyond this object, and runTurn polls it before listening; left set, it
    // would hold the next session in the playback wait.
    ProgressiveTTSManager::setPlaybackActive(false);
}

// The common end for failures. It releases the turn, puts the fields into a stopped state with the
// message showing, cancels the session and silences the outputs. A blank message is ignored and
// changes nothing.
QCoro::Task<> VoiceChatState::handleVoiceChatError(QString message, bool addToHistory)
{
    message = message.trimmed();
    if (message.isEmpty())
        co_return;
    completeAssistantTurnWait(std::nullopt, true);
    clearLongDictationConfirmationState();
    log(QStringLiteral("Visible error: ") + message);
    const bool wasMinimized = m_minimized;
    m_visibleError = message;
    m_status = message;
    m_pendingTranscriptPreview.reset();
    m_pendingAssistantResponse.reset();
    m_minimized = false;
    m_running = false;
    m_isListening = false;
    m_vadSpeechActive = false;
    m_isSpeaking = false;
    stopSpeakingClock();
    redraw();
    // A minimized chat is opened up so the message can be seen. The new value is also stored, and
    // a failed write does not stop the error handling.
    if (wasMinimized) {
        if (m_deps.onMinimizedChanged)
            m_deps.onMinimizedChanged(false);
        try {
            auto prefs = m_deps.preferences;
            const std::optional<QString> value = pref::voiceMinimized.encode(false);
            co_await prefs->write(pref::voiceMinimized.key(), value);
        } catch (...) {
        }
    }
    showVoiceTranscriptPreview(std::nullopt);
    if (addToHistory)
        appendSystemMessage(message);
    cancelActiveVoiceSession();
    co_await stopOutputs();
}

QCoro::Task<> VoiceChatState::retryAfterError()
{
    m_visibleError.clear();
    co_await restartListeningAfterSettings();
}

void VoiceChatState::retry()
{
    retryAfterError();
}

// Cancelling makes the old loop's session number stale. If a loop was running, the detector is
// stopped and a short pause gives that loop time to unwind before a new one begins.
QCoro::Task<> VoiceChatState::restartListeningAfterSettings()
{
    QPointer<VoiceChatState> self(this);
    cancelActiveVoiceSession();
    if (m_running) {
        m_running = false;
        try {
            auto detector = m_deps.detector;
            co_await detector->stopListening();
        } catch (...) {
        }
        co_await delay(m_deps.timing.restartPause);
    }
    if (!self || !m_shown || m_exiting)
        co_return;
    // An error may have appeared during the pause, and startLoop would refuse to run while it is
    // set.
    m_visibleError.clear();
    redraw();
    startLoop();
}

// A non-blank message takes the error route and stays visible until a retry. A blank one stops
// quietly, with the status "Stopped" and no visible error.
QCoro::Task<> VoiceChatState::stopVoiceChatGracefully(QString message)
{
    completeAssistantTurnWait(std::nullopt, true);
    if (!message.trimmed().isEmpty()) {
        co_await handleVoiceChatError(message);
        co_return;
    }
    clearLongDictationConfirmationState();
    cancelActiveVoiceSession();
    QPointer<VoiceChatState> self(this);
    co_await stopOutputs();
    if (!self)
        co_return;
    m_running = m_isListening = m_vadSpeechActive = m_isSpeaking = false;
    m_pendingTranscriptPreview.reset();
    m_pendingAssistantResponse.reset();
    setStatus(QStringLiteral("Stopped"));
    showVoiceTranscriptPreview(std::nullopt);
}

// Runs once, guarded by m_exiting, which also makes isSessionActive false for a loop still
// unwinding. The stop calls, end sound and usage record are started but not awaited, so the close
// request goes out without waiting for them.
void VoiceChatState::exitVoiceChat()
{
    if (m_exiting)
        return;
    m_exiting = true;
    clearLongDictationConfirmationState();
    cancelActiveVoiceSession();
    // Runs up to its first suspension before returning, so the clocks are closed and the totals
    // taken here, even if the state is destroyed soon after.
    recordAccumulatedVoiceUsage();
    if (m_running) {
        m_running = m_isListening = m_isSpeaking = false;
        m_status = QStringLiteral("Stopped");
        m_pendingTranscriptPreview.reset();
        m_pendingAssistantResponse.reset();
    }
    if (m_deps.tts)
        m_deps.tts->stop();
    if (m_deps.progressive)
        m_deps.progressive->stop();
    ProgressiveTTSManager::setPlaybackActive(false);
    if (m_deps.sounds)
        m_deps.sounds->playEnd();
    if (m_shown)
        Q_EMIT closeRequested();
}

// May be called directly and again by the destructor; m_disposed makes the second call do nothing.
// Unlike an exit it sends no close request, and clearing m_shown silences later redraws.
void VoiceChatState::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    log(QStringLiteral("dispose called - cleaning up resources"));
    exitVoiceChatHook().clear(this);
    if (m_deps.connectivity)
        disconnect(m_deps.connectivity.get(), nullptr, this, nullptr);
    clearLongDictationConfirmationState();
    cancelActiveVoiceSession();
    m_running = m_isListening = m_isSpeaking = false;
    m_shown = false;
    ProgressiveTTSManager::setPlaybackActive(false);
    if (m_deps.detector)
        m_deps.detector->dispose();
    if (m_deps.tts) {
        m_deps.tts->stop();
        m_deps.tts->dispose(false);
    }
    if (m_deps.progressive)
        m_deps.progressive->dispose();
    voiceAssistantResponseHook().clear(this);
    voiceErrorHook().clear(this);
    voiceProgressiveStartHook().clear(this);
    voiceProgressiveChunkHook().clear(this);
    voiceProgressiveFinishHook().clear(this);
    voiceTranscriptPreviewHook().reset();
}

// Closes open clocks and takes the totals, leaving zero behind, so a second call from the loop's
// end after an exit adds nothing. With 12500 ms heard and 4000 ms spoken, input is 12.5 s, output
// 4.0 s, and 16.5 s is added to the user's usage.
QCoro::Task<> VoiceChatState::recordAccumulatedVoiceUsage()
{
    const qint64 t = now();
    if (m_listeningSince)
        m_listeningMs += t - *std::exchange(m_listeningSince, std::nullopt);
    if (m_speakingSince)
        m_speakingMs += t - *std::exchange(m_speakingSince, std::nullopt);
    const double input = double(std::exchange(m_listeningMs, 0)) / 1000.0;
    const double output = double(std::exchange(m_speakingMs, 0)) / 1000.0;
    if (!(input + output > 0))
        co_return;
    // What the rest needs is taken now: the state may be gone before it runs (an exit).
    auto usage = m_deps.usage;
    auto record = m_deps.recordVoiceSession;
    auto prefs = m_deps.preferences;
    auto sttProvider = m_deps.sttProvider;
    const QString user = m_deps.activeUserId ? m_deps.activeUserId() : QStringLiteral("default");
    if (usage)
        co_await usage->addUsage(user, input + output);
    std::optional<QString> stt;
    std::optional<QString> tts;
    // The provider names are extra detail. If they cannot be read, the session is still recorded,
    // with whichever names are missing left empty.
    try {
        if (sttProvider)
            stt = (co_await sttProvider()).first;
        tts = co_await prefs->read(pref::ttsServiceType.key());
    } catch (...) {
        log(QStringLiteral("Could not read the voice providers for usage: ") + currentErrorText());
    }
    if (record)
        record(stt, tts, input, output);
}

} // namespace zolvi
