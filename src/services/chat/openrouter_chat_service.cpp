/*
 * Sends chat requests to the router and folds the arriving chunks into a StreamTally, while text
 * and reasoning go straight to the caller's handlers. streamChatCompletion sets the order:
 * messages are normalised once, the stream is drained inside an AbortableRequest scope, failures
 * turn into an HttpException or a cancelled result, and usage and cost are reported after that
 * scope has closed. When an event cannot be decoded, the same messages go out again in a small
 * request that is not streamed, whose error supplies the text. The balance lookup and the
 * connection test run apart from this path, the balance over its own m_transport.
 */
#include "services/chat/openrouter_chat_service.h"

#include "config/environment_config.h"
#include "services/wire/finish_reasons.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <cmath>
#include <limits>

namespace zolvi {

namespace {

using namespace std::chrono_literals;

// Applies to each GET, so a balance that needs both /credits and /auth/key can take up to about 20
// seconds.
constexpr std::chrono::seconds kBalanceLimit{10};
constexpr qsizetype kBalanceAnswerLimit = 1024 * 1024;

void log(const QString &line)
{
    logLine(QStringLiteral("[OpenRouter] ") + line);
}

QByteArray bytesOf(const OrderedJson &body)
{
    // No indentation, and non-ASCII text stays as UTF-8. The replace handler swaps invalid UTF-8
    // for U+FFFD, where the default handler would throw and fail the whole request.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

OrderedJson messagesJson(const QList<ChatMessage> &messages)
{
    OrderedJson list = OrderedJson::array();
    for (const ChatMessage &message : messages)
        list.push_back({{"role", json::toStd(message.role)}, {"content", json::toStd(message.content)}});
    return list;
}

// What one stream keeps between chunks.
struct StreamTally {
    // Counts chunks that carried text, not stream events; it feeds the closing log line.
    int textChunkCount = 0;
    // The last reason seen wins, across choices as well as chunks.
    std::optional<QString> finishReason;
    std::optional<int> promptTokens;
    std::optional<int> completionTokens;
    std::optional<double> cost;
};

std::optional<int> tokenCount(std::optional<double> reported)
{
    // The negated comparison also rejects NaN, which is false in every comparison. The upper bound
    // has to be tested before the cast, because converting an out-of-range double to int is
    // undefined. So 12.9 gives 12, while -1 and 3e9 give none.
    if (!reported || !(*reported >= 0) || *reported > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(std::trunc(*reported));
}

// A failing text handler of the caller must not end the answer for the user.
void deliver(const TextCallback &callback, const QString &text)
{
    if (!callback)
        return;
    try {
        // A failure here is logged and the stream goes on with the next chunk, unlike onUsage and
        // onCost, which are called without such a guard.
        callback(text);
    } catch (const std::exception &e) {
        log(QStringLiteral("Chunk handler failed: ") + errorText(e));
    }
}

// Merges one chunk into the tally. Each figure is replaced only by a usable new one, so a later
// chunk without usage, or with a negative count, leaves the earlier value standing.
void apply(const OpenRouterChunk &chunk, StreamTally &tally, const ChatStreamRequest &request)
{
    if (auto prompt = tokenCount(chunk.promptTokens))
        tally.promptTokens = prompt;
    if (auto completion = tokenCount(chunk.completionTokens))
        tally.completionTokens = completion;
    // Zero is kept, so a free answer still shows a cost of 0 in the usage report; negative and NaN
    // costs are dropped.
    if (chunk.cost && *chunk.cost >= 0)
        tally.cost = chunk.cost;

    // Text of all choices is joined, so onChunk runs at most once per chunk and after that chunk's
    // reasoning. Two choices with "Hel" and "lo" give one call with "Hello" and raise the count by
    // one.
    QString text;
    for (const OpenRouterChoice &choice : chunk.choices) {
        text += choice.text;
        if (!choice.reasoning.isEmpty())
            deliver(request.onReasoningChunk, choice.reasoning);
        if (choice.finishReason)
            tally.finishReason = choice.finishReason;
    }
    if (!text.isEmpty()) {
        ++tally.textChunkCount;
        deliver(request.onChunk, text);
    }
}

QString orNull(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

QString orNull(const std::optional<int> &value)
{
    return value ? QString::number(*value) : QStringLiteral("null");
}

QString orNull(const std::optional<double> &value)
{
    return value ? QString::number(*value) : QStringLiteral("null");
}

// The "data" object of a balance answer; none when it has none.
std::optional<OrderedJson> balanceData(const QByteArray &body)
{
    const OrderedJson answer = json::parse(QString::fromUtf8(body));
    if (!answer.is_object())
        throw TypeError(QStringLiteral("The balance answer is not a JSON object"));
    const auto data = answer.find("data");
    // A missing or null "data" means nothing is known and gives none, while a value of another
    // type counts as a malformed answer and throws.
    if (data == answer.end() || data->is_null())
        return std::nullopt;
    if (!data->is_object())
        throw TypeError(QStringLiteral("The balance answer's \"data\" is not an object"));
    return *data;
}

// data/<name> as dollars; none when absent or null.
std::optional<double> amount(const OrderedJson &data, const char *name)
{
    const auto value = data.find(name);
    if (value == data.end() || value->is_null())
        return std::nullopt;
    // Numbers sent as strings are not converted: "12.5" in quotes throws.
    if (!value->is_number())
        throw TypeError(QStringLiteral("The balance answer's \"%1\" is not a number").arg(QLatin1String(name)));
    return value->get<double>();
}

// Treats a lone figure as the whole story: total 10 and used 2.5 leave 7.5, a total of 10 alone
// leaves 10, and a use of 3 alone leaves -3. None comes back when both are absent.
std::optional<double> remaining(std::optional<double> total, std::optional<double> used)
{
    if (total && used)
        return *total - *used;
    if (total)
        return total;
    if (used)
        return -*used;
    return std::nullopt;
}

} // namespace

// The base class is initialised first and takes the key by move, so m_inference has to read
// baseUrl() and apiKey() from the object; the apiKey parameter is already moved from by then.
OpenRouterChatService::OpenRouterChatService(QString apiKey, QString baseUrl, QString model, bool webSearchEnabled)
    : ChatService(_normalizeBaseUrl(baseUrl), std::move(apiKey), std::move(model))
    , m_inference(this->baseUrl(), this->apiKey(), EnvironmentConfig::baseDomain(), QString::fromLatin1(kAppTitle))
    , m_webSearchEnabled(webSearchEnabled)
{
}

QString OpenRouterChatService::_normalizeBaseUrl(const QString &baseUrl)
{
    QString base = baseUrl.trimmed();
    if (base.isEmpty())
        base = EnvironmentConfig::openRouterApiBaseUrl();
    // Slashes go before the "/v1" test, otherwise a base ending in "/v1/" would gain a second
    // "/v1". One ending in "/api//" becomes "/api/v1". A result already ending in "/v1" comes back
    // as it is, so fetchBalance can normalise baseUrl() again without changing the path.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.endsWith(QLatin1String("/v1")))
        return base;
    return base + QStringLiteral("/v1");
}

QList<ChatMessage> OpenRouterChatService::_buildMessages(const QList<ChatMessage> &messages)
{
    if (messages.isEmpty())
        return {ChatMessage{QStringLiteral("user"), QString()}};
    QList<ChatMessage> built;
    built.reserve(messages.size());
    for (const ChatMessage &message : messages) {
        QString role = message.role.isEmpty() ? QStringLiteral("user") : message.role.toLower();
        // Compared after lower-casing, so "Assistant" passes, while "Tool" is logged and sent as
        // "user" with its content unchanged. An empty role has become "user" above and is not
        // logged.
        if (role != QLatin1String("system") && role != QLatin1String("developer") && role != QLatin1String("assistant")
            && role != QLatin1String("user")) {
            log(QStringLiteral("Unknown role \"") + role + QStringLiteral("\", coercing to user"));
            role = QStringLiteral("user");
        }
        built.append(ChatMessage{role, message.content});
    }
    return built;
}

OrderedJson OpenRouterChatService::_buildRequestBody(const QList<ChatMessage> &messages, std::optional<int> maxTokens,
                                                     const std::optional<QString> &reasoningEffort) const
{
    // OrderedJson keeps insertion order, so the order of these statements is the order of the keys
    // in the sent body.
    OrderedJson body;
    body["stream"] = true;
    if (!model().isEmpty())
        body["model"] = json::toStd(model());
    body["messages"] = messagesJson(messages);
    // A missing or empty effort leaves "reasoning" out of the body, whereas an unlisted name such
    // as "High" sends the object with effort "none".
    if (reasoningEffort && !reasoningEffort->isEmpty()) {
        // Names are matched exactly, as the router spells them; anything else asks for none.
        QString effort = QStringLiteral("none");
        for (const char *name : {"none", "minimal", "low", "medium", "high", "xhigh"}) {
            if (*reasoningEffort == QLatin1String(name)) {
                effort = QString::fromLatin1(name);
                break;
            }
        }
        body["reasoning"] = {{"exclude", false}, {"effort", json::toStd(effort)}};
    }
    // Requests the figures that apply collects; if no chunk brings any, neither onUsage nor onCost
    // is called.
    body["usage"] = {{"include", true}};
    // Zero and negative limits are raised to 1; without a limit the key is left out.
    if (maxTokens)
        body["max_tokens"] = std::max(*maxTokens, 1);
    if (m_webSearchEnabled) {
        // The brace levels matter: this gives [{"id":"web"}], while one level fewer would turn the
        // pair into a nested array.
        body["plugins"] = OrderedJson::array({{{"id", "web"}}});
        body["web_search_options"] = {{"search_context_size", "medium"}};
    }
    return body;
}

// Shares the model and messages with the streamed body but leaves out reasoning, web search and
// the caller's token limit.
OrderedJson OpenRouterChatService::_buildProbeBody(const QList<ChatMessage> &messages) const
{
    OrderedJson body;
    body["stream"] = false;
    if (!model().isEmpty())
        body["model"] = json::toStd(model());
    body["messages"] = messagesJson(messages);
    body["usage"] = {{"include", false}};
    // One token is enough, since complete() returns no text and just its error is of interest.
    body["max_tokens"] = 1;
    return body;
}

// Gives a text for a failed probe as well as for an accepted one, which yields the "unknown error"
// wording. An abort during the probe also ends up as text, so the caller has to check isAborted()
// afterwards. The messages are taken by value, so the coroutine owns them while suspended.
QCoro::Task<QString> OpenRouterChatService::_fetchErrorDetails(QList<ChatMessage> messages)
{
    try {
        // Arguments of a coroutine call are built in named locals (GCC 12 destroys temporaries twice).
        QByteArray body = bytesOf(_buildProbeBody(messages));
        auto trigger = abortTrigger();
        co_await m_inference.complete(std::move(body), std::move(trigger));
        co_return QStringLiteral("OpenRouter streaming failed with unknown error");
    } catch (const OpenRouterApiError &e) {
        co_return QStringLiteral("OpenRouter error %1: %2").arg(e.code()).arg(e.apiMessage());
    } catch (const std::exception &e) {
        co_return QStringLiteral("OpenRouter streaming failed: ") + errorText(e);
    }
}

QCoro::Task<StreamResult> OpenRouterChatService::streamChatCompletion(ChatStreamRequest request)
{
    // Keeps the service, and with it m_inference, alive while the coroutine is suspended, even if
    // the caller drops its last reference.
    auto self = shared_from_this();
    StreamTally tally;
    {
        AbortableRequest scope(*this);
        // Kept for the whole scope, because the probe after a parse failure sends this same list.
        const QList<ChatMessage> messages = _buildMessages(request.messages);
        log(QStringLiteral("Streaming with model: ") + model());
        log(QStringLiteral("Base URL: ") + baseUrl());
        log(QStringLiteral("Reasoning effort: ") + orNull(request.reasoningEffort));
        const QByteArray body = bytesOf(_buildRequestBody(messages, request.maxTokens, request.reasoningEffort));

        // co_await is not allowed inside a catch handler, so the handlers just record what
        // happened and the switch below, outside them, can await the probe and throw.
        enum class Failure { none, api, parse, other };
        Failure failure = Failure::none;
        QString failureText;
        try {
            auto trigger = abortTrigger();
            auto stream = co_await m_inference.streamCompletion(body, std::move(trigger), streamTimeouts());
            while (auto chunk = co_await stream->next()) {
                apply(*chunk, tally, request);
                if (isAborted()) // Stop pressed inside a handler: nothing more goes out
                    break;
            }
        } catch (const OpenRouterApiError &e) {
            // Each handler tests for an abort first, so that stopping an answer gives a cancelled
            // result and not an error.
            if (isAbortException(e))
                co_return StreamResult::cancelled();
            failure = Failure::api;
            failureText = QStringLiteral("OpenRouter error %1: %2").arg(e.code()).arg(e.apiMessage());
            log(QStringLiteral("API error: %1 - %2").arg(e.code()).arg(e.apiMessage()));
        } catch (const OpenRouterParseError &e) {
            if (isAbortException(e))
                co_return StreamResult::cancelled();
            // No failureText is set here, as the probe supplies the message.
            failure = Failure::parse;
            log(QStringLiteral("Parse error: ") + errorText(e));
        } catch (const std::exception &e) {
            if (isAbortException(e))
                co_return StreamResult::cancelled();
            failure = Failure::other;
            failureText = errorText(e);
            log(QStringLiteral("Unexpected streaming error: ") + failureText);
        }

        switch (failure) {
        case Failure::none:
            break;
        case Failure::api:
            throw HttpException(failureText);
        case Failure::parse: {
            const QString details = co_await _fetchErrorDetails(messages);
            // Stop may be pressed while the probe runs; its text would then describe the abort and
            // not the router's error.
            if (isAborted())
                co_return StreamResult::cancelled();
            throw HttpException(details);
        }
        case Failure::other:
            throw HttpException(QStringLiteral("OpenRouter streaming failed: ") + failureText);
        }

        log(QStringLiteral("Stream completed. Total chunks: %1, finishReason: %2")
                .arg(tally.textChunkCount)
                .arg(orNull(tally.finishReason)));
        // Reached after the loop's break as well as after a complete stream, so an abort that
        // raised no exception is still returned as cancelled.
        if (isAborted())
            co_return StreamResult::cancelled();
    }

    // After the request has ended: a failing usage or cost handler fails the stream as it is.
    if (tally.promptTokens || tally.completionTokens || tally.cost) {
        // Stays none unless both counts are known. The sum is made in 64 bits, since each count
        // may be as large as an int allows: 2147483647 + 1 is capped at 2147483647.
        std::optional<int> total;
        if (tally.promptTokens && tally.completionTokens)
            total = int(std::min<qint64>(qint64(*tally.promptTokens) + *tally.completionTokens,
                                         std::numeric_limits<int>::max()));
        log(QStringLiteral("Stream usage: prompt=%1, completion=%2, cost=%3")
                .arg(orNull(tally.promptTokens), orNull(tally.completionTokens), orNull(tally.cost)));
        // Runs before onCost, so a throwing usage handler also keeps the cost from being passed
        // on.
        if (request.onUsage)
            request.onUsage(UsageReport{tally.promptTokens, tally.completionTokens, total, tally.cost});
        if (tally.cost && *tally.cost > 0 && onCost())
            onCost()(*tally.cost);
    }
    co_return StreamResult(openRouterFinishReason(tally.finishReason.value_or(QString())));
}

// Tries /credits first and falls back to /auth/key when the status is not 200 or when the data
// holds neither figure. Failures are thrown to getAccountBalance.
QCoro::Task<std::optional<double>> OpenRouterChatService::fetchBalance()
{
    const QString base = _normalizeBaseUrl(baseUrl());
    const QByteArray bearer = "Bearer " + apiKey().toUtf8();
    // Captures base and bearer by reference; both live in the coroutine's frame, so they outlast
    // the awaits between the two calls.
    auto get = [&](const char *path) {
        HttpRequest http;
        http.url = QUrl(base + QLatin1String(path));
        http.headers.emplaceBack("Authorization", bearer);
        http.timeouts.total = kBalanceLimit;
        return http;
    };

    HttpRequest creditsRequest = get("/credits");
    const HttpResponse credits = co_await m_transport.fetch(std::move(creditsRequest), kBalanceAnswerLimit);
    if (credits.statusCode == 200) {
        const std::optional<OrderedJson> data = balanceData(credits.body);
        // A 200 answer without "data" ends the lookup here, with no attempt at /auth/key.
        if (!data)
            co_return std::nullopt;
        const auto left = remaining(amount(*data, "total_credits"), amount(*data, "total_usage"));
        if (left)
            co_return left;
    }

    HttpRequest keyRequest = get("/auth/key");
    const HttpResponse key = co_await m_transport.fetch(std::move(keyRequest), kBalanceAnswerLimit);
    if (key.statusCode != 200)
        co_return std::nullopt;
    const std::optional<OrderedJson> data = balanceData(key.body);
    if (!data)
        co_return std::nullopt;
    // A key with a null limit and a usage of 3 gives -3, by the lone-figure rule of remaining.
    co_return remaining(amount(*data, "limit"), amount(*data, "usage"));
}

QCoro::Task<std::optional<double>> OpenRouterChatService::getAccountBalance()
{
    auto self = shared_from_this();
    try {
        const std::optional<double> balance = co_await fetchBalance();
        // None covers a failed lookup as well as an account without figures; the log line is what
        // tells them apart.
        co_return balance;
    } catch (const std::exception &e) {
        log(QStringLiteral("Failed to get account balance: ") + errorText(e));
        co_return std::nullopt;
    }
}

// None means the test passed; a text is the failure to show.
QCoro::Task<std::optional<QString>> OpenRouterChatService::testConnection()
{
    auto self = shared_from_this();
    QString stateFailure;
    try {
        co_await m_inference.listModels(/*ownModels=*/true);
        co_return std::nullopt;
    } catch (const OpenRouterApiError &e) {
        co_return QStringLiteral("OpenRouter error %1: %2").arg(e.code()).arg(e.apiMessage());
    } catch (const StateError &e) {
        // The one failure that does not settle the result. Its message is carried out of the
        // handler, because the second request cannot be awaited inside it.
        stateFailure = e.message();
    } catch (const std::exception &e) {
        co_return QStringLiteral("Test error: ") + errorText(e);
    }
    // The key was accepted but the answer held no model list: the public list shows whether
    // the router itself answers.
    try {
        co_await m_inference.listModels(/*ownModels=*/false);
        // A public list that loads counts as a pass, even though the key's own list was missing.
        co_return std::nullopt;
    } catch (const std::exception &) {
        // Reports the first request's failure; the second one's error is dropped.
        co_return QStringLiteral("OpenRouter test error: ") + stateFailure;
    }
}

} // namespace zolvi
