#pragma once

// The two parts under the voice-activity detector: where the microphone's samples come from and
// what judges each frame. The application supplies the real ones (the system's audio input,
// sherpa-onnx's Silero model); tests supply files and scripted values.

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

namespace zolvi {

inline constexpr int kVadSampleRate = 16000;
// 32 ms at 16 kHz.
inline constexpr int kVadFrameSamples = 512;

// A stream of 16 kHz mono samples in -1..1, in chunks of any length. Lives on the UI thread and
// emits there.
class PcmSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PcmSource() override = default;

    // Whether the platform lets this program record. Linux has no such rule: true.
    virtual bool hasPermission() const { return true; }
    // Opens the input and begins emitting. Throws std::runtime_error on failure; when the system
    // has no input at all, its text holds "No audio recording device".
    virtual void start() = 0;
    // Stops emitting; start() may be called again.
    virtual void stop() = 0;
    virtual bool isRecording() const = 0;

signals:
    void samplesReady(const QVector<float> &samples);
    // The input broke after it started.
    void failed(const QString &message);
};

// Judges one frame of kVadFrameSamples samples at a time, in order.
class VadFrameEngine {
public:
    virtual ~VadFrameEngine() = default;
    // Loads the model, judging speech at `threshold`. Called before the first frame and again at
    // every start of listening. Throws std::runtime_error with a text on failure.
    virtual void start(double threshold) = 0;
    // The frame's speech value in 0..1.
    virtual double speechValue(const float *frame, int count) = 0;
    // Forgets what earlier frames told it.
    virtual void reset() = 0;
};

using PcmSourceFactory = std::function<std::unique_ptr<PcmSource>()>;
using VadFrameEngineFactory = std::function<std::unique_ptr<VadFrameEngine>()>;

} // namespace zolvi
