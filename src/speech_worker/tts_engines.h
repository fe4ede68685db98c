#pragma once

#include "sherpa_api.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace zolvi::speechworker {

struct GeneratedAudio {
    std::vector<float> samples;
    int sampleRate = 0;
};

// One voice's engine, built once and reused for every utterance of that voice.
class TtsEngine {
public:
    virtual ~TtsEngine() = default;
    virtual int numSpeakers() const = 0;
    // None when the engine failed; empty samples when it produced nothing.
    virtual std::optional<GeneratedAudio> generate(const QString &text, int speakerId) = 0;
};

// The paths of one VITS voice.
struct VitsPaths {
    QString model;
    QString tokens;
    QString dataDir;
};

// Makes engines: the real library's, or a fake that the tests switch on.
class TtsBackend {
public:
    virtual ~TtsBackend() = default;
    // Null with *error set when the engine cannot be made.
    virtual std::unique_ptr<TtsEngine> createVits(const VitsPaths &paths, QString *error) = 0;
    // Creates an engine from raw configuration fields ("vits.model", "rule_fsts", ...), for the
    // layout check; true when the library made one.
    virtual bool probeConfig(const QJsonObject &fields, QString *error) = 0;
};

// The library beside the worker, opened on first use.
std::unique_ptr<TtsBackend> makeSherpaBackend(QString libraryPath);
// Sine tones instead of speech; a model file holding "fake:empty" gives no samples, a text
// holding "fake:hang" never ends.
std::unique_ptr<TtsBackend> makeFakeBackend();

} // namespace zolvi::speechworker
