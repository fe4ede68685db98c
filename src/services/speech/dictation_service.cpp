/*
 * Turns microphone speech into text, one dictation at a time. start() opens a run, attaches
 * callbacks to the voice detector and polls in monitor() until a stop, a long silence or the time
 * limit, then waits for segments still in work. Each accepted recording is transcribed in a
 * coroutine of its own, and reportInOrder() releases the texts into the shared buffer by segment
 * id. Late callbacks and coroutines compare their run's number with m_dictationNumber to notice
 * that their dictation is over. initialize() has to succeed before start() does anything.
 */
#include "services/speech/dictation_service.h"

#include "i18n/app_localizations.h"
#include "i18n/locale_utils.h"
#include "services/platform/temp_file_manager.h"
#include "services/speech/sherpa_vad_engine.h"
#include "services/speech/stt_mode_preferences.h"
#include "services/speech/stt_service_helper.h"
#include "services/speech/vad_session_config.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>
#include <QDateTime>
#include <QPointer>
#include <QTimer>

#include <exception>

namespace zolvi {

namespace {

const QString kTag = QStringLiteral("[Dictation] ");
constexpr qint64 kSilenceLimitMs = 60000;
constexpr int kLongestSeconds = 300;
// The pause between two looks at the stop conditions, so a limit can be noticed up to about this
// much late.
constexpr int kTickMs = 200;
constexpr qint64 kLevelSpacingMs = 50;

} // namespace

// One dictation's state. Its segments wait in `order` until every earlier one has reported.
struct DictationService::Run {
    int number = 0;
    QString language;
    // Ids whose start this run has seen. They stay after closing, so accepts() can turn away an
    // end or misfire that had no start.
    std::set<int> started;
    // Started segments that have neither ended nor misfired. The set is sorted, so its first
    // element is the oldest open one.
    std::set<int> pending;
    // The detector's segment counter when the run began. With a baseline of 7, segment 7 belongs
    // to an earlier dictation and 8 is the first one taken.
    int baseline = 0;
    // Empty until a first segment closes, so silence alone cannot end a dictation in which nothing
    // has been heard yet.
    std::optional<qint64> lastSpeechEnd;
    int transcribing = 0;
    // Accepted segments by id: none while transcribing, then the trimmed text (maybe empty).
    std::map<int, std::optional<QString>> order;
};

namespace {
DictationPlatform &installedPlatform()
{
    // Built at first use, so install() works whatever the order of static initialisation. Services
    // already made keep the factories they were given.
    static DictationPlatform platform;
    return platform;
}
} // namespace

void DictationPlatform::install(DictationPlatform platform)
{
    installedPlatform() = std::move(platform);
}

DictationPlatform DictationPlatform::current()
{
    // A copy: the default engine is filled in for the caller, while the installed platform stays
    // as it was.
    DictationPlatform platform = installedPlatform();
    if (!platform.makeEngine)
        platform.makeEngine = [] { return SherpaVadEngine::besideProgram(); };
    return platform;
}

std::unique_ptr<DictationService> DictationPlatform::makeService(std::shared_ptr<KeyValueStorage> prefs,
                                                                 std::shared_ptr<ProviderSettingsRepository> repository,
                                                                 std::shared_ptr<AuthService> auth)
{
    // No transcriber or engine source is set here, so initialize() makes an STTServiceHelper for
    // these services.
    const DictationPlatform platform = current();
    DictationDependencies deps;
    deps.prefs = std::move(prefs);
    deps.repository = std::move(repository);
    deps.auth = std::move(auth);
    deps.tempFiles = platform.tempFiles;
    deps.makeSource = platform.makeSource;
    deps.makeEngine = platform.makeEngine;
    return std::make_unique<DictationService>(std::move(deps));
}

DictationClock DictationClock::system()
{
    DictationClock clock;
    clock.nowMs = [] { return QDateTime::currentMSecsSinceEpoch(); };
    clock.sleep = [](int ms) -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::milliseconds(ms)); };
    return clock;
}

DictationService::DictationService(DictationDependencies dependencies, QObject *parent)
    : QObject(parent), m_deps(std::move(dependencies))
{
}

DictationService::~DictationService()
{
    // The detector's callbacks hold a plain `this`, so they are detached before the members go
    // away.
    if (m_vad)
        m_vad->clearCallbacks();
}

QString DictationService::microphoneErrorText(const std::optional<QString> &code, const QString &language)
{
    const i18n::AppLocalizations texts = i18n::lookupAppLocalizations(resolveLanguageSetting(language));
    if (code == QStringLiteral("no_device"))
        return texts.micErrorNoDevice();
    if (code == QStringLiteral("permission_denied"))
        return texts.micErrorPermissionDenied();
    // A missing code equals neither text above and ends here as "unknown".
    return texts.micErrorGeneric(code.value_or(QStringLiteral("unknown")));
}

QCoro::Task<bool> DictationService::initialize()
{
    if (m_initialized)
        co_return true;
    QPointer<DictationService> self(this);
    // The detector and the helper outlive a failed attempt and are used again by the next one; the
    // warm-up service is made anew each time.
    if (!m_vad)
        m_vad = std::make_unique<SileroVadService>(VadDevices{m_deps.makeSource, m_deps.makeEngine, m_deps.tempFiles});
    // The helper can be left out only when both a transcriber and an engine source were supplied,
    // since each replaces one of its uses.
    if (!m_sttHelper && (!m_deps.transcribe || !m_deps.sttEngines))
        m_sttHelper = std::make_shared<STTServiceHelper>(m_deps.prefs, m_deps.repository, m_deps.auth, m_deps.tempFiles);
    m_warmup = std::make_unique<SpeechRuntimeWarmupService>(m_deps.prefs, m_sttHelper);
    if (m_deps.sttEngines)
        m_warmup->setSttEngineSource(m_deps.sttEngines);
    m_warmup->onStateChanged = [this](const SpeechRuntimeState &state) { handleRuntimeStateChanged(state); };
    SileroVadService *vad = m_vad.get();
    const SpeechRuntimeState state = co_await m_warmup->prepare(false, [vad] { return vad->initialize(); });
    if (!self)
        co_return false;
    if (state.phase == SpeechRuntimePhase::ready) {
        m_lowDataMode = co_await SttModePreferences::loadLowDataMode(m_deps.prefs);
        if (!self)
            co_return false;
        m_initialized = true;
        logLine(kTag + QStringLiteral("Initialized"));
        co_return true;
    }
    logLine(kTag + QStringLiteral("Runtime initialization failed: ") + state.errorMessage.value_or(state.statusMessage));
    if (onError)
        onError(state.errorMessage.value_or(
            QStringLiteral("Speech recognition failed to initialize. Check your voice settings and try again.")));
    co_return false;
}

void DictationService::handleRuntimeStateChanged(const SpeechRuntimeState &state)
{
    m_runtimeState = state;
    if (onRuntimeState)
        onRuntimeState(state);
}

// Reads the preferences at every call, at the start and again for each segment, so a changed mode
// takes effect from the next segment on.
QCoro::Task<QString> DictationService::resolveProvider()
{
    const SttModeSelection mode = co_await SttModePreferences::load(m_deps.prefs);
    m_lowDataMode = mode.lowDataMode;
    co_return mode.activeProvider();
}

// Covers the whole dictation: the task completes only after listening has ended and the open
// segments have reported or their waiting time has run out.
QCoro::Task<> DictationService::start(QString language)
{
    if (!m_initialized) {
        if (onError)
            onError(QStringLiteral("Dictation service not initialized"));
        co_return;
    }
    if (m_disposed) {
        if (onError)
            onError(QStringLiteral("Dictation service disposed"));
        co_return;
    }
    if (m_active) {
        logLine(kTag + QStringLiteral("Already active, ignoring start()"));
        co_return;
    }
    QPointer<DictationService> self(this);
    auto run = std::make_shared<Run>();
    run->number = ++m_dictationNumber;
    run->language = language;
    // Set before the first wait, so a second start() during the set-up is turned away by the check
    // above.
    m_active = true;
    m_stopRequested = false;
    m_buffer.clear();
    const QString provider = co_await resolveProvider();
    const VadSessionConfig config = co_await VadSessionConfig::fromStorage(m_deps.prefs);
    if (!self)
        co_return;
    logLine(kTag + QStringLiteral("Starting (provider=%1, mode=%2, silenceTimeout=%3ms, absoluteTimeout=%4s)")
                       .arg(provider, m_lowDataMode ? QStringLiteral("low-data") : QStringLiteral("default"))
                       .arg(kSilenceLimitMs)
                       .arg(kLongestSeconds));
    run->baseline = m_vad->segmentCounter();
    installCallbacks(run);
    const bool listening = co_await config.applyAndStart(*m_vad);
    if (!self)
        co_return;
    if (!listening) {
        m_active = false;
        if (onError)
            onError(microphoneErrorText(m_vad->lastError(), language));
        m_vad->clearCallbacks();
        co_return;
    }
    logLine(kTag + QStringLiteral("VAD listening started"));
    // After a silence or time limit m_active is still true, so a segment that ends while the
    // detector is being stopped is accepted and waited for below.
    co_await monitor(run);
    if (!self)
        co_return;
    try {
        co_await m_vad->stopListening();
    } catch (...) {
        logLine(kTag + QStringLiteral("VAD stopListening error: ") + currentErrorText());
    }
    if (!self)
        co_return;
    co_await waitForSegments(run);
    if (!self)
        co_return;
    m_vad->clearCallbacks();
    // stop() clears m_active at once, so a newer start() may already own these flags; only the
    // current run resets them.
    if (run->number == m_dictationNumber) {
        m_active = false;
        m_speechActive = false;
    }
    const std::optional<QString> transcript = m_buffer.buildTranscript();
    logLine(kTag + QStringLiteral("Stopped with %1 parts (%2 characters)")
                       .arg(m_buffer.length())
                       .arg(transcript ? transcript->size() : 0));
    // Signals only a dictation that ended by itself. After stop() the caller has the transcript
    // from its return value.
    if (!m_stopRequested && run->number == m_dictationNumber && onComplete)
        onComplete();
}

QCoro::Task<> DictationService::monitor(std::shared_ptr<Run> run)
{
    QPointer<DictationService> self(this);
    const qint64 deadline = m_deps.clock.nowMs() + kLongestSeconds * 1000;
    int ticks = 0;
    while (m_active && !m_stopRequested && run->number == m_dictationNumber) {
        if (m_deps.clock.nowMs() >= deadline)
            break;
        co_await m_deps.clock.sleep(kTickMs);
        // `self` is tested first because the other conditions read members, which are gone if the
        // service was destroyed during the sleep.
        if (!self || !m_active || m_stopRequested || run->number != m_dictationNumber)
            break;
        std::optional<qint64> silence;
        // Measured from the last closed segment; a misfire counts as one and restarts the measure.
        if (run->lastSpeechEnd)
            silence = m_deps.clock.nowMs() - *run->lastSpeechEnd;
        // Logs every twelfth tick: 12 x 200 ms, about every 2.4 seconds.
        if (++ticks % 12 == 0 && silence)
            logLine(kTag + QStringLiteral("Monitor: parts=%1, transcribing=%2, vadActive=%3, silence=%4ms")
                               .arg(m_buffer.length())
                               .arg(run->transcribing)
                               .arg(m_speechActive ? QStringLiteral("true") : QStringLiteral("false"))
                               .arg(*silence));
        // Silence ends the dictation only when nothing is open or being transcribed, so a slow
        // transcription cannot be mistaken for a quiet user. The comparison is strict: 60000 ms
        // goes on, 60001 ms ends it.
        if (run->transcribing == 0 && silence && *silence > kSilenceLimitMs && !m_speechActive && run->pending.empty()) {
            logLine(kTag + QStringLiteral("Silence timeout (%1ms > %2ms)").arg(*silence).arg(kSilenceLimitMs));
            break;
        }
    }
}

QCoro::Task<> DictationService::waitForSegments(std::shared_ptr<Run> run)
{
    if (run->pending.empty() && run->transcribing == 0)
        co_return;
    QPointer<DictationService> self(this);
    // Someone who asked to stop waits 10 seconds at most; a dictation that ended by itself gives
    // its last segments 120.
    const int limitSeconds = m_stopRequested ? 10 : 120;
    logLine(kTag + QStringLiteral("Waiting for in-flight transcriptions (pending=%1, transcribing=%2, timeout=%3s)...")
                       .arg(run->pending.size())
                       .arg(run->transcribing)
                       .arg(limitSeconds));
    const qint64 until = m_deps.clock.nowMs() + limitSeconds * 1000;
    while ((!run->pending.empty() || run->transcribing > 0) && m_deps.clock.nowMs() < until) {
        co_await m_deps.clock.sleep(100);
        if (!self)
            co_return;
    }
    // Running out of time cancels nothing: transcriptions still under way go on and delete their
    // recordings themselves.
    if (!run->pending.empty() || run->transcribing > 0)
        logLine(kTag + QStringLiteral("Flush timeout expired (pending=%1, transcribing=%2)")
                           .arg(run->pending.size())
                           .arg(run->transcribing));
}

bool DictationService::accepts(const Run &run, int segment) const
{
    // Needs a running dictation, the current run, an id above the baseline and a start this run
    // has seen. Once stop() has cleared m_active, later ends and misfires are refused.
    return m_active && run.number == m_dictationNumber && segment > run.baseline && run.started.count(segment);
}

void DictationService::segmentClosed(Run &run, int segment)
{
    run.pending.erase(segment);
    run.lastSpeechEnd = m_deps.clock.nowMs();
    // Segments can overlap, so the speech indicator goes off only with the last open one.
    if (run.pending.empty()) {
        m_speechActive = false;
        if (onSpeechActive)
            onSpeechActive(false);
    }
    // Closing can free texts that waited behind this segment: when 3 misfires, the finished text
    // of 4 can go out.
    reportInOrder(run);
}

void DictationService::installCallbacks(const std::shared_ptr<Run> &run)
{
    // The detector does not keep the run alive; start() and the transcriptions do. If it is gone,
    // a late recording is only deleted.
    std::weak_ptr<Run> weak = run;
    m_vad->onSpeechStart = [this, weak](int segment) {
        auto run = weak.lock();
        // The tests of accepts() without the one on `started`, because this callback is what fills
        // that set.
        if (!run || !m_active || run->number != m_dictationNumber || segment <= run->baseline)
            return;
        run->started.insert(segment);
        run->pending.insert(segment);
        m_speechActive = true;
        if (onSpeechActive)
            onSpeechActive(true);
        logLine(kTag + QStringLiteral("Speech start #%1").arg(segment));
    };
    m_vad->onMisfire = [this, weak](int segment) {
        auto run = weak.lock();
        if (!run || !accepts(*run, segment))
            return;
        segmentClosed(*run, segment);
        logLine(kTag + QStringLiteral("Misfire #%1").arg(segment));
    };
    m_vad->onSpeechEnd = [this, weak](std::optional<QString> path, int segment) {
        if (auto run = weak.lock())
            handleSpeechEnd(run, std::move(path), segment);
        else if (path && !path->isEmpty())
            forget(*path);
    };
    m_vad->onAudioLevel = [this](double level) {
        const qint64 now = m_deps.clock.nowMs();
        // Levels that come too soon are dropped, not averaged, so listeners get at most about 20
        // per second.
        if (now - m_lastLevelMs < kLevelSpacingMs)
            return;
        m_lastLevelMs = now;
        if (onLevel)
            onLevel(level);
    };
    m_vad->onError = [this](const QString &message) {
        logLine(kTag + QStringLiteral("VAD error: ") + message);
        // Only reports the error; the dictation goes on until one of its own end conditions is
        // met.
        if (onError)
            onError(QStringLiteral("Voice activity detection error: ") + message);
    };
}

void DictationService::handleSpeechEnd(const std::shared_ptr<Run> &run, std::optional<QString> path, int segment)
{
    const bool hasFile = path && !path->isEmpty();
    if (!accepts(*run, segment)) {
        if (hasFile)
            forget(*path);
        return;
    }
    // Its place in the order is taken before it closes, so no later text passes it.
    if (hasFile)
        run->order.emplace(segment, std::nullopt);
    segmentClosed(*run, segment);
    logLine(kTag + QStringLiteral("Speech end #%1, audioPath=%2").arg(segment).arg(path.value_or(QStringLiteral("null"))));
    if (!hasFile)
        return;
    // Raised in the same turn of the event loop that closed the segment. The loops in monitor()
    // and waitForSegments() therefore never see it counted in neither `pending` nor
    // `transcribing`.
    ++run->transcribing;
    QPointer<DictationService> self(this);
    // Starts from the event loop, after the detector's callback has returned. With `this` as
    // context, the call is dropped if the service is destroyed first.
    QTimer::singleShot(0, this, [this, self, run, file = *path, segment] {
        if (self)
            transcribeSegment(file, segment, run);
    });
}

void DictationService::forget(const QString &path)
{
    // Not awaited: a QCoro task runs on when its handle is dropped, and deleteFileIfOwned()
    // swallows its errors.
    if (m_deps.tempFiles)
        m_deps.tempFiles->deleteFileIfOwned(path);
}

QCoro::Task<> DictationService::transcribeSegment(QString path, int segment, std::shared_ptr<Run> run)
{
    QPointer<DictationService> self(this);
    // A copy of its own, so the recording can still be deleted after the service is gone.
    std::shared_ptr<TempFileManager> tempFiles = m_deps.tempFiles;
    std::optional<QString> text;
    try {
        // After stop() m_active is false but m_stopRequested stays true until the next start(), so
        // segments already in work still deliver their text.
        if ((m_active || m_stopRequested) && run->number == m_dictationNumber) {
            const QString provider = co_await resolveProvider();
            // Leaves the block for the deletion below; nothing after this point in it could run
            // without the service.
            if (!self)
                throw std::runtime_error("Dictation service gone");
            logLine(kTag + QStringLiteral("Transcribing segment #%1 with provider=%2").arg(segment).arg(provider));
            const STTServiceType type = STTServiceHelper::providerToServiceType(provider);
            // Copies in the coroutine frame, so the transcriber or helper in use outlives the
            // service while the result is awaited.
            DictationTranscriber transcribe = m_deps.transcribe;
            std::shared_ptr<STTServiceHelper> helper = m_sttHelper;
            // Holds only texts already released in order: if 4 is still being transcribed when 5
            // begins, the text of 4 is not in it.
            const std::optional<QString> prior = m_buffer.buildTranscript();
            const std::optional<QString> result =
                transcribe ? co_await transcribe(path, run->language, prior, type)
                           : co_await helper->transcribeFile(path, run->language, prior, type);
            // Asked again because the dictation may have ended or been replaced during the
            // transcription; its text is then dropped.
            if (self && (m_active || m_stopRequested) && run->number == m_dictationNumber) {
                const QString trimmed = result.value_or(QString()).trimmed();
                if (trimmed.isEmpty())
                    logLine(kTag + QStringLiteral("Segment #%1 produced empty transcript").arg(segment));
                else
                    text = trimmed;
            }
        }
    } catch (...) {
        logLine(kTag + QStringLiteral("Transcription error for segment #%1: ").arg(segment) +
                currentErrorText());
    }
    // Reached after success, failure and loss of the service alike, so the recording is handed
    // back for deletion in each case.
    if (tempFiles)
        co_await tempFiles->deleteFileIfOwned(path);
    if (!self)
        co_return;
    --run->transcribing;
    // A failure is recorded as an empty text. Left without a value, the entry would hold back
    // every later segment: if 3 fails, 4 can still be reported.
    run->order[segment] = text.value_or(QString());
    reportInOrder(*run);
}

void DictationService::reportInOrder(Run &run)
{
    // Segments are saved side by side, so their ends can arrive out of order too: a text waits
    // for every earlier segment still open.
    while (!run.order.empty() && run.order.begin()->second) {
        // Copies the entry, because the erase below destroys the original.
        const auto [segment, text] = *run.order.begin();
        // An open segment has no entry in `order` yet. If 5 is finished while 4 is still being
        // spoken, 5 waits here until 4 closes.
        if (!run.pending.empty() && *run.pending.begin() < segment)
            return;
        run.order.erase(run.order.begin());
        // Empty texts and those of an older run are taken out without reaching the buffer or the
        // listener.
        if (text->isEmpty() || run.number != m_dictationNumber)
            continue;
        m_buffer.addSegment(segment, *text);
        const QString full = m_buffer.buildTranscript().value_or(QString());
        logLine(kTag + QStringLiteral("Segment #%1 transcribed (%2 characters)").arg(segment).arg(text->size()));
        if (onTranscript)
            onTranscript(*text, full);
    }
}

QCoro::Task<std::optional<QString>> DictationService::stop()
{
    if (m_active) {
        QPointer<DictationService> self(this);
        m_stopRequested = true;
        m_active = false;
        // Longer than one monitor tick, so the polling loop can notice the stop, and a text that
        // is nearly ready can still get into the result. Later ones come through onTranscript
        // only.
        co_await m_deps.clock.sleep(300);
        if (!self)
            co_return std::nullopt;
    }
    // Without an active dictation this is the text of the last one, since the buffer is cleared
    // only by start().
    co_return m_buffer.buildTranscript();
}

QCoro::Task<> DictationService::toggleMute()
{
    if (!m_active || !m_initialized)
        co_return;
    QPointer<DictationService> self(this);
    m_isMuted = !m_isMuted;
    if (m_isMuted) {
        co_await m_vad->pause();
        if (!self)
            co_return;
        // Level and indicator are reset by hand, so listeners do not go on showing the last values
        // from before the pause.
        m_speechActive = false;
        if (onLevel)
            onLevel(0.0);
        if (onSpeechActive)
            onSpeechActive(false);
    } else {
        co_await m_vad->resume();
        if (!self)
            co_return;
    }
    logLine(kTag + QStringLiteral("Mute toggled: ") + (m_isMuted ? QStringLiteral("true") : QStringLiteral("false")));
}

QCoro::Task<bool> DictationService::toggleLowDataMode()
{
    QPointer<DictationService> self(this);
    const bool enabled = co_await SttModePreferences::setLowDataMode(m_deps.prefs, !m_lowDataMode);
    if (!self)
        co_return enabled;
    // Takes the value the store reports back, not the one asked for.
    m_lowDataMode = enabled;
    // Before initialisation there is nothing to refresh; initialize() loads the mode itself.
    if (m_initialized && m_warmup) {
        const SpeechRuntimeState state = co_await m_warmup->refresh(false, m_vad->isInitialized());
        if (!self)
            co_return enabled;
        // The new mode stays in force even when the runtime is not ready for it; only the error is
        // passed on.
        if (state.phase != SpeechRuntimePhase::ready && state.errorMessage && onError)
            onError(*state.errorMessage);
    }
    co_return enabled;
}

void DictationService::dispose()
{
    m_disposed = true;
    // No run matches the new number, so transcriptions still under way end without reporting and a
    // waiting start() does not complete as current.
    ++m_dictationNumber;
    m_active = false;
    m_stopRequested = true;
    if (m_warmup)
        m_warmup->dispose();
    // Cleared before the detector is disposed of, so nothing that happens during the shutdown
    // reaches the listeners.
    onTranscript = nullptr;
    onLevel = nullptr;
    onSpeechActive = nullptr;
    onComplete = nullptr;
    onError = nullptr;
    onRuntimeState = nullptr;
    if (m_initialized && m_vad) {
        m_vad->clearCallbacks();
        m_vad->dispose();
    }
}

} // namespace zolvi
