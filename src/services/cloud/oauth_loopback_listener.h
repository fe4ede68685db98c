#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;

namespace zolvi {

struct OAuthListenerOptions {
    quint16 port = 54321;
    std::chrono::milliseconds timeout{std::chrono::seconds(300)};
};

// Receives the authorisation code of a browser sign-in: a small HTTP server on the loopback
// addresses (127.0.0.1 and ::1, never a wildcard address) that the redirect
// "http://localhost:<port>/callback" reaches, whichever of the two the browser resolves
// "localhost" to. GET only; other paths get 404 and change nothing. The first request to
// "/callback" ends the wait: with its "code", or, without one, with "No auth code received".
// UI thread.
class OAuthLoopbackListener : public QObject {
    Q_OBJECT
public:
    using Options = OAuthListenerOptions;

    explicit OAuthLoopbackListener(Options options = {}, QObject *parent = nullptr);
    ~OAuthLoopbackListener() override;

    // Binds the port on both loopback addresses; a failure to bind is passed on
    // (SocketException with the system's reason). IPv6 missing altogether is no failure.
    void listen();
    // Waits for the code, at most the time-out ("OAuth timed out"), counted from listen().
    QCoro::Task<QString> waitForCode();
    // Stops listening and drops the connections; the port is free again.
    void close();
    bool isListening() const;

    static QByteArray completionPage(bool success);

Q_SIGNALS:
    // Once, when the wait has ended (code, failure or time-out).
    void finished();

private:
    void accept(QTcpServer *server);
    void read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, int status, const QByteArray &reason, const QByteArray &html);
    void finish(std::optional<QString> code, QString failure);

    Options m_options;
    std::vector<std::unique_ptr<QTcpServer>> m_servers;
    QList<QPointer<QTcpSocket>> m_sockets;
    QTimer m_timeout;
    bool m_done = false;
    std::optional<QString> m_code;
    QString m_failure;
};

} // namespace zolvi
