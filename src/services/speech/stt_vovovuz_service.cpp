/*
 * Uploads one audio file as a multipart form to a transcription endpoint under a configurable base
 * URL, and can report whether that server answers. The upload and the health probe take their
 * headers from the same helper, and the diagnostic report is built on the probe. Exceptions thrown
 * while transcribing end as a log line and an empty result, so a caller receives either text or
 * nothing. The methods only read the members set by the constructor.
 */
#include "services/cloud/account_headers.h"
#include "services/cloud/auth_service.h"
#include "services/speech/stt_form_services.h"
#include "services/wire/multipart_form.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QElapsedTimer>

namespace zolvi {

namespace {
const QString kTag = QStringLiteral("[STTVovovUZService]");
const QString kModel = QStringLiteral("gpt-4o-mini-transcribe");
} // namespace

STTVovovUZService::STTVovovUZService(QString baseUrl, std::shared_ptr<AuthService> authService, STTHttpSettings http)
    : m_baseUrl(std::move(baseUrl))
    , m_authService(std::move(authService))
    , m_http(std::move(http))
{
}

QCoro::Task<HttpHeaders> STTVovovUZService::_buildAuthHeaders()
{
    // A coroutine frame holds only the raw this pointer, so this copy keeps the service alive
    // while the call is suspended. It requires an owning std::shared_ptr; without one,
    // shared_from_this throws std::bad_weak_ptr.
    auto self = shared_from_this();
    const std::shared_ptr<AuthService> auth = m_authService;
    co_return co_await productCloudAccountHeaders(auth);
}

QCoro::Task<std::optional<QString>> STTVovovUZService::transcribeFile(QString audioPath, QString language,
                                                                     [[maybe_unused]] std::optional<QString> priorTranscript)
{
    auto self = shared_from_this();
    try {
        logLine(kTag + QStringLiteral(" Starting transcription for: ") + audioPath);
        // Started before the existence check, so the logged read time includes that check and the
        // final figure covers the whole call.
        QElapsedTimer stopwatch;
        stopwatch.start();
        // Awaited outside the condition: GCC 12 destroys the argument's copy twice inside one.
        const bool exists = co_await stt::fileExists(audioPath);
        if (!exists) {
            logLine(kTag + QStringLiteral(" Audio file not found: ") + audioPath);
            co_return std::nullopt;
        }
        QByteArray audio = co_await stt::readFile(audioPath);
        logLine(kTag + QStringLiteral(" Audio size: ") + stt::kilobytes(audio.size())
                + QStringLiteral(" KB, read took %1ms").arg(stopwatch.elapsed()));
        // Asked for only after the file has been read, so a missing file ends the call without
        // touching the account.
        const HttpHeaders headers = co_await _buildAuthHeaders();
        MultipartForm form;
        form.addField(QStringLiteral("model"), kModel);
        form.addField(QStringLiteral("provider"), QStringLiteral("openai"));
        // An empty language leaves the field out instead of sending it blank.
        if (!language.isEmpty())
            form.addField(QStringLiteral("language"), language);
        form.addField(QStringLiteral("response_format"), QStringLiteral("json"));
        // The bytes are moved into the form, so audio must not be used below; its size was logged
        // earlier for that reason.
        form.addFile(QStringLiteral("file"), stt::fileName(audioPath), std::move(audio));
        HttpRequest request;
        // Trailing slashes are removed first: a base ending in "/api/" gives
        // "/api/v1/audio/transcriptions", without a double slash.
        request.url = QUrl(stt::withoutTrailingSlashes(m_baseUrl) + QStringLiteral("/v1/audio/transcriptions"));
        addAccountHeaders(request, headers);
        // No total limit is set, so a long upload is bounded by the response and idle limits
        // alone. The probe below does the reverse and sets a total.
        request.timeouts = HttpTimeouts{.response = m_http.vovovuzResponseLimit, .idle = m_http.idleLimit, .total = std::nullopt};
        // User info and query are stripped so that credentials placed in the configured URL stay
        // out of this line.
        logLine(kTag + QStringLiteral(" Sending request to: ")
                + request.url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                + QStringLiteral(" (model: ") + kModel + QStringLiteral(", provider: openai)"));
        // Only 200 counts as success; a 201 or 204 is refused too.
        const std::function<bool(int)> accepted = [](int status) { return status == 200; };
        const std::function<QString(int, QString)> errorLine = [](int, const QString &body) {
            return QStringLiteral("Error: ") + body;
        };
        const std::optional<QString> text =
            co_await stt::postTranscriptionForm(m_http, kTag, std::move(request), std::move(form), accepted, errorLine);
        if (text)
            logLine(kTag + QStringLiteral(" Transcription successful (%1 chars) took %2ms").arg(text->size()).arg(stopwatch.elapsed()));
        co_return text;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Error during transcription: ") + errorText(error));
        logLine(kTag + QStringLiteral(" Stack trace: "));
        co_return std::nullopt;
    }
}

QCoro::Task<QString> STTVovovUZService::probeAvailability()
{
    // An empty or placeholder URL is answered at once, before any header or network work.
    if (m_baseUrl.isEmpty() || m_baseUrl.contains(QLatin1String("YOUR-SUBDOMAIN")))
        co_return QStringLiteral("Zolvi AI worker URL not configured");
    auto self = shared_from_this();
    try {
        HttpRequest request;
        request.url = QUrl(stt::withoutTrailingSlashes(m_baseUrl) + QStringLiteral("/health"));
        addAccountHeaders(request, co_await _buildAuthHeaders());
        request.timeouts.total = m_http.vovovuzHealthLimit;
        // The verdict rests on the status code alone, so the body is fetched with a size cap and
        // not looked at.
        const HttpResponse response = co_await m_http.transport->fetch(std::move(request), kErrorBodyLimit);
        if (response.statusCode == 200)
            co_return QStringLiteral("Zolvi AI STT service is available");
        co_return QStringLiteral("Zolvi AI STT service returned status: %1").arg(response.statusCode);
    } catch (const std::exception &error) {
        co_return QStringLiteral("Zolvi AI STT service not available: ") + errorText(error);
    }
}

QCoro::Task<QString> STTVovovUZService::getDiagnosticInfo(QString audioPath)
{
    auto self = shared_from_this();
    const QString availability = co_await probeAvailability();
    QStringList lines{QStringLiteral("=== Zolvi AI STT Service Diagnostic Info ==="),
                      QStringLiteral("Worker URL: ") + m_baseUrl, QStringLiteral("Default Model: ") + kModel, QString(),
                      QStringLiteral("Availability: ") + availability, QString(),
                      QStringLiteral("Test Audio File: ") + audioPath};
    const QStringList fileLines = co_await stt::fileLines(audioPath);
    // More than one line is taken to mean that the file exists, with its size at index 1. The list
    // is const, so the label is changed on a copy.
    if (fileLines.size() > 1) {
        lines.append(QString(fileLines.at(1)).replace(QLatin1String("File size"), QLatin1String("File Size")));
        lines.append(QStringLiteral("File Exists: Yes"));
    } else {
        lines.append(QStringLiteral("File Exists: No"));
    }
    co_return lines.join(QLatin1Char('\n'));
}

} // namespace zolvi
