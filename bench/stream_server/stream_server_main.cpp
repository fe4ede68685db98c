// Serves one answer to every request, over TLS with the test CA's server certificate (plain with
// --plain): it reads the request head and a body of its Content-Length, writes the file's bytes
// as they stand (status line, headers and body), then closes the connection. The first line it
// prints is its port. bench/chat_stream_bench.cpp runs it as a process of its own, so that none
// of its work is counted as the client's.

#include "support/test_tls.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <memory>

namespace {

void serve(QTcpSocket *socket, const QByteArray &answer)
{
    auto request = std::make_shared<QByteArray>();
    auto written = std::make_shared<qint64>(-1);
    auto pump = [socket, written, &answer] {
        // Keep a few MB in flight; the kernel does the rest.
        while (*written < answer.size() && socket->bytesToWrite() < 4 * 1024 * 1024) {
            const qint64 n = std::min<qint64>(256 * 1024, answer.size() - *written);
            socket->write(answer.constData() + *written, n);
            *written += n;
        }
        if (*written >= answer.size() && socket->bytesToWrite() == 0) {
            socket->disconnectFromHost();
            *written = -2;
        }
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, written, pump] {
        request->append(socket->readAll());
        const qsizetype end = request->indexOf("\r\n\r\n");
        if (*written != -1 || end < 0)
            return;
        const qsizetype lengthAt = request->toLower().indexOf("content-length:");
        qint64 bodyLength = 0;
        if (lengthAt >= 0 && lengthAt < end)
            bodyLength = request->mid(lengthAt + 15, request->indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
        if (request->size() < end + 4 + bodyLength)
            return;
        *written = 0;
        pump();
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [written, pump] {
        if (*written >= 0)
            pump();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s <answer file> [--plain]\n", argv[0]);
        return 2;
    }
    QFile file(args[1]);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray answer = file.readAll();
    std::unique_ptr<QTcpServer> listener;
    if (args.contains(QStringLiteral("--plain"))) {
        listener = std::make_unique<QTcpServer>();
    } else {
        auto tls = std::make_unique<QSslServer>();
        tls->setSslConfiguration(zolvi::test::testServerTlsConfiguration());
        listener = std::move(tls);
    }
    QObject::connect(listener.get(), &QTcpServer::pendingConnectionAvailable, listener.get(), [&] {
        while (QTcpSocket *socket = listener->nextPendingConnection())
            serve(socket, answer);
    });
    if (!listener->listen(QHostAddress::LocalHost))
        return 1;
    std::printf("%u\n", unsigned(listener->serverPort()));
    std::fflush(stdout);
    return app.exec();
}
