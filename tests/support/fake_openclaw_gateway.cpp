/*
 * Plays a gateway that serves plain HTTP and WebSocket clients on one loopback port. Each TCP
 * connection is peeked at until its head is complete, then goes to the WebSocket server or to
 * serveHttp(). A WebSocket client is sent a challenge, and its "connect" and "models.list" frames
 * are answered according to the settings of the test. Departures in the shape of a request are
 * collected in `protocolFaults` while the exchange goes on, whereas a bad device block, token or
 * signature refuses the connect. Settings are read as each connection or frame is handled, so a
 * test must set them before that step.
 */
#include "support/fake_openclaw_gateway.h"

#include "services/openclaw/openclaw_device_identity.h"
#include "utils/crypto.h"

#include <QTcpSocket>
#include <QWebSocket>

namespace zolvi::test {

namespace {

// Returns the keys in the order the object holds them, so comparing the result with a list checks
// the order of members as well as their presence.
std::vector<std::string> keysOf(const OrderedJson &object)
{
    std::vector<std::string> keys;
    for (const auto &[k, v] : object.items())
        keys.push_back(k);
    return keys;
}

QString str(const OrderedJson &v)
{
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

// With `details` left null the error carries no "details" member at all, which is how the bare
// NOT_PAIRED answer differs from the one with a request id.
OrderedJson errorFrame(const OrderedJson &id, const char *code, const char *message, OrderedJson details = nullptr)
{
    OrderedJson error{{"code", code}, {"message", message}};
    if (!details.is_null())
        error["details"] = std::move(details);
    return OrderedJson{{"type", "res"}, {"id", id}, {"ok", false}, {"error", std::move(error)}};
}

} // namespace

// serveHttp() stores names in lower case and the comparison is exact, so "content-type" matches
// and "Content-Type" does not. The first of several equal names wins. An absent header and an
// empty one both give an empty value; hasHeader() tells them apart.
QByteArray GatewayHttpRequest::header(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

bool GatewayHttpRequest::hasHeader(const QByteArray &lowerName) const
{
    for (const auto &[name, value] : headers)
        if (name == lowerName)
            return true;
    return false;
}

// The WebSocket server never listens on a port itself: it gets its connections from onHead(),
// which is what lets both protocols share one address.
FakeOpenClawGateway::FakeOpenClawGateway()
    : m_ws(QStringLiteral("fake-openclaw"), QWebSocketServer::NonSecureMode)
{
    connect(&m_tcp, &QTcpServer::newConnection, this, &FakeOpenClawGateway::onTcpConnection);
    connect(&m_ws, &QWebSocketServer::newConnection, this, &FakeOpenClawGateway::onWebSocket);
}

FakeOpenClawGateway::~FakeOpenClawGateway()
{
    for (const auto &socket : std::as_const(m_sockets))
        if (socket)
            socket->abort();
}

bool FakeOpenClawGateway::listen()
{
    // Port 0 lets the system pick a free port, so gateways running side by side do not collide.
    // baseUrl() is useful only after this has succeeded.
    return m_tcp.listen(QHostAddress::LocalHost, 0);
}

QUrl FakeOpenClawGateway::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_tcp.serverPort()));
}

void FakeOpenClawGateway::onTcpConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
        ++connections;
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onHead(socket); });
        // The head may have arrived before readyRead was connected, and no further signal need
        // follow, so what is there is looked at right away.
        onHead(socket);
    }
}

// Peeks until the whole head is in, then decides who serves the connection.
void FakeOpenClawGateway::onHead(QTcpSocket *socket)
{
    // Peeking leaves the bytes in the socket, because whoever takes over has to read the same head
    // from its start.
    const QByteArray peeked = socket->peek(socket->bytesAvailable());
    if (!peeked.contains("\r\n\r\n"))
        return;
    // Must come before the handover: otherwise later data, such as a request body, would enter
    // onHead() again and the connection would be served twice.
    socket->disconnect(this);
    if (peeked.toLower().contains("upgrade: websocket"))
        m_ws.handleConnection(socket);
    else
        serveHttp(socket);
}

void FakeOpenClawGateway::serveHttp(QTcpSocket *socket)
{
    // Returns false and consumes nothing while the body is incomplete, so it can be run again from
    // the start on more data. It returns true once the request is recorded and answered.
    auto finish = [this, socket] {
        QByteArray data = socket->peek(socket->bytesAvailable());
        const qsizetype headEnd = data.indexOf("\r\n\r\n");
        GatewayHttpRequest request;
        const QList<QByteArray> lines = data.left(headEnd).split('\n');
        const QList<QByteArray> start = lines.value(0).trimmed().split(' ');
        request.method = start.value(0);
        request.target = start.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length")
                length = value.toLongLong();
        }
        // The 4 is the blank line that ends the head: a head of 100 bytes with a content length of
        // 20 needs 124 bytes. Without a content-length header the body counts as empty.
        if (data.size() < headEnd + 4 + length)
            return false;
        socket->read(headEnd + 4 + length);
        request.body = data.mid(headEnd + 4, length);
        httpRequests.append(request);
        QByteArray answer = "HTTP/1.1 " + QByteArray::number(responsesStatus) + " X\r\n";
        answer += responsesStatus == 200 ? "Content-Type: text/event-stream\r\n" : "Content-Type: application/json\r\n";
        answer += "Content-Length: " + QByteArray::number(responsesBody.size()) + "\r\nConnection: close\r\n\r\n";
        answer += responsesBody;
        socket->write(answer);
        // Qt sends what is still waiting to be written before it closes, so the answer is not cut
        // off.
        socket->disconnectFromHost();
        return true;
    };
    if (!finish())
        connect(socket, &QTcpSocket::readyRead, this, [socket, finish] {
            // Drops every connection to the socket's signals, so data arriving after the answer
            // cannot start a second run.
            if (finish())
                socket->disconnect();
        });
}

void FakeOpenClawGateway::onWebSocket()
{
    while (QWebSocket *socket = m_ws.nextPendingConnection()) {
        socket->setParent(this);
        m_sockets.append(socket);
        // Connected before the challenge goes out, so that the client's reply finds a receiver.
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onFrame(socket, text); });
        if (hello == Hello::CloseBeforeChallenge) {
            socket->close();
            continue;
        }
        if (sendChallenge) {
            // checkConnect() later expects this same nonce back in the signed device block.
            OrderedJson payload{{"nonce", nonce.toStdString()}, {"ts", 1}};
            sendFrame(socket, OrderedJson{{"type", "event"}, {"event", "connect.challenge"}, {"payload", payload}, {"seq", 1}});
        }
    }
}

// The JSON is the same either way; `binary` changes only the kind of WebSocket message, to test a
// client that must accept both.
void FakeOpenClawGateway::sendFrame(QWebSocket *socket, const OrderedJson &frame, bool binary)
{
    const QByteArray text = QByteArray::fromStdString(frame.dump());
    if (binary)
        socket->sendBinaryMessage(text);
    else
        socket->sendTextMessage(QString::fromUtf8(text));
}

void FakeOpenClawGateway::onFrame(QWebSocket *socket, const QString &text)
{
    // Kept before parsing, so that text which is not JSON is recorded too.
    framesIn.append(text);
    OrderedJson frame;
    try {
        frame = OrderedJson::parse(text.toStdString());
    } catch (...) {
        protocolFaults.append(QStringLiteral("a frame that is not JSON"));
        return;
    }
    // The members must come in exactly this order. 36 characters is the length of a UUID with
    // hyphens. A mismatch is only noted and the client gets no error for it, so a test has to look
    // at `protocolFaults`.
    if (keysOf(frame) != std::vector<std::string>{"type", "id", "method", "params"} || frame["type"] != "req"
        || str(frame["id"]).size() != 36)
        protocolFaults.append(QStringLiteral("a malformed request frame: ") + text);
    const QString method = str(frame["method"]);
    if (method == QLatin1String("connect")) {
        answerConnect(socket, frame);
        return;
    }
    if (method != QLatin1String("models.list"))
        return sendFrame(socket, errorFrame(frame["id"], "INVALID_REQUEST", "unknown method"));
    // Counted before the early return, so a test can see that the request arrived even when it is
    // left unanswered.
    ++modelListRequests;
    if (!answerModels)
        return;
    // Broken JSON, a response to another id, an event, an unknown type and an array: the client
    // has to pass over all five and still match the real answer by its id.
    if (noiseBeforeAnswers) {
        socket->sendTextMessage(QStringLiteral("{not json"));
        sendFrame(socket, OrderedJson{{"type", "res"}, {"id", "00000000-0000-4000-8000-000000000000"}, {"ok", true}, {"payload", 1}});
        sendFrame(socket, OrderedJson{{"type", "event"}, {"event", "tick"}, {"payload", 5}});
        sendFrame(socket, OrderedJson{{"type", "other"}});
        socket->sendTextMessage(QStringLiteral("[1,2]"));
    }
    sendFrame(socket, OrderedJson{{"type", "res"}, {"id", frame["id"]}, {"ok", true}, {"payload", {{"models", models}}}},
              answerInBinary);
}

// Two kinds of check: wrong members, protocol range, client or role are noted as faults and the
// check continues, while a wrong device block, token, id or signature sets `error` and returns
// false.
bool FakeOpenClawGateway::checkConnect(const OrderedJson &params, QString *error)
{
    const QString auth = params.contains("auth") ? str(params["auth"].value("token", OrderedJson())) : QString();
    std::vector<std::string> expected{"minProtocol", "maxProtocol", "client", "role", "scopes", "caps", "device"};
    // "auth" is expected, in last place, only with a token in it. {"auth": {"token": ""}} is
    // therefore noted as a fault, as the member should be left out.
    if (!auth.isEmpty())
        expected.push_back("auth");
    if (keysOf(params) != expected)
        protocolFaults.append(QStringLiteral("connect members: ") + QString::fromStdString(params.dump()));
    if (params.value("minProtocol", 0) != 3 || params.value("maxProtocol", 0) != 4)
        protocolFaults.append(QStringLiteral("protocol range"));
    OrderedJson client = params.value("client", OrderedJson::object());
    // Compared as serialized text, so values, order and the absence of extra members are checked
    // at once.
    if (client.dump() != R"({"id":"openclaw-macos","version":"1.0","platform":"macos","mode":"ui","deviceFamily":"macos"})")
        protocolFaults.append(QStringLiteral("client: ") + QString::fromStdString(client.dump()));
    if (params.value("role", "") != "operator" || params.value("scopes", OrderedJson()).dump() != R"(["operator.read","operator.write"])"
        || params.value("caps", OrderedJson()).dump() != R"(["tool-events"])")
        protocolFaults.append(QStringLiteral("role, scopes or caps"));

    OrderedJson device = params.value("device", OrderedJson::object());
    // The integer test also protects the get<qint64>() further down, which would throw on a
    // string.
    if (keysOf(device) != std::vector<std::string>{"id", "publicKey", "signature", "signedAt", "nonce"}
        || !device["signedAt"].is_number_integer()) {
        *error = QStringLiteral("device block malformed");
        return false;
    }
    // A device token the gateway issued stands in for its key.
    const bool issued = hello == Hello::OkWithAuth && auth == issuedDeviceToken;
    // answerConnect() recognises the error below by its first word, so the text must go on
    // starting with "unauthorized".
    if (auth != expectedToken && !issued) {
        *error = QStringLiteral("unauthorized: gateway token mismatch");
        return false;
    }
    const QByteArray publicKey = QByteArray::fromBase64(str(device["publicKey"]).toLatin1(), QByteArray::Base64UrlEncoding);
    // The id has to be the SHA-256 of the raw key bytes in lower-case hex, 64 characters, which
    // ties it to the key that checks the signature.
    if (QString::fromLatin1(crypto::sha256(publicKey).toHex()) != str(device["id"])) {
        *error = QStringLiteral("device id mismatch");
        return false;
    }
    // Rebuilds the signed text from what the client sent, in the form
    // v3|<id>|openclaw-macos|ui|operator|operator.read,operator.write|<signedAt>|<token>|<nonce>|macos|macos.
    // Order and separators must match the signer exactly. The token is part of it, so a signature
    // made for one token fails with another.
    const QString text = QStringLiteral("v3|%1|%2|%3|%4|%5|%6|%7|%8|%9")
                             .arg(str(device["id"]), str(client["id"]), str(client["mode"]), str(params.value("role", OrderedJson())),
                                  QStringLiteral("operator.read,operator.write"),
                                  QString::number(device["signedAt"].get<qint64>()), auth, str(device["nonce"]),
                                  str(client["platform"]))
                         + QStringLiteral("|") + str(client["deviceFamily"]);
    const QByteArray signature = QByteArray::fromBase64(str(device["signature"]).toLatin1(), QByteArray::Base64UrlEncoding);
    // The nonce needs its own comparison: the text above contains the client's nonce, so a
    // signature over an old challenge would still verify.
    if (str(device["nonce"]) != nonce || !crypto::ed25519Verify(publicKey, text.toUtf8(), signature)) {
        *error = QStringLiteral("device signature invalid");
        return false;
    }
    return true;
}

void FakeOpenClawGateway::answerConnect(QWebSocket *socket, const OrderedJson &frame)
{
    // Counted before the check, so refused connects also count towards `pairAfterConnects`.
    ++connectRequests;
    lastConnectParams = frame["params"];
    QString error;
    if (!checkConnect(lastConnectParams, &error)) {
        const bool auth = error.startsWith(QLatin1String("unauthorized"));
        return sendFrame(socket, errorFrame(frame["id"], auth ? "UNAUTHORIZED" : "INVALID_REQUEST", error.toUtf8().constData()));
    }
    // With `pairAfterConnects` at 2, connects 1 and 2 are told to pair and the third is approved;
    // at 0 the first one passes. A negative value turns this off and leaves the decision to
    // `hello`.
    const bool approved = pairAfterConnects >= 0 && connectRequests > pairAfterConnects;
    if (!approved && (hello == Hello::NotPaired || pairAfterConnects >= 0))
        return sendFrame(socket, errorFrame(frame["id"], "NOT_PAIRED", "pairing required",
                                            OrderedJson{{"requestId", "req-42"}}));
    if (!approved && hello == Hello::NotPairedBare)
        return sendFrame(socket, errorFrame(frame["id"], "NOT_PAIRED", "pairing required"));
    // The connect was valid but gets no answer, which leaves the client to its own time limit.
    if (hello == Hello::SilentAfterConnect)
        return;
    OrderedJson payload{{"type", "hello-ok"}, {"protocol", 3}};
    // Hands out the token that checkConnect() accepts in this mode in place of `expectedToken`, so
    // a client can reconnect with it.
    if (hello == Hello::OkWithAuth)
        payload["auth"] = OrderedJson{{"deviceToken", issuedDeviceToken.toStdString()}, {"role", "operator"},
                                      {"scopes", {"operator.read", "operator.write"}}, {"issuedAtMs", 1700000000000}};
    sendFrame(socket, OrderedJson{{"type", "res"}, {"id", frame["id"]}, {"ok", true}, {"payload", payload}});
}

} // namespace zolvi::test
