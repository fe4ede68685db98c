#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <future>
#include <memory>

namespace zolvi::bench {

inline std::int64_t cpuNanos(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Answers one connection: reads the request head and a body of its Content-Length (dropped),
// writes `answer` as it stands (status line, headers and body) as fast as the client takes it,
// then closes. `started` runs when the first byte goes out, `finished` when the last one has.
// `answer` must outlive the socket.
inline void serveAnswer(QTcpSocket *socket, const QByteArray &answer, std::function<void()> started = {},
                        std::function<void()> finished = {})
{
    auto request = std::make_shared<QByteArray>();
    auto written = std::make_shared<qint64>(-1);
    auto pump = [socket, written, &answer, finished = std::move(finished)] {
        // Keep a few MB in flight; the kernel does the rest.
        while (*written < answer.size() && socket->bytesToWrite() < 4 * 1024 * 1024) {
            const qint64 n = std::min<qint64>(256 * 1024, answer.size() - *written);
            socket->write(answer.constData() + *written, n);
            *written += n;
        }
        if (*written >= answer.size() && socket->bytesToWrite() == 0) {
            socket->disconnectFromHost();
            if (finished)
                finished();
            *written = -2;
        }
    };
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, request, written, pump, started = std::move(started)] {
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
        if (started)
            started();
        *written = 0;
        pump();
    });
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [written, pump] {
        if (*written >= 0)
            pump();
    });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

// Sends `request` to 127.0.0.1:`port`, reads the whole answer off the plain socket and does
// nothing with it: the floor under any client. Returns the number of bytes received.
inline qint64 readRaw(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    QEventLoop loop;
    qint64 received = 0;
    static char buffer[256 * 1024];
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        while (socket.bytesAvailable() > 0)
            received += socket.read(buffer, sizeof buffer);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] { socket.write(request); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    while (socket.bytesAvailable() > 0)
        received += socket.read(buffer, sizeof buffer);
    return received;
}

// A server on 127.0.0.1 in a thread of its own, so that its work is not counted as the
// client's: it measures the CPU time of its own thread and the benchmark subtracts it. Every
// connection gets the whole answer, written as fast as the client takes it, then is closed.
class AnswerServer : public QThread {
public:
    explicit AnswerServer(QByteArray response)
        : m_response(std::move(response))
    {
    }

    quint16 start()
    {
        QThread::start();
        return m_port.get_future().get();
    }

    void stop()
    {
        quit();
        wait();
    }

    // CPU time the server thread spent on answers so far.
    std::int64_t cpuSpent() const { return m_cpu.load(); }

protected:
    void run() override
    {
        QTcpServer listener;
        if (!listener.listen(QHostAddress::LocalHost)) {
            m_port.set_value(0);
            return;
        }
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [this, &listener] {
            while (QTcpSocket *socket = listener.nextPendingConnection())
                serve(socket);
        });
        m_port.set_value(listener.serverPort());
        exec();
    }

private:
    void serve(QTcpSocket *socket)
    {
        auto started = std::make_shared<std::int64_t>(0);
        serveAnswer(
            socket, m_response, [started] { *started = cpuNanos(CLOCK_THREAD_CPUTIME_ID); },
            [this, started] { m_cpu += cpuNanos(CLOCK_THREAD_CPUTIME_ID) - *started; });
    }

    QByteArray m_response;
    std::promise<quint16> m_port;
    std::atomic<std::int64_t> m_cpu{0};
};

} // namespace zolvi::bench
