#pragma once

#include "services/speech/vad_interfaces.h"

#include <QAudioFormat>
#include <QPointer>

#include <memory>

class QAudioSource;
class QIODevice;

namespace zolvi {

class SherpaResampler;

// The default audio input as 16 kHz mono samples: asked for in that format, else taken in the
// device's own and turned into it (channels averaged, rate through sherpa-onnx's resampler).
// No gain control, echo cancellation or noise suppression: the system's input as it is.
class QtMicrophoneSource : public PcmSource {
    Q_OBJECT
public:
    explicit QtMicrophoneSource(QObject *parent = nullptr);
    ~QtMicrophoneSource() override;

    void start() override;
    void stop() override;
    bool isRecording() const override;

private:
    void readAvailable();

    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_device;
    QAudioFormat m_format;
    std::unique_ptr<SherpaResampler> m_resampler;
};

} // namespace zolvi
