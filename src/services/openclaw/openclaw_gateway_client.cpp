/*
 * Runs one operator connection to a gateway as a set of coroutines over Qt signals. connect()
 * opens the socket, waits for the gateway's challenge, signs its nonce and sends the result as an
 * ordinary request whose answer is the hello. Outgoing requests are filed in m_pending under a
 * fresh id, and onMessage() settles each one when a "res" frame with that id arrives. Socket
 * errors, a disconnect, close() and the destructor go through failAll(), so that nobody is left
 * waiting for a frame that cannot come. Once m_closed is set it stays set, and send() refuses.
 */
#include "services/openclaw/openclaw_gateway_client.h"

#include "services/wire/http_errors.h"
#include "services/wire/http_proxies.h"
#include "utils/log.h"

#include <QDateTime>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

namespace zolvi {

namespace {

using namespace std::chrono_literals;

constexpr auto kKeepAlive = 30s;
// How long close() waits for the gateway to answer the closing handshake.
constexpr auto kCloseWait = 1s;

std::exception_ptr stateError(const char *text)
{
    return std::make_exception_ptr(StateError(QString::fromLatin1(text)));
}

// For a limit of 5000 ms and "answer" the text is "No answer from the OpenClaw gateway within 5000
// ms".
std::exception_ptr timeoutError(std::chrono::milliseconds limit, const char *what)
{
    return std::make_exception_ptr(
        TimeoutException(QStringLiteral("No %1 from the OpenClaw gateway within %2 ms").arg(QLatin1String(what)).arg(limit.count())));
}

// A missing or null member gives the fallback. A value of another type is turned into text rather
// than dropped, so a numeric error code still reaches the user.
QString optionalText(const OrderedJson &object, const char *key, const char *fallback)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QString::fromLatin1(fallback);
    return it->is_string() ? json::toQ(it->get<std::string>()) : json::textForm(*it);
}

OrderedJson stringList(const QStringList &values)
{
    // Starting from array() makes an empty list go out as [], not as null.
    OrderedJson list = OrderedJson::array();
    for (const QString &v : values)
        list.push_back(json::toStd(v));
    return list;
}

// The connect request's params: the seven members every gateway reads, in their order, with
// the client's device family and the gateway key that gateways rebuild the signed text from.
OrderedJson connectParams(const OrderedJson &device, const QString &token)
{
    using F = OpenClawClientFields;
    OrderedJson client = OrderedJson::object();
    client["id"] = F::id;
    client["version"] = F::version;
    client["platform"] = F::platform;
    client["mode"] = F::mode;
    client["deviceFamily"] = F::deviceFamily;
    OrderedJson params = OrderedJson::object();
    params["minProtocol"] = F::minProtocol;
    params["maxProtocol"] = F::maxProtocol;
    params["client"] = std::move(client);
    params["role"] = F::role;
    params["scopes"] = stringList(F::scopes());
    params["caps"] = stringList(F::caps());
    params["device"] = device;
    // Without a token the "auth" member is left out altogether instead of being sent empty.
    if (!token.isEmpty())
        params["auth"] = OrderedJson{{"token", json::toStd(token)}};
    return params;
}

} // namespace

// ---- Errors ------------------------------------------------------------------------------------

OpenClawGatewayException::OpenClawGatewayException(QString code, QString message, std::optional<OrderedJson> details)
    : Error(QStringLiteral("OpenClawGatewayException(") + code + QStringLiteral("): "), message)
    , m_code(std::move(code))
    , m_gatewayMessage(std::move(message))
    , m_details(std::move(details))
{
}

// Returns the failure instead of throwing it, since onMessage() hands it to a waiter. An empty
// error object ends up as code "UNAVAILABLE" with "request failed".
std::exception_ptr OpenClawGatewayException::fromErrorFrame(const OrderedJson &error)
{
    const OrderedJson object = error.is_object() ? error : OrderedJson::object();
    const QString code = optionalText(object, "code", "UNAVAILABLE");
    const QString message = optionalText(object, "message", "request failed");
    std::optional<OrderedJson> details;
    // Details that are not an object are dropped, so what is stored from a frame can be searched
    // by member name.
    if (const auto it = object.find("details"); it != object.end() && it->is_object())
        details = *it;
    // The subclass lets a caller catch a missing approval by type. Its handler has to stand before
    // one for OpenClawGatewayException, which would catch it too.
    if (code == QLatin1String("NOT_PAIRED"))
        return std::make_exception_ptr(OpenClawPairingRequiredException(message, std::move(details)));
    return std::make_exception_ptr(OpenClawGatewayException(code, message, std::move(details)));
}

OpenClawPairingRequiredException::OpenClawPairingRequiredException(QString message, std::optional<OrderedJson> details)
    : OpenClawGatewayException(QStringLiteral("NOT_PAIRED"), std::move(message), std::move(details))
{
}

std::optional<QString> OpenClawPairingRequiredException::requestId() const
{
    if (!details())
        return std::nullopt;
    const auto it = details()->find("requestId");
    if (it == details()->end() || !it->is_string() || it->get<std::string>().empty())
        return std::nullopt;
    return json::toQ(it->get<std::string>());
}

// ---- Client ------------------------------------------------------------------------------------

QUrl OpenClawGatewayClient::deriveWsUri(const QString &baseUrl)
{
    QString text = baseUrl.trimmed();
    if (text.isEmpty())
        throw ArgumentError(QStringLiteral("OpenClaw gateway baseUrl is empty"));
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    for (const char *suffix : {"/v1/responses", "/v1/chat/completions", "/v1/models", "/v1"}) {
        if (text.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) {
            text.chop(qsizetype(qstrlen(suffix)));
            break;
        }
    }
    // Text that held only slashes is empty by now; QUrl counts that as invalid, so it ends in the
    // FormatException too.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw FormatException(url.errorString());
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    else if (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))
        url.setScheme(QStringLiteral("ws"));
    return url;
}

// A bad address throws here, before any socket exists. The token is trimmed once, so the signed
// text and the "auth" member use the same characters.
OpenClawGatewayClient::OpenClawGatewayClient(QString baseUrl, QString token, QObject *parent)
    : QObject(parent)
    , m_wsUri(deriveWsUri(baseUrl))
    , m_token(token.trimmed())
{
}

OpenClawGatewayClient::~OpenClawGatewayClient()
{
    failAll(std::make_exception_ptr(OpenClawGatewayClosed()), std::make_exception_ptr(OpenClawGatewayClosed()));
    releaseSocket();
}

QCoro::Task<OrderedJson> OpenClawGatewayClient::connect(OpenClawDeviceIdentity identity, std::chrono::milliseconds timeout)
{
    // m_socket doubles as the mark of a started connection.
    if (m_socket)
        throw StateError(QStringLiteral("OpenClawGatewayClient.connect called twice"));
    // Must exist before the socket opens: onMessage() and failAll() skip the challenge while it is
    // unset.
    m_challenge.emplace();
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    // The transport's rule: loopback directly, other hosts through the system's proxy.
    QUrl httpUrl = m_wsUri;
    // A proxy query takes its protocol from the URL's scheme, so ws is looked up as http and wss
    // as https.
    httpUrl.setScheme(m_wsUri.scheme() == QLatin1String("wss") ? QStringLiteral("https") : QStringLiteral("http"));
    const std::optional<QNetworkProxy> proxy =
        isLoopbackHost(httpUrl.host()) ? std::nullopt : proxyFor(httpUrl, systemProxies(QNetworkProxyQuery(httpUrl)));
    // NoProxy is set explicitly, because a socket left at its default follows the application-wide
    // proxy.
    m_socket->setProxy(proxy.value_or(QNetworkProxy(QNetworkProxy::NoProxy)));
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString &text) { onMessage(text.toUtf8()); });
    QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, this, &OpenClawGatewayClient::onMessage);
    // Qt 6.4 has no errorOccurred.
    QObject::connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     &OpenClawGatewayClient::onSocketError);
    QObject::connect(m_socket, &QWebSocket::disconnected, this, &OpenClawGatewayClient::onSocketDone);
    // The timer is a child of the socket and is deleted with it, so the raw pointer in its lambda
    // cannot outlive the socket.
    auto *keepAlive = new QTimer(m_socket);
    keepAlive->setInterval(kKeepAlive);
    QObject::connect(keepAlive, &QTimer::timeout, m_socket, [socket = m_socket] { socket->ping(); });
    keepAlive->start();

    // The client can be destroyed while this coroutine is suspended. After each co_await, self has
    // to be checked before a member is touched.
    QPointer<OpenClawGatewayClient> self(this);
    std::exception_ptr failure;
    OrderedJson hello;
    try {
        // The limit starts before open(), so it covers the network connection and the WebSocket
        // handshake as well as the wait for the nonce.
        m_challenge->failAfter(timeout, this, [timeout] { return timeoutError(timeout, "connect challenge"); });
        m_socket->open(m_wsUri);
        auto challenge = m_challenge->awaiter();
        const QString nonce = co_await challenge;
        if (!self)
            throw OpenClawGatewayClosed();
        // The hello gets the full limit again: with 5000 ms, the two waits together can last
        // nearly 10000 ms.
        hello = co_await sendConnect(std::move(identity), nonce, timeout);
        if (!self)
            throw OpenClawGatewayClosed();
        if (const auto auth = hello.find("auth"); auth != hello.end())
            m_helloAuth = OpenClawDeviceToken::fromHelloAuth(*auth);
    } catch (...) {
        // Kept for later because C++ forbids co_await inside a catch handler, and close() has to
        // be awaited.
        failure = std::current_exception();
    }
    if (failure) {
        if (self)
            co_await close();
        std::rethrow_exception(failure);
    }
    co_return hello;
}

QCoro::Task<OrderedJson> OpenClawGatewayClient::sendConnect(OpenClawDeviceIdentity identity, QString nonce,
                                                             std::chrono::milliseconds timeout)
{
    // One clock reading serves both the signed text and the device block. With two readings the
    // signature could cover another time than the signedAt that is sent.
    const qint64 signedAt = QDateTime::currentMSecsSinceEpoch();
    const QString payload = buildDeviceAuthPayloadV3(identity.deviceId, nonce, signedAt, m_token);
    const OrderedJson device = buildSignedDeviceBlock(payload, identity, nonce, signedAt);
    const OrderedJson params = connectParams(device, m_token);
    OrderedJson answer = co_await requestWithin(QStringLiteral("connect"), params, timeout);
    co_return answer.is_object() ? answer : OrderedJson::object();
}

// A refusal comes back as an already failed reply, so callers meet it at the same co_await as any
// other failure.
OneShot<OrderedJson> OpenClawGatewayClient::send(const QString &method, const OrderedJson &params)
{
    OneShot<OrderedJson> reply;
    if (!m_socket || m_closed) {
        reply.fail(stateError("gateway not connected"));
        return reply;
    }
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The table and the caller hold copies of one OneShot; this relies on copies sharing their
    // state, so that settling the stored one wakes the caller.
    m_pending.insert(id, reply);
    OrderedJson frame = OrderedJson::object();
    frame["type"] = "req";
    frame["id"] = json::toStd(id);
    frame["method"] = json::toStd(method);
    frame["params"] = params.is_object() ? params : OrderedJson::object();
    m_socket->sendTextMessage(json::dump(frame));
    return reply;
}

// The wait ends with an answer, a socket failure or the closing of the client, however long that
// takes.
QCoro::Task<OrderedJson> OpenClawGatewayClient::request(QString method, OrderedJson params)
{
    OneShot<OrderedJson> reply = send(method, params);
    auto answer = reply.awaiter();
    co_return co_await answer;
}

QCoro::Task<OrderedJson> OpenClawGatewayClient::requestWithin(QString method, OrderedJson params,
                                                               std::chrono::milliseconds limit)
{
    OneShot<OrderedJson> reply = send(method, params);
    reply.failAfter(limit, this, [limit] { return timeoutError(limit, "answer"); });
    auto answer = reply.awaiter();
    co_return co_await answer;
}

// Takes text and binary messages alike. A frame that cannot be parsed or has no known type is
// ignored, and the connection goes on.
void OpenClawGatewayClient::onMessage(const QByteArray &text)
{
    OrderedJson frame;
    try {
        frame = OrderedJson::parse(text.constBegin(), text.constEnd());
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[openclaw] bad frame: ") + QString::fromUtf8(e.what()));
        return;
    }
    if (!frame.is_object())
        return;
    const auto type = frame.find("type");
    if (type == frame.end() || !type->is_string())
        return;
    if (*type == "event") {
        const auto name = frame.find("event");
        const QString event = name != frame.end() && name->is_string() ? json::toQ(name->get<std::string>()) : QString();
        const auto p = frame.find("payload");
        const OrderedJson payload = p != frame.end() && p->is_object() ? *p : OrderedJson::object();
        // Only the first usable challenge counts. One without a nonce leaves connect() waiting
        // until a proper one arrives or the limit runs out.
        if (event == QLatin1String("connect.challenge") && m_challenge && !m_challenge->isDone()) {
            const auto nonce = payload.find("nonce");
            if (nonce != payload.end() && nonce->is_string() && !nonce->get<std::string>().empty())
                m_challenge->complete(json::toQ(nonce->get<std::string>()));
        }
        // The challenge is announced to listeners like any other event. A payload that is not an
        // object is passed on as {}.
        Q_EMIT eventReceived(event, QByteArray::fromStdString(payload.dump()));
        return;
    }
    if (*type != "res")
        return;
    const auto id = frame.find("id");
    if (id == frame.end() || !id->is_string())
        return;
    const auto pending = m_pending.find(json::toQ(id->get<std::string>()));
    if (pending == m_pending.end())
        return;
    // Copied and taken out before it is settled: a waiter that resumes at once may send again, and
    // that insert could invalidate the iterator.
    OneShot<OrderedJson> reply = *pending;
    m_pending.erase(pending);
    const auto ok = frame.find("ok");
    // Only a boolean true is success. A missing "ok" or the string "true" is treated as an error
    // answer.
    if (ok != frame.end() && ok->is_boolean() && ok->get<bool>()) {
        const auto payload = frame.find("payload");
        reply.complete(payload != frame.end() ? *payload : OrderedJson());
        return;
    }
    const auto error = frame.find("error");
    reply.fail(OpenClawGatewayException::fromErrorFrame(error != frame.end() ? *error : OrderedJson::object()));
}

// Also runs when the challenge was met long ago, so it depends on fail() leaving a settled OneShot
// as it is.
void OpenClawGatewayClient::failAll(const std::exception_ptr &challengeError, const std::exception_ptr &requestError)
{
    if (m_challenge)
        m_challenge->fail(challengeError);
    // The table is emptied before the loop, so a waiter that sends again while being failed does
    // not change the container being walked.
    const auto pending = std::exchange(m_pending, {});
    for (OneShot<OrderedJson> reply : pending)
        reply.fail(requestError);
}

void OpenClawGatewayClient::onSocketError()
{
    const auto error = std::make_exception_ptr(SocketException(m_socket ? m_socket->errorString() : QString()));
    failAll(error, error);
}

// The specific socket error, if there is one, is delivered first. The general texts below then
// reach only those still waiting, as after an ordinary close by the gateway.
void OpenClawGatewayClient::onSocketDone()
{
    // A refused or broken connection may end without the error signal coming first.
    if (m_socket && m_socket->error() != QAbstractSocket::UnknownSocketError
        && m_socket->error() != QAbstractSocket::RemoteHostClosedError)
        onSocketError();
    failAll(stateError("gateway socket closed before challenge"), stateError("gateway socket closed"));
    m_closed = true;
}

void OpenClawGatewayClient::releaseSocket()
{
    if (!m_socket)
        return;
    // The member is cleared first, so a repeated call finds nothing to do. Disconnecting before
    // abort() keeps its signals from re-entering onSocketDone(), and deleteLater() allows a call
    // from within one of the socket's own signals.
    QWebSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

QCoro::Task<> OpenClawGatewayClient::close()
{
    // Set before the waiters fail: one that resumes and sends again is then refused instead of
    // being filed in m_pending.
    m_closed = true;
    const auto closed = std::make_exception_ptr(OpenClawGatewayClosed());
    failAll(closed, closed);
    if (!m_socket)
        co_return;
    QWebSocket *socket = m_socket;
    // Has to precede the connection made below, which has this object as its receiver as well and
    // would be removed with the others.
    socket->disconnect(this);
    if (socket->state() != QAbstractSocket::UnconnectedState) {
        // close() may report the end at once on loopback: listen first, then check the state.
        OneShot<bool> gone;
        QObject::connect(socket, &QWebSocket::disconnected, this, [gone]() mutable { gone.complete(true); });
        socket->close(QWebSocketProtocol::CloseCodeNormal);
        if (socket->state() == QAbstractSocket::UnconnectedState)
            gone.complete(true);
        // A second close() during the wait removes this call's listener. The limit still ends the
        // wait, and releaseSocket() then copes with a socket that is already gone.
        gone.failAfter(kCloseWait, this, [] { return stateError("close timed out"); });
        QPointer<OpenClawGatewayClient> self(this);
        // A gateway that does not answer the closing handshake is no error for the caller;
        // releaseSocket() aborts the connection instead.
        try {
            auto wait = gone.awaiter();
            co_await wait;
        } catch (...) {
        }
        // If the client was destroyed during the wait, its destructor has already released the
        // socket.
        if (!self)
            co_return;
    }
    releaseSocket();
}

} // namespace zolvi
