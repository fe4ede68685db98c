/*
 * Speaks text through QTextToSpeech and writes speech to WAV files through libespeak-ng, both
 * working from the same stored rate, volume, pitch and voice name. The rate, volume and pitch
 * setters only store their value; applyScales() carries the values to the engine, which it creates
 * on first use. Speaking either returns once the text is handed over or waits on a Completion that
 * state changes and a timer feed. Synthesis copies its settings into a request and runs on a
 * worker thread, where a process-wide mutex lets one request at a time into the library.
 */
#include "app/system_speech_qt.h"

#include "services/speech/tts_engine_support.h"
#include "utils/atomic_file.h"
#include "utils/completion.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QLocale>
#include <QTimer>
#include <QVoice>
#include <QtConcurrent>

#include <espeak-ng/speak_lib.h>

#include <mutex>

namespace zolvi {

namespace {

const QString kTag = QStringLiteral("[QtSystemSpeech]");

// libespeak-ng keeps global state: one synthesis at a time, on a worker thread.
std::mutex &espeakMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Runs on the worker thread, inside espeak_Synth.
int collectSamples(short *samples, int count, espeak_EVENT *events)
{
    // The library also calls back without samples to mark the end of the synthesis. The count is
    // in 16-bit samples, so 100 samples append 200 bytes to the buffer that was passed to
    // espeak_Synth as user data.
    if (samples && count > 0) {
        auto *buffer = static_cast<QByteArray *>(events->user_data);
        buffer->append(reinterpret_cast<const char *>(samples), qsizetype(count) * 2);
    }
    // Zero tells the library to go on; any other value would abort the synthesis.
    return 0;
}

// Everything the worker needs, held by value, so that it does not read the speech object while the
// UI thread may be changing it.
struct SynthesisRequest {
    QString text;
    QString voice;
    SystemSpeechScales scales;
};

// The samples and their rate; throws when espeak-ng cannot synthesise. Worker thread.
std::pair<QByteArray, int> synthesizeWithEspeak(const SynthesisRequest &request)
{
    std::lock_guard lock(espeakMutex());
    // Read and written only under the lock above. A failed initialisation leaves it at zero or
    // below, so the next request tries again.
    static int sampleRate = 0;
    if (sampleRate <= 0) {
        // In this mode the samples go to the callback instead of an audio device, and espeak_Synth
        // returns only when the text is done. The call returns the sample rate in Hz.
        sampleRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (sampleRate <= 0)
            throw Exception(QStringLiteral("espeak-ng could not be initialised"));
        espeak_SetSynthCallback(collectSamples);
    }
    if (!request.voice.isEmpty() && espeak_SetVoiceByName(request.voice.toUtf8().constData()) != EE_OK)
        throw Exception(QStringLiteral("espeak-ng has no voice named ") + request.voice);
    // The parameters belong to the library, not to one request, so they are set again for each
    // synthesis. The last argument, 0, makes the values absolute rather than relative.
    espeak_SetParameter(espeakRATE, request.scales.espeakRate, 0);
    espeak_SetParameter(espeakPITCH, request.scales.espeakPitch, 0);
    espeak_SetParameter(espeakVOLUME, request.scales.espeakVolume, 0);
    QByteArray samples;
    const QByteArray text = request.text.toUtf8();
    // The size counts the terminating zero as well. The address of the local buffer reaches
    // collectSamples() as user data, so the buffer has to outlive the call.
    const espeak_ERROR error = espeak_Synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER, 0,
                                            espeakCHARS_UTF8, nullptr, &samples);
    espeak_Synchronize();
    if (error != EE_OK)
        throw Exception(QStringLiteral("espeak-ng synthesis failed (%1)").arg(int(error)));
    return {samples, sampleRate};
}

} // namespace

QtSystemSpeech::QtSystemSpeech(QString engine, std::chrono::milliseconds speakLimit)
    : m_engineName(std::move(engine))
    , m_speakLimit(speakLimit)
{
}

QtSystemSpeech::~QtSystemSpeech() = default;

QString QtSystemSpeech::engineName() const
{
    return QStringLiteral("speech-dispatcher (QTextToSpeech engine \"%1\") and libespeak-ng").arg(m_engineName);
}

// Creates the engine when there is none and pushes the stored values to it. Methods that use
// m_speech without a null check call this first.
void QtSystemSpeech::applyScales()
{
    if (!m_speech)
        m_speech = std::make_unique<QTextToSpeech>(m_engineName);
    const SystemSpeechScales scales = systemSpeechScales(m_rate, m_volume, m_pitch);
    m_speech->setRate(scales.qtRate);
    m_speech->setPitch(scales.qtPitch);
    m_speech->setVolume(scales.qtVolume);
}

void QtSystemSpeech::setSpeechRate(double rate)
{
    m_rate = rate;
}

void QtSystemSpeech::setVolume(double volume)
{
    m_volume = volume;
}

void QtSystemSpeech::setPitch(double pitch)
{
    m_pitch = pitch;
}

// The name is kept even when no engine voice matches it, since synthesizeToFile() hands it to
// espeak-ng. The locale is set before the search because availableVoices() lists the voices of the
// current locale only.
void QtSystemSpeech::setVoice(QVariantMap voice)
{
    m_voiceName = voice.value(QStringLiteral("name")).toString();
    const QString locale = voice.value(QStringLiteral("locale")).toString();
    applyScales();
    if (!locale.isEmpty())
        m_speech->setLocale(QLocale(locale));
    const QList<QVoice> voices = m_speech->availableVoices();
    for (const QVoice &candidate : voices) {
        if (candidate.name() == m_voiceName) {
            m_speech->setVoice(candidate);
            return;
        }
    }
}

// Gives 1 when the speech finished, or was merely handed over if completion is not awaited, and 0
// on an engine error or a timeout.
QCoro::Task<int> QtSystemSpeech::speak(QString text)
{
    applyScales();
    if (m_speech->state() == QTextToSpeech::Error)
        co_return 0;
    if (!m_awaitCompletion) {
        m_speech->say(text);
        co_return 1;
    }
    auto done = std::make_shared<Completion>();
    // Owns the connection and the timer below. It lives in the coroutine's frame, so both end with
    // the coroutine and the handler cannot touch `started` afterwards.
    QObject context;
    bool started = false;
    // Ready counts as the end only after Speaking was seen; otherwise a Ready reported before the
    // speech begins would end the wait at once.
    QObject::connect(m_speech.get(), &QTextToSpeech::stateChanged, &context, [done, &started](QTextToSpeech::State state) {
        if (state == QTextToSpeech::Speaking)
            started = true;
        else if (state == QTextToSpeech::Error)
            done->complete(false);
        else if (state == QTextToSpeech::Ready && started)
            done->complete(true);
    });
    // Time for the speech itself at a slow pace, plus the limit.
    const auto limit = m_speakLimit + std::chrono::milliseconds(150) * text.size();
    // With the default limit of 15 s, a text of 100 characters gets 15 + 100 × 0.15 = 30 s.
    QTimer::singleShot(limit, &context, [done] { done->complete(false); });
    // The engine may be destroyed while the coroutine is suspended, so it is checked again before
    // stop().
    QPointer<QTextToSpeech> speech = m_speech.get();
    m_speech->say(text);
    auto waiter = Completion::wait(done);
    const bool completed = co_await waiter;
    if (!completed) {
        logLine(kTag + QStringLiteral(" Speech did not finish within its time limit or failed"));
        if (speech)
            speech->stop();
    }
    co_return completed ? 1 : 0;
}

void QtSystemSpeech::stop()
{
    if (m_speech)
        m_speech->stop();
}

// The engine lists voices for one locale at a time, so each locale is selected in turn and the one
// in use is put back at the end. The maps have the name and locale keys that setVoice() reads.
QCoro::Task<QVariantList> QtSystemSpeech::getVoices()
{
    applyScales();
    QVariantList voices;
    const QLocale chosen = m_speech->locale();
    const QList<QLocale> locales = m_speech->availableLocales();
    for (const QLocale &locale : locales) {
        m_speech->setLocale(locale);
        const QList<QVoice> list = m_speech->availableVoices();
        for (const QVoice &voice : list) {
            voices.append(QVariantMap{{QStringLiteral("name"), voice.name()},
                                      {QStringLiteral("locale"), locale.bcp47Name()}});
        }
    }
    m_speech->setLocale(chosen);
    co_return voices;
}

// The request is taken before the work starts, so later setter calls do not affect a synthesis
// under way. Gives 1 once the file is written and 0 when the worker's failure is caught and
// logged.
QCoro::Task<int> QtSystemSpeech::synthesizeToFile(QString text, QString path)
{
    const SynthesisRequest request{text, m_voiceName, systemSpeechScales(m_rate, m_volume, m_pitch)};
    auto work = [request, path] {
        const auto [samples, rate] = synthesizeWithEspeak(request);
        // Throwing here keeps a WAV file without sound from being written.
        if (samples.isEmpty())
            throw Exception(QStringLiteral("espeak-ng produced no audio"));
        writeFileAtomically(path, tts::pcm16WavFile(samples, rate));
    };
    QFuture<void> future = QtConcurrent::run(work);
    co_await future;
    try {
        // The work is already done, so this does not block; it rethrows what the worker threw,
        // which turns it into a log line and a 0.
        future.waitForFinished();
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Synthesis failed: ") + errorText(error));
        co_return 0;
    }
    co_return 1;
}

} // namespace zolvi
