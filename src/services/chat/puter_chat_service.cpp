/*
 * Turns a chat request into one streamed POST to the Puter driver and passes the answer line by
 * line to a decoder that holds the caller's callbacks. Streaming and the connection test both
 * start with _getAppToken, which takes the bearer from the shared cache, else from an exchange,
 * else uses the user's key itself. driverRequest then builds the POST around that bearer. A
 * refusal of the stream with 401 or 403 removes the matching cache entry, so the next call
 * exchanges again. While streaming, an abort becomes a cancelled result, and other failures are
 * logged and rethrown.
 */
#include "services/chat/puter_chat_service.h"

#include "config/environment_config.h"
#include "services/wire/http_errors.h"
#include "services/wire/line_reader.h"
#include "services/wire/puter_stream_decoder.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

void log(const QString &line)
{
    logLine(QStringLiteral("[Puter] ") + line);
}

// The exchange answer holds a token; the test's a short completion.
constexpr qsizetype kAnswerLimit = 1024 * 1024;

// The token of an exchange answer: "token" when the object has that key (null counts as no
// token), else "value".
std::optional<QString> tokenFromAnswer(const QByteArray &body)
{
    const OrderedJson answer = json::parse(QString::fromUtf8(body));
    // An array or a bare string has no keys, so it counts as an answer without a token.
    if (!answer.is_object())
        return std::nullopt;
    // The presence of the key decides, not its content: {"token": null, "value": "x"} selects
    // "token" and gives none, without a look at "value".
    const char *key = answer.contains("token") ? "token" : answer.contains("value") ? "value" : nullptr;
    if (!key)
        return std::nullopt;
    // operator[] on a const object must not be given a missing key; the check above rules that
    // out.
    const OrderedJson &value = answer[key];
    if (value.is_null())
        return std::nullopt;
    return json::stringValue(value, QString::fromLatin1(key));
}

} // namespace

PuterChatService::PuterChatService(QString baseUrl, QString apiKey, QString model,
                                   std::shared_ptr<PuterAppTokenCache> appTokens)
    : ChatService(std::move(baseUrl), std::move(apiKey), std::move(model))
    , m_appTokens(std::move(appTokens))
{
    // Checked once here, so the coroutines can use m_appTokens without a null test.
    if (!m_appTokens)
        throw ArgumentError(QStringLiteral("The Puter client needs the application-token cache."));
}

// Shared by the exchange and the driver calls, which differ in path, bearer and body. The abort
// trigger is left unset; a caller that wants one adds it afterwards.
HttpRequest PuterChatService::driverRequest(const QString &path, const QString &bearer, QByteArray body) const
{
    const QByteArray origin(kWebOrigin);
    HttpRequest http;
    http.method = "POST";
    http.url = QUrl(EnvironmentConfig::puterApiOrigin() + path);
    http.headers.emplaceBack("Content-Type", "application/json");
    http.headers.emplaceBack("Authorization", "Bearer " + bearer.toUtf8());
    http.headers.emplaceBack("User-Agent", kUserAgent);
    http.headers.emplaceBack("Origin", origin);
    http.headers.emplaceBack("Referer", origin + '/');
    http.body = std::move(body);
    http.timeouts = streamTimeouts();
    return http;
}

OrderedJson PuterChatService::_buildDriverCallBody(std::optional<int> maxTokens,
                                                   const QList<ChatMessage> &messages) const
{
    OrderedJson list = OrderedJson::array();
    // Each inner pair starts with a string, so the JSON library reads the braces as an object and
    // not as an array of arrays.
    for (const ChatMessage &message : messages)
        list.push_back({{"role", json::toStd(message.role)}, {"content", json::toStd(message.content)}});
    OrderedJson args;
    args["model"] = json::toStd(model());
    args["messages"] = std::move(list);
    args["stream"] = true;
    // Without a limit the key is left out, not sent as null or 0.
    if (maxTokens)
        args["max_tokens"] = *maxTokens;
    return OrderedJson{{"interface", "puter-chat-completion"},
                       {"driver", "openai-completion"},
                       {"method", "complete"},
                       {"args", std::move(args)}};
}

QCoro::Task<QString> PuterChatService::_exchangeAuthTokenForAppToken(QString key,
                                                                    std::shared_ptr<AbortSignal> abortTrigger)
{
    HttpRequest http = driverRequest(QStringLiteral("/auth/get-user-app-token"), key, QByteArray());
    http.abortTrigger = std::move(abortTrigger);
    const HttpResponse response = co_await m_transport.fetch(std::move(http), kAnswerLimit);
    // Success means exactly 200; a 204, for instance, is a failure too, and _getAppToken answers
    // it with its fallback to the key.
    if (response.statusCode != 200)
        throw HttpException(QStringLiteral("Failed to get app token: %1 %2")
                                .arg(response.statusCode)
                                .arg(QString::fromUtf8(response.body)));
    const std::optional<QString> token = tokenFromAnswer(response.body);
    if (!token)
        throw Exception(QStringLiteral("No app_token in token response"));
    co_return QString(*token);
}

// The exchange uses m_transport across a suspension, so this object must stay alive until the task
// ends; streamChatCompletion and testConnection hold it through shared_from_this().
QCoro::Task<QString> PuterChatService::_getAppToken(std::shared_ptr<AbortSignal> abortTrigger)
{
    // Read once, so that the lookup, the exchange and the store below use the same key.
    const QString key = apiKey();
    const std::shared_ptr<PuterAppTokenCache> appTokens = m_appTokens;
    if (const std::optional<QString> cached = appTokens->tokenFor(key))
        co_return QString(*cached);
    // Must come before the exchange: an empty key can neither be traded nor serve as the fallback
    // bearer.
    if (key.isEmpty())
        throw Exception(QStringLiteral("Puter requires an API Key (Auth Token). Please use the Token Fetcher."));

    log(QStringLiteral("Attempting to exchange key for app token..."));
    std::optional<QString> token;
    QString failure;
    // Without a trigger, as in the connection test, the client's abort state is not consulted, and
    // just a RequestAbortedException passes through.
    try {
        token = co_await _exchangeAuthTokenForAppToken(key, abortTrigger);
    } catch (const std::exception &e) {
        // A Stop during the exchange ends the request; it is no reason to fall back.
        if (dynamic_cast<const RequestAbortedException *>(&e) || (abortTrigger && isAborted()))
            throw;
        failure = errorText(e);
    }
    // Returning before store() means the next call tries the exchange again instead of reusing the
    // fallback.
    if (!token) {
        log(QStringLiteral("Exchange failed (") + failure + QStringLiteral("). Using provided key directly as fallback."));
        co_return key;
    }
    appTokens->store(key, *token);
    co_return QString(*token);
}

QCoro::Task<StreamResult> PuterChatService::streamChatCompletion(ChatStreamRequest request)
{
    // Keeps the client alive until the coroutine ends, even when its last outside owner lets go
    // during an await.
    auto self = shared_from_this();
    AbortableRequest scope(*this);
    try {
        auto trigger = abortTrigger(); // a named local: GCC 12 destroys argument temporaries twice
        const QString token = co_await _getAppToken(std::move(trigger));
        const OrderedJson body = _buildDriverCallBody(request.maxTokens, request.messages);
        // Invalid UTF-8 would make dump() throw with its default handler; "replace" writes the
        // replacement character instead, so one bad message does not stop the request.
        HttpRequest http = driverRequest(QStringLiteral("/drivers/call"), token,
                                         QByteArray::fromStdString(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)));
        // Asked for again, because the first trigger was moved into the token step.
        http.abortTrigger = abortTrigger();

        auto stream = co_await m_transport.open(std::move(http));
        const int status = stream->statusCode();
        if (status >= 400) {
            const QByteArray text = co_await readErrorBody(*stream);
            // The drop affects later calls; this one is not repeated and still fails with the
            // exception below.
            if (status == 401 || status == 403) {
                m_appTokens->dropFor(apiKey());
            }
            throw HttpException(QStringLiteral("Error from Puter API: %1 - %2").arg(status).arg(QString::fromUtf8(text)));
        }

        // Network reads do not follow line ends, so the reader holds an unfinished line until more
        // bytes come. With the reads {"a":1}\n{"b" and :2} the first object is decoded at once,
        // the second after the loop through takeRest(), as it has no line feed.
        LineReader lines(LineBreaks::LineFeed, Utf8Errors::Fail);
        PuterStreamDecoder decoder(request.onChunk, request.onUsage);
        while (auto bytes = co_await stream->read()) {
            lines.feed(*bytes);
            while (auto line = lines.nextView()) {
                decoder.handleLine(*line, /*atEnd=*/false);
                if (isAborted()) // Stop pressed inside a callback: nothing more goes out
                    co_return StreamResult::cancelled();
            }
        }
        if (auto rest = lines.takeRest())
            decoder.handleLine(*rest, /*atEnd=*/true);
        // The callbacks of that last line can abort as well, after the check inside the loop has
        // run for the last time.
        if (isAborted())
            co_return StreamResult::cancelled();
        co_return StreamResult(StreamFinishReason::stop);
    } catch (const std::exception &e) {
        // An abort during an await arrives as an exception; it gives the same result as one
        // noticed between lines.
        if (isAbortException(e))
            co_return StreamResult::cancelled();
        log(QStringLiteral("Stream error: ") + errorText(e));
        throw;
    }
}

QCoro::Task<std::optional<QString>> PuterChatService::testConnection()
{
    auto self = shared_from_this();
    try {
        // Null, so the exchange runs without an abort trigger.
        std::shared_ptr<AbortSignal> noTrigger;
        // A failed exchange does not fail the test by itself: the driver is then called with the
        // key, and that answer decides.
        const QString token = co_await _getAppToken(std::move(noTrigger));
        // The model is fixed, so the outcome says nothing about the model this client is
        // configured with.
        const OrderedJson body{{"interface", "puter-chat-completion"},
                               {"driver", "openai-completion"},
                               {"method", "complete"},
                               {"args",
                                {{"model", "gpt-4o-mini"},
                                 {"messages", OrderedJson::array({{{"role", "user"}, {"content", "Hello"}}})},
                                 {"stream", false}}}};
        // This body is fixed ASCII text, so dump() needs no replacement handler.
        HttpRequest http = driverRequest(QStringLiteral("/drivers/call"), token, QByteArray::fromStdString(body.dump()));
        const HttpResponse response = co_await m_transport.fetch(std::move(http), kAnswerLimit);
        if (response.statusCode == 200)
            co_return std::nullopt;
        co_return QStringLiteral("Test failed: %1 - %2").arg(response.statusCode).arg(QString::fromUtf8(response.body));
    } catch (const std::exception &e) {
        co_return QStringLiteral("Test error: ") + errorText(e);
    }
}

} // namespace zolvi
