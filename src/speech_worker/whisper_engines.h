#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace zolvi::speechworker {

// The files of one Whisper model exported for sherpa-onnx.
struct WhisperFiles {
    QString encoder;
    QString decoder;
    QString tokens;
};

struct Transcript {
    QString text;
    double audioSeconds = 0;
};

// One loaded model for one language ("" lets the model detect it).
class Recognizer {
public:
    virtual ~Recognizer() = default;
    // The text of a 16 kHz mono 16-bit WAV file; none with *error set on failure.
    virtual std::optional<Transcript> transcribe(const QString &wavPath, QString *error) = 0;
};

class RecognizerBackend {
public:
    virtual ~RecognizerBackend() = default;
    virtual std::unique_ptr<Recognizer> createWhisper(const WhisperFiles &files, const QString &language, QString *error) = 0;
};

std::unique_ptr<RecognizerBackend> makeSherpaRecognizerBackend(QString libraryPath);
// An encoder file holding "fake:text=<words>" answers <words> for every file.
std::unique_ptr<RecognizerBackend> makeFakeRecognizerBackend();

} // namespace zolvi::speechworker
