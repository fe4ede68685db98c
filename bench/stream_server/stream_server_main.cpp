// Serves one answer to every request, over TLS with the test CA's server certificate (plain with
// --plain): it reads the request head and a body of its Content-Length, writes the file's bytes
// as they stand (status line, headers and body), then closes the connection. The first line it
// prints is its port. The stream benchmarks run it as a process of their own (server_process.h),
// so that none of its work is counted as the client's.

#include "../answer_server.h"
#include "support/test_tls.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslServer>
#include <QTcpServer>

#include <cstdio>
#include <memory>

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
            zolvi::bench::serveAnswer(socket, answer);
    });
    if (!listener->listen(QHostAddress::LocalHost))
        return 1;
    std::printf("%u\n", unsigned(listener->serverPort()));
    std::fflush(stdout);
    return app.exec();
}
