#pragma once

#include "services/speech/provider_config_cache.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

class ProviderSettingsRepository;

// The speech-to-text engine kinds. The order is part of the contract: tables of the helper are
// written by index.
enum class STTServiceType { whisper, osNative, openai, openrouter, mistral, deepinfra, edenai, assemblyai, vovovuz };

inline constexpr int kSTTServiceTypeCount = 9;

// The value's name as log lines write it ("openrouter").
QString sttServiceTypeName(STTServiceType type);
// The name user-facing failure texts use ("OpenRouter", "Zolvi AI").
QString sttServiceDisplayName(STTServiceType type);

// One speech-to-text engine. Engines never throw out of transcribeFile: every failure is one
// log line with the engine's bracketed tag and no text. Several transcriptions may be in flight
// on one engine; engines keep no per-request state in their fields. Callers hold engines by
// shared pointer, so one that a reconfiguration drops lives until its requests are done.
class AbstractSTTService : public std::enable_shared_from_this<AbstractSTTService> {
public:
    virtual ~AbstractSTTService() = default;

    // The recognised text (possibly with surrounding white space), or none. The engine reads
    // the file and never deletes it.
    virtual QCoro::Task<std::optional<QString>> transcribeFile(QString audioPath, QString language,
                                                              std::optional<QString> priorTranscript) = 0;
    // By default: false when the probe line, lower-cased, holds "not configured", "not
    // available", "not initialized", "failed", "error" or "no api key". Never throws.
    virtual QCoro::Task<bool> isAvailable();
    // One line for diagnostics; never throws.
    virtual QCoro::Task<QString> probeAvailability() = 0;
    // A multi-line report on the configuration and the file; an API key only by its length.
    virtual QCoro::Task<QString> getDiagnosticInfo(QString audioPath) = 0;
    virtual QCoro::Task<bool> preloadModel(std::optional<QString> modelId = std::nullopt);
    virtual QString preloadingStatusMessage() const { return QStringLiteral("Initializing..."); }
    virtual bool requiresPreload() const { return false; }

    // The default availability rule on a probe line.
    static bool probeLineSaysAvailable(const QString &line);
};

// An engine whose API key and base address are the user's settings of a provider. The key
// and the base address are read once found; an absent key is read again next time.
class ProviderBackedSTTService : public AbstractSTTService {
public:
    ProviderBackedSTTService(std::shared_ptr<ProviderSettingsRepository> repository, QString providerKey);

    QCoro::Task<std::optional<QString>> getApiKey();
    // The configured base address as stored (an empty text included), else `defaultBaseUrl`.
    QCoro::Task<QString> getBaseUrl(QString defaultBaseUrl);
    const QString &providerKey() const { return m_config.providerKey(); }

protected:
    // "<label>: Available (API key configured)", "<label>: No API key configured" or
    // "<label>: Error - <error>".
    QCoro::Task<QString> probeApiKey(QString label);
    // True when a non-empty key is set; false otherwise and on an error.
    QCoro::Task<bool> hasApiKey();
    // The key for a transcription of `audioPath`, or none after the engine's log line:
    // "<tag> Audio file not found<missingFileSuffix>" or "<tag> No API key configured".
    QCoro::Task<std::optional<QString>> keyForTranscription(QString tag, QString audioPath, QString missingFileSuffix);
    // `head`, an empty line, "API Key: ...", the engine's setting lines, the file lines and
    // "Status: <probe>"; a failure after the head ends the report with its error lines.
    QCoro::Task<QString> diagnosticReport(QStringList head, QString audioPath);
    // "Base URL: ..." and whatever else the report names after the key.
    virtual QCoro::Task<QStringList> diagnosticSettingLines() = 0;

private:
    ProviderConfigCache m_config;
};

} // namespace zolvi
