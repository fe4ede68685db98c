/*
 * Talks to an LLM proxy over HTTP with the headers of the signed-in account. A streamed request
 * gets those headers first, then posts the JSON body, cuts the arriving bytes into lines and feeds
 * them to a decoder that is given the request's chunk and usage callbacks. The balance lookup and
 * the connection test fetch one bounded answer instead and give back a value or a text. Both copy
 * what they need from the object before their first await, whereas the stream holds a reference to
 * the client until it ends.
 */
#include "services/chat/vovovuz_chat_service.h"

#include "config/environment_config.h"
#include "services/wire/line_reader.h"
#include "services/wire/vovovuz_stream_decoder.h"
#include "utils/json_utils.h"
#include "utils/log.h"

#include <nlohmann/json.hpp>

namespace zolvi {

namespace {

void log(const QString &line)
{
    logLine(QStringLiteral("[VovovUZ] ") + line);
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The account headers are credentials (a token, a password, a signature): they go with the
// request, marked so that a redirect to another origin leaves them behind.
void addAccountHeaders(HttpRequest &http, const HttpHeaders &account)
{
    for (const auto &[name, value] : account)
        http.addSecretHeader(name, value);
}

// What is read of an answer besides a stream: a balance, or the list of models.
constexpr qsizetype kAnswerLimit = 4 * 1024 * 1024;

QString normalizedBase(const QString &baseUrl)
{
    const QString base = baseUrl.trimmed();
    if (base.isEmpty() || base.contains(QLatin1String("YOUR-DOMAIN")))
        return EnvironmentConfig::llmProxyUrl();
    return base;
}

// The balance a 402 answer reports at "error" / "balance"; 0 when it reports none.
double refusedBalance(const QByteArray &body)
{
    // With exceptions off, malformed JSON gives a discarded value that is not an object, so it
    // ends as 0 like the other unusable shapes. {"error":{"balance":0.37}} gives 0.37,
    // {"error":"no credit"} gives 0.
    const auto doc = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        return 0.0;
    auto error = doc.find("error");
    if (error == doc.end() || !error->is_object())
        return 0.0;
    auto balance = error->find("balance");
    if (balance == error->end() || !balance->is_number())
        return 0.0;
    return balance->get<double>();
}

// Never returns, so the caller can go on as if the status were good. Status 402 gets its own type,
// which streamChatCompletion() lets through unchanged; the other failures are wrapped there. A 500
// with body "oops" reads "Error from Zolvi AI: 500 - oops" before the wrapping.
[[noreturn]] void throwStatusFailure(int status, const QByteArray &body)
{
    if (status == 426)
        throw HttpException(
            QStringLiteral("This version of the app is no longer supported. Please update to continue."));
    if (status == 402)
        throw InsufficientBalanceException(refusedBalance(body));
    throw HttpException(QStringLiteral("Error from Zolvi AI: ") + QString::number(status) + QStringLiteral(" - ")
                        + QString::fromUtf8(body));
}

} // namespace

InsufficientBalanceException::InsufficientBalanceException(double balance)
    : Error(QStringLiteral("InsufficientBalanceException: "),
            QStringLiteral("Insufficient credit balance (balance: $") + QString::number(balance, 'f', 4)
                + QLatin1Char(')'))
    , m_balance(balance)
{
}

VovovUZChatService::VovovUZChatService(QString apiKey, std::shared_ptr<AuthService> authService, QString baseUrl,
                                       QString model, std::optional<QString> originalProvider,
                                       bool webSearchEnabled)
    : ChatService(normalizedBase(baseUrl), std::move(apiKey), std::move(model))
    , m_originalProvider(std::move(originalProvider))
    , m_authService(std::move(authService))
    , m_webSearchEnabled(webSearchEnabled)
{
}

QUrl VovovUZChatService::endpoint(const char *path) const
{
    // All trailing slashes go because `path` brings its own leading one: a base ending in "//"
    // plus "/v1/balance" still has a single slash between them.
    QString base = baseUrl();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QLatin1String(path));
}

QString VovovUZChatService::providerSent() const
{
    // The default applies only when no provider was given; one that is set but empty is sent as it
    // is.
    return m_originalProvider.value_or(QStringLiteral("openrouter"));
}

QByteArray VovovUZChatService::requestBody(const ChatStreamRequest &request) const
{
    OrderedJson body;
    body["model"] = json::toStd(model());
    OrderedJson messages = OrderedJson::array();
    for (const ChatMessage &message : request.messages)
        messages.push_back(OrderedJson{{"role", json::toStd(message.role)}, {"content", json::toStd(message.content)}});
    body["messages"] = std::move(messages);
    body["stream"] = true;
    body["provider"] = json::toStd(providerSent());
    // Optional fields are left out when unset, not sent as null. An effort that is present but
    // empty counts as unset too.
    if (request.maxTokens)
        body["max_tokens"] = *request.maxTokens;
    if (request.reasoningEffort && !request.reasoningEffort->isEmpty())
        body["reasoning"] = OrderedJson{{"effort", json::toStd(*request.reasoningEffort)}};
    // The same flag selects the search endpoint in streamChatCompletion(), so these two fields go
    // only to that endpoint.
    if (m_webSearchEnabled) {
        body["use_reranker"] = true;
        body["search_top_k"] = 5;
    }
    // Compact output. The replace handler puts U+FFFD in place of invalid UTF-8; the default
    // handler would throw and the request would not be sent.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Static, with the service taken by value: the coroutine then holds its own reference and does not
// depend on the client staying alive during the await.
QCoro::Task<HttpHeaders> VovovUZChatService::_buildAuthHeaders(std::shared_ptr<AuthService> authService)
{
    if (!authService)
        throw HttpException(QStringLiteral("Zolvi AI authentication missing: authService is required."));
    const std::optional<QMap<QString, QString>> account = co_await authService->getCloudflareAuthHeaders();
    // Only absent headers count as missing credentials; an empty map passes and yields an empty
    // list.
    if (!account)
        throw HttpException(QStringLiteral("Zolvi AI authentication missing: user credentials not available."));
    HttpHeaders headers;
    for (auto it = account->cbegin(); it != account->cend(); ++it)
        headers.emplaceBack(it.key().toUtf8(), it.value().toUtf8());
    co_return headers;
}

QCoro::Task<StreamResult> VovovUZChatService::streamChatCompletion(ChatStreamRequest request)
{
    auto self = shared_from_this(); // the chat screen may let go of the client while it streams
    AbortableRequest scope(*this);

    const QUrl url = endpoint(m_webSearchEnabled ? "/v1/search-completions" : "/v1/chat/completions");
    // A missing account ends the call here, before anything is sent, with its own text.
    const HttpHeaders account = co_await _buildAuthHeaders(m_authService);

    HttpRequest http;
    http.method = "POST";
    http.url = url;
    http.headers.emplaceBack("Content-Type", "application/json");
    addAccountHeaders(http, account);
    http.body = requestBody(request);
    http.timeouts = streamTimeouts();

    log(QStringLiteral("Streaming with model: ") + model());
    log(QStringLiteral("Provider: ") + providerSent());
    log(QStringLiteral("Reasoning effort: ") + request.reasoningEffort.value_or(QStringLiteral("null")));
    log(QStringLiteral("Web search enabled: ") + flag(m_webSearchEnabled));
    log(QStringLiteral("URL: ") + url.toString());
    // The body holds the conversation: only the developer's body log may show it.
    logBody(QStringLiteral("[VovovUZ] Request body: ") + QString::fromUtf8(http.body));

    // A Stop while the headers were being fetched has fired the trigger already: open() then
    // fails before sending, and the catch below turns that into a cancellation.
    http.abortTrigger = abortTrigger();
    try {
        HttpStreamTransport transport;
        std::unique_ptr<HttpStream> stream = co_await transport.open(std::move(http));
        // An error answer is not a stream of events, so its body is read as a whole and goes into
        // the exception instead of the decoder.
        if (stream->statusCode() >= 400) {
            const QByteArray body = co_await readErrorBody(*stream);
            throwStatusFailure(stream->statusCode(), body);
        }

        VovovUZStreamDecoder decoder(request.onChunk, request.onUsage);
        // The cloud ends lines with "\n"; a CR before it goes with the line's trimming.
        LineReader lines(LineBreaks::LineFeed, Utf8Errors::Fail, /*skipByteOrderMark=*/true);
        // The break at the end marker leaves only the inner loop; this flag is what stops the
        // outer one from reading on.
        bool endMarker = false;
        while (!endMarker) {
            const std::optional<QByteArray> bytes = co_await stream->read();
            if (!bytes)
                break;
            lines.feed(*bytes);
            // Pieces from the network don't respect line ends. With "data: a\nda" and then "ta:
            // b\n", the first round yields "data: a" and the second "data: b". The view does not
            // own its bytes, so each line is handled right away.
            while (const std::optional<QByteArrayView> line = lines.nextView()) {
                if (VovovUZStreamDecoder::isEndMarker(*line)) {
                    endMarker = true; // whatever follows it, even in the same piece, is not ours
                    break;
                }
                decoder.handleLine(*line);
            }
        }
        // The stream closed without an end marker. A last line that lacks its line break is still
        // in the reader and may carry text, so it is decoded as well; blank remains are ignored.
        // Not one byte received is a failure, while a stream that did bring bytes is taken as
        // completed.
        if (!endMarker) {
            const std::optional<QByteArray> rest = lines.takeRest();
            if (rest && !rest->trimmed().isEmpty() && !VovovUZStreamDecoder::isEndMarker(*rest))
                decoder.handleLine(*rest);
            if (stream->bytesRead() == 0)
                throw HttpException(QStringLiteral("Zolvi AI returned empty stream"));
        }
        // The server may still be sending after its end marker: hang up before the refresh.
        stream.reset();

        // Held in a local so that the callback outlives its own await even if the client's is
        // replaced meanwhile. The result is returned only after the refresh is done.
        if (const RefreshCallback refresh = onRefresh())
            co_await refresh();
        co_return StreamResult(decoder.finishReason());
    } catch (const std::exception &e) {
        // The order matters: a user's Stop also arrives as an exception and has to become a
        // cancelled result before anything is logged or wrapped. The bare throw then keeps the
        // type of the 402 failure, which a new HttpException would lose.
        if (isAbortException(e))
            co_return StreamResult::cancelled();
        if (dynamic_cast<const InsufficientBalanceException *>(&e))
            throw;
        const QString text = errorText(e);
        log(QStringLiteral("Streaming error: ") + text);
        throw HttpException(QStringLiteral("Zolvi AI streaming failed: ") + text);
    }
}

QCoro::Task<std::optional<double>> VovovUZChatService::getAccountBalance()
{
    // Nothing of this object is used after the first suspension: the caller may let go of it.
    const std::shared_ptr<AuthService> auth = m_authService;
    // The URL and the time limit come from members, so they are read here, ahead of the first
    // await.
    HttpRequest http;
    http.url = endpoint("/v1/balance");
    http.timeouts.total = m_accountRequestTimeout;

    std::optional<QMap<QString, QString>> account;
    if (auth)
        account = co_await auth->getCloudflareAuthHeaders();
    // No account service and no stored headers end up here alike. Unlike a stream, which throws in
    // this case, the lookup just has no balance to give.
    if (!account) {
        log(QStringLiteral("No auth headers for balance"));
        co_return std::nullopt;
    }
    for (auto it = account->cbegin(); it != account->cend(); ++it)
        http.addSecretHeader(it.key().toUtf8(), it.value().toUtf8());

    try {
        HttpStreamTransport transport;
        const HttpResponse response = co_await transport.fetch(std::move(http), kAnswerLimit);
        // Stricter than the connection test: another 2xx status counts as a failed lookup here.
        if (response.statusCode != 200) {
            log(QStringLiteral("Balance request failed: ") + QString::number(response.statusCode) + QLatin1Char(' ')
                + QString::fromUtf8(response.body));
            co_return std::nullopt;
        }
        nlohmann::json doc;
        // Parsed with exceptions on, unlike the 402 body, so that the parser's own explanation
        // reaches the log through the outer catch.
        try {
            doc = nlohmann::json::parse(response.body.begin(), response.body.end());
        } catch (const nlohmann::json::exception &e) {
            throw FormatException(QString::fromUtf8(e.what()));
        }
        if (!doc.is_object())
            throw TypeError(QStringLiteral("The balance answer is a JSON ") + QString::fromUtf8(doc.type_name())
                            + QStringLiteral(", not an object"));
        // {"balance":5} gives 5.0, and a missing or null balance gives none without a log line.
        // {"balance":"5"} throws, which the catch below logs and also turns into none, so the
        // exception types here only shape the log text.
        auto balance = doc.find("balance");
        if (balance == doc.end() || balance->is_null())
            co_return std::nullopt;
        if (!balance->is_number())
            throw TypeError(QStringLiteral("type '") + QString::fromUtf8(balance->type_name())
                            + QStringLiteral("' is not a subtype of type 'num?' of 'balance'"));
        const double dollars = balance->get<double>();
        co_return dollars;
    } catch (const std::exception &e) {
        log(QStringLiteral("Balance request error: ") + errorText(e));
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<QString>> VovovUZChatService::testConnection()
{
    // Nothing of this object is used after the first suspension: the caller may let go of it.
    const std::shared_ptr<AuthService> auth = m_authService;
    HttpRequest http;
    http.url = endpoint("/v1/models");
    http.timeouts.total = m_accountRequestTimeout;
    try {
        // Inside the try, so missing credentials come back as a "Test error: " text and not as an
        // exception, the way a stream reports them.
        const HttpHeaders account = co_await _buildAuthHeaders(auth);
        addAccountHeaders(http, account);
        HttpStreamTransport transport;
        const HttpResponse response = co_await transport.fetch(std::move(http), kAnswerLimit);
        // An empty optional means success here; a text is the reason for the failure. The body of
        // the answer is not looked at.
        if (response.isSuccess())
            co_return std::nullopt;
        co_return QStringLiteral("Test failed (") + QString::number(response.statusCode) + QLatin1Char(')');
    } catch (const std::exception &e) {
        co_return QStringLiteral("Test error: ") + errorText(e);
    }
}

} // namespace zolvi
