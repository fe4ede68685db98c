/*
 * Builds and runs the chat requests to a gateway and lists its models. For an answer, the address,
 * headers and body are made first, the POST is opened, and its bytes pass through a line splitter
 * into an event handler that serves the request's callbacks and holds the final result. An abort
 * ends as a cancelled result, while other failures reach the caller as exceptions. Listing models
 * goes through a separate gateway client, with a stored device token preferred over the given key,
 * and that client is closed before the outcome is passed on.
 */
#include "services/openclaw/openclaw_chat_service.h"

#include "services/openclaw/openclaw_gateway_client.h"
#include "services/openclaw/openclaw_response_events.h"
#include "services/wire/line_reader.h"
#include "utils/exceptions.h"

namespace zolvi {

namespace {

QString trimmedMember(const OrderedJson &object, const char *key)
{
    // A missing member and one of another type both read as empty, so one odd field does not fail
    // the whole model list.
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? json::toQ(it->get<std::string>()).trimmed() : QString();
}

// The detail of an error answer: the JSON error's message, else its message, else the body.
QString errorDetail(const QByteArray &body, int status)
{
    const QString text = QString::fromUtf8(body).trimmed();
    // A blank body leaves only the status to report, so 502 gives "HTTP 502".
    if (text.isEmpty())
        return QStringLiteral("HTTP %1").arg(status);
    const std::optional<OrderedJson> parsed = json::tryParse(text);
    // Each step falls through when it finds no text: {"error":"x","message":"y"} gives "y" because
    // the error is no object, and {"error":"x"} alone gives the whole body.
    if (parsed && parsed->is_object()) {
        const auto error = parsed->find("error");
        if (error != parsed->end() && error->is_object()) {
            const auto message = error->find("message");
            if (message != error->end() && !message->is_null()) {
                const QString m = json::textForm(*message).trimmed();
                if (!m.isEmpty())
                    return m;
            }
        }
        const auto message = parsed->find("message");
        if (message != parsed->end() && !message->is_null()) {
            const QString m = json::textForm(*message).trimmed();
            if (!m.isEmpty())
                return m;
        }
    }
    return text;
}

OrderedJson inputItem(const QString &role, const QString &content)
{
    return OrderedJson{{"type", "message"}, {"role", json::toStd(role)}, {"content", json::toStd(content)}};
}

} // namespace

// The session key and agent id are kept as given. A session key that is present but empty still
// counts as a session, because later code tests only whether the optional holds a value.
OpenClawChatService::OpenClawChatService(QString apiKey, QString baseUrl, QString model,
                                         std::optional<QString> sessionKey, std::optional<QString> agentId)
    : ChatService(baseUrl.trimmed(), apiKey.trimmed(), model.trimmed())
    , m_sessionKey(std::move(sessionKey))
    , m_agentId(std::move(agentId))
{
}

QUrl OpenClawChatService::endpointUrl(const QString &baseUrl)
{
    const QString trimmed = baseUrl.trimmed();
    // Checked before parsing, since an empty address would otherwise turn into a relative URL with
    // nothing but the endpoint path.
    if (trimmed.isEmpty())
        throw ArgumentError(QStringLiteral("OpenClaw gateway baseUrl is empty"));
    QUrl url(trimmed);
    QString path = url.path();
    auto dropSlashes = [&path] {
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
    };
    dropSlashes();
    // Lets the user paste a full API address: "/gw/V1/Models/" is cut to "/gw" and ends as
    // "/gw/v1/responses". At most one suffix is removed.
    for (const char *suffix : {"/v1/responses", "/v1/chat/completions", "/v1/models", "/v1"}) {
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) {
            path.chop(qsizetype(qstrlen(suffix)));
            break;
        }
    }
    dropSlashes();
    QStringList segments;
    // Skipping empty parts also folds doubled slashes, so "/a//b" becomes "/a/b" before the
    // endpoint is added.
    for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        segments.append(segment);
    segments << QStringLiteral("v1") << QStringLiteral("responses");
    url.setPath(QLatin1Char('/') + segments.join(QLatin1Char('/')));
    return url;
}

QByteArray OpenClawChatService::_buildRequestBody(std::optional<int> maxTokens, const QList<ChatMessage> &messages) const
{
    // Blank messages are dropped and roles settled before the session case is decided, so both
    // branches below pick from the same list.
    QList<std::pair<QString, QString>> kept;
    for (const ChatMessage &message : messages) {
        const QString content = message.content.trimmed();
        if (content.isEmpty())
            continue;
        QString role = message.role.trimmed().toLower();
        // An unknown role such as "tool" goes out as "user", and can therefore also be the newest
        // user message of a session.
        if (role != QLatin1String("system") && role != QLatin1String("developer") && role != QLatin1String("assistant"))
            role = QStringLiteral("user");
        kept.append({role, content});
    }
    OrderedJson input = OrderedJson::array();
    if (!m_sessionKey) {
        for (const auto &[role, content] : kept)
            input.push_back(inputItem(role, content));
    } else {
        // The gateway keeps the conversation of a session itself: only the instructions and
        // the newest user message go out.
        std::optional<QString> lastUser;
        // For system A, user B, assistant C, user D this sends A and D. The user text is added
        // after the loop, so instructions that follow it in the history still come before it.
        for (const auto &[role, content] : kept) {
            if (role == QLatin1String("system") || role == QLatin1String("developer"))
                input.push_back(inputItem(role, content));
            else if (role == QLatin1String("user"))
                lastUser = content;
        }
        if (lastUser)
            input.push_back(inputItem(QStringLiteral("user"), *lastUser));
    }
    const QString agent = m_agentId ? m_agentId->trimmed() : QString();
    OrderedJson body = OrderedJson::object();
    body["model"] = json::toStd(QStringLiteral("openclaw/") + (agent.isEmpty() ? QStringLiteral("default") : agent));
    // Reached when every message was blank, or when a session has neither instructions nor user
    // text; the input is then an empty string instead of an empty array.
    if (input.empty())
        body["input"] = "";
    else
        body["input"] = std::move(input);
    body["stream"] = true;
    if (maxTokens)
        body["max_output_tokens"] = *maxTokens;
    // The replace handler substitutes invalid UTF-8, where the default one would throw and lose
    // the request.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

HttpHeaders OpenClawChatService::_buildHeaders() const
{
    HttpHeaders headers;
    if (!apiKey().isEmpty())
        headers.emplaceBack("Authorization", "Bearer " + apiKey().toUtf8());
    headers.emplaceBack("Content-Type", "application/json");
    headers.emplaceBack("Accept", "text/event-stream");
    // Tests the same member as the body builder: once the history is left out of the body, this
    // header is what ties the request to its conversation.
    if (m_sessionKey)
        headers.emplaceBack("x-openclaw-session-key", m_sessionKey->toUtf8());
    if (!model().isEmpty())
        headers.emplaceBack("x-openclaw-model", model().toUtf8());
    return headers;
}

QCoro::Task<StreamResult> OpenClawChatService::streamChatCompletion(ChatStreamRequest request)
{
    // Members are used after each suspension, so the coroutine holds its own reference and the
    // caller may drop the service meanwhile. The service must already be owned by a shared_ptr, or
    // this throws.
    auto self = shared_from_this();
    AbortableRequest scope(*this);
    try {
        HttpRequest http;
        http.method = "POST";
        http.url = endpointUrl(baseUrl());
        http.headers = _buildHeaders();
        http.body = _buildRequestBody(request.maxTokens, request.messages);
        http.timeouts = streamTimeouts();
        http.abortTrigger = abortTrigger();

        auto stream = co_await m_transport.open(std::move(http));
        if (!stream->isSuccess()) {
            // The body is read before throwing so that the gateway's own explanation gets into the
            // message along with the status.
            const QByteArray body = co_await readErrorBody(*stream);
            throw HttpException(QStringLiteral("OpenClaw request failed (%1): %2")
                                    .arg(stream->statusCode())
                                    .arg(errorDetail(body, stream->statusCode())));
        }
        LineReader lines(LineBreaks::LineFeed, Utf8Errors::Fail);
        OpenClawResponseEvents events(request.onChunk, request.onUsage);
        while (auto bytes = co_await stream->read()) {
            // The lines are read where the bytes are; only a line cut at their end is copied.
            lines.lend(*bytes);
            while (auto line = lines.nextView()) {
                events.handleLine(*line);
                // Checked after each line and not just each read, since one read can carry many
                // events and an abort should stop the rest of them.
                if (isAborted())
                    co_return StreamResult::cancelled();
            }
            // Has to run before `bytes` dies at the end of this pass: a line that arrives as
            // "data: he" and "llo" needs its first half kept until the next read.
            lines.keep();
        }
        // The stream may end without a final line feed; what is left then counts as the last line.
        const std::optional<QByteArray> rest = lines.takeRest();
        if (rest)
            events.finish(QByteArrayView(*rest));
        else
            events.finish(std::nullopt);
        // Finishing can handle one more line, so an abort during it is looked for once more before
        // the result is given.
        if (isAborted())
            co_return StreamResult::cancelled();
        co_return events.result();
    } catch (const std::exception &e) {
        // An abort can also surface as an exception from an awaited call; it gets the same
        // cancelled result as one seen through the flag.
        if (isAbortException(e))
            co_return StreamResult::cancelled();
        throw;
    }
}

QCoro::Task<std::optional<QString>> OpenClawChatService::testConnection()
{
    co_return QStringLiteral("OpenClaw device identity not configured.");
}

QList<OpenClawModelInfo> OpenClawChatService::parseModels(const OrderedJson &payload)
{
    QList<OpenClawModelInfo> models;
    if (!payload.is_object())
        return models;
    const auto list = payload.find("models");
    if (list == payload.end() || !list->is_array())
        return models;
    for (const auto &element : *list) {
        if (!element.is_object())
            continue;
        OpenClawModelInfo model;
        // An entry without a usable id is dropped; the others keep their order, duplicates
        // included. {"id":" m1 ","alias":"","name":"Big"} gives id "m1" and name "Big".
        model.id = trimmedMember(element, "id");
        if (model.id.isEmpty())
            continue;
        model.name = trimmedMember(element, "alias");
        if (model.name.isEmpty())
            model.name = trimmedMember(element, "name");
        model.provider = trimmedMember(element, "provider");
        models.append(model);
    }
    return models;
}

QCoro::Task<QList<OpenClawModelInfo>> OpenClawChatService::listModels(QString apiKey, QString baseUrl,
                                                                      OpenClawDeviceIdentity identity,
                                                                      OpenClawListOptions options)
{
    const QString gatewayId = options.gatewayId.trimmed();
    const bool useTokens = options.tokenStore && !gatewayId.isEmpty();
    std::optional<OpenClawDeviceToken> stored;
    if (useTokens)
        stored = co_await options.tokenStore->load(gatewayId);
    // A stored token wins over the key; without one, `apiKey` is the credential, as on a first
    // connection.
    const QString credential = stored && !stored->token.isEmpty() ? stored->token : apiKey;

    auto client = std::make_unique<OpenClawGatewayClient>(baseUrl, credential);
    // A catch block cannot contain co_await, so the exception is parked here, the client is closed
    // outside the handler, and the failure is rethrown afterwards.
    std::exception_ptr failure;
    QList<OpenClawModelInfo> models;
    try {
        // The timeout is handed to the connect and to the request separately, so with the default
        // of 10 seconds the two together may take about 20.
        co_await client->connect(identity, options.timeout);
        // Saved before the models are asked for, so a new token is kept even when that request
        // fails. An unchanged token causes no write.
        if (useTokens && client->helloAuth() && (!stored || stored->token != client->helloAuth()->token))
            co_await options.tokenStore->save(gatewayId, *client->helloAuth());
        const OrderedJson payload =
            co_await client->requestWithin(QStringLiteral("models.list"), OrderedJson::object(), options.timeout);
        models = parseModels(payload);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await client->close();
    if (failure)
        std::rethrow_exception(failure);
    co_return models;
}

} // namespace zolvi
