#pragma once

#include "utils/json_utils.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>
#include <QWebSocketServer>

#include <optional>

class QTcpSocket;
class QWebSocket;

namespace zolvi::test {

// One HTTP request the gateway's responses endpoint received.
struct GatewayHttpRequest {
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers; // names lower-cased
    QByteArray body;
    QByteArray header(const QByteArray &lowerName) const;
    bool hasHeader(const QByteArray &lowerName) const;
};

// An OpenClaw gateway on 127.0.0.1 for tests, speaking the operator protocol over a WebSocket
// and serving POST /v1/responses as server-sent events on the same port: a QTcpServer peeks at
// each request head and hands upgrades to a QWebSocketServer.
//
// On every connection it sends a connect.challenge, checks the connect request member by member
// (the seven members in their order, the client's device family, "auth" exactly when a key is
// expected), rebuilds the signed v3 text, checks that the device id is the SHA-256 of the
// public key and verifies the Ed25519 signature. What it found wrong is collected in
// `protocolFaults`; a bad signature or key is answered with an error frame.
class FakeOpenClawGateway : public QObject {
    Q_OBJECT
public:
    enum class Hello {
        Ok,
        OkWithAuth,       // the hello carries a device token
        NotPaired,        // NOT_PAIRED with a request id
        NotPairedBare,    // NOT_PAIRED without details
        CloseBeforeChallenge,
        SilentAfterConnect, // the connect request is never answered
    };

    FakeOpenClawGateway();
    ~FakeOpenClawGateway() override;
    bool listen();
    // http://127.0.0.1:<port>
    QUrl baseUrl() const;

    // Script.
    Hello hello = Hello::Ok;
    QString expectedToken;            // the gateway key; empty: no key
    QString nonce = QStringLiteral("nonce-1");
    bool sendChallenge = true;
    // Connects answered with NOT_PAIRED before the device counts as approved (-1: never).
    int pairAfterConnects = -1;
    // The hello's device token, for Hello::OkWithAuth.
    QString issuedDeviceToken = QStringLiteral("device-token-1");
    // Sent before every answer to models.list: frames a client must ignore.
    bool noiseBeforeAnswers = false;
    bool answerInBinary = false;
    bool answerModels = true; // false: models.list is never answered
    OrderedJson models = OrderedJson::parse(
        R"([{"id":"claude-opus","name":"Claude Opus","provider":"anthropic"},{"id":"gpt-5","alias":"GPT","provider":"openai"}])");
    // The SSE body of POST /v1/responses.
    QByteArray responsesBody;
    int responsesStatus = 200;

    // What was seen.
    int connections = 0;
    int connectRequests = 0;
    int modelListRequests = 0;
    QStringList protocolFaults;
    OrderedJson lastConnectParams;
    QList<GatewayHttpRequest> httpRequests;
    // Every frame the clients sent, as text.
    QStringList framesIn;

private:
    void onTcpConnection();
    void onHead(QTcpSocket *socket);
    void serveHttp(QTcpSocket *socket);
    void onWebSocket();
    void onFrame(QWebSocket *socket, const QString &text);
    void answerConnect(QWebSocket *socket, const OrderedJson &frame);
    bool checkConnect(const OrderedJson &params, QString *error);
    void sendFrame(QWebSocket *socket, const OrderedJson &frame, bool binary = false);

    QTcpServer m_tcp;
    QWebSocketServer m_ws;
    QList<QPointer<QWebSocket>> m_sockets;
};

} // namespace zolvi::test
