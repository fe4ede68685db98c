/*
 * Turns a chat request into one streaming POST and feeds the answer's bytes through a LineReader
 * into an AnthropicStreamDecoder, which is given the caller's chunk and usage callbacks. The body
 * is built first from messages, token limit and effort, and an error status becomes an exception
 * before any line is decoded. A stop is looked for after each decoded line and again after the
 * last one, and it ends in a cancelled result, not an exception. The connection test shares the
 * URL and header building, but reports failures as text.
 */
#include "services/chat/anthropic_chat_service.h"

#include "services/wire/anthropic_stream_decoder.h"
#include "services/wire/line_reader.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <cmath>

namespace zolvi {

namespace {

using namespace std::chrono_literals;

// The model list of the key test: only its status is looked at.
constexpr qsizetype kModelListLimit = 4 * 1024 * 1024;

void log(const QString &line)
{
    logLine(QStringLiteral("[Anthropic] ") + line);
}

} // namespace

AnthropicChatService::AnthropicChatService(QString baseUrl, QString apiKey, QString model)
    : ChatService(std::move(baseUrl), std::move(apiKey), std::move(model))
{
}

QString AnthropicChatService::_normalizeBaseUrl(const QString &baseUrl)
{
    // Slashes go before the version is appended, so " host/ " gives "host/v1" and not "host//v1".
    QString base = baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    // The search covers the whole text, not just its end: "host/v1/proxy" is kept as it stands.
    if (!base.contains(QLatin1String("/v1")))
        base += QLatin1String("/v1");
    return base;
}

// The budget is a share of the output limit: "medium" with 4000 gives 2000. With kDefaultMaxTokens
// (800) even "xhigh" gives only 760, so thinking needs a larger limit from the caller.
std::optional<int> AnthropicChatService::_calculateThinkingBudget(const QString &effort, int maxTokens)
{
    const QString name = effort.trimmed().toLower();
    double ratio = 0;
    if (name == QLatin1String("minimal"))
        ratio = 0.1;
    else if (name == QLatin1String("low"))
        ratio = 0.2;
    else if (name == QLatin1String("medium"))
        ratio = 0.5;
    else if (name == QLatin1String("high"))
        ratio = 0.8;
    else if (name == QLatin1String("xhigh"))
        ratio = 0.95;
    // An unknown effort name leaves the ratio at 0 and ends here as well.
    if (maxTokens <= 0 || ratio == 0)
        return std::nullopt;
    long long budget = std::llround(double(maxTokens) * ratio);
    // The API takes no budget under 1024: "low" with 5000 gives 1000 and so none, with 6000 it
    // gives 1200.
    if (budget < 1024)
        return std::nullopt;
    if (budget >= maxTokens)
        budget = maxTokens - 1;
    if (budget < 1024)
        return std::nullopt;
    return int(budget);
}

OrderedJson AnthropicChatService::_buildRequestBody(std::optional<int> maxTokens, const QList<ChatMessage> &messages,
                                                    const std::optional<QString> &reasoningEffort) const
{
    // Only an absent limit is replaced; a given 0 is sent as it is.
    const int limit = maxTokens.value_or(kDefaultMaxTokens);

    // The API takes system text as a field of its own, not as a turn, so these texts are collected
    // apart and joined with blank lines, in message order.
    QStringList systemParts;
    OrderedJson turns = OrderedJson::array();
    auto turn = [](const QString &role, const QString &content) {
        return OrderedJson{{"role", json::toStd(role)}, {"content", json::toStd(content)}};
    };
    for (const ChatMessage &message : messages) {
        const QString role = (message.role.isNull() ? QStringLiteral("user") : message.role).toLower().trimmed();
        if (role == QLatin1String("system") || role == QLatin1String("developer")) {
            if (!message.content.trimmed().isEmpty())
                systemParts.append(message.content);
        } else if (role == QLatin1String("user") || role == QLatin1String("assistant")) {
            turns.push_back(turn(role, message.content));
        } else {
            // Turns may only be user or assistant, so another role, such as "tool", is sent as
            // user text and not lost.
            turns.push_back(turn(QStringLiteral("user"), message.content));
        }
    }
    // The conversation has to open with a user turn. A list with only system messages, or one that
    // starts with the assistant, gets an empty user turn in front; testing for empty first keeps
    // front() off an empty array.
    if (turns.empty() || turns.front()["role"] != "user")
        turns.insert(turns.begin(), turn(QStringLiteral("user"), QString()));
    const QString system = systemParts.join(QLatin1String("\n\n")).trimmed();

    OrderedJson body;
    body["model"] = json::toStd(model());
    body["max_tokens"] = limit;
    body["stream"] = true;
    body["messages"] = std::move(turns);
    if (!system.isEmpty())
        body["system"] = json::toStd(system);

    const QString effort = reasoningEffort.value_or(QString()).trimmed().toLower();
    if (!effort.isEmpty() && effort != QLatin1String("none")) {
        // The budget is taken from the same limit that went out as max_tokens, because it has to
        // stay below it.
        if (const auto budget = _calculateThinkingBudget(effort, limit)) {
            body["thinking"] = {{"type", "enabled"}, {"budget_tokens", *budget}};
            log(QStringLiteral("Thinking budget enabled: %1 tokens").arg(*budget));
        } else {
            log(QStringLiteral("Thinking disabled (budget too small for max_tokens=%1)").arg(limit));
        }
    }
    return body;
}

HttpHeaders AnthropicChatService::headers(bool withContentType) const
{
    HttpHeaders headers;
    if (withContentType)
        headers.emplaceBack("Content-Type", "application/json");
    headers.emplaceBack("x-api-key", apiKey().toUtf8());
    headers.emplaceBack("anthropic-version", "2023-06-01");
    return headers;
}

QCoro::Task<StreamResult> AnthropicChatService::streamChatCompletion(ChatStreamRequest request)
{
    // Holds the service while the coroutine is suspended, since the caller may drop its own
    // reference; the service must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    AbortableRequest scope(*this);
    try {
        const OrderedJson body = _buildRequestBody(request.maxTokens, request.messages, request.reasoningEffort);
        HttpRequest http;
        http.method = "POST";
        http.url = QUrl(_normalizeBaseUrl(baseUrl()) + QStringLiteral("/messages"));
        http.headers = headers(true);
        // Invalid UTF-8 is written as the replacement character; the default handler would throw.
        http.body = QByteArray::fromStdString(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
        http.timeouts = streamTimeouts();
        http.abortTrigger = abortTrigger();

        auto stream = co_await m_transport.open(std::move(http));
        if (stream->statusCode() >= 400) {
            const QByteArray text = co_await readErrorBody(*stream);
            throw HttpException(QStringLiteral("Anthropic error %1: %2").arg(stream->statusCode()).arg(QString::fromUtf8(text)));
        }

        LineReader lines(LineBreaks::LineFeed, Utf8Errors::Fail);
        AnthropicStreamDecoder decoder(request.onChunk, request.onUsage);
        while (auto bytes = co_await stream->read()) {
            lines.feed(*bytes);
            // One read may bring several lines or a piece of one, so the complete lines are
            // drained before the next read.
            while (auto line = lines.nextView()) {
                decoder.handleLine(*line, /*atEnd=*/false);
                if (isAborted()) // Stop pressed inside a callback: nothing more goes out
                    co_return StreamResult::cancelled();
            }
        }
        // The last line may come without its line feed and would be lost if only nextView() were
        // asked.
        if (auto rest = lines.takeRest())
            decoder.handleLine(*rest, /*atEnd=*/true);
        // Checked before endedEarly(), so that a stop is not reported as a closed connection.
        if (isAborted())
            co_return StreamResult::cancelled();
        if (decoder.endedEarly())
            throw HttpException(QStringLiteral("Connection closed while receiving data"));
        co_return StreamResult(decoder.finishReason());
    } catch (const std::exception &e) {
        // A stop during open or read arrives as an exception; others are rethrown with their own
        // type.
        if (isAbortException(e))
            co_return StreamResult::cancelled();
        throw;
    }
}

QCoro::Task<std::optional<QString>> AnthropicChatService::testConnection()
{
    auto self = shared_from_this();
    try {
        HttpRequest http;
        http.url = QUrl(_normalizeBaseUrl(baseUrl()) + QStringLiteral("/models"));
        http.headers = headers(false);
        http.timeouts.total = 10s;
        // The limit bounds the size of an answer whose body is not used.
        const HttpResponse response = co_await m_transport.fetch(std::move(http), kModelListLimit);
        if (response.isSuccess())
            co_return std::nullopt;
        co_return QStringLiteral("Test failed (%1)").arg(response.statusCode);
    } catch (const std::exception &e) {
        co_return QStringLiteral("Test error: ") + errorText(e);
    }
}

} // namespace zolvi
