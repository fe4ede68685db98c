/*
 * Turns a stream of microphone samples into numbered speech segments saved as WAV files. Samples
 * pass from the source through acceptSamples() into m_machine, which calls back into the handler
 * methods as frames, speech starts, ends and misfires occur. A finished segment goes to
 * processSegment(), where the noise gate may reject it, and then to saveSegment(), which converts
 * it on a worker thread. initialize() must succeed before startListening(), and resume() works
 * only within a listening session. m_inSpeech and m_bufferedFrames link the handlers to
 * stopListening(), which uses them to deliver speech that is still open.
 */
#include "services/speech/silero_vad_service.h"

#include "services/speech/tts_engine_support.h"
#include "services/speech/vad_audio.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace zolvi {

namespace {

const QString kTag = QStringLiteral("[SileroVadService] ");

QString timeText(const QDateTime &time)
{
    return time.toString(Qt::ISODateWithMs);
}

} // namespace

// The handlers are wired once, here, and survive dispose(), which clears only the judge, so a
// later initialize() need not set them again.
SileroVadService::SileroVadService(VadDevices devices, QObject *parent)
    : QObject(parent), m_devices(std::move(devices))
{
    m_machine.handlers.frameProcessed = [this](const VadFrameMachine::Frame &frame) { handleFrame(frame); };
    m_machine.handlers.speechStart = [this] { handleSpeechStart(); };
    m_machine.handlers.speechEnd = [this](std::vector<float> samples) { handleSpeechEnd(std::move(samples)); };
    m_machine.handlers.misfire = [this] { handleMisfire(); };
}

// Members are destroyed in reverse order, so m_machine goes before m_source. Cutting the signals
// here keeps a signal from the dying source from feeding a machine that no longer exists.
SileroVadService::~SileroVadService()
{
    m_machine.handlers = {};
    if (m_source)
        m_source->disconnect(this);
}

QCoro::Task<bool> SileroVadService::initialize()
{
    if (m_isInitialized)
        co_return true;
    try {
        logLine(kTag + QStringLiteral("Checking microphone permission..."));
        // Linux has no microphone permission to ask for: the helpers report no status.
        logLine(kTag + QStringLiteral("Permission status unavailable; continuing with native microphone handling"));
        logLine(kTag + QStringLiteral("Creating VAD handler..."));
        if (!m_devices.makeEngine)
            throw std::runtime_error("No voice-activity engine");
        m_engine = m_devices.makeEngine();
        if (!m_engine)
            throw std::runtime_error("No voice-activity engine");
        // The judge holds a raw pointer to an engine that m_engine owns, which is why dispose()
        // clears the judge before it releases the engine.
        VadFrameEngine *engine = m_engine.get();
        m_machine.judge = [engine](const float *frame, int count) { return engine->speechValue(frame, count); };
        logLine(kTag + QStringLiteral("VAD handler created successfully"));
        m_isInitialized = true;
        logLine(kTag + QStringLiteral("✅ VAD initialized successfully"));
        co_return true;
    } catch (...) {
        logLine(kTag + QStringLiteral("❌ Failed to initialize VAD: ") + currentErrorText());
        m_engine.reset();
        co_return false;
    }
}

QCoro::Task<bool> SileroVadService::startListening(int minSpeechFrames, int preSpeechPadFrames,
                                                   bool submitUserSpeechOnPause, double negativeThreshold,
                                                   double positiveThreshold)
{
    if (!m_isInitialized) {
        logLine(kTag + QStringLiteral("Cannot start listening - not initialized"));
        co_return false;
    }
    // A call during a session keeps the running settings: the new thresholds and frame counts are
    // not applied, even when the call resumes a paused session.
    if (m_isListening) {
        if (m_isPaused)
            co_return co_await resume();
        logLine(kTag + QStringLiteral("Already listening"));
        co_return true;
    }
    try {
        // Leftovers of the last session are dropped here, while the noise floor, its boost and the
        // segment counter carry over.
        m_lastError.reset();
        m_bufferedFrames.clear();
        m_bufferingThreshold = positiveThreshold;
        m_inSpeech = false;
        m_speechStart.reset();
        // Kept as a member because resume() restarts the machine with the same values. The 8 is
        // the redemption count that the log line below reports.
        m_params = VadFrameMachine::Params{positiveThreshold, negativeThreshold, minSpeechFrames, preSpeechPadFrames,
                                           8, kVadFrameSamples, submitUserSpeechOnPause};
        // The source is made once and reused by later sessions until dispose(). Connecting inside
        // this branch matters: a new connection at each start would deliver every sample more than
        // once.
        if (!m_source) {
            if (!m_devices.makeSource)
                throw std::runtime_error("No audio recording device available");
            m_source = m_devices.makeSource();
            if (!m_source)
                throw std::runtime_error("No audio recording device available");
            connect(m_source.get(), &PcmSource::samplesReady, this,
                    [this](const QVector<float> &samples) { acceptSamples(samples.constData(), int(samples.size())); });
            connect(m_source.get(), &PcmSource::failed, this, [this](const QString &message) { reportError(message); });
        }
        logLine(kTag + QStringLiteral("Checking recorder permission..."));
        if (!m_source->hasPermission()) {
            // Set before reportError(), so an onError callback can already read the reason from
            // lastError().
            m_lastError = QStringLiteral("permission_denied");
            reportError(QStringLiteral("Recorder permission not granted by native audio backend."));
            co_return false;
        }
        // The model loads before the microphone opens, so a bad model never leaves it open.
        m_engine->start(positiveThreshold);
        m_engine->reset();
        logLine(kTag + QStringLiteral("Starting recorder audio stream..."));
        m_source->start();
        logLine(kTag + QStringLiteral("Starting VAD with config: posThreshold=%1, negThreshold=%2, minSpeechFrames=%3, "
                                      "preSpeechPad=%4, redemption=8")
                           .arg(positiveThreshold)
                           .arg(negativeThreshold)
                           .arg(minSpeechFrames)
                           .arg(preSpeechPadFrames));
        m_machine.stop();
        m_machine.start(m_params);
        m_engineStarted = true;
        m_isListening = true;
        m_isPaused = false;
        logLine(kTag + QStringLiteral("✅ Started listening for voice activity at ") +
                timeText(QDateTime::currentDateTime()));
        co_return true;
    } catch (...) {
        const QString text = currentErrorText();
        logLine(kTag + QStringLiteral("Failed to start listening: ") + text);
        // The match relies on the wording of the two exceptions thrown above; if that text
        // changes, lastError() gives the full message instead of "no_device".
        m_lastError = text.contains(QStringLiteral("No audio recording device")) ? QStringLiteral("no_device") : text;
        stopSource();
        m_isListening = false;
        m_isPaused = false;
        co_return false;
    }
}

// Catches whatever the source throws, so that callers, among them the error path of
// startListening(), can finish their own clean-up.
void SileroVadService::stopSource()
{
    if (!m_source)
        return;
    try {
        m_source->stop();
    } catch (...) {
        logLine(kTag + QStringLiteral("Error stopping recorder: ") + currentErrorText());
    }
}

QCoro::Task<> SileroVadService::stopListening()
{
    if (!m_isListening)
        co_return;
    // The owner may delete the service during a wait. QPointer turns null then, so it is tested
    // after the wait, before any member is touched.
    QPointer<SileroVadService> self(this);
    try {
        m_machine.stop();
        stopSource();
        // A speech end the engine gave while stopping was handled synchronously above.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self)
            co_return;
        // Reached with m_inSpeech still set only if the machine's stop brought neither a speech
        // end nor a misfire, since both handlers clear it. The buffered frames are then joined in
        // order: three frames of 4 samples give one run of 12.
        if (m_inSpeech && !m_bufferedFrames.empty()) {
            std::vector<float> samples;
            for (const auto &frame : m_bufferedFrames)
                samples.insert(samples.end(), frame.begin(), frame.end());
            const int segment = m_segmentCounter;
            // Cleared before processSegment(), which can call onMisfire straight away when the
            // noise gate rejects the segment; the callback then finds no speech open.
            m_inSpeech = false;
            m_speechStart.reset();
            m_bufferedFrames.clear();
            logLine(kTag + QStringLiteral("stopListening fallback flush for unvalidated speech (%1 samples, segment #%2)")
                               .arg(samples.size())
                               .arg(segment));
            // Not awaited: a QCoro task starts at once and carries on after its handle is dropped,
            // so stopping does not wait for the file. The samples move into the coroutine's own
            // frame.
            processSegment(std::move(samples), segment);
        } else {
            m_bufferedFrames.clear();
        }
        m_isListening = false;
        m_isPaused = false;
        m_speechStart.reset();
        logLine(kTag + QStringLiteral("Stopped listening"));
    } catch (...) {
        logLine(kTag + QStringLiteral("Error stopping listener: ") + currentErrorText());
        stopSource();
    }
}

// Leaves the source running, so resume() has no device to reopen and only restarts the machine.
QCoro::Task<> SileroVadService::pause()
{
    m_machine.pause();
    m_isPaused = true;
    logLine(kTag + QStringLiteral("VAD paused"));
    co_return;
}

QCoro::Task<bool> SileroVadService::resume()
{
    if (!m_isInitialized || !m_isListening) {
        logLine(kTag + QStringLiteral("Cannot resume - not listening"));
        co_return false;
    }
    if (!m_isPaused)
        co_return true;
    m_machine.start(m_params);
    m_isPaused = false;
    logLine(kTag + QStringLiteral("VAD resumed"));
    co_return true;
}

// The order matters: the session ends first, so open speech can still reach processSegment(), then
// the source is cut off, and the engine goes last because samples and judge lead to it.
QCoro::Task<> SileroVadService::dispose()
{
    QPointer<SileroVadService> self(this);
    if (m_isListening) {
        co_await stopListening();
        if (!self)
            co_return;
    }
    m_machine.stop();
    m_machine.judge = nullptr;
    if (m_source) {
        if (m_source->isRecording())
            stopSource();
        m_source->disconnect(this);
        m_source.reset();
    }
    m_engine.reset();
    m_engineStarted = false;
    m_isInitialized = false;
    m_isListening = false;
    m_isPaused = false;
    m_bufferedFrames.clear();
    logLine(kTag + QStringLiteral("Disposed"));
}

// Each callback is tested before it is called, so a segment still being saved finishes its file
// and then ends without a report.
void SileroVadService::clearCallbacks()
{
    onSpeechStart = nullptr;
    onSpeechEnd = nullptr;
    onError = nullptr;
    onMisfire = nullptr;
    onAudioLevel = nullptr;
}

// Without a noise floor the gate in processSegment() lets every segment through, until
// handleFrame() has set a new one. The frame machine is not told, so a speech end may still
// follow.
void SileroVadService::resetNoiseTracking()
{
    m_noiseFloor.reset();
    m_inSpeech = false;
    m_bufferedFrames.clear();
    m_speechStart.reset();
}

void SileroVadService::setNoiseFloorBoost(double boost)
{
    // NaN is caught first because std::clamp would pass it through, and a comparison with NaN is
    // false, which would switch the gate off. Otherwise 0.5 becomes 1.0 and 9 becomes 5.0.
    m_noiseFloorBoost = std::isnan(boost) ? 1.0 : std::clamp(boost, 1.0, 5.0);
}

void SileroVadService::debugVADService(const QString &message)
{
    logLine(kTag + message);
}

void SileroVadService::acceptSamples(const float *samples, int count)
{
    m_machine.accept(samples, count);
}

void SileroVadService::handleFrame(const VadFrameMachine::Frame &frame)
{
    if (frame.count <= 0)
        return;
    const double rms = vadaudio::rms(frame.samples, std::size_t(frame.count));
    if (onAudioLevel)
        onAudioLevel(vadaudio::levelFromRms(rms));
    // Copies the samples, so the frame's pointer need not outlive this call. Frames buffered
    // before a speech start are dropped by handleSpeechStart().
    if (m_inSpeech || frame.speechValue >= m_bufferingThreshold)
        m_bufferedFrames.emplace_back(frame.samples, frame.samples + frame.count);
    // The floor is learned only outside speech; otherwise a long utterance would raise it and the
    // gate would begin to reject speech itself.
    if (!m_inSpeech)
        m_noiseFloor = vadaudio::nextNoiseFloor(m_noiseFloor, rms);
}

void SileroVadService::handleSpeechStart()
{
    // Raised before the callback, so the first segment is number 1 and the owner sees the same
    // number here and at the segment's end.
    ++m_segmentCounter;
    m_speechStart = QDateTime::currentDateTime();
    m_bufferedFrames.clear();
    m_inSpeech = true;
    logLine(kTag + QStringLiteral("Speech started at %1 (segment #%2)").arg(timeText(*m_speechStart)).arg(m_segmentCounter));
    if (onSpeechStart)
        onSpeechStart(m_segmentCounter);
}

void SileroVadService::handleMisfire()
{
    logLine(kTag + QStringLiteral("Misfire detected (segment #%1)").arg(m_segmentCounter));
    m_inSpeech = false;
    m_speechStart.reset();
    m_bufferedFrames.clear();
    if (onMisfire)
        onMisfire(m_segmentCounter);
}

// Uses the samples the machine hands over, not m_bufferedFrames. Clearing m_inSpeech and the
// buffer here keeps stopListening() from delivering the same speech a second time.
void SileroVadService::handleSpeechEnd(std::vector<float> samples)
{
    m_inSpeech = false;
    const int segment = m_segmentCounter;
    // The start time can be missing, for instance after resetNoiseTracking() was called in the
    // middle of speech.
    if (m_speechStart)
        logLine(kTag + QStringLiteral("Speech ended after %1ms (segment #%2)")
                           .arg(m_speechStart->msecsTo(QDateTime::currentDateTime()))
                           .arg(segment));
    else
        logLine(kTag + QStringLiteral("Speech ended (no start time recorded) (segment #%1)").arg(segment));
    m_speechStart.reset();
    m_bufferedFrames.clear();
    // With nothing captured there is nothing to gate or save, so the owner is told at once.
    if (samples.empty()) {
        if (onSpeechEnd)
            onSpeechEnd(std::nullopt, segment);
        return;
    }
    logLine(kTag + QStringLiteral("Processing audio in background (%1 samples, segment #%2)...")
                       .arg(samples.size())
                       .arg(segment));
    processSegment(std::move(samples), segment);
}

void SileroVadService::reportError(const QString &message)
{
    logLine(kTag + QStringLiteral("Error: ") + message);
    if (onError)
        onError(message);
}

// Takes the segment number as a parameter because m_segmentCounter may move on to newer speech
// while this one is being saved.
QCoro::Task<> SileroVadService::processSegment(std::vector<float> samples, int segment)
{
    QPointer<SileroVadService> self(this);
    try {
        const double rms = vadaudio::rms(samples.data(), samples.size());
        // With a floor of 0.01 and a boost of 1.8 the limit is 0.018: a segment of rms 0.015 is
        // reported as a misfire and no file is written, while one of 0.02 is saved.
        if (m_noiseFloor && rms < *m_noiseFloor * m_noiseFloorBoost) {
            logLine(kTag + QStringLiteral("Segment #%1 rejected by noise gate (rms=%2, floor=%3, boost=%4)")
                               .arg(segment)
                               .arg(rms, 0, 'f', 5)
                               .arg(*m_noiseFloor, 0, 'f', 5)
                               .arg(m_noiseFloorBoost));
            if (onMisfire)
                onMisfire(segment);
            co_return;
        }
        std::optional<QString> path = co_await saveSegment(std::move(samples));
        // saveSegment() answers a failure with an empty path, which goes on to onSpeechEnd below.
        if (!self)
            co_return;
        logLine(kTag + QStringLiteral("✓ Audio segment #%1 saved: %2").arg(segment).arg(path.value_or(QStringLiteral("null"))));
        if (onSpeechEnd)
            onSpeechEnd(path, segment);
    } catch (...) {
        if (!self)
            co_return;
        logLine(kTag + QStringLiteral("Error processing audio segment #%1: ").arg(segment) +
                currentErrorText());
        if (onSpeechEnd)
            onSpeechEnd(std::nullopt, segment);
    }
}

// After its first wait this touches only locals and kTag, never a member, so the file can be
// completed even when the service has been deleted.
QCoro::Task<std::optional<QString>> SileroVadService::saveSegment(std::vector<float> samples)
{
    // Read now because the samples are moved into the worker's lambda below.
    const std::size_t count = samples.size();
    // The service may be gone when the conversion ends; the file still belongs to the run.
    std::shared_ptr<TempFileManager> tempFiles = m_devices.tempFiles;
    try {
        // The lambda owns the samples, so the conversion shares no data with the UI thread.
        QFuture<QByteArray> converted = QtConcurrent::run([samples = std::move(samples)] {
            return tts::pcm16WavFile(vadaudio::pcm16Bytes(samples), kVadSampleRate);
        });
        const QByteArray bytes = co_await converted;
        const QString path = co_await tts::writeSessionFile(tempFiles, bytes, QStringLiteral(".wav"),
                                                       QStringLiteral("vad_audio"), QStringLiteral("stt"));
        logLine(kTag + QStringLiteral("Saved audio to: %1 (%2 samples)").arg(path).arg(count));
        co_return path;
    } catch (...) {
        logLine(kTag + QStringLiteral("Error saving audio file: ") + currentErrorText());
        co_return std::nullopt;
    }
}

} // namespace zolvi
