#pragma once

#include "answer_server.h"

#include "support/test_tls.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace zolvi::bench {

// The answer server as a process of its own (bench/stream_server), so that none of its work is
// counted as the client's: every connection gets the whole answer, written as fast as the client
// takes it, then is closed. Over TLS with the test CA's certificate (the clients trust the CA
// through a file), or plain.
class ServerProcess {
public:
    ServerProcess(const QByteArray &response, bool tls)
    {
        QFile answer(m_folder.filePath(QStringLiteral("answer.bin")));
        QFile ca(caFile());
        if (!m_folder.isValid() || !answer.open(QIODevice::WriteOnly) || !ca.open(QIODevice::WriteOnly))
            return;
        answer.write(response);
        answer.close();
        ca.write(test::kTestCaCertificate);
        ca.close();
        QStringList arguments{answer.fileName()};
        if (!tls)
            arguments.append(QStringLiteral("--plain"));
        m_process.start(QStringLiteral(ZOLVI_STREAM_SERVER_BIN), arguments);
        if (m_process.waitForReadyRead(10000))
            m_port = quint16(m_process.readLine().trimmed().toUInt());
    }
    ~ServerProcess()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    quint16 port() const { return m_port; }
    QString caFile() const { return m_folder.filePath(QStringLiteral("ca.pem")); }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

// The CPU time of the whole process (every thread) while `work` runs; the server is another
// process.
template<typename Work>
std::int64_t processCpu(Work work)
{
    const std::int64_t before = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
    work();
    return cpuNanos(CLOCK_PROCESS_CPUTIME_ID) - before;
}

} // namespace zolvi::bench
