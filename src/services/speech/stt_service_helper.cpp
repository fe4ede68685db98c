/*
 * Runs a transcription from engine choice to user-facing error text. A request picks an engine
 * through a local cache over the factory, checks the file and the engine's availability, and then
 * transcribes. A failure leaves its text in m_lastErrorMessage, and an exception also produces a
 * diagnostic report in the log. The audio file is handed to the temp file manager for deletion
 * last, after the report has had its chance to read it. Local engine slots are valid for one
 * factory generation and are refetched when it changes.
 */
#include "services/speech/stt_service_helper.h"

#include "config/device_info.h"
#include "services/platform/temp_file_manager.h"
#include "services/speech/stt_assemblyai_service.h"
#include "services/speech/stt_basic_services.h"
#include "services/speech/stt_whisper_kit_service.h"
#include "services/speech/stt_engine_support.h"
#include "services/speech/stt_form_services.h"
#include "services/speech/stt_mode_preferences.h"
#include "services/speech/stt_openrouter_service.h"
#include "services/speech/stt_service_factory.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QDateTime>
#include <QSysInfo>

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <utility>

namespace zolvi {

namespace {
const QString kTag = QStringLiteral("[STTServiceHelper]");

QString currentErrorTextOf(std::exception_ptr error)
{
    // currentErrorText works on the exception being handled, so the stored one is thrown again to
    // make it current.
    try {
        std::rethrow_exception(error);
    } catch (...) {
        return currentErrorText();
    }
}

// "<type name>: <text>" of a failure, for diagnostic lines.
QString errorTypeAndText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        int status = 0;
        // The demangled name is allocated with malloc and must be released with free, which
        // accepts null when demangling failed. QString has copied the characters by then, and the
        // raw type name serves as the fallback.
        char *name = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        const QString type = status == 0 && name ? QString::fromLatin1(name) : QString::fromLatin1(typeid(e).name());
        std::free(name);
        return type + QStringLiteral(": ") + errorText(e);
    } catch (...) {
        return QStringLiteral("unknown: ") + currentErrorText();
    }
}

QString platformLine()
{
    const auto device = platform::currentDeviceInfo();
    return device ? device->osVersion : QSysInfo::prettyProductName();
}
} // namespace

STTServiceHelper::STTServiceHelper(std::shared_ptr<KeyValueStorage> storage,
                                   std::shared_ptr<ProviderSettingsRepository> repository,
                                   std::shared_ptr<AuthService> authService, std::shared_ptr<TempFileManager> tempFiles)
    : m_storage(std::move(storage))
    , m_repository(std::move(repository))
    , m_authService(std::move(authService))
    , m_tempFiles(std::move(tempFiles))
{
    // Passes the members because the parameters have already been moved from. The generation is
    // read afterwards, so a raise caused by this very call does not make the new helper's slots
    // look stale. Another helper built over different stores will see its own as stale.
    STTServiceFactory::configure(m_storage, m_repository, m_authService);
    m_seenGeneration = STTServiceFactory::generation();
}

STTServiceType STTServiceHelper::providerToServiceType(const QString &providerKey)
{
    // The namespace qualifier is needed: without it the name would find this member function,
    // which would call itself without end.
    return zolvi::providerToServiceType(providerKey);
}

std::shared_ptr<AbstractSTTService> STTServiceHelper::getServiceByType(STTServiceType type)
{
    // Slots are emptied together when the factory has moved on. If this helper saw generation 1
    // and another configuration made it 2, the next lookup clears them and fetches engines built
    // on the new stores.
    if (m_seenGeneration != STTServiceFactory::generation()) {
        m_services.fill(nullptr);
        m_seenGeneration = STTServiceFactory::generation();
    }
    // A reference, so the assignments below fill the cache directly. If a getter throws, the slot
    // stays null and the next call asks the factory again.
    std::shared_ptr<AbstractSTTService> &slot = m_services.at(static_cast<size_t>(type));
    if (slot)
        return slot;
    // There is no default label, so a compiler can warn when a new kind is not handled. The
    // osNative and edenai kinds have separate slots that point to the same engine object.
    switch (type) {
    case STTServiceType::whisper: slot = STTServiceFactory::getWhisperInstance(); break;
    case STTServiceType::osNative:
    case STTServiceType::edenai: slot = STTServiceFactory::getOSNativeInstance(); break;
    case STTServiceType::openai: slot = STTServiceFactory::getOpenAIAPIInstance(); break;
    case STTServiceType::openrouter: slot = STTServiceFactory::getOpenRouterAPIInstance(); break;
    case STTServiceType::mistral: slot = STTServiceFactory::getMistralAPIInstance(); break;
    case STTServiceType::deepinfra: slot = STTServiceFactory::getDeepInfraAPIInstance(); break;
    case STTServiceType::assemblyai: slot = STTServiceFactory::getAssemblyAIAPIInstance(); break;
    case STTServiceType::vovovuz: slot = STTServiceFactory::getVovovUZAPIInstance(); break;
    }
    return slot;
}

// Tells the user what to fix when the availability check fails. The osNative kind has no branch of
// its own, since runTranscription skips that check for it.
QString STTServiceHelper::notConfiguredText(STTServiceType type)
{
    if (type == STTServiceType::whisper)
        return QStringLiteral("Local transcription is not ready yet. Check your downloaded voice models in Voice Settings.");
    if (type == STTServiceType::vovovuz)
        return QStringLiteral("Zolvi AI transcription is not available right now. Check your sign-in state and internet connection.");
    return sttServiceDisplayName(type) + QStringLiteral(" transcription is not configured. Add a working API key in Voice Settings.");
}

// Used when an engine returned nothing or blank text, and also by exceptionText when an error has
// no detail left to show.
QString STTServiceHelper::noTextText(STTServiceType type)
{
    if (type == STTServiceType::whisper)
        return QStringLiteral("Local transcription failed. Check your downloaded voice models and try again.");
    if (type == STTServiceType::osNative)
        return QStringLiteral("Speech recognition did not return any text.");
    if (type == STTServiceType::vovovuz)
        return QStringLiteral("Zolvi AI transcription failed. Check your internet connection and try again.");
    return sttServiceDisplayName(type) + QStringLiteral(" transcription failed. Check your API key, internet connection, and voice settings.");
}

// Reduces an error to one line for the user. For openrouter, "HttpException: 401" followed by more
// lines becomes "OpenRouter transcription failed: 401".
QString STTServiceHelper::exceptionText(STTServiceType type, const QString &error)
{
    // Only the start is trimmed before the prefixes go: "Exception: " with nothing after it
    // is an error without details, not the detail "Exception:".
    QString detail = error;
    while (!detail.isEmpty() && detail.front().isSpace())
        detail.remove(0, 1);
    // Keeps the first line. Leading line breaks went with the white space above, so an error that
    // starts with a blank line still yields its first real line.
    detail = detail.section(QLatin1Char('\n'), 0, 0);
    // The longer prefix must go first because it contains the shorter one: the other order would
    // turn "HttpException: 401" into "Http401". The first occurrence of each is removed wherever
    // it stands, so "Upload: Exception: timeout" becomes "Upload: timeout".
    for (const QLatin1String prefix : {QLatin1String("HttpException: "), QLatin1String("Exception: ")}) {
        const qsizetype at = detail.indexOf(prefix);
        if (at >= 0)
            detail.remove(at, prefix.size());
    }
    detail = detail.trimmed();
    if (detail.isEmpty())
        return noTextText(type);
    return sttServiceDisplayName(type) + QStringLiteral(" transcription failed: ") + detail;
}

QCoro::Task<std::optional<QString>> STTServiceHelper::runTranscription(QString audioPath, QString language,
                                                                      std::optional<QString> priorTranscript,
                                                                      STTServiceType type)
{
    // The local shared pointer keeps the engine alive through the awaits below, even if a
    // reconfiguration empties the slots meanwhile. The helper itself is kept alive by
    // transcribeFile, which awaits this call.
    const std::shared_ptr<AbstractSTTService> engine = getServiceByType(type);
    logLine(kTag + QStringLiteral(" Transcribing with %1 service").arg(sttServiceTypeName(type)));
    // Awaited outside the condition: GCC 12 destroys the argument's copy twice inside one.
    const bool exists = co_await stt::fileExists(audioPath);
    if (!exists) {
        m_lastErrorMessage = QStringLiteral("Recorded audio could not be read for transcription.");
        co_return std::nullopt;
    }
    bool usable = true;
    // The osNative kind goes straight to its engine, so having no result is reported as missing
    // text rather than missing configuration. The edenai kind shares that engine but does go
    // through the check.
    if (type != STTServiceType::osNative)
        usable = co_await engine->isAvailable();
    if (!usable) {
        m_lastErrorMessage = notConfiguredText(type);
        co_return std::nullopt;
    }
    const std::optional<QString> text = co_await engine->transcribeFile(audioPath, language, priorTranscript);
    // Trimming is for the test alone: "  hello " is returned with its spaces, while "   " counts
    // as no text.
    if (!text || text->trimmed().isEmpty()) {
        // The System kind too: an empty answer is a failure the user is told about.
        m_lastErrorMessage = noTextText(type);
        co_return std::nullopt;
    }
    co_return text;
}

QCoro::Task<std::optional<QString>> STTServiceHelper::transcribeFile(QString audioPath, QString language,
                                                                    std::optional<QString> priorTranscript,
                                                                    STTServiceType type)
{
    auto self = shared_from_this();
    // Cleared so that a message from an earlier run is not taken for a failure of this one.
    m_lastErrorMessage.reset();
    // C++ does not allow co_await inside a catch block, so the exception is stored and the
    // awaiting recovery work happens after the handler.
    std::exception_ptr failure;
    std::optional<QString> result;
    try {
        result = co_await runTranscription(audioPath, language, priorTranscript, type);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::exception_ptr handlingFailure;
        try {
            const QString error = currentErrorTextOf(failure);
            logLine(kTag + QStringLiteral(" transcribeFile error: ") + error + QLatin1Char('\n'));
            // Set before the report is built, so the user's message is in place even if the
            // diagnostics fail.
            m_lastErrorMessage = exceptionText(type, error);
            const QString report = co_await deepDiagnosticInfo(audioPath, type);
            logLine(kTag + QStringLiteral("[DEEP_DIAG]\n") + report);
        } catch (...) {
            handlingFailure = std::current_exception();
        }
        // Comes after the report, which passes the audio path to the engine's diagnostics. A
        // failure while handling the first error is held back until this has run and is then
        // thrown to the caller.
        co_await m_tempFiles->deleteFileIfOwned(audioPath);
        if (handlingFailure)
            std::rethrow_exception(handlingFailure);
        co_return std::nullopt;
    }
    // Reached with or without a text, so a recording that gave no result is handed over for
    // deletion as well.
    co_await m_tempFiles->deleteFileIfOwned(audioPath);
    co_return result;
}

QCoro::Task<QString> STTServiceHelper::probePluginAvailability(STTServiceType type)
{
    auto self = shared_from_this();
    try {
        // The temporary shared pointer lives until the whole expression ends, which keeps the
        // engine alive while its probe is suspended.
        co_return co_await getServiceByType(type)->probeAvailability();
    } catch (const std::exception &error) {
        co_return QStringLiteral("STT service probe failed: ") + errorText(error);
    }
}

QCoro::Task<QString> STTServiceHelper::probeRecorderAvailability()
{
    const auto permission = co_await requestMicrophonePermission(kTag);
    // An empty answer is not logged; a known state other than granted is.
    if (permission && *permission != MicrophonePermission::granted)
        logLine(kTag + QStringLiteral(" Microphone permission not granted"));
    co_return QStringLiteral("recorder not available after initialization");
}

QCoro::Task<QString> STTServiceHelper::deepDiagnosticInfo(QString audioPath, STTServiceType type)
{
    auto self = shared_from_this();
    QStringList lines{QStringLiteral("=== STTServiceHelper Deep Diagnostic ==="),
                      QStringLiteral("Timestamp: ") + QDateTime::currentDateTime().toString(Qt::ISODateWithMs),
                      QStringLiteral("Platform: ") + platformLine(),
                      QStringLiteral("Service Type: ") + sttServiceTypeName(type), QString()};
    // Writes a failed section's error into the report in place of its result, so the sections
    // after it still run.
    auto attempt = [&lines](const QString &label, std::exception_ptr error) {
        lines.append(label + errorTypeAndText(error));
        lines.append(QStringLiteral("Stack: "));
    };
    std::exception_ptr error;
    try {
        // The line is appended after the probe has returned, so a failing probe leaves just its
        // error lines.
        lines.append(QStringLiteral("Recorder: ") + co_await probeRecorderAvailability());
    } catch (...) {
        error = std::current_exception();
    }
    // The exchange resets the stored error to null. Without it, a recorder failure would be
    // reported again under the next section's label even if that section succeeded.
    if (error)
        attempt(QStringLiteral("Recorder probe error: "), std::exchange(error, nullptr));
    try {
        lines.append(QStringLiteral("STT Service: ") + co_await probePluginAvailability(type));
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        attempt(QStringLiteral("STT service probe error: "), std::exchange(error, nullptr));
    lines.append(QString());
    lines.append(QStringLiteral("=== Platform-Specific STT Service Diagnostics ==="));
    try {
        // The engine's report is appended as one entry that already contains line breaks, and the
        // final join leaves those as they are.
        lines.append(co_await getServiceByType(type)->getDiagnosticInfo(audioPath));
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        attempt(QStringLiteral("STT service diagnostics error: "), std::exchange(error, nullptr));
    co_return lines.join(QLatin1Char('\n'));
}

} // namespace zolvi
