/*
 * Stands in for a speech engine without doing any work: transcription ends with no text whatever
 * the input, and the reason given at construction is repeated in the probe and diagnostic answers.
 */
#include "services/speech/stt_basic_services.h"

#include "utils/log.h"

namespace zolvi {

UnsupportedSTTService::UnsupportedSTTService(QString reason)
    : m_reason(std::move(reason))
{
}

QCoro::Task<std::optional<QString>> UnsupportedSTTService::transcribeFile([[maybe_unused]] QString audioPath, [[maybe_unused]] QString language,
                                                                          [[maybe_unused]] std::optional<QString> priorTranscript)
{
    // An empty result, not an exception.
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

} // namespace zolvi
