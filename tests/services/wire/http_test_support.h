#pragma once

// What the tests of HttpStreamTransport share: one exchange run to its end, as an outcome.

#include "services/wire/http_stream_transport.h"
#include "utils/exceptions.h"

#include "support/test_tls.h"

#include <QCoro/QCoroTask>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <optional>

namespace zolvi::test {

struct HttpOutcome {
    bool opened = false;
    int status = 0;
    QByteArray reason;
    HttpHeaders headers;
    QByteArray body;
    bool endedCleanly = false;
    std::optional<QString> failure; // text form, from open() or from read()
};

inline QCoro::Task<HttpOutcome> runExchange(HttpStreamTransport transport, HttpRequest request)
{
    HttpOutcome out;
    try {
        auto stream = co_await transport.open(std::move(request));
        out.opened = true;
        out.status = stream->statusCode();
        out.reason = stream->reasonPhrase();
        out.headers = stream->headers();
        try {
            while (auto bytes = co_await stream->read())
                out.body += *bytes;
            out.endedCleanly = stream->endedCleanly();
        } catch (const std::exception &e) {
            out.failure = errorText(e);
        }
    } catch (const std::exception &e) {
        out.failure = errorText(e);
    }
    co_return out;
}

// A GET whose hang fails the case instead of the whole test binary.
inline HttpRequest getRequest(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    request.timeouts.total = std::chrono::seconds(20);
    return request;
}

// A TCP server on 127.0.0.1, over TLS with the test CA's server certificate when made with
// tls = true, that hands each connection to serve() once it is ready (after the handshake).
class LoopbackTcpServer : public QObject {
public:
    explicit LoopbackTcpServer(bool tls = false)
    {
        if (tls) {
            auto *server = new QSslServer(this);
            server->setSslConfiguration(testServerTlsConfiguration());
            m_listener = server;
        } else {
            m_listener = new QTcpServer(this);
        }
        connect(m_listener, &QTcpServer::pendingConnectionAvailable, this, [this] {
            while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
                socket->setParent(this);
                serve(socket);
            }
        });
    }

    bool listen() { return m_listener->listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_listener->serverPort(); }

protected:
    virtual void serve(QTcpSocket *socket) = 0;

private:
    QTcpServer *m_listener = nullptr;
};

} // namespace zolvi::test
