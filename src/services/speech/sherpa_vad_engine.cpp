/*
 * Runs voice activity detection and resampling through a C library opened at run time. loadApi()
 * fills a table of function pointers once per path, and the detector and resampler objects share
 * that table. start() checks the model, loads the library and builds a detector; speechValue()
 * then feeds it frames and reports its current state. Setup failures are thrown as
 * std::runtime_error, while a missing detector merely reads as no speech.
 */
#include "services/speech/sherpa_vad_engine.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLibrary>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>

namespace zolvi {

// Our declarations of the part of sherpa-onnx 1.13.8's C interface the detector uses; the
// library ships no header. Configurations are passed with zeroed room behind them, so fields of
// other releases read as their defaults.
extern "C" {
// Passed to the library as raw memory: field order and types must match its own declaration
// exactly, or values land in the wrong fields.
struct SherpaOnnxSileroVadModelConfig {
    const char *model;
    float threshold;
    float min_silence_duration;
    float min_speech_duration;
    int32_t window_size;
    float max_speech_duration;
};
struct SherpaOnnxVadModelConfig {
    SherpaOnnxSileroVadModelConfig silero_vad;
    int32_t sample_rate;
    int32_t num_threads;
    const char *provider;
    int32_t debug;
};
struct SherpaOnnxResampleOut {
    const float *samples;
    int32_t n;
};
}

// Handles are opaque pointers that go back to the matching destroy function. The pointers are
// valid only while the library stays loaded.
struct SherpaVadApi {
    QLibrary library;
    const char *(*versionStr)() = nullptr;
    const void *(*createDetector)(const SherpaOnnxVadModelConfig *, float) = nullptr;
    void (*destroyDetector)(const void *) = nullptr;
    void (*acceptWaveform)(const void *, const float *, int32_t) = nullptr;
    int32_t (*empty)(const void *) = nullptr;
    int32_t (*detected)(const void *) = nullptr;
    void (*pop)(const void *) = nullptr;
    void (*reset)(const void *) = nullptr;
    const void *(*createResampler)(int32_t, int32_t, float, int32_t) = nullptr;
    void (*destroyResampler)(const void *) = nullptr;
    const SherpaOnnxResampleOut *(*resample)(const void *, const float *, int32_t, int32_t) = nullptr;
    void (*freeResampleOut)(const SherpaOnnxResampleOut *) = nullptr;
};

namespace {

constexpr const char *kVersion = "1.13.8";

// value must stay the first member with slack behind it: the library gets the address of value,
// and a longer structure on its side reads on into the zeros.
template <typename T>
struct Padded {
    T value{};
    char slack[4096]{};
};

template <typename F>
void resolve(QLibrary &library, F &target, const char *name)
{
    // The cast takes the signature from the table's field, and nothing checks it against the
    // library; a wrong declaration there shows up only when called.
    target = reinterpret_cast<F>(library.resolve(name));
    if (!target)
        throw std::runtime_error(std::string("sherpa-onnx lacks ") + name);
}

// One loaded library per path for the life of the process.
std::shared_ptr<const SherpaVadApi> loadApi(const QString &path)
{
    // Guards the map and also the loading, so two threads asking for the same path cannot load it
    // twice. A failure throws before the entry is stored, so the next call tries afresh.
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<const SherpaVadApi>> loaded;
    std::lock_guard lock(mutex);
    if (auto found = loaded.find(path); found != loaded.end())
        return found->second;
    if (!QFile::exists(path))
        throw std::runtime_error("Speech library missing: " + path.toStdString());
    auto api = std::make_shared<SherpaVadApi>();
    api->library.setFileName(path);
    if (!api->library.load())
        throw std::runtime_error("Speech library failed to load: " + api->library.errorString().toStdString());
    resolve(api->library, api->versionStr, "SherpaOnnxGetVersionStr");
    // Tested before the other functions are resolved, because the structures above are written for
    // exactly this release.
    if (std::string(api->versionStr()) != kVersion)
        throw std::runtime_error(std::string("Speech library version ") + api->versionStr() + " is not " + kVersion);
    resolve(api->library, api->createDetector, "SherpaOnnxCreateVoiceActivityDetector");
    resolve(api->library, api->destroyDetector, "SherpaOnnxDestroyVoiceActivityDetector");
    resolve(api->library, api->acceptWaveform, "SherpaOnnxVoiceActivityDetectorAcceptWaveform");
    resolve(api->library, api->empty, "SherpaOnnxVoiceActivityDetectorEmpty");
    resolve(api->library, api->detected, "SherpaOnnxVoiceActivityDetectorDetected");
    resolve(api->library, api->pop, "SherpaOnnxVoiceActivityDetectorPop");
    resolve(api->library, api->reset, "SherpaOnnxVoiceActivityDetectorReset");
    resolve(api->library, api->createResampler, "SherpaOnnxCreateLinearResampler");
    resolve(api->library, api->destroyResampler, "SherpaOnnxDestroyLinearResampler");
    resolve(api->library, api->resample, "SherpaOnnxLinearResamplerResample");
    resolve(api->library, api->freeResampleOut, "SherpaOnnxLinearResamplerResampleFree");
    loaded.emplace(path, api);
    return api;
}

QString fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Voice activity model missing: " + path.toStdString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads through the device in pieces, so the model is not held in memory whole. The result is
    // lowercase hex and is compared case-sensitively.
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

} // namespace

QString sherpaLibraryBesideProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("libsherpa-onnx-c-api.so"));
}

SherpaVadEngine::SherpaVadEngine(QString libraryPath, QString modelPath, QString expectedSha256)
    : m_libraryPath(std::move(libraryPath)), m_modelPath(std::move(modelPath)),
      m_expectedSha256(std::move(expectedSha256))
{
}

SherpaVadEngine::~SherpaVadEngine()
{
    destroyDetector();
}

std::unique_ptr<SherpaVadEngine> SherpaVadEngine::besideProgram()
{
    const QDir dir(QCoreApplication::applicationDirPath());
    return std::make_unique<SherpaVadEngine>(sherpaLibraryBesideProgram(),
                                             dir.filePath(QStringLiteral("assets/silero_vad_legacy.onnx")));
}

void SherpaVadEngine::destroyDetector()
{
    if (m_detector && m_api)
        m_api->destroyDetector(m_detector);
    m_detector = nullptr;
}

void SherpaVadEngine::start(double threshold)
{
    // The threshold is fixed when a detector is created, so a new value needs a new detector. With
    // the same value the detector is kept along with its state; reset() is what clears that.
    if (m_detector && threshold == m_threshold)
        return;
    if (!m_modelChecked) {
        if (fileSha256(m_modelPath) != m_expectedSha256)
            throw std::runtime_error("Voice activity model is damaged (checksum mismatch): " + m_modelPath.toStdString());
        // Set only after a match: a mismatch is tested again at the next start, a match is not
        // hashed again by this engine.
        m_modelChecked = true;
    }
    if (!m_api)
        m_api = loadApi(m_libraryPath);
    // If creation fails below, m_detector stays null, so speechValue() returns 0 and the next
    // start() builds again even for an unchanged threshold.
    destroyDetector();
    // The configuration holds only a pointer into these bytes, so they must outlive the
    // createDetector call.
    const QByteArray model = QFile::encodeName(m_modelPath);
    Padded<SherpaOnnxVadModelConfig> config;
    config.value.silero_vad.model = model.constData();
    config.value.silero_vad.threshold = float(threshold);
    // The library turns a zero into its default (0.5 s and 0.25 s): the smallest it takes is
    // above zero. Long speech is never cut by the library.
    config.value.silero_vad.min_silence_duration = 0.001f;
    config.value.silero_vad.min_speech_duration = 0.001f;
    config.value.silero_vad.window_size = kVadFrameSamples;
    // In seconds, about eleven and a half days.
    config.value.silero_vad.max_speech_duration = 1.0e6f;
    config.value.sample_rate = kVadSampleRate;
    config.value.num_threads = 1;
    config.value.provider = "cpu";
    m_detector = m_api->createDetector(&config.value, 60.0f);
    if (!m_detector)
        throw std::runtime_error("Voice activity detector failed to start");
    m_threshold = threshold;
}

double SherpaVadEngine::speechValue(const float *frame, int count)
{
    // Holds before the first start() and after a failed one.
    if (!m_detector)
        return 0;
    m_api->acceptWaveform(m_detector, frame, count);
    // Finished segments are the frame machine's business: drop the library's copies.
    while (!m_api->empty(m_detector))
        m_api->pop(m_detector);
    // Asked after the frame was taken in, so the answer includes it; removing finished segments
    // does not change it.
    return m_api->detected(m_detector) ? 1.0 : 0.0;
}

void SherpaVadEngine::reset()
{
    if (m_detector)
        m_api->reset(m_detector);
}

SherpaResampler::SherpaResampler(const QString &libraryPath, int inputRate) : m_api(loadApi(libraryPath))
{
    // Just under half the lower of the two rates, the highest frequency both can carry. From 48000
    // to 16000 Hz this gives 7920 Hz, from 8000 Hz it gives 3960 Hz; a higher cutoff would let
    // aliasing in.
    const float cutoff = 0.99f * 0.5f * float(std::min(inputRate, kVadSampleRate));
    m_resampler = m_api->createResampler(inputRate, kVadSampleRate, cutoff, 6);
    // A throwing constructor runs no destructor, but there is no handle to free here and m_api
    // releases itself.
    if (!m_resampler)
        throw std::runtime_error("Resampler failed to start");
}

SherpaResampler::~SherpaResampler()
{
    if (m_resampler)
        m_api->destroyResampler(m_resampler);
}

std::vector<float> SherpaResampler::resample(const float *samples, int count, bool flush)
{
    // The resampler carries state from call to call, so the pieces of one stream must come in
    // order through the same object. The filter holds back a short tail, which flush on the last
    // piece brings out.
    const SherpaOnnxResampleOut *out = m_api->resample(m_resampler, samples, count, flush ? 1 : 0);
    if (!out)
        return {};
    // Copied first, because the samples belong to the library's result and go with it.
    std::vector<float> result(out->samples, out->samples + out->n);
    m_api->freeResampleOut(out);
    return result;
}

} // namespace zolvi
