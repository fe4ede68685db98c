#pragma once

// The voice-activity engine on sherpa-onnx's Silero detector, run in this process. The library's
// C interface is opened at run time from the program's folder; the model's SHA-256 is checked
// before the library sees it, because the library ends the whole process on a corrupt model.

#include "services/speech/vad_interfaces.h"

#include <QString>

#include <memory>
#include <vector>

namespace zolvi {

struct SherpaVadApi;

// The SHA-256 (lowercase hex) of the Silero model this build ships.
inline constexpr const char *kSileroVadModelSha256 = "a35ebf52fd3ce5f1469b2a36158dba761bc47b973ea3382b3186ca15b1f5af28";

// sherpa-onnx's detector gives a speech decision per window, not a probability: the speech value
// is 1 when it is in speech, else 0. Its own minimum durations are set as small as it allows, so
// the frame machine above does the timing. The negative threshold thus has no effect.
class SherpaVadEngine : public VadFrameEngine {
public:
    // `libraryPath` names libsherpa-onnx-c-api.so, `modelPath` the Silero model; both are opened
    // by start().
    SherpaVadEngine(QString libraryPath, QString modelPath, QString expectedSha256 = QString::fromLatin1(kSileroVadModelSha256));
    ~SherpaVadEngine() override;

    // The library and model beside the program (the model in its "assets" folder).
    static std::unique_ptr<SherpaVadEngine> besideProgram();

    void start(double threshold) override;
    double speechValue(const float *frame, int count) override;
    void reset() override;

private:
    void destroyDetector();

    QString m_libraryPath;
    QString m_modelPath;
    QString m_expectedSha256;
    std::shared_ptr<const SherpaVadApi> m_api;
    const void *m_detector = nullptr;
    double m_threshold = -1;
    bool m_modelChecked = false;
};

// Turns audio at one rate into 16 kHz through sherpa-onnx's linear resampler.
class SherpaResampler {
public:
    // Throws std::runtime_error when the library cannot be opened.
    SherpaResampler(const QString &libraryPath, int inputRate);
    ~SherpaResampler();
    SherpaResampler(const SherpaResampler &) = delete;
    SherpaResampler &operator=(const SherpaResampler &) = delete;

    std::vector<float> resample(const float *samples, int count, bool flush = false);

private:
    std::shared_ptr<const SherpaVadApi> m_api;
    const void *m_resampler = nullptr;
};

// The library beside the program.
QString sherpaLibraryBesideProgram();

} // namespace zolvi
