/*
 * Binds the loopback addresses, parses just enough HTTP to find the redirect, and turns its query
 * into one result for a waiting coroutine. Each accepted connection passes from accept() to
 * read(), which answers the browser before it calls finish(). The time-out ends in finish() too,
 * so whichever comes first fixes the outcome, and waitForCode() then returns or throws it. The
 * "answered" property on a socket is shared by read(), answer() and close(), and decides whether a
 * connection may finish sending or is cut off.
 */
#include "services/cloud/oauth_loopback_listener.h"

#include "services/wire/http_errors.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroSignal>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace zolvi {

namespace {

// A request head longer than this is not a browser's redirect.
constexpr qsizetype kHeadLimit = 16 * 1024;

} // namespace

OAuthLoopbackListener::OAuthLoopbackListener(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finish(std::nullopt, QStringLiteral("OAuth timed out")); });
}

// The accepted sockets have no parent, so close() is what disposes of those still unanswered.
OAuthLoopbackListener::~OAuthLoopbackListener() { close(); }

bool OAuthLoopbackListener::isListening() const { return !m_servers.empty(); }

void OAuthLoopbackListener::listen()
{
    const QHostAddress addresses[] = {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)};
    for (const QHostAddress &address : addresses) {
        auto server = std::make_unique<QTcpServer>();
        if (!server->listen(address, m_options.port)) {
            // An address already in use counts as a failure on IPv6 too, since the browser could
            // then reach another program through ::1. Other IPv6 errors are taken as IPv6 being
            // absent, and the IPv4 server carries on alone.
            const bool noIpv6 = address.protocol() == QAbstractSocket::IPv6Protocol
                && server->serverError() != QAbstractSocket::AddressInUseError;
            if (noIpv6) {
                logLine(QStringLiteral("[Auth] OAuth listener without IPv6: ") + server->errorString());
                continue;
            }
            const QString reason = server->errorString();
            // If IPv4 was bound and IPv6 then fails, this releases the IPv4 port before the throw,
            // so a failed call leaves nothing listening.
            close();
            throw SocketException(QStringLiteral("Failed to listen on %1 port %2: %3")
                                      .arg(address.toString())
                                      .arg(m_options.port)
                                      .arg(reason));
        }
        QTcpServer *raw = server.get();
        connect(raw, &QTcpServer::newConnection, this, [this, raw] { accept(raw); });
        m_servers.push_back(std::move(server));
    }
    m_timeout.start(m_options.timeout);
}

void OAuthLoopbackListener::close()
{
    m_timeout.stop();
    // Destroying a QTcpServer deletes its child sockets; accept() has already detached the ones
    // handled here.
    for (const std::unique_ptr<QTcpServer> &server : m_servers)
        server->close();
    m_servers.clear();
    // Connections that got no answer are dropped; the others end once their answer is out.
    for (const QPointer<QTcpSocket> &socket : std::exchange(m_sockets, {})) {
        // A null pointer means the socket has already deleted itself after disconnecting, because
        // entries are not removed from the list when that happens.
        if (socket && !socket->property("answered").toBool()) {
            socket->abort();
            socket->deleteLater();
        }
    }
}

void OAuthLoopbackListener::accept(QTcpServer *server)
{
    // One newConnection signal can stand for several queued connections, so the queue is drained.
    while (QTcpSocket *socket = server->nextPendingConnection()) {
        // Not the server's: an answer being written outlives the listener's close and is sent
        // whole before the socket goes.
        socket->setParent(nullptr);
        m_sockets.append(socket);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // The socket is its own context here, so it is still deleted after disconnecting when the
        // listener no longer exists.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void OAuthLoopbackListener::read(QTcpSocket *socket)
{
    // More bytes may arrive after the reply has been queued; without this check they would produce
    // a second response.
    if (socket->property("answered").toBool())
        return;
    // Peeking leaves the bytes in the buffer, so a head split over several packets is seen from
    // its start on each readyRead. The extra byte tells a head over the limit from one exactly at
    // it: 16384 bytes without a blank line keep waiting, 16385 get 431.
    const QByteArray head = socket->peek(kHeadLimit + 1);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kHeadLimit)
            answer(socket, 431, "Request Header Fields Too Large", QByteArray());
        return;
    }
    // "GET /callback?code=abc HTTP/1.1" splits into three parts, with the target in the middle;
    // any other number of parts gets 400.
    const QList<QByteArray> requestLine = head.left(head.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3) {
        answer(socket, 400, "Bad Request", QByteArray());
        return;
    }
    if (requestLine[0] != "GET") {
        answer(socket, 405, "Method Not Allowed", QByteArray());
        return;
    }
    const QUrl target(QString::fromLatin1(requestLine[1]));
    // Browsers also ask for things such as an icon; those requests get 404 without ending the
    // wait.
    if (target.path() != QLatin1String("/callback")) {
        answer(socket, 404, "Not Found", QByteArray());
        return;
    }
    // Percent escapes are decoded, so "code=4%2Fab" yields "4/ab". A missing and an empty code
    // both give an empty string and count as not received.
    const QString code = QUrlQuery(target).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const bool received = !code.isEmpty();
    // The reply goes out before finish(), because a slot on finished() may call close(), which
    // aborts sockets not yet marked as answered.
    answer(socket, 200, "OK", completionPage(received));
    if (received)
        finish(code, QString());
    else
        finish(std::nullopt, QStringLiteral("No auth code received"));
}

void OAuthLoopbackListener::answer(QTcpSocket *socket, int status, const QByteArray &reason, const QByteArray &html)
{
    socket->setProperty("answered", true);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    if (status == 405)
        out += "Allow: GET\r\n";
    if (!html.isEmpty())
        out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + QByteArray::number(html.size()) + "\r\nConnection: close\r\n\r\n" + html;
    socket->write(out);
    // Qt sends the pending bytes before it closes the connection, so the page is not cut short.
    socket->disconnectFromHost();
}

void OAuthLoopbackListener::finish(std::optional<QString> code, QString failure)
{
    // The first outcome stands: a repeated callback still gets its page but cannot replace the
    // stored code or emit finished() again.
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    // The result is stored before the signal, since the coroutine it resumes reads these members.
    m_code = std::move(code);
    m_failure = std::move(failure);
    Q_EMIT finished();
}

QCoro::Task<QString> OAuthLoopbackListener::waitForCode()
{
    // When the redirect arrived before this call, finished() has already been emitted and awaiting
    // it would hang, so the stored result is used directly.
    if (!m_done) {
        QPointer<OAuthLoopbackListener> self(this);
        // Emitted once: safe to await.
        co_await qCoro(this, &OAuthLoopbackListener::finished);
        // The listener may be destroyed during the wait; its members must not be touched after
        // that.
        if (!self)
            throw Exception(QStringLiteral("OAuth cancelled"));
    }
    if (!m_code)
        throw Exception(m_failure);
    // Returning a copy keeps m_code in place, so a later call gets the same code.
    co_return QString(*m_code);
}

QByteArray OAuthLoopbackListener::completionPage(bool success)
{
    const QByteArray title = success ? "Sign In Successful" : "Sign In Failed";
    const QByteArray heading = success ? "Sign in successful!" : "Sign in failed";
    const QByteArray text = success ? "You can close this window and return to the app."
                                    : "No authorization code was received. Return to the app and try again.";
    return "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title
        + "</title>\n<style>\nbody { font-family: system-ui, -apple-system, sans-serif; margin: 0; height: 100vh;"
          " display: flex; align-items: center; justify-content: center; }\n.box { text-align: center; }\n</style>\n"
          "</head>\n<body>\n<div class=\"box\">\n<h1>"
        + heading + "</h1>\n<p>" + text + "</p>\n</div>\n</body>\n</html>\n";
}

} // namespace zolvi
