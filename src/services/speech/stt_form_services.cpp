/*
 * Transcribes audio with a single multipart/form-data POST whose JSON answer holds the text.
 * STTFormUploadService::transcribeFile() fetches the key, reads the file, lets buildRequest()
 * choose the address and the form, and leaves sending and reading the answer to
 * stt::postTranscriptionForm(). The OpenAI and Mistral classes supply a profile, a default origin
 * and a provider key, while the DeepInfra class also builds its own request, with a model looked
 * up from storage.
 */
#include "services/speech/stt_form_services.h"

#include "config/environment_config.h"
#include "services/cloud/auth_service.h"
#include "services/wire/multipart_form.h"
#include "storage/key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"

#include <QElapsedTimer>

namespace zolvi {

namespace stt {

// Parameters are taken by value because the coroutine may still need them after a suspension. A
// refused status and an answer without text are both logged and give none; exceptions from the
// transport or the JSON parser pass to the caller. The callbacks let each caller decide which
// statuses count and how a refusal reads in the log.
QCoro::Task<std::optional<QString>> postTranscriptionForm(STTHttpSettings http, QString tag, HttpRequest request,
                                                          MultipartForm form, std::function<bool(int)> accepted,
                                                          std::function<QString(int, QString)> errorLine)
{
    request.method = "POST";
    // Header and body must come from the same form, since the header names the boundary that
    // separates the parts of the body.
    request.headers.append({"Content-Type", form.contentType()});
    request.body = form.body();
    const HttpResponse response = co_await http.transport->fetch(std::move(request), kSTTMaxAnswerBytes);
    const QString body = QString::fromUtf8(response.body);
    // Checked before parsing, because the body of a refusal need not be JSON.
    if (!accepted(response.statusCode)) {
        logLine(tag + QLatin1Char(' ') + errorLine(response.statusCode, body));
        co_return std::nullopt;
    }
    const OrderedJson answer = json::parse(body);
    // For an answer that is not an object, end() stands for "not found", so the test below covers
    // that case too. Text of white space alone passes here, as only an empty string is refused.
    const auto text = answer.is_object() ? answer.find("text") : answer.end();
    if (text == answer.end() || !text->is_string() || text->get<std::string>().empty()) {
        logLine(tag + QStringLiteral(" No text in response"));
        co_return std::nullopt;
    }
    co_return json::toQ(text->get<std::string>());
}

} // namespace stt

namespace {

// Neither the wait for the answer nor the whole request has a limit of its own, so a long
// transcription is cut off only by the idle limit.
HttpTimeouts idleOnly(const STTHttpSettings &http)
{
    return HttpTimeouts{.response = std::nullopt, .idle = http.idleLimit, .total = std::nullopt};
}

// User info and query can carry credentials, so they stay out of the log; host and path remain.
QString urlForLog(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
}

} // namespace

// The default origin is passed as a function and called for each request and each diagnostic
// report, not fixed at construction.
STTFormUploadService::STTFormUploadService(STTFormProfile profile, std::function<QString()> defaultOrigin,
                                           std::shared_ptr<ProviderSettingsRepository> repository,
                                           QString providerKey, STTHttpSettings http)
    : ProviderBackedSTTService(std::move(repository), std::move(providerKey))
    , m_profile(std::move(profile))
    , m_defaultOrigin(std::move(defaultOrigin))
    , m_http(std::move(http))
{
}

// Builds the address and form used unless a subclass makes its own. The base must come without a
// version part: "host/" is trimmed to "host" and gives "host/v1/audio/transcriptions". The
// language goes into the form exactly as the caller passed it.
QCoro::Task<std::pair<QUrl, MultipartForm>> STTFormUploadService::buildRequest(QString audioPath, QString language,
                                                                                QByteArray audio)
{
    const QString origin = m_defaultOrigin();
    const QString base = stt::withoutTrailingSlashes(co_await getBaseUrl(origin));
    MultipartForm form;
    form.addField(QStringLiteral("model"), m_profile.model);
    form.addField(QStringLiteral("language"), language);
    // Asks for the JSON answer in which postTranscriptionForm() looks for "text".
    form.addField(QStringLiteral("response_format"), QStringLiteral("json"));
    form.addFile(QStringLiteral("file"), stt::fileName(audioPath), std::move(audio));
    logLine(m_profile.tag + QStringLiteral(" Model: ") + m_profile.model + QStringLiteral(", Language: ") + language);
    co_return std::pair{QUrl(base + QStringLiteral("/v1/audio/transcriptions")), std::move(form)};
}

// Failures end as none after a log line, whether a step refuses or throws, so a caller need not
// handle exceptions from the steps inside the try block.
QCoro::Task<std::optional<QString>> STTFormUploadService::transcribeFile(QString audioPath, QString language,
                                                                        [[maybe_unused]] std::optional<QString> priorTranscript)
{
    // Keeps the service alive across the suspensions below; tag is a reference into this object
    // and depends on it.
    auto self = shared_from_this();
    const QString &tag = m_profile.tag;
    try {
        logLine(tag + QStringLiteral(" Starting transcription for: ") + audioPath);
        QElapsedTimer stopwatch;
        stopwatch.start();
        const QString missingSuffix = QStringLiteral(": ") + audioPath;
        const std::optional<QString> key = co_await keyForTranscription(tag, audioPath, missingSuffix);
        if (!key)
            co_return std::nullopt;
        QByteArray audio = co_await stt::readFile(audioPath);
        // Logged while audio still holds the bytes, as the next call moves them into the form.
        logLine(tag + QStringLiteral(" Audio size: ") + stt::kilobytes(audio.size()) + QStringLiteral(" KB"));
        auto request = co_await buildRequest(audioPath, language, std::move(audio));
        logLine(tag + QStringLiteral(" Sending request to: ") + urlForLog(request.first));
        HttpRequest http;
        http.url = request.first;
        // Here the key follows the scheme word "Bearer", and it is added as a secret header,
        // unlike the content type, which goes in as a plain one.
        http.addSecretHeader("Authorization", "Bearer " + key->toUtf8());
        http.timeouts = idleOnly(m_http);
        // Named locals: GCC 12 can destroy a temporary argument of a coroutine call twice.
        const std::function<bool(int)> accepted = [](int status) { return status < 400; };
        const std::function<QString(int, QString)> errorLine = [](int status, const QString &body) {
            return QStringLiteral("API error: %1 - %2").arg(status).arg(body);
        };
        std::optional<QString> text =
            co_await stt::postTranscriptionForm(m_http, tag, std::move(http), std::move(request.second), accepted, errorLine);
        // With trimming on, " hello " becomes "hello" and a text of blanks becomes none. The
        // second check is needed because postTranscriptionForm() lets blanks through.
        if (text && trimsAnswer()) {
            text = text->trimmed();
            if (text->isEmpty()) {
                logLine(tag + QStringLiteral(" No text in response"));
                co_return std::nullopt;
            }
        }
        // The time runs from before the key lookup, so it includes reading the file and uploading
        // it, not just the server's work.
        if (text)
            logLine(tag + QStringLiteral(" Transcription successful (%1 chars) took %2ms").arg(text->size()).arg(stopwatch.elapsed()));
        co_return text;
    } catch (const std::exception &error) {
        logLine(tag + QStringLiteral(" Transcription error: ") + errorText(error) + QLatin1Char('\n'));
        co_return std::nullopt;
    }
}

QCoro::Task<QString> STTFormUploadService::getDiagnosticInfo(QString audioPath)
{
    // Lines a subclass adds come right after the two common ones.
    const QStringList head = QStringList{m_profile.header, QStringLiteral("Service Type: Cloud-based API")} + extraDiagnosticLines();
    return diagnosticReport(head, audioPath);
}

// Shows the base address as getBaseUrl() gives it, before buildRequest() trims slashes or appends
// a path.
QCoro::Task<QStringList> STTFormUploadService::diagnosticSettingLines()
{
    const QString origin = m_defaultOrigin();
    const QString base = co_await getBaseUrl(origin);
    co_return QStringList{QStringLiteral("Base URL: ") + base};
}

// "host/v1/" loses its slash, then its "/v1", and gives "host"; buildRequest() puts the version
// back. Without the cut the address would hold "/v1/v1". A base without that ending is only
// trimmed of slashes.
QString STTOpenAIAPIService::defaultOrigin()
{
    // The configured OpenAI base is the API's "/v1" address; this engine appends its own "/v1/...".
    QString base = stt::withoutTrailingSlashes(EnvironmentConfig::openAiApiBaseUrl());
    if (base.endsWith(QLatin1String("/v1")))
        base.chop(3);
    return base;
}

// The profile strings are matched by position, so their order matters; the last is the model name
// sent in the form.
STTOpenAIAPIService::STTOpenAIAPIService(std::shared_ptr<ProviderSettingsRepository> repository, STTHttpSettings http)
    : STTFormUploadService({QStringLiteral("[STTOpenAIAPIService]"), QStringLiteral("OpenAI API"),
                            QStringLiteral("=== OpenAI Whisper API Service Diagnostics ==="),
                            QStringLiteral("Connecting to OpenAI API..."), QStringLiteral("gpt-4o-transcribe")},
                           &STTOpenAIAPIService::defaultOrigin, std::move(repository), QStringLiteral("openai"),
                           std::move(http))
{
}

// Unlike the OpenAI origin, this one is passed on without removing a "/v1", so the configured
// value must not end in one: buildRequest() appends it.
STTMistralAPIService::STTMistralAPIService(std::shared_ptr<ProviderSettingsRepository> repository, STTHttpSettings http)
    : STTFormUploadService({QStringLiteral("[STTMistralAPIService]"), QStringLiteral("Mistral API"),
                            QStringLiteral("=== Mistral AI Speech-to-Text Service Diagnostics ==="),
                            QStringLiteral("Connecting to Mistral API..."), QStringLiteral("voxtral-mini-latest")},
                           &EnvironmentConfig::mistralApiOrigin, std::move(repository), QStringLiteral("mistral"),
                           std::move(http))
{
}

namespace {
// The slash belongs to the name, so in an address the model takes up two path parts.
const QString kDeepInfraDefaultModel = QStringLiteral("openai/whisper-large-v3");
// Already includes the version and "inference", which leaves only the model name for
// buildRequest() to append.
QString deepInfraDefaultBase() { return EnvironmentConfig::deepInfraApiOrigin() + QStringLiteral("/v1/inference"); }
} // namespace

// The profile holds the default model, but requests use the one from _getSelectedModel(), which is
// why this class also needs the storage.
STTDeepInfraService::STTDeepInfraService(std::shared_ptr<KeyValueStorage> storage,
                                         std::shared_ptr<ProviderSettingsRepository> repository, STTHttpSettings http)
    : STTFormUploadService({QStringLiteral("[STTDeepInfraService]"), QStringLiteral("DeepInfra STT API"),
                            QStringLiteral("=== DeepInfra Whisper API Service Diagnostics ==="),
                            QStringLiteral("Connecting to DeepInfra API..."), kDeepInfraDefaultModel},
                           &deepInfraDefaultBase, std::move(repository), QStringLiteral("deepinfra"), std::move(http))
    , m_storage(std::move(storage))
{
}

// What is stored is a catalogue id, which has to be translated into the model name the API knows.
// No stored id, an id the catalogue cannot resolve and a failed read all lead to the default
// model, so the result is usable in an address without a further check.
QCoro::Task<QString> STTDeepInfraService::_getSelectedModel()
{
    auto self = shared_from_this();
    try {
        const std::optional<QString> stored = co_await m_storage->read(QStringLiteral("stt_deepinfra_model"));
        if (!stored || stored->isEmpty())
            co_return kDeepInfraDefaultModel;
        if (auto model = stt::configuredCatalogueModel(m_profile.tag, QStringLiteral("deepinfra"), *stored))
            co_return *model;
    } catch (const std::exception &error) {
        logLine(QStringLiteral("[STTDeepInfraService] Error getting selected model: ") + errorText(error));
    }
    co_return kDeepInfraDefaultModel;
}

// The model is part of the address and not a form field: the default one makes the path end in
// "/openai/whisper-large-v3". The form holds nothing but the file, under the name "audio" where
// the common form uses "file", and the language is not sent.
QCoro::Task<std::pair<QUrl, MultipartForm>> STTDeepInfraService::buildRequest(QString audioPath, [[maybe_unused]] QString language,
                                                                               QByteArray audio)
{
    // DeepInfra's base is used as configured: no slashes are trimmed.
    const QString origin = m_defaultOrigin();
    const QString base = co_await getBaseUrl(origin);
    const QString model = co_await _getSelectedModel();
    MultipartForm form;
    form.addFile(QStringLiteral("audio"), stt::fileName(audioPath), std::move(audio));
    logLine(m_profile.tag + QStringLiteral(" Model: ") + model);
    co_return std::pair{QUrl(base + QLatin1Char('/') + model), std::move(form)};
}

QStringList STTDeepInfraService::extraDiagnosticLines() const
{
    return {QStringLiteral("Default Model: ") + kDeepInfraDefaultModel};
}

} // namespace zolvi
