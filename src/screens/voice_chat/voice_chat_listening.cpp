// One listening turn: segments cut by the detector, transcribed while the user goes on
// speaking, kept in speech order, and the rules that end the turn (silence, pause words, mute,
// the 60-second cap).

#include "screens/voice_chat/voice_chat_state.h"

#include "i18n/tr.h"
#include "screens/voice_chat_hooks.h"
#include "services/platform/temp_file_manager.h"
#include "utils/completion.h"
#include "utils/exceptions.h"
#include "utils/log.h"
#include "utils/ordered_transcript_buffer.h"
#include "utils/special_words.h"

#include <QFile>
#include <QSet>

namespace zolvi {

namespace {

// Turns microphone input into the transcript of one user turn. listenWithVAD creates a Turn, ties
// the detector's callbacks to it, lets monitorTurn poll until an end rule applies, and has endTurn
// settle the result. Meanwhile speechStart opens segments, and onSpeechEnd passes their audio
// files to transcribeSegment, which runs unawaited and writes back into the shared Turn. The first
// result set on a Turn stands, and its done flag shuts out late callbacks. Suspended code rechecks
// the object and the session, since either may be gone when it resumes.
const QString kVadInitFailed =
    QStringLiteral("Voice activity detection failed to initialize. Check microphone permissions and try again.");

} // namespace

// State of one turn, held through shared_ptr by the callbacks and the running transcriptions, so
// it stays valid for those that finish after the turn. A segment is in `accepted` once its start
// was taken and in `open` until it ends or misfires. segmentFloor is the detector's counter at the
// start: with a floor of 7, #7 is stale and #8 is the first of this turn.
struct VoiceChatState::Turn {
    int session = 0;
    QString provider;
    OrderedTranscriptBuffer buffer;
    int segmentFloor = 0;
    QSet<int> accepted;
    QSet<int> open;
    int lastSegment = 0;
    std::optional<qint64> lastSpeechEnd;
    int activeTranscriptions = 0;
    std::optional<qint64> firstTranscriptionStart;
    std::optional<qint64> lastTranscriptionEnd;
    std::optional<QString> firstError;
    bool done = false;
    bool hitCap = false;
    bool resultSet = false;
    std::optional<QString> result;

    // The first caller decides the outcome and later calls are ignored. resultSet is separate from
    // result because an empty result is a valid outcome, meaning there is nothing to send.
    void complete(std::optional<QString> value)
    {
        if (resultSet)
            return;
        resultSet = true;
        result = std::move(value);
    }
    std::optional<QString> transcript() const { return buffer.buildTranscript(); }
};

void VoiceChatState::deleteFile(const QString &path) const
{
    if (!path.isEmpty())
        QFile::remove(path);
}

void VoiceChatState::setAudioLevel(double level)
{
    // While muted the level is held at zero, so a late reading cannot move the display.
    if (m_micMuted) {
        m_audioLevel = 0;
        return;
    }
    m_audioLevel = level;
    const qint64 t = now();
    // The level is stored each time, but redraws are spaced out. With a spacing of 100 ms and a
    // redraw at 1000, a level at 1050 waits for the next redraw.
    if (t - m_lastLevelRedraw < m_deps.timing.levelRedraw.count())
        return;
    m_lastLevelRedraw = t;
    redraw();
}

// Maps the detector's error code to a text. With no code, or an empty one, a fixed sentence is
// returned; an unknown code is put into the generic message.
QString VoiceChatState::microphoneErrorText() const
{
    const std::optional<QString> error = m_deps.detector->lastError();
    const QString lang = language();
    // A key the catalogue does not know comes back as the key: the English text stands in.
    const auto text = [&lang](const QString &key, const QString &english, const i18n::Placeholders &values = {}) {
        const QString translated = i18n::tr(key, lang, values);
        return translated == key ? english : translated;
    };
    if (error == QStringLiteral("no_device"))
        return text(QStringLiteral("micErrorNoDevice"),
                    QStringLiteral("No microphone was found. Please connect a microphone and try again."));
    if (error == QStringLiteral("permission_denied"))
        return text(QStringLiteral("micErrorPermissionDenied"), QStringLiteral("Microphone permission was not granted."));
    if (!error || error->isEmpty())
        return QStringLiteral("Voice activity detection failed to start.");
    return text(QStringLiteral("micErrorGeneric"), QStringLiteral("Microphone error: ") + *error,
                {{QStringLiteral("error"), *error}});
}

// Returns the transcript, or nothing when no text came, the session ended or an error was reported
// through handleVoiceChatError. The parameters are taken by value because the coroutine outlives
// the caller's expression.
QCoro::Task<std::optional<QString>> VoiceChatState::listenWithVAD(QString provider, int session, int silenceTimeoutMs)
{
    QPointer<VoiceChatState> self(this);
    auto detector = m_deps.detector;
    log(QStringLiteral("Listening turn: cap %1 s, silence timeout %2 ms")
            .arg(m_deps.timing.listeningCap.count() / 1000)
            .arg(silenceTimeoutMs));
    if (!detector->isInitialized()) {
        co_await handleVoiceChatError(kVadInitFailed);
        co_return std::nullopt;
    }
    auto turn = std::make_shared<Turn>();
    turn->session = session;
    turn->provider = provider;
    turn->segmentFloor = detector->segmentCounter();
    // Both flags must be cleared before syncVadForMicMute runs: a leftover m_muteDraining would
    // make it return at once for a muted microphone instead of waiting for the unmute.
    m_speechSeenThisTurn = false;
    m_muteDraining = false;
    std::optional<QString> result;
    try {
        if (!isSessionActive(session) || !co_await syncVadForMicMute(session)) {
            if (self)
                m_speechSeenThisTurn = m_muteDraining = false;
            co_return std::nullopt;
        }
        // The callbacks are in place before the detector starts, so the first segment is not
        // missed.
        installTurnCallbacks(turn);
        // The silence field plays no part in starting the detector.
        const VadSessionConfig settings = m_vadConfig;
        const bool started = co_await detector->start(settings);
        if (!self)
            co_return std::nullopt;
        if (!started) {
            // Marks the turn dead before the error is handled, so a callback that still arrives is
            // ignored.
            turn->done = true;
            clearVadCallbacks();
            co_await handleVoiceChatError(microphoneErrorText());
            co_return std::nullopt;
        }
        m_isListening = true;
        setStatus(QStringLiteral("Listening (VAD active)..."));
        co_await monitorTurn(turn, silenceTimeoutMs);
        if (!self)
            co_return std::nullopt;
        result = co_await endTurn(turn);
    } catch (...) {
        log(QStringLiteral("Listening turn failed: ") + currentErrorText());
        if (!self)
            co_return std::nullopt;
        turn->done = true;
        m_lastTurnHitCap = false;
        // Not awaited, since co_await is not allowed inside a catch handler.
        detector->stopListening();
        clearVadCallbacks();
        m_vadSpeechActive = false;
        m_audioLevel = 0;
        // Text collected before the failure is still returned rather than lost.
        result = turn->transcript();
    }
    if (self)
        m_speechSeenThisTurn = m_muteDraining = false;
    co_return result;
}

// Polls the turn once per monitorTick and returns when it should end. At the cap it sets hitCap
// and leaves the result open, so endTurn can still wait for late text; the silence, mute and
// failed-sync exits set the result themselves.
QCoro::Task<> VoiceChatState::monitorTurn(std::shared_ptr<Turn> turn, int silenceTimeoutMs)
{
    QPointer<VoiceChatState> self(this);
    // Fixed once at the start, so continued speech does not push the cap back.
    const qint64 deadline = now() + m_deps.timing.listeningCap.count();
    std::optional<qint64> drainingSince;
    int ticks = 0;
    while (self && !turn->done && isSessionActive(turn->session) && !turn->resultSet) {
        if (now() >= deadline) {
            turn->hitCap = true;
            co_return;
        }
        co_await delay(m_deps.timing.monitorTick);
        if (!self)
            co_return;
        if (!co_await syncVadForMicMute(turn->session)) {
            turn->complete(std::nullopt);
            co_return;
        }
        ++ticks;
        // Muted after speech: nothing new is to come, so the turn waits for open segments and
        // running transcriptions, up to a limit. The limit is chosen again on each tick, because
        // the first text may arrive while draining. The silence rules below are skipped.
        if (m_muteDraining) {
            if (!drainingSince)
                drainingSince = now();
            const bool settled = !m_vadSpeechActive && turn->open.isEmpty() && turn->activeTranscriptions == 0;
            const qint64 drained = now() - *drainingSince;
            const qint64 limit = turn->buffer.isEmpty() ? m_deps.timing.drainWithoutText.count()
                                                        : m_deps.timing.drainWithText.count();
            if (settled || drained >= limit) {
                turn->complete(turn->transcript());
                co_return;
            }
            continue;
        }
        // Empty until a segment has ended or misfired. Without that no silence is measured, and a
        // turn in which nobody speaks goes on until the cap.
        const std::optional<qint64> silence =
            turn->lastSpeechEnd ? std::optional<qint64>(now() - *turn->lastSpeechEnd) : std::nullopt;
        // Shown on every twelfth tick at most. With a timeout of 3000 ms and 1200 ms of silence it
        // reads 1.8s.
        if (ticks % 12 == 0 && !turn->buffer.isEmpty() && turn->activeTranscriptions == 0 && !m_vadSpeechActive) {
            const double left = (silenceTimeoutMs - silence.value_or(0)) / 1000.0;
            setStatus(QStringLiteral("Collected %1 part(s), %2s until send...")
                          .arg(turn->buffer.length())
                          .arg(left, 0, 'f', 1));
        }
        // A running transcription holds the turn open: its text belongs to the result and may end
        // with a pause word that changes the timeout.
        if (turn->activeTranscriptions != 0 || !silence)
            continue;
        qint64 timeout = silenceTimeoutMs;
        const SpecialWords *words = m_deps.specialWords;
        // A pause word at the end of the latest segment means the user wants more time, so the
        // word list's longer timeout replaces the normal one.
        if (words && !turn->buffer.isEmpty()
            && words->endsWithPauseWord(turn->buffer.latestSegmentText().value_or(QString()), language()))
            timeout = words->defaultExtendedTimeoutMs();
        // Silence must exceed the timeout: exactly 3000 ms against 3000 is not enough. The speech
        // flag matters because lastSpeechEnd still holds the previous segment's end while a new
        // one is being spoken.
        if (*silence <= timeout || m_vadSpeechActive)
            continue;
        if (!turn->buffer.isEmpty()) {
            setStatus(QStringLiteral("Turn complete: %1 part(s)").arg(turn->buffer.length()));
            turn->complete(turn->transcript());
            co_return;
        }
        // Speech was noticed but gave no text, as after a misfire or a failed transcription. The
        // turn ends empty, and endTurn reports the first error if there was one.
        if (m_speechSeenThisTurn || turn->lastSegment > 0) {
            turn->complete(std::nullopt);
            co_return;
        }
    }
}

// Settles the turn: stops the detector, gives unfinished segments a last chance, closes the turn
// to callbacks, then returns text, an error or nothing. When a result is already set, the late
// wait is skipped and that result stands.
QCoro::Task<std::optional<QString>> VoiceChatState::endTurn(std::shared_ptr<Turn> turn)
{
    QPointer<VoiceChatState> self(this);
    auto detector = m_deps.detector;
    if (!turn->resultSet && (turn->done || !isSessionActive(turn->session)))
        turn->complete(std::nullopt);
    // Read before complete() is called below, since that sets resultSet and would hide that the
    // cap ended the turn.
    const bool hitCap = !turn->resultSet && turn->hitCap;
    try {
        co_await detector->stopListening();
    } catch (...) {
        log(QStringLiteral("Stopping the detector failed: ") + currentErrorText());
    }
    if (!self)
        co_return std::nullopt;
    const qint64 lateStart = now();
    // Reached with work left when the cap cut the user off. Segments still open or being
    // transcribed may finish within the lateTranscriptions limit; what arrives after that is not
    // included.
    while (!turn->resultSet && (!turn->open.isEmpty() || turn->activeTranscriptions > 0)
           && isSessionActive(turn->session) && now() - lateStart < m_deps.timing.lateTranscriptions.count()) {
        co_await delay(m_deps.timing.playbackPoll);
        if (!self)
            co_return std::nullopt;
    }
    turn->complete(turn->transcript());
    // From here on, transcriptions still running no longer add text or change the status.
    turn->done = true;
    clearVadCallbacks();
    m_audioLevel = 0;
    m_vadSpeechActive = false;
    if (!isSessionActive(turn->session))
        co_return std::nullopt;
    m_lastTurnHitCap = hitCap;
    // A failed segment is reported only if the turn produced no text; otherwise the text is
    // returned and the error is dropped.
    if ((!turn->result || turn->result->isEmpty()) && turn->firstError) {
        co_await handleVoiceChatError(*turn->firstError);
        co_return std::nullopt;
    }
    m_lastSttWallTimeMs.reset();
    // Spans from the first start to the last end, not a sum, because transcriptions overlap: 1000
    // to 1800 and 1500 to 2600 give 1600 ms.
    if (turn->firstTranscriptionStart && turn->lastTranscriptionEnd)
        m_lastSttWallTimeMs = *turn->lastTranscriptionEnd - *turn->firstTranscriptionStart;
    co_return turn->result;
}

// Brings the detector in line with the mute switch and returns false when the turn cannot go on.
// While the microphone is muted it does not return until the unmute or the end of the session,
// which also holds up monitorTurn.
QCoro::Task<bool> VoiceChatState::syncVadForMicMute(int session)
{
    QPointer<VoiceChatState> self(this);
    auto detector = m_deps.detector;
    if (!isSessionActive(session))
        co_return false;
    // A draining turn must not wait for the unmute: the monitor has to keep running to collect the
    // remaining text.
    if (m_micMuted && m_muteDraining)
        co_return true;
    if (m_micMuted) {
        if (detector->isListening() && !detector->isPaused())
            co_await detector->pause();
        if (!self)
            co_return false;
        m_isListening = m_vadSpeechActive = false;
        m_audioLevel = 0;
        setStatus(QStringLiteral("Microphone muted"));
        while (self && isSessionActive(session) && m_micMuted)
            co_await delay(m_deps.timing.playbackPoll);
        if (!self || !isSessionActive(session))
            co_return false;
    }
    if (detector->isListening() && detector->isPaused()) {
        // The failure is kept in a flag because the error handler has to be awaited, which a catch
        // block does not allow.
        bool resumed = true;
        try {
            co_await detector->resume();
        } catch (...) {
            resumed = false;
            log(QStringLiteral("Resume failed: ") + currentErrorText());
        }
        if (!resumed) {
            if (self)
                co_await handleVoiceChatError(
                    QStringLiteral("Failed to resume microphone after unmuting. Tap Retry to try again."));
            co_return false;
        }
        if (!self)
            co_return false;
        m_isListening = true;
        setStatus(QStringLiteral("Listening (VAD active)..."));
    }
    co_return isSessionActive(session);
}

void VoiceChatState::setMicMuted(bool muted)
{
    if (muted == m_micMuted)
        return;
    m_micMuted = muted;
    auto detector = m_deps.detector;
    // Muted after speech was heard: the turn ends with what was said, once it is transcribed.
    if (muted && m_running && !m_isSpeaking && m_speechSeenThisTurn && detector && detector->isListening()
        && !detector->isPaused()) {
        // Set before the detector is stopped: a segment end that arrives while muted and not
        // draining is thrown away with its audio. Unmuting does not clear the flag, so a drain
        // once begun runs to the end of the turn.
        m_muteDraining = true;
        detector->stopListening();
    }
    redraw();
}

void VoiceChatState::installTurnCallbacks(const std::shared_ptr<Turn> &turn)
{
    QPointer<VoiceChatState> self(this);
    // Shared test of the callbacks: the screen state exists, the turn is not done and its session
    // is still active. The turn is captured by shared_ptr, the screen state by QPointer, so a late
    // call finds the first valid and can detect the loss of the second.
    const auto active = [self, turn] { return self && !turn->done && self->isSessionActive(turn->session); };
    VoiceActivityCallbacks callbacks;
    callbacks.speechStart = [self, turn, active](int n) {
        if (!active())
            return;
        if (self->m_micMuted && !self->m_muteDraining) {
            log(QStringLiteral("Speech start #%1 while muted").arg(n));
            return;
        }
        // The detector numbers segments across turns, so a number at or below the floor was begun
        // before this turn.
        if (n <= turn->segmentFloor) {
            log(QStringLiteral("Ignoring stale speech start #%1").arg(n));
            return;
        }
        turn->lastSegment = n;
        self->m_speechSeenThisTurn = true;
        turn->accepted.insert(n);
        turn->open.insert(n);
        self->m_vadSpeechActive = true;
        self->setStatus(QStringLiteral("Speech detected #%1...").arg(n));
    };
    // Does not use the shared test, because the audio file must be removed even when the screen
    // state is gone; onSpeechEnd makes the turn checks itself.
    callbacks.speechEnd = [self, turn](std::optional<QString> path, int n) {
        if (self)
            self->onSpeechEnd(turn, std::move(path), n);
        else if (path)
            QFile::remove(*path);
    };
    callbacks.misfire = [self, turn, active](int n) {
        if (!active())
            return;
        if (self->m_micMuted && !self->m_muteDraining) {
            turn->open.remove(n);
            if (turn->open.isEmpty()) {
                self->m_vadSpeechActive = false;
                self->m_audioLevel = 0;
                self->setStatus(QStringLiteral("Microphone muted"));
            }
            return;
        }
        if (n <= turn->segmentFloor || !turn->accepted.contains(n)) {
            log(QStringLiteral("Ignoring stale misfire #%1").arg(n));
            return;
        }
        turn->open.remove(n);
        // A misfire also restarts the silence count. If no text was collected, the turn then ends
        // empty after the timeout instead of running to the cap.
        turn->lastSpeechEnd = self->now();
        if (turn->open.isEmpty()) {
            self->m_vadSpeechActive = false;
            self->setStatus(QStringLiteral("VAD misfire, still listening..."));
        }
    };
    callbacks.error = [self, turn, active](QString message) {
        if (!active())
            return;
        self->setStatus(QStringLiteral("VAD error: ") + message);
        self->handleVoiceChatError(QStringLiteral("Voice activity detection error: ") + message);
        // Completing the turn makes monitorTurn leave its loop, and text transcribed so far is
        // kept.
        turn->complete(turn->transcript());
    };
    callbacks.audioLevel = [self, active](double level) {
        if (active())
            self->setAudioLevel(level);
    };
    m_deps.detector->setCallbacks(std::move(callbacks));
}

// Takes over the segment's audio file: it is deleted here when the segment is refused, or handed
// to transcribeSegment, which deletes it after use.
void VoiceChatState::onSpeechEnd(const std::shared_ptr<Turn> &turn, std::optional<QString> path, int n)
{
    const QString file = path.value_or(QString());
    if (turn->done || !isSessionActive(turn->session)) {
        deleteFile(file);
        return;
    }
    if (m_micMuted && !m_muteDraining) {
        turn->open.remove(n);
        if (turn->open.isEmpty()) {
            m_vadSpeechActive = false;
            m_audioLevel = 0;
            setStatus(QStringLiteral("Microphone muted"));
        }
        deleteFile(file);
        return;
    }
    if (n <= turn->segmentFloor || !turn->accepted.contains(n)) {
        log(QStringLiteral("Ignoring segment #%1 for current turn: stale or unknown segment for this turn").arg(n));
        deleteFile(file);
        return;
    }
    turn->open.remove(n);
    turn->lastSpeechEnd = now();
    // Segments may overlap. With #3 and #4 open, the end of #3 leaves the speech flag set, and the
    // turn cannot end by silence until #4 closes too.
    if (turn->open.isEmpty()) {
        m_vadSpeechActive = false;
        setStatus(QStringLiteral("Processing segment #%1...").arg(n));
    } else {
        log(QStringLiteral("Segment #%1 ended while another is open").arg(n));
    }
    // The end time is already recorded, so a segment without audio still counts for the silence
    // rule though nothing is transcribed.
    if (file.isEmpty()) {
        log(QStringLiteral("Segment #%1 has no audio").arg(n));
        return;
    }
    // Counted before the call, because transcribeSegment runs at once up to its first suspension
    // and may already take the count back on an early exit.
    ++turn->activeTranscriptions;
    setStatus(QStringLiteral("Transcribing segment #%1 (%2)...").arg(n).arg(turn->provider));
    transcribeSegment(turn, file, n);
}

// Transcribes one segment beside others that may be running. Path and turn are taken by value,
// since the caller has returned long before the answer arrives.
QCoro::Task<> VoiceChatState::transcribeSegment(std::shared_ptr<Turn> turn, QString path, int n)
{
    QPointer<VoiceChatState> self(this);
    if (turn->done || !isSessionActive(turn->session)) {
        deleteFile(path);
        --turn->activeTranscriptions;
        co_return;
    }
    if (!turn->firstTranscriptionStart)
        turn->firstTranscriptionStart = now();
    const QString failed = QStringLiteral("Segment #%1 failed to transcribe, still listening...").arg(n);
    try {
        auto transcribe = m_deps.transcribe;
        // Passes along the text collected so far; segments still being transcribed are not in it.
        const VoiceTranscription outcome =
            co_await transcribe(path, language(), turn->transcript(), turn->provider);
        if (!self) {
            QFile::remove(path);
            co_return;
        }
        turn->lastTranscriptionEnd = now();
        const bool active = !turn->done && isSessionActive(turn->session);
        const QString text = outcome.text.value_or(QString()).trimmed();
        if (active && !text.isEmpty()) {
            // The segment number goes with the text because a short later segment can finish
            // before a long earlier one.
            turn->buffer.addSegment(n, text);
            const std::optional<QString> transcript = turn->transcript();
            m_pendingTranscriptPreview = transcript;
            showVoiceTranscriptPreview(transcript);
            setStatus(QStringLiteral("Collected %1 part(s), listening for more...").arg(turn->buffer.length()));
        } else if (active && outcome.error && !outcome.error->isEmpty()) {
            // The first error is the one kept. endTurn shows it if the turn yields no text, so one
            // failed segment does not stop the listening.
            if (!turn->firstError)
                turn->firstError = outcome.error;
            setStatus(failed);
        }
    } catch (...) {
        log(QStringLiteral("Transcription of segment #%1 failed: ").arg(n) + currentErrorText());
        if (!turn->firstError)
            turn->firstError = QStringLiteral("Transcription failed. Check your voice settings and internet connection.");
        if (self && !turn->done && isSessionActive(turn->session))
            setStatus(failed);
    }
    deleteFile(path);
    --turn->activeTranscriptions;
}

// Callbacks for a detector that runs without a turn: they update the speech flag, status and level
// but collect no text. setCallbacks is also what installTurnCallbacks uses, so one set takes the
// place of the other.
void VoiceChatState::configureIdleVadCallbacks()
{
    QPointer<VoiceChatState> self(this);
    VoiceActivityCallbacks callbacks;
    callbacks.speechStart = [self](int) {
        if (!self)
            return;
        self->m_vadSpeechActive = true;
        self->setStatus(QStringLiteral("Speaking detected"));
    };
    callbacks.speechEnd = [self](std::optional<QString> path, int) {
        // Speech nobody listens to is not kept on disk.
        if (path)
            QFile::remove(*path);
        if (!self)
            return;
        self->m_vadSpeechActive = false;
        self->setStatus(QStringLiteral("Processing speech..."));
    };
    callbacks.audioLevel = [self](double level) {
        if (self && self->m_shown)
            self->setAudioLevel(level);
    };
    m_deps.detector->setCallbacks(std::move(callbacks));
}

void VoiceChatState::clearVadCallbacks()
{
    if (m_deps.detector)
        m_deps.detector->clearCallbacks();
}

} // namespace zolvi
