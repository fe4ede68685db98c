#pragma once

#include "services/openclaw/one_shot.h"
#include "services/openclaw/openclaw_device_identity.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

namespace zolvi {

// An error answer of a gateway: "OpenClawGatewayException(<code>): <message>".
class OpenClawGatewayException : public Error {
public:
    OpenClawGatewayException(QString code, QString message, std::optional<OrderedJson> details = std::nullopt);
    const QString &code() const { return m_code; }
    const QString &gatewayMessage() const { return m_gatewayMessage; }
    const std::optional<OrderedJson> &details() const { return m_details; }
    // "<code>: <message>", as screens show it.
    QString shortText() const { return m_code + QStringLiteral(": ") + m_gatewayMessage; }

    // The failure an error frame's "error" member describes (a pairing-required one for
    // "NOT_PAIRED"); a value that is not an object counts as an empty one.
    static std::exception_ptr fromErrorFrame(const OrderedJson &error);

private:
    QString m_code;
    QString m_gatewayMessage;
    std::optional<OrderedJson> m_details;
};

// "NOT_PAIRED": the gateway's operator has not approved this device yet.
class OpenClawPairingRequiredException : public OpenClawGatewayException {
public:
    OpenClawPairingRequiredException(QString message, std::optional<OrderedJson> details);
    // details["requestId"] when it is a non-empty string.
    std::optional<QString> requestId() const;
};

// A waiter of a client that was closed: "OpenClaw gateway client closed".
class OpenClawGatewayClosed : public Error {
public:
    OpenClawGatewayClosed()
        : Error(QString(), QStringLiteral("OpenClaw gateway client closed"))
    {
    }
};

// One short-lived operator connection to an OpenClaw gateway over a WebSocket: construct,
// connect() with the device identity, request() any number of times, close() on every path.
// Frames are JSON objects; requests are matched to answers by id, in any order. Runs on the
// UI thread. The credential never appears in a log line.
class OpenClawGatewayClient : public QObject {
    Q_OBJECT
public:
    // Throws ArgumentError "OpenClaw gateway baseUrl is empty" for a blank address.
    OpenClawGatewayClient(QString baseUrl, QString token, QObject *parent = nullptr);
    ~OpenClawGatewayClient() override;

    // ws for http and anything else, wss for https; a trailing API path is cut once.
    static QUrl deriveWsUri(const QString &baseUrl);

    const QUrl &wsUri() const { return m_wsUri; }

    // Opens the socket, waits for the challenge and then for the hello (each at most
    // `timeout`), and gives the hello payload (an empty object when it is not one). On any
    // failure the client closes itself and the failure is passed on.
    QCoro::Task<OrderedJson> connect(OpenClawDeviceIdentity identity, std::chrono::milliseconds timeout);
    // The answer's payload (null when it had none); an error answer throws
    // OpenClawGatewayException. No time limit of its own: see requestWithin().
    QCoro::Task<OrderedJson> request(QString method, OrderedJson params);
    // request() that fails with a TimeoutException when no answer came within `limit`.
    QCoro::Task<OrderedJson> requestWithin(QString method, OrderedJson params, std::chrono::milliseconds limit);
    // Releases everything; waiters fail with OpenClawGatewayClosed. Safe at any time, and twice.
    QCoro::Task<> close();

    // The device token of the hello, when it carried one.
    const std::optional<OpenClawDeviceToken> &helloAuth() const { return m_helloAuth; }

Q_SIGNALS:
    // One per event frame.
    void eventReceived(const QString &name, const QByteArray &payloadJson);

private:
    OneShot<OrderedJson> send(const QString &method, const OrderedJson &params);
    QCoro::Task<OrderedJson> sendConnect(OpenClawDeviceIdentity identity, QString nonce, std::chrono::milliseconds timeout);
    void onMessage(const QByteArray &text);
    void onSocketError();
    void onSocketDone();
    void failAll(const std::exception_ptr &challengeError, const std::exception_ptr &requestError);
    void releaseSocket();

    QUrl m_wsUri;
    QString m_token;
    QWebSocket *m_socket = nullptr;
    QHash<QString, OneShot<OrderedJson>> m_pending;
    std::optional<OneShot<QString>> m_challenge;
    bool m_closed = false;
    std::optional<OpenClawDeviceToken> m_helloAuth;
};

} // namespace zolvi
