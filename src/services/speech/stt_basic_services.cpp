#include "services/speech/stt_basic_services.h"

#include "utils/log.h"

namespace zolvi {

namespace {
const QString kWhisperMissing =
    QStringLiteral("Whisper on-device transcription not available in this build");
}

UnsupportedSTTService::UnsupportedSTTService(QString reason)
    : m_reason(std::move(reason))
{
}

QCoro::Task<std::optional<QString>> UnsupportedSTTService::transcribeFile([[maybe_unused]] QString audioPath, [[maybe_unused]] QString language,
                                                                          [[maybe_unused]] std::optional<QString> priorTranscript)
{
    co_return std::nullopt;
}

QCoro::Task<QString> UnsupportedSTTService::probeAvailability()
{
    co_return QStringLiteral("unsupported: ") + m_reason;
}

QCoro::Task<QString> UnsupportedSTTService::getDiagnosticInfo([[maybe_unused]] QString audioPath)
{
    co_return QStringLiteral("STT unsupported on this platform: ") + m_reason;
}

QCoro::Task<std::optional<QString>> STTWhisperKitService::transcribeFile([[maybe_unused]] QString audioPath, [[maybe_unused]] QString language,
                                                                         [[maybe_unused]] std::optional<QString> priorTranscript)
{
    logLine(QStringLiteral("[STTWhisperKitService] ") + kWhisperMissing);
    co_return std::nullopt;
}

QCoro::Task<QString> STTWhisperKitService::probeAvailability()
{
    co_return kWhisperMissing;
}

QCoro::Task<QString> STTWhisperKitService::getDiagnosticInfo(QString audioPath)
{
    co_return QStringLiteral("=== Whisper STT Service Diagnostics ===\nStatus: ") + kWhisperMissing
        + QStringLiteral("\nAudio File: ") + audioPath;
}

QCoro::Task<bool> STTWhisperKitService::preloadModel([[maybe_unused]] std::optional<QString> modelId)
{
    co_return false;
}

} // namespace zolvi
