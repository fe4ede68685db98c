/*
 * Runs a chat request against the configured provider and turns a failure into a sentence for the
 * user. streamChatCompletion() builds a chat model, Gemini's own or an OpenAI-compatible one, and
 * gives it a sink that counts chunks, reports usage and forwards text. The model and the
 * subscription are also held in members, so that abort() can reach them while the coroutine is
 * suspended, and releaseResources() empties both. The balance and key checks are separate GET
 * requests that leave the stream's state alone.
 */
#include "services/chat/langchain_chat_service.h"

#include "config/environment_config.h"
#include "services/chat/edenai_urls.h"
#include "services/chat/gemini_chat_model.h"
#include "services/wire/http_errors.h"
#include "services/chat/openai_chat_model.h"
#include "services/chat/streaming_error_message.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"

#include <QRegularExpression>

namespace zolvi {

namespace {

using namespace std::chrono_literals;

// The credit grants of an account.
constexpr qsizetype kBalanceAnswerLimit = 1024 * 1024;

void log(const QString &line)
{
    logLine(QStringLiteral("[LangChainChatService] ") + line);
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString orNull(const std::optional<int> &value)
{
    return value ? QString::number(*value) : QStringLiteral("null");
}

QString orEmptyMark(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("(empty)") : value;
}

// The dots come on top of `limit`: a longer text cut at 500 comes out 503 characters long.
QString cut(const QString &text, qsizetype limit)
{
    return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

QString roleName(ChatRole role)
{
    // There is no default case, so a compiler can warn when a new enumerator is missing here. A
    // value outside the enum ends at the return below.
    switch (role) {
    case ChatRole::system: return QStringLiteral("system");
    case ChatRole::assistant: return QStringLiteral("assistant");
    case ChatRole::user: return QStringLiteral("user");
    }
    return QStringLiteral("user");
}

// How many messages go out, and the roles and lengths of the first and the last (never their text).
void logMessages(const QList<ChatModelMessage> &messages)
{
    if (messages.isEmpty()) {
        log(QStringLiteral("WARNING: No messages or prompt provided!"));
        return;
    }
    log(QStringLiteral("Messages: %1").arg(messages.size()));
    log(QStringLiteral("First message: role=%1, length=%2")
            .arg(roleName(messages.first().role))
            .arg(messages.first().content.size()));
    log(QStringLiteral("Last message: role=%1, length=%2")
            .arg(roleName(messages.last().role))
            .arg(messages.last().content.size()));
}

// The top-level scalar members of a chunk (id, model, created, ...): what identifies it
// without any of its text.
QString chunkMetadata(const QByteArray &raw)
{
    // The last argument turns exceptions off: data that is not JSON gives a discarded value, which
    // is not an object and so ends as "{}".
    const auto parsed = nlohmann::ordered_json::parse(raw.begin(), raw.end(), nullptr, false);
    if (!parsed.is_object())
        return QStringLiteral("{}");
    nlohmann::ordered_json metadata = nlohmann::ordered_json::object();
    for (const auto &[key, value] : parsed.items()) {
        // Objects and arrays are left out because the answer's text sits inside them:
        // {"id":"a","choices":[...]} is logged as {"id":"a"}.
        if (value.is_primitive() && !value.is_null())
            metadata[key] = value;
    }
    return json::dump(metadata);
}

// What an answer reports of the finish reason its chat model read: an answer cut at the output
// limit ("length", Gemini's MAX_TOKENS) says so, so that the chat screen offers Continue
// instead of showing a cut answer as complete; every other reason stays unknown.
StreamFinishReason reportedFinishReason(StreamFinishReason read)
{
    return read == StreamFinishReason::length ? StreamFinishReason::length : StreamFinishReason::unknown;
}

// Captures the first three digits in a row that follow "status" on the same line, so "status code:
// 404" gives 404. The match is case-sensitive. Like the patterns below, it is a function-local
// static and is compiled once, at first use.
const QRegularExpression &statusPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"(status.*?(\d{3}))"));
    return pattern;
}

// At least one character is required between the quotes, so an empty message does not match and
// clientRequestMessage() goes on to its next pattern.
const QRegularExpression &messagePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"re("message":\s*"([^"]+)")re"));
    return pattern;
}

// Matches only when "error" is itself a string. When it is an object, the text is found by
// messagePattern() through the "message" member inside.
const QRegularExpression &errorPattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"re("error":\s*"([^"]+)")re"));
    return pattern;
}

// Only an unquoted number matches; a code given as a word, such as "code":"bad_key", is passed
// over.
const QRegularExpression &codePattern()
{
    static const QRegularExpression pattern(QStringLiteral(R"("code":\s*(\d+))"));
    return pattern;
}

const QRegularExpression &quotedPattern()
{
    static const QRegularExpression pattern(QStringLiteral("'([^']+)'"));
    return pattern;
}

// The words for an "unsuccessful response" failure, by the status it quotes.
QString unsuccessfulResponseMessage(const QString &text, const QString &model, const QString &provider)
{
    const QString quotedModel = QLatin1Char('"') + model + QLatin1Char('"');
    const QString quotedProvider = QLatin1Char('"') + provider + QLatin1Char('"');
    const auto match = statusPattern().match(text);
    if (!match.hasMatch())
        return QStringLiteral("Unsuccessful API response. The model ") + quotedModel
            + QStringLiteral(" may not be compatible with provider ") + quotedProvider + QLatin1Char('.');
    // Three statuses have their own sentence and any other is quoted as it stands: 429 gives "API
    // error (HTTP 429) - The request was unsuccessful."
    const QString status = match.captured(1);
    if (status == QLatin1String("400"))
        return QStringLiteral("Bad request - The model ") + quotedModel
            + QStringLiteral(" may not be available or the request format is incorrect for this provider.");
    if (status == QLatin1String("404"))
        return QStringLiteral("Model not found - The model ") + quotedModel
            + QStringLiteral(" may not exist for provider ") + quotedProvider + QLatin1Char('.');
    if (status == QLatin1String("500"))
        return QStringLiteral(
            "Server error - The API provider is experiencing issues. Try again later or use a different model.");
    return QStringLiteral("API error (HTTP ") + status + QStringLiteral(") - The request was unsuccessful.");
}

// The words for an error answer's HTTP status.
QString statusCodeMessage(const QString &code, const QString &provider)
{
    // This is the one status whose sentence depends on the provider, since each has its own page
    // for billing or usage. The comparison is exact, so `provider` has to be the lower-case name.
    if (code == QLatin1String("402")) {
        if (provider == QLatin1String("openai"))
            return QStringLiteral("Payment required - Insufficient quota or credits. Check your billing at ")
                + LangChainChatService::openAiBillingUrl();
        if (provider == QLatin1String("deepinfra"))
            return QStringLiteral("Payment required - Account limit reached. Check your usage at ")
                + LangChainChatService::deepInfraDashboardUrl();
        return QStringLiteral(
            "Payment required - Your API credits or quota may be exhausted. Check your account billing/credits.");
    }
    if (code == QLatin1String("401"))
        return QStringLiteral("Authentication failed - Invalid or missing API key.");
    if (code == QLatin1String("403"))
        return QStringLiteral("Access forbidden - Your API key may not have permission to access this model or endpoint.");
    if (code == QLatin1String("404"))
        return QStringLiteral("Model not found or endpoint unavailable.");
    if (code == QLatin1String("429"))
        return QStringLiteral("Rate limit exceeded - Please try again later.");
    if (code == QLatin1String("500") || code == QLatin1String("502") || code == QLatin1String("503")
        || code == QLatin1String("504"))
        return QStringLiteral("Server error (HTTP ") + code
            + QStringLiteral(") - The API provider is experiencing issues. Please try again later.");
    return QStringLiteral("API error (HTTP ") + code + QLatin1Char(')');
}

// The provider's message in a ClientRequestException's text, else the words for its status;
// none when the text has neither.
std::optional<QString> clientRequestMessage(const QString &text, const QString &provider)
{
    // The patterns run from the most telling to the least: the provider's own sentence, a bare
    // error string, then only a number. A text with "code":429 and "message":"Slow down" gives
    // "Slow down"; with the code alone it gives the rate limit sentence. Trying the code first
    // would hide what the provider said.
    try {
        if (const auto m = messagePattern().match(text); m.hasMatch())
            return m.captured(1);
        if (const auto m = errorPattern().match(text); m.hasMatch())
            return m.captured(1);
        if (const auto m = codePattern().match(text); m.hasMatch())
            return statusCodeMessage(m.captured(1), provider);
    } catch (const std::exception &e) {
        log(QStringLiteral("Error parsing client exception: ") + errorText(e));
    }
    return std::nullopt;
}

QString socketFailureMessage(const QString &text)
{
    if (text.contains(QLatin1String("Failed host lookup"))) {
        // The host is taken from the first text in single quotes, without the quotes. A lookup
        // failure that quotes nothing gets the general sentence below.
        const auto host = quotedPattern().match(text);
        if (host.hasMatch())
            return QStringLiteral("Cannot connect to ") + host.captured(1)
                + QStringLiteral(" - Check your internet connection or API endpoint.");
        return QStringLiteral("Network error - Cannot resolve hostname.");
    }
    return QStringLiteral("Network error - Cannot connect to server.");
}

} // namespace

// Counts for one streamChatCompletion() call, written by its sink and read after the stream has
// ended. nonEmptyCount never exceeds chunkCount, and comparing the two tells an answer of empty
// chunks from an answer without chunks.
struct LangChainChatService::StreamCounters {
    int chunkCount = 0;
    int nonEmptyCount = 0;
};

LangChainChatService::LangChainChatService(QString apiKey, QString baseUrl, QString model, QString provider)
    : ChatService(std::move(baseUrl), std::move(apiKey), std::move(model))
    , m_provider(std::move(provider))
    , m_accountCheckTimeout(10s)
{
    log(QStringLiteral("========== CONSTRUCTOR START =========="));
    log(QStringLiteral("Constructor called for provider: ") + m_provider);
    // The accessors need `this->` because the parameters have the same names and were moved from
    // in the initializer list; a plain `baseUrl` would name the moved-from parameter. withoutKey()
    // is applied because a base URL can carry the key.
    log(QStringLiteral("baseUrl: ") + withoutKey(this->baseUrl(), this->apiKey()));
    log(QStringLiteral("model: ") + this->model());
    log(QStringLiteral("apiKey exists: ") + flag(!this->apiKey().isEmpty()));
    log(QStringLiteral("Constructor completed successfully"));
}

LangChainChatService::~LangChainChatService() = default;

QString LangChainChatService::openAiBillingUrl()
{
    return QStringLiteral("https://platform.openai.com/account/billing");
}

QString LangChainChatService::deepInfraDashboardUrl()
{
    return QStringLiteral("https://deepinfra.com/dash");
}

// ---------------------------------------------------------------------------------------------
// Request options

std::optional<ReasoningEffortLevel>
LangChainChatService::_resolveReasoningEffort(const std::optional<QString> &reasoningEffort,
                                              std::optional<int> maxTokens) const
{
    // An absent, empty or blank effort becomes the same empty string, and case is ignored. An
    // unknown word gives no effort rather than an error. "xhigh" is sent as high, the top level
    // used here.
    const QString e = reasoningEffort.value_or(QString()).trimmed().toLower();
    std::optional<ReasoningEffortLevel> effort;
    if (e == QLatin1String("minimal"))
        effort = ReasoningEffortLevel::minimal;
    else if (e == QLatin1String("low"))
        effort = ReasoningEffortLevel::low;
    else if (e == QLatin1String("medium"))
        effort = ReasoningEffortLevel::medium;
    else if (e == QLatin1String("high") || e == QLatin1String("xhigh"))
        effort = ReasoningEffortLevel::high;

    // Applies only when the caller named no effort at all: an unknown word such as "fast" leaves
    // `e` non-empty and skips it. The token limit matters because reasoning tokens count against
    // it and can use it up before any text is written. Provider "OpenAI" with model "gpt-5-mini"
    // and a limit of 500 gives minimal; a model written "openai/gpt-5" does not match, since the
    // name must start with "gpt-5".
    if (!effort && e.isEmpty() && maxTokens && m_provider.toLower().trimmed() == QLatin1String("openai")
        && model().toLower().trimmed().startsWith(QLatin1String("gpt-5"))) {
        log(QStringLiteral("Forcing reasoning_effort=minimal for openai/") + model()
            + QStringLiteral(" to avoid empty streaming content."));
        effort = ReasoningEffortLevel::minimal;
    }
    return effort;
}

OpenAIChatOptions LangChainChatService::_buildOpenAIOptions(std::optional<int> maxTokens,
                                                            std::optional<ReasoningEffortLevel> effort) const
{
    return OpenAIChatOptions{model(), maxTokens, effort};
}

QList<ChatModelMessage> LangChainChatService::convertMessages(const QList<ChatMessage> &messages)
{
    QList<ChatModelMessage> converted;
    converted.reserve(messages.size());
    for (const ChatMessage &message : messages) {
        // Roles are compared case-sensitively, and one that is not recognised is sent as a user
        // turn, so no message is dropped and the order stays the same.
        ChatRole role = ChatRole::user;
        if (message.role == QLatin1String("assistant") || message.role == QLatin1String("ai"))
            role = ChatRole::assistant;
        else if (message.role == QLatin1String("system"))
            role = ChatRole::system;
        converted.append(ChatModelMessage{role, message.content});
    }
    return converted;
}

// ---------------------------------------------------------------------------------------------
// Chat model

QString LangChainChatService::openAiCompatibleBase() const
{
    QString base = baseUrl();
    if (m_provider == QLatin1String("groq")) {
        // The three forms of a base meet at the same path: a bare host gets "/openai/v1", one that
        // has "/openai" gets only "/v1", and one that has both is left alone.
        if (base.contains(QLatin1String("/openai"))) {
            if (!base.contains(QLatin1String("/v1")))
                base = joinUrl(base, QStringLiteral("/v1"));
        } else {
            base = joinUrl(base, QStringLiteral("/openai/v1"));
        }
    } else if (m_provider == QLatin1String("edenai")) {
        // EdenAIChatService has already normalized the base in its constructor, so the function
        // runs on its own output here and must leave such a value unchanged.
        base = normalizeEdenAILlmBaseUrl(base);
    } else if (!base.contains(QLatin1String("/v1"))) {
        // A "/v1" anywhere in the base counts as a version, so a base with "/v1beta" does not come
        // here and is kept as it is.
        static const QStringList known = {QStringLiteral("openai"), QStringLiteral("deepinfra"),
                                          QStringLiteral("xai"), QStringLiteral("aimlapi"),
                                          QStringLiteral("custom_api")};
        // The list decides only whether the line is logged; "/v1" is added for unlisted and listed
        // providers alike.
        if (!known.contains(m_provider))
            log(QStringLiteral("Adding /v1 to baseUrl for generic OpenAI-compatible provider"));
        base = joinUrl(base, QStringLiteral("/v1"));
    }
    return base;
}

std::shared_ptr<ChatModel> LangChainChatService::_createLangChainModel()
{
    log(QStringLiteral("Creating chat model for provider: ") + m_provider);
    log(QStringLiteral("Model base URL: ") + orEmptyMark(withoutKey(baseUrl(), apiKey())));
    log(QStringLiteral("Model: ") + orEmptyMark(model()));
    log(QStringLiteral("API key present: ") + flag(!apiKey().isEmpty()));

    std::shared_ptr<ChatModel> created;
    if (m_provider == QLatin1String("google_gemini")) {
        // Keeps what follows the last slash, because GeminiChatModel puts "/v1beta/models/" in
        // front of the name itself. "models/gemini-x" becomes "gemini-x". Without a slash
        // lastIndexOf() gives -1, so mid(0) returns the whole name.
        const QString name = model().mid(model().lastIndexOf(QLatin1Char('/')) + 1);
        log(QStringLiteral("Gemini model name: ") + name);
        // The base comes from the configuration; the service's own baseUrl() plays no part in a
        // Gemini stream, though testConnection() does use it.
        created = std::make_shared<GeminiChatModel>(apiKey(), name, EnvironmentConfig::geminiApiBaseUrl());
    } else {
        QString base;
        // The configured default is passed on as it is. The path rules of openAiCompatibleBase()
        // apply only to a base that was given to this service.
        if (baseUrl().isEmpty()) {
            base = EnvironmentConfig::openAiApiBaseUrl();
            log(QStringLiteral("No base URL: using the OpenAI API default"));
        } else {
            base = openAiCompatibleBase();
        }
        log(QStringLiteral("Final baseUrl: ") + withoutKey(base, apiKey()));
        // Only the model name is fixed here. The token limit and the effort belong to one request
        // and are handed to stream() later.
        created = std::make_shared<OpenAIChatModel>(apiKey(), base, OpenAIChatOptions{model(), {}, {}});
    }
    // Has to happen before stream(), which reads the timeouts while it builds its request.
    created->setTimeouts(streamTimeouts());
    return created;
}

void LangChainChatService::_closeModel(const std::shared_ptr<ChatModel> &model)
{
    if (!model)
        return;
    // releaseResources() also runs in the catch block of streamChatCompletion(), where an
    // exception from close() would take the place of the message meant for the user.
    try {
        model->close();
    } catch (...) {
        // Closing is best effort: the request is over either way.
    }
}

void LangChainChatService::releaseResources()
{
    // Each member is emptied before the object it held is used, so a repeated call, or one made
    // from within cancel() or close(), finds null and does nothing. The subscription goes first:
    // chunks that still arrive while the model closes are then dropped by the sink.
    if (auto subscription = std::exchange(m_streamSubscription, nullptr))
        subscription->cancel();
    if (auto model = std::exchange(m_chatModel, nullptr))
        _closeModel(model);
}

// Can run while streamChatCompletion() is suspended. When that coroutine resumes, its own call of
// releaseResources() finds both members already empty.
void LangChainChatService::abort()
{
    ChatService::abort();
    releaseResources();
}

// ---------------------------------------------------------------------------------------------
// Chunks

const QString &LangChainChatService::_extractContent(const ChatResultChunk *chunk)
{
    // The chat models hand on typed chunks whose text is already the output's content. A
    // reference: a copy per streamed chunk would cost two atomic reference counts.
    static const QString none;
    // The reference is valid only as long as the chunk is, so a caller that keeps the text has to
    // copy it.
    return chunk ? chunk->content : none;
}

void LangChainChatService::_reportUsageIfPresent(const ChatResultChunk &chunk, const UsageCallback &onUsage) const
{
    if (!chunk.usage)
        return;
    try {
        const ChatUsageRecord &record = *chunk.usage;
        std::optional<int> prompt = record.promptTokens;
        // The record names the answer's count "response" tokens, and that count may leave out
        // reasoning tokens that the total includes; completion is taken from the total instead.
        std::optional<int> completion;
        std::optional<int> total = record.totalTokens;
        // A prompt of 10 and a total of 60 give 50, even when the record counts only 30 response
        // tokens because 20 went into reasoning. When either number is missing, completion stays
        // unknown.
        if (!completion && prompt && total) {
            completion = *total - *prompt;
            log(QStringLiteral("Calculated completionTokens: %1 (total %2 - prompt %3)")
                    .arg(*completion)
                    .arg(*total)
                    .arg(*prompt));
        }
        if (!total && prompt && completion) {
            total = *prompt + *completion;
            log(QStringLiteral("Calculated totalTokens: %1 (prompt %2 + completion %3)")
                    .arg(*total)
                    .arg(*prompt)
                    .arg(*completion));
        }
        // A record with neither a prompt nor a total count is dropped without a log line or a
        // report. One of the two is enough to go on, and the others are then reported as absent.
        if (!prompt && !completion && !total)
            return;
        log(QStringLiteral("Usage: prompt=") + orNull(prompt) + QStringLiteral(", completion=") + orNull(completion)
            + QStringLiteral(", total=") + orNull(total));
        // Tested only after the log line, so usage is logged even when nobody listens for it.
        if (onUsage)
            onUsage(UsageReport{prompt, completion, total, std::nullopt});
    } catch (...) {
        // A usage report is never worth a failed answer.
    }
}

// Called from inside the sink, where an exception would travel through the chat model and end the
// stream. That is why both handlers below keep a logging failure here.
void LangChainChatService::_logEmptyStreamChunk(int index, const ChatResultChunk &chunk) const
{
    try {
        log(QStringLiteral("Empty stream chunk %1 (ChatResultChunk)").arg(index));
        // The printed chunk may carry reasoning text: body logging only.
        logBody(QStringLiteral("[LangChainChatService] Empty chunk toString: ")
                + cut(QString::fromUtf8(chunk.raw), 500));
        log(QStringLiteral("Empty chunk output: assistant message, content length %1, tool calls %2")
                .arg(chunk.content.size())
                .arg(chunk.toolCallCount));
        log(QStringLiteral("Empty chunk finishReason: ")
            + (chunk.finishReason.isEmpty() ? QStringLiteral("null") : chunk.finishReason)
            + QStringLiteral(", streaming: true"));
        log(QStringLiteral("Empty chunk metadata: ") + chunkMetadata(chunk.raw));
        QString usage = QStringLiteral("null");
        if (chunk.usage)
            usage = QStringLiteral("prompt=") + orNull(chunk.usage->promptTokens) + QStringLiteral(", response=")
                + orNull(chunk.usage->responseTokens) + QStringLiteral(", total=")
                + orNull(chunk.usage->totalTokens);
        log(QStringLiteral("Empty chunk usage: ") + usage);
    } catch (const std::exception &e) {
        log(QStringLiteral("Empty chunk logging failed: ") + errorText(e));
    } catch (...) {
        log(QStringLiteral("Empty chunk logging failed: unknown failure"));
    }
}

// ---------------------------------------------------------------------------------------------
// Stream

QCoro::Task<StreamResult> LangChainChatService::streamChatCompletion(ChatStreamRequest request)
{
    auto self = shared_from_this(); // the caller may let go of the client while it streams
    // Declared after `self` and therefore destroyed before it, so the service still exists when
    // the scope ends.
    AbortableRequest scope(*this);
    log(QStringLiteral("========== STREAM START =========="));
    log(QStringLiteral("Provider: ") + m_provider);
    log(QStringLiteral("Base URL: ") + orEmptyMark(withoutKey(baseUrl(), apiKey())));
    log(QStringLiteral("Model: ") + orEmptyMark(model()));
    log(QStringLiteral("API key exists: ") + flag(!apiKey().isEmpty()) + QStringLiteral(", length: ")
        + QString::number(apiKey().size()));

    // Shared ownership lets this function and the sink, which is moved into the model, count in
    // the same object.
    auto counters = std::make_shared<StreamCounters>();
    try {
        std::shared_ptr<ChatModel> model = _createLangChainModel();
        // The member is there for abort(). The local pointer keeps the model alive across the
        // co_await below even after abort() has emptied the member.
        m_chatModel = model;

        QList<ChatModelMessage> messages = convertMessages(request.messages);
        logMessages(messages);

        std::optional<OpenAIChatOptions> options;
        // Gemini's stream() ignores its options, so they stay unset there, and the request's token
        // limit and reasoning effort have no effect with that provider.
        if (m_provider != QLatin1String("google_gemini"))
            options = _buildOpenAIOptions(request.maxTokens,
                                          _resolveReasoningEffort(request.reasoningEffort, request.maxTokens));

        // Each call gets its own subscription, and the sink holds a pointer to it. Once it is
        // cancelled, the sink of this call stays silent even though the member is already empty or
        // belongs to a later call.
        auto subscription = std::make_shared<ChatStreamSubscription>();
        m_streamSubscription = subscription;
        // `this` is captured as a plain pointer; it is `self` above that keeps the service alive
        // while the model calls the sink.
        ChatChunkSink sink = [this, subscription, counters, onChunk = request.onChunk,
                              onUsage = request.onUsage](const ChatResultChunk &chunk) {
            if (subscription->isCancelled())
                return;
            const int index = ++counters->chunkCount;
            const QString &text = _extractContent(&chunk);
            // Comes before the test for empty text, because a chunk that carries usage may have no
            // text at all.
            _reportUsageIfPresent(chunk, onUsage);
            if (text.isEmpty()) {
                log(QStringLiteral("WARNING: Chunk %1 extracted to empty string").arg(index));
                _logEmptyStreamChunk(index, chunk);
                return;
            }
            // Counted before the receiver is looked at, so an answer with text is a success even
            // when no onChunk was given.
            ++counters->nonEmptyCount;
            if (!onChunk)
                return;
            // A failing receiver does not end the stream.
            try {
                onChunk(text);
            } catch (const std::exception &e) {
                log(QStringLiteral("ERROR in chunk callback: ") + withoutKey(errorText(e), apiKey()));
            } catch (...) {
                log(QStringLiteral("ERROR in chunk callback: unknown failure"));
            }
        };
        std::shared_ptr<AbortSignal> stop = abortTrigger();
        const StreamFinishReason ended =
            co_await model->stream(std::move(messages), std::move(options), std::move(stop), std::move(sink));

        log(QStringLiteral("Streaming completed: %1 total chunks, %2 non-empty")
                .arg(counters->chunkCount)
                .arg(counters->nonEmptyCount));
        // Tested before the counters: a stream stopped ahead of its first text would otherwise be
        // reported as a failure instead of a cancellation.
        if (isAborted()) {
            releaseResources();
            co_return StreamResult::cancelled();
        }
        // Five chunks without text end here, and no chunks at all end in the next test. Both
        // exceptions are caught below and take the same way through logging, wording and cleanup
        // as a failure of the connection.
        if (counters->nonEmptyCount == 0 && counters->chunkCount > 0)
            throw Exception(QStringLiteral("All streaming chunks were empty"));
        if (counters->nonEmptyCount == 0) {
            // A web page sent as an event stream ends here: what the server called it tells.
            log(QStringLiteral("No chunks in an answer of Content-Type: ")
                + QString::fromLatin1(model->responseContentType()));
            throw Exception(QStringLiteral("Streaming produced no chunks"));
        }
        releaseResources();
        co_return StreamResult(reportedFinishReason(ended));
    } catch (const std::exception &e) {
        // An abort can also surface as an exception, for instance the RequestAbortedException that
        // the Gemini model throws. It gives the same cancelled result as the test above and is not
        // logged as an error.
        if (isAbortException(e)) {
            releaseResources();
            co_return StreamResult::cancelled();
        }
        const QString type = typeName(e);
        // The rules read the failure as it is; only what is logged or shown loses the key.
        const QString failure = errorText(e);
        const QString text = withoutKey(failure, apiKey());
        log(QStringLiteral("========== STREAMING ERROR =========="));
        log(QStringLiteral("Error type: ") + type);
        log(QStringLiteral("Error: ") + text);
        log(QStringLiteral("========== END STREAMING ERROR =========="));
        log(QStringLiteral("nonStreamingFallback disabled, rethrowing streaming error"));
        log(QStringLiteral("========== FATAL ERROR =========="));
        log(QStringLiteral("Provider: ") + m_provider);
        log(QStringLiteral("Error type: ") + type);
        log(QStringLiteral("Error: ") + text);
        // The wording is built from the raw failure and may quote parts of it, so the key has to
        // be taken out once more before the message is logged or thrown.
        const QString message = withoutKey(_extractErrorMessage(failure), apiKey());
        log(QStringLiteral("Clean error message for user: ") + message);
        releaseResources();
        // The caller gets a plain Exception with the user's wording; the original type and text
        // are found only in the log.
        throw Exception(message);
    }
}

// ---------------------------------------------------------------------------------------------
// Error wording

QString LangChainChatService::_extractErrorMessage(const QString &failureText) const
{
    // The rules run in a fixed order and the first match wins, which matters because one text can
    // fit several: a ClientRequestException that quotes a web page is answered by the HTML rule,
    // not by its status. Anything thrown while matching ends in the general sentence at the
    // bottom, so the caller's catch block always gets a message.
    const QString &text = failureText;
    try {
        if (text.contains(QLatin1String("<!DOCTYPE html>")) || text.contains(QLatin1String("<html"))) {
            log(QStringLiteral("ERROR: API returned HTML instead of JSON"));
            return htmlErrorPageMessage();
        }
        // Both words are required. A FormatException of another kind goes on to the rules below
        // and may be shown in its own words.
        if (text.contains(QLatin1String("FormatException")) && text.contains(QLatin1String("Unexpected character")))
            return QStringLiteral("API returned invalid response format. This usually means:\n"
                                  "1. Wrong API endpoint URL\n"
                                  "2. Invalid API key\n"
                                  "3. Server is returning an error page\n"
                                  "Please verify your API configuration.");
        // The text is lowered only for this comparison; the original goes on, so that the status
        // is looked for in the text as it was written.
        if (text.toLower().contains(QLatin1String("unsuccessful response"))) {
            log(QStringLiteral("Unsuccessful response: ") + withoutKey(text, apiKey()));
            return unsuccessfulResponseMessage(text, model(), m_provider);
        }
        if (text.startsWith(QLatin1String("ClientRequestException("))) {
            // When the text has neither a message, an error string nor a code, no value comes back
            // and the remaining rules still get their turn.
            if (std::optional<QString> message = clientRequestMessage(text, m_provider))
                return *message;
        }
        if (text.contains(QLatin1String("SocketException")))
            return socketFailureMessage(text);
        if (text.contains(QLatin1String("HttpException"))) {
            QString rest = text;
            // Only the first prefix is removed and the rest stays: "HttpException: Connection
            // closed" becomes "Connection closed".
            const qsizetype at = rest.indexOf(QLatin1String("HttpException: "));
            if (at >= 0)
                rest.remove(at, int(qstrlen("HttpException: ")));
            return rest;
        }
        if (text.size() <= 200)
            return text;
        // In a long text the part after the last colon is often the actual cause: 300 characters
        // ending in ": quota exceeded" give "quota exceeded...". The dots are added even when that
        // part is shorter than 150 characters.
        if (const qsizetype colon = text.lastIndexOf(QLatin1Char(':')); colon >= 0)
            return text.mid(colon + 1).trimmed().left(150) + QStringLiteral("...");
        return text.left(150) + QStringLiteral("...");
    } catch (const std::exception &e) {
        log(QStringLiteral("Error message extraction failed: ") + errorText(e));
    } catch (...) {
        log(QStringLiteral("Error message extraction failed: unknown failure"));
    }
    // Reached only from the two handlers above, as each path through the try block returns.
    return QStringLiteral("An error occurred. Please check the logs for details.");
}

// ---------------------------------------------------------------------------------------------
// Balance and key test

HttpRequest LangChainChatService::accountCheckRequest(QUrl url) const
{
    HttpRequest http;
    http.method = "GET";
    http.url = std::move(url);
    // Only the total time is limited here, to the 10 seconds set in the constructor; the other
    // timeouts keep their defaults. The key is left to the callers, since it goes into a header or
    // into the query depending on the provider.
    http.timeouts.total = m_accountCheckTimeout;
    return http;
}

QCoro::Task<std::optional<double>> LangChainChatService::getAccountBalance()
{
    // No value means that the balance is unknown, which is different from a balance of 0. It is
    // returned for other providers, for a status other than 200, for an answer without grants and
    // for any failure caught below.
    if (m_provider != QLatin1String("openai"))
        co_return std::nullopt;
    auto self = shared_from_this();
    try {
        // The balance lives on the API's host, outside the versioned API path.
        QUrl url(EnvironmentConfig::openAiApiBaseUrl());
        url = url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
        url.setPath(QStringLiteral("/dashboard/billing/credit_grants"));
        HttpRequest http = accountCheckRequest(url);
        http.headers.emplaceBack("Authorization", "Bearer " + apiKey().toUtf8());
        http.headers.emplaceBack("Content-Type", "application/json");

        HttpStreamTransport transport;
        auto response = co_await transport.open(std::move(http));
        if (response->statusCode() != 200)
            co_return std::nullopt;
        const QByteArray bytes = co_await response->readAll(kBalanceAnswerLimit);
        const OrderedJson body = json::parse(QString::fromUtf8(bytes));
        // An answer of the wrong shape throws, so that it is logged below. A "grants" member that
        // is absent, null or an empty list is an ordinary answer without a balance and returns
        // without a log line.
        if (!body.is_object())
            throw FormatException(QStringLiteral("The balance answer is not a JSON object"));
        const auto grants = body.find("grants");
        if (grants == body.end() || grants->is_null())
            co_return std::nullopt;
        if (!grants->is_array())
            throw TypeError(QStringLiteral("\"grants\" is not a list"));
        if (grants->empty())
            co_return std::nullopt;
        double granted = 0;
        double used = 0;
        // A missing amount counts as zero, but one that is present and not a number, null
        // included, throws and gives up the whole balance. Grants of 10 with 4 used and of 5
        // without a used amount give 15 - 4 = 11.
        auto amount = [](const OrderedJson &grant, const char *name) {
            if (!grant.is_object())
                throw TypeError(QStringLiteral("a grant is not an object"));
            const auto value = grant.find(name);
            if (value == grant.end())
                return 0.0;
            if (!value->is_number())
                throw TypeError(QStringLiteral("\"%1\" is not a number").arg(QLatin1String(name)));
            return value->get<double>();
        };
        for (const OrderedJson &grant : *grants) {
            granted += amount(grant, "grant_amount");
            used += amount(grant, "used_amount");
        }
        co_return granted - used;
    } catch (const std::exception &e) {
        logLine(QLatin1Char('[') + m_provider + QStringLiteral("] Failed to get balance: ")
                + withoutKey(errorText(e), apiKey()));
    }
    co_return std::nullopt;
}

// The result reads the other way round from what one might expect: no value means the test passed,
// and a string is the failure to show. Exceptions caught below are returned as text too, so
// callers need not catch them.
QCoro::Task<std::optional<QString>> LangChainChatService::testConnection()
{
    auto self = shared_from_this();
    try {
        // Removes any number of slashes at the end, so that the paths appended below do not start
        // with a double one.
        static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
        QString base = baseUrl();
        base.remove(trailingSlashes);

        HttpRequest http;
        if (m_provider == QLatin1String("google_gemini")) {
            // A base that already names "/models" is used as it is. The key is percent-encoded
            // because a plain "&" in it would start a new query item, and StrictMode has QUrl take
            // those escapes as written.
            QUrl url(base.contains(QLatin1String("/models")) ? base : base + QStringLiteral("/models"));
            // This endpoint takes the key in the query: the URL is never logged or quoted in a
            // failure text.
            url.setQuery(QStringLiteral("key=") + QString::fromLatin1(QUrl::toPercentEncoding(apiKey())),
                         QUrl::StrictMode);
            http = accountCheckRequest(url);
        } else {
            QString url;
            if (m_provider == QLatin1String("edenai")) {
                url = normalizeEdenAILlmBaseUrl(base);
            } else {
                // A base ending in "/api" leads to "/api/v1/models", one ending in "/v1" to
                // "/v1/models".
                url = base.contains(QLatin1String("/v1")) ? base : base + QStringLiteral("/v1");
            }
            // A URL that already ends in "/models" is kept, so a base that names the model list
            // itself does not get the segment twice.
            if (!url.endsWith(QLatin1String("/models")))
                url += QStringLiteral("/models");
            http = accountCheckRequest(QUrl(url));
            http.headers.emplaceBack("Authorization", "Bearer " + apiKey().toUtf8());
        }

        // Only the status matters; the body of an error answer is not read.
        HttpStreamTransport transport;
        const auto response = co_await transport.open(std::move(http));
        if (response->isSuccess())
            co_return std::nullopt;
        // The provider's own explanation is not part of this text: a rejected key shows up as
        // "Test failed (401)".
        co_return QStringLiteral("Test failed (%1)").arg(response->statusCode());
    } catch (const std::exception &e) {
        co_return QStringLiteral("Test error: ") + withoutKey(errorText(e), apiKey());
    }
}

// ---------------------------------------------------------------------------------------------

EdenAIChatService::EdenAIChatService(QString apiKey, QString baseUrl, QString model)
    : LangChainChatService(std::move(apiKey), normalizeEdenAILlmBaseUrl(baseUrl), std::move(model),
                           QStringLiteral("edenai"))
{
}

} // namespace zolvi
