#pragma once

#include "services/speech/stt_engine_support.h"
#include "services/speech/stt_service.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;
class WhisperRecognitionPackage;

// One downloadable Whisper model of the engine's fixed catalogue.
struct STTModelInfo {
    QString id;
    QString name;
    QString size;
    QString description;
};

// Whisper on the device, over WhisperRecognitionPackage (sherpa-onnx in the speech worker).
// Keeps its own record of downloaded models ("whisperkit_installed_models"), downloads, loads and
// deletes them; transcribes after loading the chosen model ("voice_whisper_model", else "tiny").
// Short 16 kHz mono 16-bit WAV segments are padded to 2 s in a copy in the run's temporary folder.
class STTWhisperKitService : public AbstractSTTService {
public:
    STTWhisperKitService(std::shared_ptr<KeyValueStorage> storage, STTHttpSettings settings);
    ~STTWhisperKitService() override;

    QCoro::Task<std::optional<QString>> transcribeFile(QString audioPath, QString language,
                                                      std::optional<QString> priorTranscript) override;
    QCoro::Task<bool> isAvailable() override { co_return true; }
    QCoro::Task<QString> probeAvailability() override;
    QCoro::Task<QString> getDiagnosticInfo(QString audioPath) override;
    QCoro::Task<bool> preloadModel(std::optional<QString> modelId = std::nullopt) override;
    QString preloadingStatusMessage() const override { return QStringLiteral("Loading Whisper model..."); }
    bool requiresPreload() const override { return true; }

    static QList<STTModelInfo> getAvailableModels();
    QCoro::Task<QStringList> getInstalledModels();
    QCoro::Task<QStringList> listInstalledModels();
    QCoro::Task<bool> isModelInstalled(QString modelId);
    // {"success": bool, "error": text or empty}
    QCoro::Task<QMap<QString, QVariant>> downloadModel(QString modelId, std::function<void(double)> progress);
    QCoro::Task<bool> deleteModel(QString modelId);

    bool isModelLoaded() const { return m_isModelLoaded; }
    const std::optional<QString> &loadedModelId() const { return m_loadedModelId; }
    // Ends the worker process (the factory's reconfiguration; tests).
    void dispose();

    // The bytes padded to 32000 samples (half the silence before, half after), or none when they
    // are not a canonical 16 kHz mono 16-bit PCM WAV of fewer than 32000 samples.
    static std::optional<QByteArray> padShortPcm16MonoWav(const QByteArray &bytes);
    // The user-facing text of a failed download, by what the error says.
    static QString downloadErrorText(const QString &error);

private:
    QCoro::Task<bool> loadModelInternal(QString modelId);
    QCoro::Task<QStringList> readInstalled();
    QCoro::Task<> saveInstalled(QStringList ids);
    QCoro::Task<QString> stored(QString key, QString fallback);
    struct PreparedAudio {
        QString path;
        std::optional<QString> tempPath;
    };
    QCoro::Task<PreparedAudio> prepareAudio(QString path);

    std::shared_ptr<KeyValueStorage> m_storage;
    STTHttpSettings m_settings;
    std::unique_ptr<WhisperRecognitionPackage> m_package;
    bool m_isModelLoaded = false;
    std::optional<QString> m_loadedModelId;
};

} // namespace zolvi
