#pragma once

#include "services/speech/stt_service.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <array>
#include <memory>
#include <optional>

namespace zolvi {

class AuthService;
class KeyValueStorage;
class TempFileManager;

// The one door to transcription: picks the engine of a kind from STTServiceFactory, checks
// that it can be used, always hands the audio file back to the temporary-file manager for
// deletion, and keeps a user-facing text of the last failure. Several transcriptions may be in
// flight; they share lastErrorMessage. Made with std::make_shared (a transcription in flight
// keeps the helper alive). UI thread only.
class STTServiceHelper : public std::enable_shared_from_this<STTServiceHelper> {
public:
    // Also configures the factory with the three stores.
    STTServiceHelper(std::shared_ptr<KeyValueStorage> storage, std::shared_ptr<ProviderSettingsRepository> repository,
                     std::shared_ptr<AuthService> authService, std::shared_ptr<TempFileManager> tempFiles);

    // The engine's text, untrimmed, when it holds anything but white space; else none with
    // lastErrorMessage set. The file is deleted on every path (when the manager owns it).
    QCoro::Task<std::optional<QString>> transcribeFile(QString audioPath, QString language,
                                                      std::optional<QString> priorTranscript, STTServiceType type);
    const std::optional<QString> &lastErrorMessage() const { return m_lastErrorMessage; }

    std::shared_ptr<AbstractSTTService> getServiceByType(STTServiceType type);
    std::shared_ptr<AbstractSTTService> whisperService() { return getServiceByType(STTServiceType::whisper); }
    std::shared_ptr<AbstractSTTService> osNativeService() { return getServiceByType(STTServiceType::osNative); }
    std::shared_ptr<AbstractSTTService> openaiService() { return getServiceByType(STTServiceType::openai); }
    std::shared_ptr<AbstractSTTService> openrouterService() { return getServiceByType(STTServiceType::openrouter); }
    std::shared_ptr<AbstractSTTService> mistralService() { return getServiceByType(STTServiceType::mistral); }
    std::shared_ptr<AbstractSTTService> deepinfraService() { return getServiceByType(STTServiceType::deepinfra); }
    std::shared_ptr<AbstractSTTService> edenaiService() { return getServiceByType(STTServiceType::edenai); }
    std::shared_ptr<AbstractSTTService> assemblyaiService() { return getServiceByType(STTServiceType::assemblyai); }
    std::shared_ptr<AbstractSTTService> vovovuzService() { return getServiceByType(STTServiceType::vovovuz); }

    static STTServiceType providerToServiceType(const QString &providerKey);

    // A report for the log; never throws. Built before the file is deleted.
    QCoro::Task<QString> deepDiagnosticInfo(QString audioPath, STTServiceType type);
    QCoro::Task<QString> probePluginAvailability(STTServiceType type);
    // This build has no audio recorder yet: the probe says so.
    QCoro::Task<QString> probeRecorderAvailability();

    // The user-facing texts of a kind.
    static QString notConfiguredText(STTServiceType type);
    static QString noTextText(STTServiceType type);
    // "<display name> transcription failed: <detail>", the detail being the error's first line
    // without "HttpException: " and "Exception: "; the no-text text when nothing is left.
    static QString exceptionText(STTServiceType type, const QString &error);

private:
    QCoro::Task<std::optional<QString>> runTranscription(QString audioPath, QString language,
                                                        std::optional<QString> priorTranscript, STTServiceType type);

    std::shared_ptr<KeyValueStorage> m_storage;
    std::shared_ptr<ProviderSettingsRepository> m_repository;
    std::shared_ptr<AuthService> m_authService;
    std::shared_ptr<TempFileManager> m_tempFiles;
    std::array<std::shared_ptr<AbstractSTTService>, kSTTServiceTypeCount> m_services;
    std::optional<QString> m_lastErrorMessage;
    int m_seenGeneration = 0;
};

} // namespace zolvi
