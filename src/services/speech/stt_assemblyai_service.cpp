/*
 * Turns an audio file into text through a chain of HTTP calls that share one key and one base
 * address. transcribeFile() reads the file, uploads it, submits a job naming the uploaded copy and
 * hands the job's id to _pollForTranscript() unless the first answer already holds the text. The
 * calls go through send(), and their answers are read by the small helpers for status, error and
 * text. A refused step logs its reason and yields no text, and exceptions from the steps end in
 * the catch of transcribeFile().
 */
#include "services/speech/stt_assemblyai_service.h"

#include "config/environment_config.h"
#include "storage/key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

namespace zolvi {

namespace {
const QString kTag = QStringLiteral("[STTAssemblyAIService]");
const QString kDefaultModel = QStringLiteral("universal-2");

// A missing or null status gives an empty string, which equals neither "completed" nor "error", so
// polling goes on. Lower-casing lets "Completed" count as "completed".
QString statusOf(const OrderedJson &transcript)
{
    // contains() comes first because operator[] on a const JSON object must not be given an absent
    // key.
    const OrderedJson &status = transcript.contains("status") ? transcript["status"] : OrderedJson();
    return status.is_null() ? QString() : json::textForm(status).toLower();
}

QString errorOf(const OrderedJson &transcript)
{
    const auto error = transcript.find("error");
    return error == transcript.end() || error->is_null() ? QStringLiteral("Unknown error") : json::textForm(*error);
}

// The "text" trimmed when it holds anything but white space.
std::optional<QString> textOf(const OrderedJson &transcript)
{
    const auto text = transcript.find("text");
    if (text == transcript.end() || !text->is_string())
        return std::nullopt;
    const QString trimmed = json::toQ(text->get<std::string>()).trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Throwing on an array or a bare value lets callers use find() without checking the type again;
// transcribeFile() catches the exception.
OrderedJson objectOf(const HttpResponse &response)
{
    OrderedJson value = json::parse(QString::fromUtf8(response.body));
    if (!value.is_object())
        throw FormatException(QStringLiteral("Expected a JSON object"));
    return value;
}

} // namespace

QString normalizeAssemblyAIBaseUrl(const QString &base)
{
    QString out = base.trimmed();
    if (out.isEmpty())
        out = EnvironmentConfig::assemblyAiApiOrigin();
    // Slashes go before the "/v2" test, or "host/v2/" would not match. That input becomes
    // "host/v2" and then "host", to which the callers add "/v2/upload" or "/v2/transcript" without
    // doubling the version.
    out = stt::withoutTrailingSlashes(out);
    if (out.endsWith(QLatin1String("/v2")))
        out.chop(3);
    return out;
}

// None is a meaningful result here: transcribeFile() then asks for language detection instead of
// naming a language.
std::optional<QString> normalizeAssemblyAILanguageCode(const QString &language)
{
    const QString trimmed = language.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    return QString(trimmed).replace(QLatin1Char('-'), QLatin1Char('_')).toLower();
}

STTAssemblyAIService::STTAssemblyAIService(std::shared_ptr<KeyValueStorage> storage,
                                           std::shared_ptr<ProviderSettingsRepository> repository, STTHttpSettings http)
    : ProviderBackedSTTService(std::move(repository), QStringLiteral("assemblyai"))
    , m_storage(std::move(storage))
    , m_http(std::move(http))
{
}

// Yields the stored text as one string, which may still be a comma-separated list. A blank value
// and a failed read both fall back to the default, so a storage error does not stop a
// transcription.
QCoro::Task<QString> STTAssemblyAIService::_getSelectedModel()
{
    // Keeps the service alive while the coroutine is suspended.
    auto self = shared_from_this();
    try {
        const std::optional<QString> stored = co_await m_storage->read(QStringLiteral("stt_assemblyai_model"));
        if (stored && !stored->trimmed().isEmpty())
            co_return stored->trimmed();
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Error getting selected model: ") + errorText(error));
    }
    co_return kDefaultModel;
}

// Keeps the order of the pieces and never returns an empty list. For example "universal-3-pro,
// ,universal-3-pro" loses its blank piece and its repeat, then gains "universal-2" at the end; ","
// alone gives just "universal-2".
QStringList STTAssemblyAIService::resolveSpeechModels(const QString &selected)
{
    QStringList models;
    for (const QString &piece : selected.split(QLatin1Char(','))) {
        const QString name = piece.trimmed();
        if (!name.isEmpty() && !models.contains(name))
            models.append(name);
    }
    if (models.isEmpty())
        models.append(kDefaultModel);
    // Only the first place counts: "other,universal-3-pro" is left as it is.
    if (models.first() == QLatin1String("universal-3-pro") && !models.contains(kDefaultModel))
        models.append(kDefaultModel);
    return models;
}

QCoro::Task<QStringList> STTAssemblyAIService::_resolveSpeechModels()
{
    co_return resolveSpeechModels(co_await _getSelectedModel());
}

// Reads the answer to the submit call. None covers a job still under way as well as a failed one
// or a blank text, so it does not by itself mean that the job is over.
std::optional<QString> STTAssemblyAIService::_extractTranscriptText(const OrderedJson &transcript)
{
    const QString status = statusOf(transcript);
    if (status == QLatin1String("error")) {
        logLine(kTag + QStringLiteral(" Transcript failed: ") + errorOf(transcript));
        return std::nullopt;
    }
    if (status == QLatin1String("completed"))
        return textOf(transcript);
    return std::nullopt;
}

// Shared by the upload, submit and poll calls. An empty contentType leaves the header out, as for
// the bodiless GET. Statuses are not judged here; each caller checks for 400 and above and logs
// its own message.
QCoro::Task<HttpResponse> STTAssemblyAIService::send(QByteArray method, QString url, QString apiKey,
                                                     QByteArray contentType, QByteArray body)
{
    HttpRequest request;
    request.method = method;
    request.url = QUrl(url);
    request.addSecretHeader("Authorization", apiKey.toUtf8());
    if (!contentType.isEmpty())
        request.headers.emplaceBack("Content-Type", contentType);
    request.body = std::move(body);
    request.timeouts.idle = m_http.idleLimit;
    co_return co_await m_http.transport->fetch(std::move(request), kSTTMaxAnswerBytes);
}

// The first attempt goes out at once and each later one waits the interval first. With 30 attempts
// and 2 s between them that makes 29 waits, about 58 s plus the time of the requests themselves.
QCoro::Task<std::optional<QString>> STTAssemblyAIService::_pollForTranscript(QString apiKey, QString baseUrl, QString id)
{
    auto self = shared_from_this();
    for (int attempt = 0;; ++attempt) {
        // Tested before the wait, so no interval is spent after the last attempt; a limit of 0
        // sends nothing.
        if (attempt >= m_http.assemblyAiMaxPollAttempts) {
            logLine(kTag + QStringLiteral(" Timed out waiting for transcript"));
            co_return std::nullopt;
        }
        if (attempt > 0) {
            QTimer wait;
            wait.setSingleShot(true);
            wait.start(m_http.assemblyAiPollInterval);
            co_await qCoro(wait).waitForTimeout();
        }
        const QString url = baseUrl + QStringLiteral("/v2/transcript/") + id;
        const HttpResponse response = co_await send("GET", url, apiKey, QByteArray(), QByteArray());
        if (response.statusCode >= 400) {
            logLine(kTag + QStringLiteral(" Poll error: %1 - %2").arg(response.statusCode).arg(QString::fromUtf8(response.body)));
            co_return std::nullopt;
        }
        // An answer that is not a JSON object throws out of the loop instead of using up another
        // attempt.
        const OrderedJson transcript = objectOf(response);
        const QString status = statusOf(transcript);
        // A finished job with blank text ends the polling too, with no text; a status other than
        // these two leads to the next attempt.
        if (status == QLatin1String("completed"))
            co_return textOf(transcript);
        if (status == QLatin1String("error")) {
            logLine(kTag + QStringLiteral(" Transcript failed while polling: ") + errorOf(transcript));
            co_return std::nullopt;
        }
    }
}

QCoro::Task<std::optional<QString>> STTAssemblyAIService::transcribeFile(QString audioPath, QString language,
                                                                        [[maybe_unused]] std::optional<QString> priorTranscript)
{
    auto self = shared_from_this();
    try {
        QElapsedTimer stopwatch;
        stopwatch.start();
        logLine(kTag + QStringLiteral(" Starting transcription for: ") + audioPath);
        const QString missingSuffix = QStringLiteral(": ") + audioPath;
        // Without a key the run ends before the file is read or anything is sent.
        const std::optional<QString> key = co_await keyForTranscription(kTag, audioPath, missingSuffix);
        if (!key)
            co_return std::nullopt;
        const QString origin = EnvironmentConfig::assemblyAiApiOrigin();
        const QString base = normalizeAssemblyAIBaseUrl(co_await getBaseUrl(origin));
        const QStringList models = co_await _resolveSpeechModels();
        const std::optional<QString> code = normalizeAssemblyAILanguageCode(language);

        QByteArray audio = co_await stt::readFile(audioPath);
        const QString uploadAt = base + QStringLiteral("/v2/upload");
        // The audio is moved, not copied, down into the request body, so it must not be used after
        // this call.
        const HttpResponse upload = co_await send("POST", uploadAt, *key, "application/octet-stream", std::move(audio));
        if (upload.statusCode >= 400) {
            // The status is filled in before the body, so a "%1" inside the server's answer is
            // logged as it came.
            logLine(kTag + QStringLiteral(" Upload error: %1 - %2").arg(upload.statusCode).arg(QString::fromUtf8(upload.body)));
            co_return std::nullopt;
        }
        const OrderedJson uploaded = objectOf(upload);
        const auto uploadUrl = uploaded.find("upload_url");
        // The job refers to the audio only by this address, so a missing, non-string or empty one
        // ends the run here.
        if (uploadUrl == uploaded.end() || !uploadUrl->is_string() || uploadUrl->get<std::string>().empty()) {
            logLine(kTag + QStringLiteral(" Upload response missing upload_url"));
            co_return std::nullopt;
        }

        // Nested pairs with string keys build a JSON object. The array gets at least one name, as
        // resolveSpeechModels() never returns an empty list.
        OrderedJson job = {{"audio_url", *uploadUrl}, {"speech_models", OrderedJson::array()}};
        for (const QString &model : models)
            job["speech_models"].push_back(json::toStd(model));
        // The job carries exactly one of the two fields: "en-US" sends language_code "en_us", a
        // blank language sends language_detection true.
        if (code)
            job["language_code"] = json::toStd(*code);
        else
            job["language_detection"] = true;
        const QString submitAt = base + QStringLiteral("/v2/transcript");
        QByteArray jobBody = QByteArray::fromStdString(job.dump());
        const HttpResponse submit = co_await send("POST", submitAt, *key, "application/json", std::move(jobBody));
        if (submit.statusCode >= 400) {
            logLine(kTag + QStringLiteral(" Transcript submit error: %1 - %2").arg(submit.statusCode).arg(QString::fromUtf8(submit.body)));
            co_return std::nullopt;
        }
        const OrderedJson submitted = objectOf(submit);
        // A job already completed in the submit answer needs no polling.
        if (auto text = _extractTranscriptText(submitted))
            co_return text;
        // The id becomes the last part of the polling address, so polling cannot begin without
        // one.
        const auto id = submitted.find("id");
        if (id == submitted.end() || !id->is_string() || id->get<std::string>().empty()) {
            logLine(kTag + QStringLiteral(" Submit response missing transcript id"));
            co_return std::nullopt;
        }
        const std::optional<QString> text = co_await _pollForTranscript(*key, base, json::toQ(id->get<std::string>()));
        if (text)
            logLine(kTag + QStringLiteral(" Transcription successful in %1ms").arg(stopwatch.elapsed()));
        co_return text;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Transcription error: ") + errorText(error) + QLatin1Char('\n'));
        co_return std::nullopt;
    }
}

// The default model is written out in this text, so it has to be changed together with
// kDefaultModel.
QCoro::Task<QString> STTAssemblyAIService::getDiagnosticInfo(QString audioPath)
{
    const QStringList head{QStringLiteral("=== AssemblyAI STT Service Diagnostics ==="),
                           QStringLiteral("Service Type: Cloud-based API"), QStringLiteral("Default Model: universal-2")};
    return diagnosticReport(head, audioPath);
}

// Shows the base address after normalizing, as transcribeFile() uses it, but the model choice
// before it is split at commas.
QCoro::Task<QStringList> STTAssemblyAIService::diagnosticSettingLines()
{
    const QString origin = EnvironmentConfig::assemblyAiApiOrigin();
    const QString base = normalizeAssemblyAIBaseUrl(co_await getBaseUrl(origin));
    const QString model = co_await _getSelectedModel();
    co_return QStringList{QStringLiteral("Base URL: ") + base, QStringLiteral("Selected Model: ") + model};
}

} // namespace zolvi
