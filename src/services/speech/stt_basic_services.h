#pragma once

#include "services/speech/stt_service.h"

namespace zolvi {

// The engine of kinds this platform lacks (osNative, edenai): it never has text.
class UnsupportedSTTService : public AbstractSTTService {
public:
    explicit UnsupportedSTTService(QString reason);

    QCoro::Task<std::optional<QString>> transcribeFile(QString audioPath, QString language,
                                                      std::optional<QString> priorTranscript) override;
    // "unsupported: <reason>"
    QCoro::Task<QString> probeAvailability() override;
    // "STT unsupported on this platform: <reason>"
    QCoro::Task<QString> getDiagnosticInfo(QString audioPath) override;
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

// On-device Whisper. This build has no on-device recogniser yet: the engine says so in its
// probe, so it is never available and the helper answers its not-ready text.
class STTWhisperKitService : public AbstractSTTService {
public:
    QCoro::Task<std::optional<QString>> transcribeFile(QString audioPath, QString language,
                                                      std::optional<QString> priorTranscript) override;
    QCoro::Task<QString> probeAvailability() override;
    QCoro::Task<QString> getDiagnosticInfo(QString audioPath) override;
    QCoro::Task<bool> preloadModel(std::optional<QString> modelId = std::nullopt) override;
    QString preloadingStatusMessage() const override { return QStringLiteral("Loading Whisper model..."); }
    bool requiresPreload() const override { return true; }
};

} // namespace zolvi
