/*
 * Plays scripted HTTP/1.x answers to real clients over a loopback socket and records what they
 * sent. Each accepted socket gets a Connection, which parses the bytes into a RecordedRequest,
 * appends it to the server's list and emits requestReceived. It then asks answerFor() for a
 * response and turns that into timed write steps. Pipelined requests queue in m_pending and are
 * answered one at a time, in order. Signals and queue entries name a request by its index in the
 * list, so entries must not move. Signal handlers may run at many points, hence the checks of self
 * and m_gone after them.
 */
#include "support/loopback_http_server.h"

#include "support/await.h"
#include "support/test_tls.h"

#include "services/wire/http1_syntax.h"

#include <QHostAddress>
#include <QPointer>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

#include <deque>
#include <vector>

namespace zolvi::test {

namespace {

// A request head larger than this is refused; no client under test sends one.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;

// Codes without a standard phrase get "Status", so the status line has a reason for whatever
// number a test picks.
QByteArray standardReason(int status)
{
    const QByteArray phrase = http1::standardReasonPhrase(status);
    return phrase.isEmpty() ? QByteArray("Status") : phrase;
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool has(const HttpHeaderList &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers)
        if (sameName(key, name))
            return true;
    return false;
}

QList<QByteArray> valuesOf(const HttpHeaderList &headers, QByteArrayView name)
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers)
        if (sameName(key, name))
            values.append(value);
    return values;
}

// True when a comma-separated header (Connection, Transfer-Encoding) lists `token`.
bool listsToken(const HttpHeaderList &headers, QByteArrayView name, QByteArrayView token)
{
    // A field "Connection: keep-alive, Close" lists close: items are trimmed and compared without
    // regard to case.
    for (const QByteArray &value : valuesOf(headers, name))
        for (const QByteArray &item : value.split(','))
            if (sameName(item.trimmed(), token))
                return true;
    return false;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ScriptedResponse

ScriptedResponse ScriptedResponse::json(int status, QByteArray body)
{
    ScriptedResponse r;
    r.status = status;
    r.headers.emplaceBack("Content-Type", "application/json");
    r.withBody(std::move(body));
    return r;
}

ScriptedResponse ScriptedResponse::text(int status, QByteArray body, QByteArray contentType)
{
    ScriptedResponse r;
    r.status = status;
    r.headers.emplaceBack("Content-Type", std::move(contentType));
    r.withBody(std::move(body));
    return r;
}

// Each event gets the blank line that ends it in the stream. With a chunkSize the whole stream is
// cut anew without regard to events: "data: a" is 9 bytes with its two line feeds, and a size of 4
// sends pieces of 4, 4 and 1.
ScriptedResponse ScriptedResponse::sse(const QList<QByteArray> &events, qsizetype chunkSize,
                                       std::chrono::milliseconds pause)
{
    ScriptedResponse r;
    r.headers.emplaceBack("Content-Type", "text/event-stream");
    r.headers.emplaceBack("Cache-Control", "no-cache");
    r.transfer = Transfer::Chunked;
    for (const QByteArray &event : events)
        r.chunks.append({event + "\n\n", pause});
    if (chunkSize > 0)
        r.drip(chunkSize, pause);
    return r;
}

// No length is announced, so the client can only learn the end from the close. The pieces do run
// out after 10000; with a pause of 10 ms that takes about 100 seconds.
ScriptedResponse ScriptedResponse::endless(int status, QByteArray contentType, QByteArray start, QByteArray piece,
                                           std::chrono::milliseconds pause)
{
    ScriptedResponse r;
    r.status = status;
    r.headers.emplaceBack("Content-Type", std::move(contentType));
    r.transfer = Transfer::CloseDelimited;
    r.chunks.append({std::move(start), pause});
    for (int i = 0; i < 10000; ++i)
        r.chunks.append({piece, pause});
    return r;
}

// The request is recorded and the connection stays open, but nothing is written, and later
// requests on the same connection wait behind it.
ScriptedResponse ScriptedResponse::hanging()
{
    ScriptedResponse r;
    r.hang = true;
    return r;
}

ScriptedResponse ScriptedResponse::dropped()
{
    ScriptedResponse r;
    r.dropWithoutAnswer = true;
    return r;
}

ScriptedResponse &ScriptedResponse::withReason(QByteArray phrase)
{
    reason = std::move(phrase);
    return *this;
}

ScriptedResponse &ScriptedResponse::withHeader(QByteArray name, QByteArray value)
{
    headers.emplaceBack(std::move(name), std::move(value));
    return *this;
}

// Replaces all chunks, including ones drip() made. An empty body leaves no chunk, and the head
// still announces Content-Length: 0 in the ContentLength mode.
ScriptedResponse &ScriptedResponse::withBody(QByteArray bytes)
{
    chunks.clear();
    if (!bytes.isEmpty())
        chunks.append({std::move(bytes), std::chrono::milliseconds(0)});
    return *this;
}

ScriptedResponse &ScriptedResponse::withTransfer(Transfer mode)
{
    transfer = mode;
    return *this;
}

ScriptedResponse &ScriptedResponse::withDelay(std::chrono::milliseconds pause)
{
    delay = pause;
    return *this;
}

// Cuts the body as it is now, so the body has to be set first. Ten bytes with a size of 4 become
// chunks of 4, 4 and 2, each with the pause before it.
ScriptedResponse &ScriptedResponse::drip(qsizetype chunkSize, std::chrono::milliseconds pause)
{
    Q_ASSERT(chunkSize > 0);
    const QByteArray all = body();
    chunks.clear();
    for (qsizetype at = 0; at < all.size(); at += chunkSize)
        chunks.append({all.mid(at, chunkSize), pause});
    return *this;
}

// Counts body bytes only, not the head or the chunk framing.
ScriptedResponse &ScriptedResponse::dropAfter(qint64 bodyBytes)
{
    dropAfterBodyBytes = bodyBytes;
    return *this;
}

QByteArray ScriptedResponse::body() const
{
    QByteArray all;
    for (const BodyChunk &chunk : chunks)
        all += chunk.bytes;
    return all;
}

// ---------------------------------------------------------------------------------------------
// RecordedRequest

QByteArray RecordedRequest::path() const
{
    // The first question mark separates the two: "/a?b=c?d" has the path "/a" and the query
    // "b=c?d".
    const qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray RecordedRequest::query() const
{
    const qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    return has(headers, name);
}

// Gives the first value of a repeated field. An absent field and an empty one both read as empty;
// hasHeader() tells them apart.
QByteArray RecordedRequest::header(QByteArrayView name) const
{
    const QList<QByteArray> values = valuesOf(headers, name);
    return values.isEmpty() ? QByteArray() : values.first();
}

QList<QByteArray> RecordedRequest::headerValues(QByteArrayView name) const
{
    return valuesOf(headers, name);
}

// ---------------------------------------------------------------------------------------------
// Connection: reads requests off one socket and plays their answers back, one at a time.

class LoopbackHttpServer::Connection : public QObject {
public:
    Connection(LoopbackHttpServer &server, QTcpSocket *socket, int id)
        : QObject(&server), m_server(server), m_socket(socket), m_id(id)
    {
        m_socket->setParent(this);
        // Without it a small piece written right after another waits for the client's delayed
        // ACK (about 40 ms), and dripped pieces would arrive merged.
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, &Connection::writeSteps);
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, this, &Connection::onGone);
        // A failed write (the client reset the connection) ends the connection as well.
        connect(m_socket, &QTcpSocket::errorOccurred, this, &Connection::onGone);
    }

    // Quietly closes the socket; for the server's destructor.
    void shutDown()
    {
        // The flag and the disconnect come before abort(), whose signals would otherwise run
        // onGone() and change m_connections while the destructor walks it.
        m_gone = true;
        m_timer.stop();
        m_socket->disconnect(this);
        m_socket->abort();
    }

    void onReadyRead()
    {
        m_in += m_socket->readAll();
        parse();
    }

private:
    // What parse() expects next in the input. Stopped is final: later bytes are collected but not
    // read.
    enum class Read { Head, FixedBody, ChunkSize, ChunkData, ChunkEnd, Trailers, Stopped };
    // What finishAnswer() does with the connection once the steps are written; with Hang it is not
    // reached.
    enum class After { KeepOpen, Close, Drop, Hang };
    struct Pending {
        int index;
        bool close; // the client asked for the connection to end after this answer
    };
    struct Step {
        std::chrono::milliseconds pause;
        QByteArray bytes;
    };

    // Takes one line (without CR LF) off the input, or nothing while it is incomplete.
    std::optional<QByteArray> takeLine()
    {
        const qsizetype nl = m_in.indexOf('\n');
        if (nl < 0) {
            if (m_in.size() > kMaxHeadBytes)
                refuse(431);
            return std::nullopt;
        }
        QByteArray line = m_in.left(nl);
        m_in.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }

    // A state machine that goes on until the input runs out. A state that lacks bytes returns and
    // keeps its progress in members, so the next readyRead takes up where this one stopped. A
    // chunked body of 5, hello, 0 and a blank line goes through ChunkSize, ChunkData, ChunkEnd,
    // ChunkSize and Trailers, and then to completeRequest().
    void parse()
    {
        // completeRequest() emits signals, and a handler may delete the server along with this
        // connection, so members are touched only while self is set.
        QPointer<Connection> self(this);
        while (self && !m_gone && m_read != Read::Stopped) {
            switch (m_read) {
            case Read::Head:
                if (!readHead())
                    return;
                break;
            case Read::FixedBody: {
                // With 10 bytes expected and 4 received, this takes 4 and waits for 6; bytes past
                // the body stay in m_in for the next request.
                const qint64 take = std::min<qint64>(m_remaining, m_in.size());
                m_partial.body += m_in.left(take);
                m_in.remove(0, take);
                m_remaining -= take;
                if (m_remaining > 0)
                    return;
                completeRequest();
                break;
            }
            case Read::ChunkSize: {
                const auto line = takeLine();
                if (!line)
                    return;
                bool ok = false;
                const qsizetype semicolon = line->indexOf(';'); // chunk extensions are ignored
                // The size is hexadecimal: "1a;x=1" means 26 bytes.
                m_remaining = line->left(semicolon < 0 ? line->size() : semicolon).trimmed().toLongLong(&ok, 16);
                if (!ok || m_remaining < 0)
                    return refuse(400);
                m_read = m_remaining == 0 ? Read::Trailers : Read::ChunkData;
                break;
            }
            case Read::ChunkData: {
                const qint64 take = std::min<qint64>(m_remaining, m_in.size());
                m_partial.body += m_in.left(take);
                m_in.remove(0, take);
                m_remaining -= take;
                if (m_remaining > 0)
                    return;
                m_read = Read::ChunkEnd;
                break;
            }
            case Read::ChunkEnd: {
                const auto line = takeLine();
                if (!line)
                    return;
                if (!line->isEmpty())
                    return refuse(400);
                m_read = Read::ChunkSize;
                break;
            }
            case Read::Trailers: {
                const auto line = takeLine();
                if (!line)
                    return;
                if (line->isEmpty()) {
                    completeRequest();
                    break;
                }
                const qsizetype colon = line->indexOf(':');
                if (colon <= 0)
                    return refuse(400);
                // Trailer fields join the head's fields, after them, so header() finds both.
                m_partial.headers.emplaceBack(line->left(colon).trimmed(), line->mid(colon + 1).trimmed());
                break;
            }
            case Read::Stopped:
                return;
            }
        }
    }

    // Reads a whole request head, or returns false to wait for more input.
    bool readHead()
    {
        // Apart from leading blank lines, nothing is removed from m_in until the head is whole, so
        // one that arrives in parts is scanned again from its start.
        QList<QByteArray> lines;
        qsizetype pos = 0;
        for (;;) {
            const qsizetype nl = m_in.indexOf('\n', pos);
            if (nl < 0) {
                if (m_in.size() > kMaxHeadBytes)
                    refuse(431);
                return false;
            }
            QByteArray line = m_in.mid(pos, nl - pos);
            pos = nl + 1;
            if (line.endsWith('\r'))
                line.chop(1);
            if (!line.isEmpty()) {
                lines.append(line);
                continue;
            }
            if (!lines.isEmpty())
                break;
            // Blank lines before a request line are tolerated (some clients send a CR LF
            // after a POST body).
            m_in.remove(0, pos);
            pos = 0;
        }
        m_in.remove(0, pos);

        // Exactly one space must stand between the three parts; a doubled one makes an empty
        // fourth part and is refused.
        const QList<QByteArray> requestLine = lines.first().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1.")
            || requestLine[0].isEmpty() || requestLine[1].isEmpty()) {
            refuse(400);
            return false;
        }
        m_partial = {};
        m_partial.method = requestLine[0];
        m_partial.target = requestLine[1];
        m_partial.version = requestLine[2];
        m_partial.connection = m_id;
        // Counts from 0, so a value above 0 shows that the client reused the connection.
        m_partial.indexOnConnection = m_seen++;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray &line = lines[i];
            if ((line.startsWith(' ') || line.startsWith('\t')) && !m_partial.headers.isEmpty()) {
                // An obsolete folded continuation of the previous field.
                m_partial.headers.last().second += ' ' + line.trimmed();
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) {
                refuse(400);
                return false;
            }
            m_partial.headers.emplaceBack(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }

        const HttpHeaderList &headers = m_partial.headers;
        // HTTP/1.0 closes unless keep-alive is asked for; later versions stay open unless close
        // is.
        m_partialWantsClose = m_partial.version == "HTTP/1.0"
                                  ? !listsToken(headers, "Connection", "keep-alive")
                                  : listsToken(headers, "Connection", "close");
        // Sent only when no earlier answer is outstanding, because it would otherwise land in the
        // middle of that answer.
        if (listsToken(headers, "Expect", "100-continue") && !m_responding && m_pending.empty())
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");

        // Looked at before Content-Length, so a request that has both is read as chunked.
        if (has(headers, "Transfer-Encoding")) {
            if (!listsToken(headers, "Transfer-Encoding", "chunked")) {
                refuse(501);
                return false;
            }
            m_read = Read::ChunkSize;
            return true;
        }
        const QList<QByteArray> lengths = valuesOf(headers, "Content-Length");
        qint64 length = 0;
        for (const QByteArray &value : lengths) {
            bool ok = false;
            const qint64 each = value.toLongLong(&ok);
            if (!ok || each < 0 || (length != 0 && each != length)) {
                refuse(400);
                return false;
            }
            length = each;
        }
        if (length > 0) {
            m_remaining = length;
            m_read = Read::FixedBody;
        } else {
            completeRequest();
        }
        return true;
    }

    // Records the request, tells the listeners and then starts the answer if none is playing.
    // m_read is set before the signal, since a handler that runs an event loop can bring parse()
    // back in here.
    void completeRequest()
    {
        const int index = int(m_server.m_requests.size());
        m_server.m_requests.append(std::exchange(m_partial, {}));
        m_pending.push_back({index, m_partialWantsClose});
        m_read = m_partialWantsClose ? Read::Stopped : Read::Head;

        QPointer<Connection> self(this);
        emit m_server.requestReceived(index);
        if (self && !m_gone)
            startNextAnswer();
    }

    // Answers a malformed request and ends the connection; nothing is recorded.
    void refuse(int status)
    {
        qWarning("loopback HTTP server: refusing a malformed request with %d", status);
        m_read = Read::Stopped;
        // Keeps onGone() from blaming the client for requests still pending.
        m_serverCloses = true;
        const QByteArray reason = standardReason(status);
        m_socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        m_socket->disconnectFromHost();
    }

    void startNextAnswer()
    {
        if (m_responding || m_pending.empty() || m_gone)
            return;
        // Set before the responder runs, so that a request completed meanwhile only joins the
        // queue.
        m_responding = true;
        const Pending next = m_pending.front();

        QPointer<Connection> self(this);
        const ScriptedResponse r = m_server.answerFor(m_server.m_requests[next.index]);
        if (!self || m_gone)
            return;

        m_steps.clear();
        m_next = 0;
        // m_responding stays true and the request stays in front, so nothing behind it is
        // answered; when the client leaves, onGone() marks them all as aborted.
        if (r.hang) {
            m_after = After::Hang;
            return;
        }
        if (r.dropWithoutAnswer) {
            m_after = After::Drop;
            m_steps.push_back({r.delay, {}});
            return play();
        }

        const bool chunked = r.transfer == Transfer::Chunked;
        const bool close = next.close || r.transfer == Transfer::CloseDelimited;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + ' '
                          + (r.reason.isEmpty() ? standardReason(r.status) : r.reason) + "\r\n";
        for (const auto &[name, value] : r.headers)
            head += name + ": " + value + "\r\n";
        // A framing header set by the script wins, so a test can announce a length that differs
        // from the body sent.
        if (r.transfer == Transfer::ContentLength && !has(r.headers, "Content-Length"))
            head += "Content-Length: " + QByteArray::number(r.body().size()) + "\r\n";
        if (chunked && !has(r.headers, "Transfer-Encoding"))
            head += "Transfer-Encoding: chunked\r\n";
        if (close && !has(r.headers, "Connection"))
            head += "Connection: close\r\n";
        head += "\r\n";
        m_steps.push_back({r.delay, head});

        // Body bytes still allowed, or -1 for no limit. With dropAfter(5) and chunks of 3 and 4
        // bytes, the first leaves 2, the second is cut to 2 and the loop ends.
        qint64 budget = r.dropAfterBodyBytes.value_or(-1);
        bool cut = false;
        // The answer to HEAD announces the body's framing but carries no body.
        const bool headOnly = m_server.m_requests[next.index].method == "HEAD";
        for (const BodyChunk &chunk : headOnly ? QList<BodyChunk>() : r.chunks) {
            QByteArray payload = chunk.bytes;
            if (budget >= 0) {
                cut = payload.size() > budget;
                if (cut)
                    payload.truncate(budget);
                budget -= payload.size();
            }
            QByteArray wire;
            // A chunk cut short still announces its full size and gets no line end, so the client
            // sees it break off: in the example above, size 4 followed by 2 bytes.
            if (!chunked)
                wire = payload;
            else if (!payload.isEmpty()) // a zero-size chunk would end the body
                wire = QByteArray::number(chunk.bytes.size(), 16) + "\r\n" + payload + (cut ? "" : "\r\n");
            m_steps.push_back({chunk.pauseBefore, wire});
            if (cut)
                break;
        }
        // The closing chunk is what tells the client that the body is complete, so a cut body goes
        // without it.
        if (chunked && !cut && !headOnly)
            m_steps.push_back({std::chrono::milliseconds(0), "0\r\n\r\n"});
        // dropAfter() ends in an abort even when the whole body fitted its limit, and it takes
        // precedence over an orderly close.
        m_after = r.dropAfterBodyBytes ? After::Drop : close ? After::Close : After::KeepOpen;
        play();
    }

    // The first step carries the response's delay, so an answer without one starts inside this
    // call.
    void play()
    {
        if (m_next < m_steps.size() && m_steps[m_next].pause > std::chrono::milliseconds(0))
            m_timer.start(m_steps[m_next].pause);
        else
            writeSteps();
    }

    // Writes the due step and every following one that has no pause of its own.
    void writeSteps()
    {
        if (m_gone)
            return;
        if (m_next >= m_steps.size())
            return finishAnswer();
        QByteArray due;
        // The first step's pause is over by now, so its value is not looked at. Pauses of 0, 0, 20
        // and 0 ms make two writes: steps one and two, then after 20 ms three and four.
        do {
            due += m_steps[m_next++].bytes;
        } while (m_next < m_steps.size() && m_steps[m_next].pause <= std::chrono::milliseconds(0));
        if (!due.isEmpty()) {
            m_socket->write(due);
            // Out now, not on a later loop turn, so the client gets each piece on its own.
            m_socket->flush();
            if (m_gone) // the write found the client gone
                return;
        }
        if (m_next < m_steps.size())
            m_timer.start(m_steps[m_next].pause);
        else
            finishAnswer();
    }

    // Only a played-out answer leaves m_pending and is reported with responseFinished(). A dropped
    // one stays in front unfinished, and m_serverCloses keeps it from counting as a client abort.
    void finishAnswer()
    {
        const Pending done = m_pending.front();
        if (m_after == After::Drop) {
            m_serverCloses = true;
            m_read = Read::Stopped;
            // Let what was written reach the client before the connection goes.
            if (m_socket->bytesToWrite() == 0)
                return m_socket->abort();
            connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
                if (m_socket->bytesToWrite() == 0)
                    m_socket->abort();
            });
            return;
        }

        m_pending.pop_front();
        m_server.m_requests[done.index].responseFinished = true;
        // Cleared before the signal, so a request that completes during a handler can start its
        // own answer; the guard in startNextAnswer() then stops a second start below.
        m_responding = false;
        if (m_after == After::Close) {
            m_serverCloses = true;
            m_read = Read::Stopped;
            m_socket->disconnectFromHost();
        }
        QPointer<Connection> self(this);
        emit m_server.responseFinished(done.index);
        if (self && !m_gone && m_after == After::KeepOpen)
            startNextAnswer();
    }

    // Both disconnected and errorOccurred lead here, so the first call sets m_gone and later ones
    // return.
    void onGone()
    {
        if (m_gone)
            return;
        m_gone = true;
        m_timer.stop();
        m_socket->disconnect(this);
        m_server.m_connections.removeOne(this);
        std::vector<int> aborted;
        // Each unfinished request counts as aborted, the playing one as well as those queued
        // behind it.
        if (!m_serverCloses) {
            for (const Pending &p : m_pending) {
                m_server.m_requests[p.index].clientAborted = true;
                aborted.push_back(p.index);
            }
        }
        m_pending.clear();
        // A handler may run an event loop in which this object is deleted, so the loop below uses
        // only locals.
        LoopbackHttpServer &server = m_server;
        // Not deleted here: this may run inside one of the socket's own signals.
        deleteLater();
        for (int index : aborted)
            emit server.clientAborted(index);
    }

    LoopbackHttpServer &m_server;
    QTcpSocket *m_socket;
    const int m_id;
    QTimer m_timer;

    QByteArray m_in;
    Read m_read = Read::Head;
    RecordedRequest m_partial;
    bool m_partialWantsClose = false;
    qint64 m_remaining = 0;
    int m_seen = 0;

    std::deque<Pending> m_pending; // recorded, not yet fully answered; the front is playing
    bool m_responding = false;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    After m_after = After::KeepOpen;
    // True once this side ends the connection; onGone() then reports no client abort.
    bool m_serverCloses = false;
    bool m_gone = false;
};

// ---------------------------------------------------------------------------------------------
// LoopbackHttpServer

LoopbackHttpServer::LoopbackHttpServer(QObject *parent) : QObject(parent)
{
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    if (m_listener)
        m_listener->close();
    for (Connection *connection : std::as_const(m_connections))
        connection->shutDown();
    // Deleted here and not left to the QObject destructor, because connections refer to server
    // members that are gone by then.
    qDeleteAll(m_connections);
    // Connections that already went away are children still waiting for deleteLater; the
    // QObject destructor takes them.
}

// Port 0 lets the system pick a free one, so port() and baseUrl() are of use only after this has
// returned true.
bool LoopbackHttpServer::listen()
{
    m_listener = std::make_unique<QTcpServer>();
    // Emitted once a connection is ready: at once for plain TCP, after the handshake for TLS.
    connect(m_listener.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpServer::acceptConnections);
    return m_listener->listen(QHostAddress::LocalHost, 0);
}

bool LoopbackHttpServer::listenTls()
{
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(testServerTlsConfiguration());
    m_listener = std::move(server);
    connect(m_listener.get(), &QTcpServer::pendingConnectionAvailable, this, &LoopbackHttpServer::acceptConnections);
    return m_listener->listen(QHostAddress::LocalHost, 0);
}

quint16 LoopbackHttpServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

QUrl LoopbackHttpServer::baseUrl() const
{
    // The listener's type alone decides the scheme; without a listener this gives http and port 0.
    const bool tls = qobject_cast<const QSslServer *>(m_listener.get()) != nullptr;
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(tls ? QStringLiteral("https") : QStringLiteral("http")).arg(port()));
}

QUrl LoopbackHttpServer::url(const QByteArray &pathAndQuery) const
{
    return QUrl(baseUrl().toString() + QString::fromLatin1(pathAndQuery));
}

void LoopbackHttpServer::route(QByteArray method, QByteArray path, ScriptedResponse response,
                               PathMatch match)
{
    // Hands out a copy for each request, so unlike an enqueued response a route can answer again
    // and again.
    route(std::move(method), std::move(path),
          Responder([response = std::move(response)](const RecordedRequest &) { return response; }),
          match);
}

void LoopbackHttpServer::route(QByteArray method, QByteArray path, Responder responder, PathMatch match)
{
    m_routes.append({std::move(method), std::move(path), match, std::move(responder)});
}

// A queued response is used once, and only by a request that no route matches.
void LoopbackHttpServer::enqueue(ScriptedResponse response)
{
    m_queue.append(std::move(response));
}

int LoopbackHttpServer::queuedResponses() const
{
    return int(m_queue.size());
}

QList<RecordedRequest> LoopbackHttpServer::requests() const
{
    return m_requests;
}

QList<RecordedRequest> LoopbackHttpServer::requestsTo(const QByteArray &path) const
{
    QList<RecordedRequest> out;
    for (const RecordedRequest &request : m_requests) {
        if (request.path() == path)
            out.append(request);
    }
    return out;
}

RecordedRequest LoopbackHttpServer::lastRequest() const
{
    return m_requests.isEmpty() ? RecordedRequest() : m_requests.last();
}

RecordedRequest LoopbackHttpServer::request(int index) const
{
    return m_requests.value(index);
}

int LoopbackHttpServer::requestCount() const
{
    return int(m_requests.size());
}

int LoopbackHttpServer::connectionCount() const
{
    return m_accepted;
}

int LoopbackHttpServer::openConnectionCount() const
{
    return int(m_connections.size());
}

bool LoopbackHttpServer::waitForRequests(int count, std::chrono::milliseconds timeout)
{
    // Counts from the server's start, so a later wait has to include the requests already seen.
    return runUntil([&] { return m_requests.size() >= count; }, timeout);
}

bool LoopbackHttpServer::waitForClientAbort(int requestIndex, std::chrono::milliseconds timeout)
{
    // An index not recorded yet counts as not aborted, so waiting may begin before the request
    // arrives.
    return runUntil(
        [&] { return requestIndex < m_requests.size() && m_requests[requestIndex].clientAborted; },
        timeout);
}

void LoopbackHttpServer::acceptConnections()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        auto *connection = new Connection(*this, socket, ++m_accepted);
        m_connections.append(connection);
        // Bytes (or a close) may have arrived before the signals were connected.
        if (socket->bytesAvailable() > 0)
            connection->onReadyRead();
    }
}

ScriptedResponse LoopbackHttpServer::answerFor(const RecordedRequest &request)
{
    // The newest route is tried first, so a test can override one set up earlier.
    for (qsizetype i = m_routes.size() - 1; i >= 0; --i) {
        const Route &route = m_routes[i];
        if (!route.method.isEmpty() && route.method != request.method)
            continue;
        // A route path with a question mark is compared with the whole target: "/v1?x=1" needs
        // that query, while "/v1" matches whatever the query is.
        const QByteArray subject = route.path.contains('?') ? request.target : request.path();
        if (route.match == PathMatch::Exact ? subject == route.path : subject.startsWith(route.path))
            return route.responder(request);
    }
    if (!m_queue.isEmpty())
        return m_queue.takeFirst();
    // Names the request in the body, so an unexpected one can be told from the answer.
    return ScriptedResponse::text(404, "no scripted response for " + request.method + ' ' + request.target + '\n');
}

} // namespace zolvi::test
