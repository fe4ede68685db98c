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

} // namespace zolvi
