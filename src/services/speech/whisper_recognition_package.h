#pragma once

#include "services/speech/stt_engine_support.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class SpeechWorkerClient;

// On-device Whisper recognition: Whisper models exported for sherpa-onnx, kept under
// "<data directory>/whisper_models/<id>/" (encoder.onnx, decoder.onnx, tokens.txt), fetched from
// a repository address (the build's, or ZOLVI_WHISPER_MODELS_URL) and run in the speech worker
// process. A model id names a folder: only ids of [A-Za-z0-9._-] that are not "." or ".." are used.
class WhisperRecognitionPackage {
public:
    using Progress = std::function<void(double)>;

    struct Result {
        QString text;
        double audioSeconds = 0;
    };

    explicit WhisperRecognitionPackage(STTHttpSettings settings);
    ~WhisperRecognitionPackage();

    // Where the sherpa-onnx project publishes its Whisper exports, unless ZOLVI_WHISPER_MODELS_URL says otherwise.
    static QString standardRepository();
    static bool isValidModelId(const QString &modelId);
    // The export's name for a model id: "small" for "openai_whisper-small".
    static QString exportName(const QString &modelId);

    // "<data directory>/whisper_models"; throws when there is no data directory.
    QCoro::Task<QString> modelsRoot();
    // The model's folder (not made), or none for an id that is not a folder name.
    QCoro::Task<std::optional<QString>> modelFolder(QString modelId);
    // Fetches the model's files from the repository into its folder, streaming, with progress
    // (0..1 over the announced sizes). Throws on a network or file failure; none for a bad id.
    QCoro::Task<std::optional<QString>> downloadModel(QString modelId, QString repository, Progress progress);
    // Fetches what is missing, then has the worker load the model; its folder, or none.
    QCoro::Task<std::optional<QString>> loadModel(QString modelId, QString repository, Progress progress);
    // Transcribes with the model loaded last; none on failure.
    QCoro::Task<std::optional<Result>> transcribe(QString path, std::optional<QString> language);
    // Ends the worker (the engine's disposal).
    void dispose();

private:
    QCoro::Task<> fetchFile(QString url, QString path, qint64 &expected, qint64 &received, Progress progress);

    STTHttpSettings m_settings;
    std::unique_ptr<SpeechWorkerClient> m_worker;
    std::optional<QString> m_loadedFolder;
};

} // namespace zolvi
