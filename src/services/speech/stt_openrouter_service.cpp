/*
 * Transcribes an audio file by sending it as Base64 inside a chat-completion request and taking
 * the words out of the model's reply. transcribeFile drives the path: key, URL, model, prompt
 * configuration, encoding on a worker thread, request, then cleanup. The configuration is chosen
 * once from the model id and used twice, to build the request and to undo what that prompt may
 * have added to the reply. Failures along the way are logged and end in an empty result. The
 * object must be owned by a shared pointer, since its coroutines hold on to themselves while
 * suspended.
 */
#include "services/speech/stt_openrouter_service.h"

#include "config/environment_config.h"
#include "services/speech/stt_model_manager.h"
#include "storage/key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QRegularExpression>
#include <QtConcurrent>

namespace zolvi {

namespace {

const QString kTag = QStringLiteral("[STTOpenRouterAPIService]");
const QString kDefault = QString::fromLatin1(STTOpenRouterAPIService::kDefaultModel);


} // namespace

// The storage pointer may be null; _getSelectedModel then answers the default model.
STTOpenRouterAPIService::STTOpenRouterAPIService(std::shared_ptr<KeyValueStorage> storage,
                                                 std::shared_ptr<ProviderSettingsRepository> repository,
                                                 STTHttpSettings http)
    : ProviderBackedSTTService(std::move(repository), QStringLiteral("openrouter"))
    , m_storage(std::move(storage))
    , m_http(std::move(http))
{
}

// Slashes go before the suffix test, otherwise "host/api/v1/" would gain a second "/v1". As it
// stands, "host/api/" and "host/api/v1/" both give "host/api/v1". A blank setting falls back to
// the configured OpenRouter base.
QString STTOpenRouterAPIService::_normalizeBaseUrl(const QString &base)
{
    QString out = base.trimmed();
    if (out.isEmpty())
        out = EnvironmentConfig::openRouterApiBaseUrl();
    out = stt::withoutTrailingSlashes(out);
    if (!out.endsWith(QLatin1String("/v1")))
        out += QStringLiteral("/v1");
    return out;
}

// Goes by the file name alone, never the content. "clip.MP3" gives "mp3"; "clip", "clip." and
// "clip.xyz" give "wav". A dot in a folder name does no harm: "a.b/clip" yields "b/clip", which is
// not in the list, so it is "wav" too.
QString STTOpenRouterAPIService::_inferAudioFormat(const QString &path)
{
    const QString lowered = path.toLower();
    const qsizetype dot = lowered.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == lowered.size() - 1)
        return QStringLiteral("wav");
    const QString extension = lowered.mid(dot + 1);
    static const QStringList known{"wav", "mp3", "m4a", "mp4", "ogg", "webm", "flac"};
    return known.contains(extension) ? extension : QStringLiteral("wav");
}

// Picks the prompts by case-sensitive substrings of the model id, and the first match wins, so the
// order of the tests decides for an id that fits several. The fields are, in order, system prompt,
// user prompt, assistant prefill, temperature and whether to strip a leading language hint. Prior
// transcript text reaches only the first and the last variant.
STTTranscriptionConfig STTOpenRouterAPIService::_getModelConfig(const QString &model, const QString &language,
                                                                const std::optional<QString> &priorTranscript)
{
    // Both additions begin with a space, or are empty, so they can be appended straight to the
    // user prompt. Language "en" adds " Language: en." to it.
    const QString hint = language.trimmed().isEmpty() ? QString() : QStringLiteral(" Language: ") + language + QLatin1Char('.');
    const QString context = priorTranscript && !priorTranscript->trimmed().isEmpty()
        ? QStringLiteral(" Prior transcript for context: \"") + *priorTranscript + QLatin1Char('"')
        : QString();
    if (model.contains(QLatin1String("mistral")) || model.contains(QLatin1String("voxtral"))) {
        // The only variant with an assistant prefill, and that prefill is also what switches on
        // the tag handling in _cleanTranscriptionResponse. Changing the tags here means changing
        // the patterns there.
        return {QStringLiteral(
                    "You are a speech-to-text transcription engine. Your sole task is to output the exact words spoken in "
                    "the provided audio. Do not answer questions, do not add commentary, do not interpret or summarize the "
                    "content. Even if the speaker asks a question, output only the question as spoken \u2014 never answer "
                    "it. Output the verbatim transcription inside <result> tags. Example: <result>the spoken words "
                    "here</result>"),
                QStringLiteral("Transcribe this audio.") + hint + context, QStringLiteral("<transcription>"), 0.0, false};
    }
    // The prompt carries the language hint, and the last field makes the cleanup remove such a
    // hint from the start of the reply.
    if (model.contains(QLatin1String("gemini")))
        return {std::nullopt, QStringLiteral("Generate a transcript of the speech.") + hint, std::nullopt, std::nullopt, true};
    if (model.contains(QLatin1String("openai")) || model.contains(QLatin1String("gpt"))) {
        return {std::nullopt, QStringLiteral("Transcribe this audio verbatim. Return only the spoken words.") + hint,
                std::nullopt, std::nullopt, false};
    }
    return {QStringLiteral("You are a speech-to-text transcription engine. Output only the exact words spoken in the "
                           "audio. Do not answer questions or add commentary."),
            QStringLiteral("Transcribe this audio.") + hint + context, std::nullopt, 0.0, false};
}

// Builds the chat body in the order system, user, assistant. Optional parts are left out entirely,
// not sent as null.
OrderedJson STTOpenRouterAPIService::_requestBody(const QString &model, const STTTranscriptionConfig &config,
                                                  const QByteArray &base64Audio, const QString &format)
{
    OrderedJson messages = OrderedJson::array();
    if (config.systemPrompt)
        messages.push_back({{"role", "system"}, {"content", json::toStd(*config.systemPrompt)}});
    OrderedJson audio = {{"data", base64Audio.toStdString()}, {"format", json::toStd(format)}};
    OrderedJson content = OrderedJson::array();
    content.push_back({{"type", "text"}, {"text", json::toStd(config.userPrompt)}});
    content.push_back({{"type", "input_audio"}, {"input_audio", audio}});
    messages.push_back({{"role", "user"}, {"content", content}});
    // The prefill has to be the last message: it stands as the beginning of the assistant's
    // answer, which the model is to continue.
    if (config.assistantPrefill)
        messages.push_back({{"role", "assistant"}, {"content", json::toStd(*config.assistantPrefill)}});
    OrderedJson body = {{"model", json::toStd(model)}, {"messages", messages}};
    if (config.temperature)
        body["temperature"] = *config.temperature;
    return body;
}

// Accepts both shapes of chat content. A plain string comes back untouched, even if blank, so the
// caller must test it. An array is joined without separators and then trimmed: "Hel" followed by a
// part with text "lo" gives "Hello", and parts without text are skipped.
std::optional<QString> STTOpenRouterAPIService::_extractTextFromContent(const OrderedJson &content)
{
    if (content.is_string())
        return json::toQ(content.get<std::string>());
    if (!content.is_array())
        return std::nullopt;
    QString joined;
    for (const OrderedJson &part : content) {
        // The contains() test must stay ahead of part["text"], because reading a missing key with
        // [] on a const nlohmann object is undefined.
        if (part.is_string())
            joined += json::toQ(part.get<std::string>());
        else if (part.is_object() && part.contains("text") && part["text"].is_string())
            joined += json::toQ(part["text"].get<std::string>());
    }
    joined = joined.trimmed();
    return joined.isEmpty() ? std::nullopt : std::optional<QString>(joined);
}

// Looks at the first choice only. The emptiness test has to precede front(), which is undefined on
// an empty array.
std::optional<QString> STTOpenRouterAPIService::_extractText(const OrderedJson &answer)
{
    const auto choices = answer.find("choices");
    if (choices == answer.end() || !choices->is_array() || choices->empty() || !choices->front().is_object())
        return std::nullopt;
    const OrderedJson &first = choices->front();
    const auto message = first.find("message");
    if (message != first.end() && message->is_object()) {
        const auto content = message->find("content");
        if (content != message->end()) {
            const auto text = _extractTextFromContent(*content);
            if (text && !text->trimmed().isEmpty())
                return text;
        }
    }
    // Reached when the message is missing or holds no visible text; the choice's own "text" member
    // is the second place to look.
    const auto text = first.find("text");
    if (text != first.end() && text->is_string() && !json::toQ(text->get<std::string>()).trimmed().isEmpty())
        return json::toQ(text->get<std::string>());
    return std::nullopt;
}

// Peels the reply in a fixed order: prefill, tags, surrounding quotes, language hint. With the
// prefill set, "<transcription><result>hello</result>" loses the prefill, then matches the tag
// pair and gives "hello". The result is empty when nothing is left.
std::optional<QString> STTOpenRouterAPIService::_cleanTranscriptionResponse(const QString &input,
                                                                            const STTTranscriptionConfig &config)
{
    // The lazy group stops at the first closing tag, and the dot option lets a transcript span
    // several lines.
    static const QRegularExpression resultTag(QStringLiteral("<result>(.*?)</result>"),
                                              QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression closingTag(QStringLiteral("</(?:result|transcription)>"));
    static const QRegularExpression languageHint(
        QStringLiteral("^Language:\\s*[A-Za-z]{2,3}(?:-[A-Za-z0-9]{2,8})?(?:[.:;,!?-])?\\s*"),
        QRegularExpression::CaseInsensitiveOption);
    QString text = input.trimmed();
    if (config.assistantPrefill && text.startsWith(*config.assistantPrefill))
        text = text.mid(config.assistantPrefill->size()).trimmed();
    // Tags are touched only for configurations with a prefill, so a "<" in other models'
    // transcripts survives. Without a full result pair just the closing tags are dropped:
    // "hello</transcription>" becomes "hello".
    if (config.assistantPrefill && text.contains(QLatin1Char('<'))) {
        const QRegularExpressionMatch match = resultTag.match(text);
        if (match.hasMatch())
            text = match.captured(1).trimmed();
        else
            text = text.remove(closingTag).trimmed();
    }
    // The length test keeps a lone quotation mark from counting as both the opening and the
    // closing one.
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2).trimmed();
    if (config.stripLanguageHint) {
        // Repeats because the hint may occur more than once: "Language: en. Language: en. hi"
        // takes two passes to become "hi". Each pass shortens the text, so the loop ends.
        for (;;) {
            const QRegularExpressionMatch match = languageHint.match(text);
            if (!match.hasMatch() || match.capturedLength() == 0)
                break;
            text = text.mid(match.capturedLength());
            while (!text.isEmpty() && text.front().isSpace())
                text.remove(0, 1);
        }
    }
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Tries the stored id in turn as a catalogue model, as a disabled model and as a raw id. Whatever
// fits none of these, and a failed read, gives the default.
QCoro::Task<QString> STTOpenRouterAPIService::_getSelectedModel()
{
    if (!m_storage)
        co_return kDefault;
    // Holds the object alive across the suspended read; without it the last owner could release
    // the service before the coroutine resumes.
    auto self = shared_from_this();
    try {
        const std::optional<QString> stored = co_await m_storage->read(QStringLiteral("stt_openrouter_model"));
        if (!stored || stored->isEmpty())
            co_return kDefault;
        if (auto model = stt::configuredCatalogueModel(kTag, QStringLiteral("openrouter"), *stored))
            co_return *model;
        // Must come before the slash test: a disabled id that contains a slash would otherwise be
        // sent as it is.
        if (STTModelManager::instance().isModelDisabled(*stored)) {
            logLine(kTag + QStringLiteral(" Stored model is disabled, falling back to default: ") + *stored);
            co_return kDefault;
        }
        // A slash marks an id in vendor/model form, which is accepted although the catalogue does
        // not list it. An unlisted id without one falls through to the default.
        if (stored->contains(QLatin1Char('/'))) {
            logLine(kTag + QStringLiteral(" Using stored model ID directly: ") + *stored);
            co_return *stored;
        }
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Error getting selected model: ") + errorText(error));
    }
    co_return kDefault;
}

// Catches nothing itself, so exceptions from the transport or the parser end in transcribeFile's
// handler. It also relies on that caller's shared pointer to keep the object alive during the
// fetch.
QCoro::Task<std::optional<QString>> STTOpenRouterAPIService::_requestTranscription(QString url, QString apiKey,
                                                                                  QByteArray body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(url);
    request.addSecretHeader("Authorization", "Bearer " + apiKey.toUtf8());
    request.headers.emplaceBack("Content-Type", "application/json");
    request.headers.emplaceBack("HTTP-Referer", EnvironmentConfig::baseDomain().toUtf8());
    request.headers.emplaceBack("X-Title", "Zolvi AI");
    request.body = std::move(body);
    request.timeouts.total = m_http.openRouterLimit;
    request.timeouts.idle = m_http.idleLimit;
    const HttpResponse response = co_await m_http.transport->fetch(std::move(request), kSTTMaxAnswerBytes);
    if (response.statusCode >= 400) {
        // The body is filled in last, so a "%2" inside it is not mistaken for a placeholder.
        logLine(kTag + QStringLiteral(" API error: %1 - %2").arg(response.statusCode).arg(QString::fromUtf8(response.body)));
        co_return std::nullopt;
    }
    const OrderedJson answer = json::parse(QString::fromUtf8(response.body));
    // _extractText calls find() and expects an object, so arrays and bare values are turned away
    // here.
    if (!answer.is_object()) {
        logLine(kTag + QStringLiteral(" Unexpected response type: ") + QString::fromLatin1(answer.type_name()));
        co_return std::nullopt;
    }
    const std::optional<QString> text = _extractText(answer);
    co_return text ? std::optional<QString>(text->trimmed()) : std::nullopt;
}

// Empty is the single answer for a missing key, an unreadable file, a refused request and a blank
// transcript; only the log tells them apart.
QCoro::Task<std::optional<QString>> STTOpenRouterAPIService::transcribeFile(QString audioPath, QString language,
                                                                           std::optional<QString> priorTranscript)
{
    auto self = shared_from_this();
    try {
        logLine(kTag + QStringLiteral(" Starting transcription for: ") + audioPath);
        const QString noSuffix;
        const std::optional<QString> key = co_await keyForTranscription(kTag, audioPath, noSuffix);
        if (!key)
            co_return std::nullopt;
        const QString defaultBase = EnvironmentConfig::openRouterApiBaseUrl();
        const QString url = _normalizeBaseUrl(co_await getBaseUrl(defaultBase)) + QStringLiteral("/chat/completions");
        const QString model = co_await _getSelectedModel();
        // Keep this one configuration for both the request and the cleanup below; choosing it
        // again for another model would make the cleanup look for the wrong wrapping.
        const STTTranscriptionConfig config = _getModelConfig(model, language, priorTranscript);
        // Reading, encoding and writing out a long segment (a minute is 2.5 MB of Base64) would
        // stall the UI loop: all of it runs on a worker thread.
        const auto encode = [audioPath, model, config]() -> std::optional<QByteArray> {
            // Runs off the calling thread, so it works on captured copies and does not touch the
            // service's members. A file that cannot be opened is reported as an empty value and
            // turned into an exception once back in the coroutine.
            QFile file(audioPath);
            if (!file.open(QIODevice::ReadOnly))
                return std::nullopt;
            const OrderedJson body = _requestBody(model, config, file.readAll().toBase64(), _inferAudioFormat(audioPath));
            return QByteArray::fromStdString(body.dump());
        };
        QFuture<std::optional<QByteArray>> encoded = QtConcurrent::run(encode);
        std::optional<QByteArray> body = co_await encoded;
        if (!body)
            throw FileSystemException(QStringLiteral("Cannot open file"), audioPath);
        const std::optional<QString> text = co_await _requestTranscription(url, *key, std::move(*body));
        // A refused status or an unexpected answer type has already logged its own line and passes
        // through here as well, so such a failure leaves two lines.
        if (!text || text->trimmed().isEmpty()) {
            logLine(kTag + QStringLiteral(" No transcription text in response"));
            co_return std::nullopt;
        }
        // Cleanup can empty a reply that was not blank: a bare pair of quotation marks becomes
        // nothing, which counts as no transcription.
        const std::optional<QString> cleaned = _cleanTranscriptionResponse(*text, config);
        if (!cleaned) {
            logLine(kTag + QStringLiteral(" Transcription empty after cleanup"));
            co_return std::nullopt;
        }
        logLine(kTag + QStringLiteral(" Transcription successful (%1 chars)").arg(cleaned->size()));
        co_return cleaned;
    } catch (const std::exception &error) {
        logLine(kTag + QStringLiteral(" Transcription error: ") + errorText(error) + QLatin1Char('\n'));
        co_return std::nullopt;
    }
}

QCoro::Task<QString> STTOpenRouterAPIService::getDiagnosticInfo(QString audioPath)
{
    const QStringList head{QStringLiteral("=== OpenRouter STT Service Diagnostics ==="),
                           QStringLiteral("Service Type: Cloud-based API")};
    return diagnosticReport(head, audioPath);
}

// Shows the base after normalisation, as transcribeFile uses it before adding the endpoint path.
// The model line gives the built-in default, not the one the user has stored.
QCoro::Task<QStringList> STTOpenRouterAPIService::diagnosticSettingLines()
{
    const QString defaultBase = EnvironmentConfig::openRouterApiBaseUrl();
    const QString base = _normalizeBaseUrl(co_await getBaseUrl(defaultBase));
    co_return QStringList{QStringLiteral("Base URL: ") + base, QStringLiteral("Default Model: ") + kDefault};
}

} // namespace zolvi
