/*
 * Records from the default input and emits mono float samples at the rate the voice detection
 * expects. `start()` settles the format and opens the source; from then on each `readyRead` drives
 * `readAvailable()`, which averages the channels, resamples if needed and emits. `stop()` releases
 * the source, after which `start()` can open a new one.
 */
#include "app/microphone_source_qt.h"

#include "services/speech/sherpa_vad_engine.h"
#include "utils/log.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>

#include <stdexcept>

namespace zolvi {

QtMicrophoneSource::QtMicrophoneSource(QObject *parent) : PcmSource(parent) {}

QtMicrophoneSource::~QtMicrophoneSource()
{
    if (m_source)
        m_source->stop();
}

void QtMicrophoneSource::start()
{
    // A second start while recording changes nothing; a source that has stopped by itself is
    // replaced below.
    if (m_source && m_source->state() != QAudio::StoppedState)
        return;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw std::runtime_error("No audio recording device available");
    QAudioFormat wanted;
    wanted.setSampleRate(kVadSampleRate);
    wanted.setChannelCount(1);
    wanted.setSampleFormat(QAudioFormat::Int16);
    m_format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
    // A device running at 48000 Hz gets a resampler, one at 16000 Hz needs none; the reset drops
    // one left from an earlier start.
    if (m_format.sampleRate() != kVadSampleRate)
        m_resampler = std::make_unique<SherpaResampler>(sherpaLibraryBesideProgram(), m_format.sampleRate());
    else
        m_resampler.reset();
    m_source = std::make_unique<QAudioSource>(device, m_format);
    // In this pull mode the source owns the returned device, so it must not be deleted here.
    m_device = m_source->start();
    if (!m_device || m_source->error() != QAudio::NoError)
        throw std::runtime_error("Audio input could not be opened: " + device.description().toStdString());
    connect(m_device, &QIODevice::readyRead, this, &QtMicrophoneSource::readAvailable);
    connect(m_source.get(), &QAudioSource::stateChanged, this, [this](QAudio::State state) {
        if (state == QAudio::StoppedState && m_source && m_source->error() != QAudio::NoError)
            emit failed(QStringLiteral("Audio input stopped (error %1)").arg(int(m_source->error())));
    });
    logLine(QStringLiteral("[Microphone] Recording from %1 at %2 Hz, %3 channel(s)")
                .arg(device.description())
                .arg(m_format.sampleRate())
                .arg(m_format.channelCount()));
}

void QtMicrophoneSource::stop()
{
    if (!m_source)
        return;
    // Disconnecting first keeps the shutdown from delivering more samples or emitting `failed`.
    if (m_device)
        m_device->disconnect(this);
    m_source->disconnect(this);
    m_source->stop();
    m_source.reset();
    m_device = nullptr;
}

bool QtMicrophoneSource::isRecording() const
{
    return m_source && m_source->state() != QAudio::StoppedState;
}

void QtMicrophoneSource::readAvailable()
{
    if (!m_device)
        return;
    const QByteArray bytes = m_device->readAll();
    const int frameBytes = m_format.bytesPerFrame();
    if (frameBytes <= 0 || bytes.isEmpty())
        return;
    // For 16-bit stereo a frame is 4 bytes, so 1920 bytes give 480 frames.
    const int frames = int(bytes.size() / frameBytes);
    const int channels = m_format.channelCount();
    std::vector<float> mono(static_cast<std::size_t>(frames));
    for (int f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += m_format.normalizedSampleValue(bytes.constData() + f * frameBytes + c * m_format.bytesPerSample());
        // Dividing by the channel count keeps the mix within the range of its inputs: 0.5 and -0.1
        // give 0.2.
        mono[std::size_t(f)] = sum / float(channels);
    }
    if (m_resampler)
        mono = m_resampler->resample(mono.data(), int(mono.size()));
    // A block that leaves no samples after resampling is not announced.
    if (!mono.empty())
        emit samplesReady(QVector<float>(mono.begin(), mono.end()));
}

} // namespace zolvi
