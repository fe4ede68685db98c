#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace zolvi::test {

// Header fields in the order they go over the wire; a name may repeat.
using HttpHeaderList = QList<std::pair<QByteArray, QByteArray>>;

// One piece of a response body, written after `pauseBefore` has passed. Pieces of one byte
// with a few milliseconds between them make the client see every partial-read case: an SSE
// line, a JSON document or a UTF-8 character cut anywhere.
struct BodyChunk {
    QByteArray bytes;
    std::chrono::milliseconds pauseBefore{0};
};

enum class Transfer {
    ContentLength,  // a Content-Length header, then the body
    Chunked,        // Transfer-Encoding: chunked, one HTTP chunk per BodyChunk
    CloseDelimited, // no length at all: the body ends when the server closes the connection
};

// What the server answers to one request: status line, headers, a body in timed pieces and
// the faults to simulate. The helpers fill in the usual headers; the fields stay open for
// anything unusual (a lying Content-Length, an odd reason phrase).
struct ScriptedResponse {
    int status = 200;
    QByteArray reason; // empty: the standard phrase for `status`
    HttpHeaderList headers;
    QList<BodyChunk> chunks;
    Transfer transfer = Transfer::ContentLength;
    // The server adds Content-Length, Transfer-Encoding and Connection: close as `transfer`
    // and the request need, unless `headers` already has a field of that name.

    // Faults.
    std::chrono::milliseconds delay{0};     // before the status line is written
    bool hang = false;                       // never answer; wait for the client to go away
    bool dropWithoutAnswer = false;          // close the connection instead of answering
    std::optional<qint64> dropAfterBodyBytes; // close the connection once this much body is out

    static ScriptedResponse json(int status, QByteArray body);
    static ScriptedResponse text(int status, QByteArray body,
                                 QByteArray contentType = "text/plain; charset=utf-8");
    // A text/event-stream answer in chunked encoding. Each event is written as given, followed
    // by the blank line that ends it ("\n\n"). With chunkSize 0 every event is one piece;
    // otherwise the stream is cut every chunkSize bytes, across event and line boundaries.
    // `pause` comes before every piece.
    static ScriptedResponse sse(const QList<QByteArray> &events, qsizetype chunkSize = 0,
                                std::chrono::milliseconds pause = std::chrono::milliseconds(0));
    // A body without end as far as a client can tell: `start`, then `piece` again and again,
    // each after `pause`, for far longer than a test waits (the copies share one buffer). The
    // body runs to the close, so nothing tells the client how much is coming.
    static ScriptedResponse endless(int status, QByteArray contentType, QByteArray start, QByteArray piece,
                                    std::chrono::milliseconds pause);
    static ScriptedResponse hanging();
    static ScriptedResponse dropped();

    ScriptedResponse &withReason(QByteArray phrase);
    ScriptedResponse &withHeader(QByteArray name, QByteArray value);
    ScriptedResponse &withBody(QByteArray body);
    ScriptedResponse &withTransfer(Transfer mode);
    ScriptedResponse &withDelay(std::chrono::milliseconds pause);
    // Re-cuts the body into pieces of `chunkSize` bytes, each after `pause`.
    ScriptedResponse &drip(qsizetype chunkSize, std::chrono::milliseconds pause);
    // The client gets the status line, the headers and the first `bodyBytes` bytes of the
    // body, then the connection closes (mid-chunk in chunked encoding). When the body is
    // shorter, all of it is sent before the close. QNetworkReply (Qt 6.4) now and then finishes
    // such a reply without an error, so a client test should expect the cut to be caught by
    // what is missing (no final SSE event, a short or unparsable body), not by the error alone.
    ScriptedResponse &dropAfter(qint64 bodyBytes);

    QByteArray body() const;
};

// One request as the server read it.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;  // path and query, as sent: "/v1/chat?stream=1"
    QByteArray version; // "HTTP/1.1"
    HttpHeaderList headers;
    QByteArray body;    // decoded when it came in chunked encoding
    int connection = 0; // 1 for the first connection the server accepted, 2 for the next...
    int indexOnConnection = 0; // 0 for the first request on its connection
    // Every byte of the scripted answer was handed to the socket.
    bool responseFinished = false;
    // The client closed the connection before the answer was finished (Stop, abort(), a
    // client-side timeout). False when the server itself dropped it.
    bool clientAborted = false;

    QByteArray path() const;  // target without the query
    QByteArray query() const; // after '?', empty without one
    // Header look-ups ignore case. header() gives the first value, empty when absent.
    bool hasHeader(QByteArrayView name) const;
    QByteArray header(QByteArrayView name) const;
    QList<QByteArray> headerValues(QByteArrayView name) const;
};

enum class PathMatch { Exact, Prefix };

// An HTTP/1.1 server on 127.0.0.1 for tests, driven by the test's own event loop (no thread
// of its own): whatever loop the test spins (await, runUntil, QSignalSpy::wait) serves it.
// It keeps connections alive, serves many at once, records every request and answers each
// with a scripted response.
//
// Which answer a request gets: the newest matching route, else the next queued response,
// else 404 with a body naming the request. The choice is made when the answer is about to
// start, after requestReceived was emitted, so a slot may still script it.
//
//     LoopbackHttpServer server;
//     ASSERT_TRUE(server.listen());
//     server.route("POST", "/v1/chat/completions",
//                  ScriptedResponse::sse({"data: {\"a\":1}", "data: [DONE]"}, 3, 2ms));
//     // ... point the client at server.baseUrl(), run it with await() ...
//     EXPECT_EQ(server.lastRequest().header("authorization"), "Bearer k");
//
// For Stop: script ScriptedResponse::hanging() or a slow drip, cancel in the client, then
// EXPECT_TRUE(server.waitForClientAbort(0)).
//
// Clients should use QNetworkProxy::NoProxy so an http_proxy in the environment is bypassed.
class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Responder = std::function<ScriptedResponse(const RecordedRequest &)>;

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    // Listens on 127.0.0.1 on a port the system picks.
    bool listen();
    // The same over TLS, with the test CA's server certificate (support/test_tls.h): clients
    // reach it at https://127.0.0.1:<port> or, through a proxy, https://api.example.test:<port>.
    bool listenTls();
    quint16 port() const;
    QUrl baseUrl() const; // http://127.0.0.1:<port>, or https:// after listenTls()
    QUrl url(const QByteArray &pathAndQuery) const;

    // An empty method matches any method. A route path with a '?' is compared with the whole
    // target, one without with the path alone.
    void route(QByteArray method, QByteArray path, ScriptedResponse response,
               PathMatch match = PathMatch::Exact);
    void route(QByteArray method, QByteArray path, Responder responder,
               PathMatch match = PathMatch::Exact);
    void enqueue(ScriptedResponse response);
    int queuedResponses() const;

    QList<RecordedRequest> requests() const;
    // The requests whose path (the query aside) is `path`, in arrival order.
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;
    RecordedRequest lastRequest() const; // an empty record before the first request
    RecordedRequest request(int index) const;
    int requestCount() const;
    int connectionCount() const;     // accepted since listen()
    int openConnectionCount() const; // not yet closed by either side

    // Spin the event loop until the condition holds or the time runs out.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForClientAbort(int requestIndex,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5));

signals:
    void requestReceived(int index);
    void responseFinished(int index);
    void clientAborted(int index);

private:
    class Connection;
    struct Route {
        QByteArray method;
        QByteArray path;
        PathMatch match;
        Responder responder;
    };

    void acceptConnections();
    ScriptedResponse answerFor(const RecordedRequest &request);

    std::unique_ptr<QTcpServer> m_listener;
    QList<Route> m_routes;
    QList<ScriptedResponse> m_queue;
    QList<RecordedRequest> m_requests;
    QList<Connection *> m_connections;
    int m_accepted = 0;
};

} // namespace zolvi::test
