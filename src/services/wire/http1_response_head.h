#pragma once

#include "services/wire/http_stream_transport.h"

#include <QByteArray>
#include <QByteArrayView>

namespace zolvi::http1 {

// Reads the status line and the header fields of an answer, whatever pieces they arrive in:
// HTTP/1.x as the server wrote them, or HTTP/2 as libcurl writes them out ("HTTP/2 200 " and
// "name: value" lines). Interim answers (100 Continue, 103 Early Hints) are read past; the head
// of the final answer is kept, with the bytes that came after it. A head whose Content-Length
// fields name more than one length fails.
class ResponseHeadReader {
public:
    enum class Result { More, Complete, Failed };

    // The answer comes over HTTP/2; reset() keeps it.
    void setHttp2(bool http2) { m_http2 = http2; }
    bool isHttp2() const { return m_http2; }

    // Reads on with `bytes`. After Failed, failure() names the fault; after Complete, the head
    // is in and takeRest() gives what followed it.
    Result feed(QByteArrayView bytes);

    int status() const { return m_status; }
    const QByteArray &reasonPhrase() const { return m_reason; }
    const HttpHeaders &headers() const { return m_headers; }
    // "Invalid HTTP status line", "HTTP header line too long", "HTTP header block too large",
    // "Invalid HTTP header line", "Unexpected protocol switch", "Invalid Content-Length".
    const char *failure() const { return m_failure; }

    // The bytes after the head; the reader holds none afterwards.
    QByteArray takeRest();
    // Forgets everything but the protocol, for the answer on another connection.
    void reset();

private:
    bool takeStatusLine(QByteArrayView line);
    bool takeStatusCode(QByteArrayView code);
    bool takeHeaderLine(QByteArrayView line);
    Result fail(const char *what);

    QByteArray m_head;
    qsizetype m_headAt = 0; // the start of the first line not read yet
    int m_status = 0;
    QByteArray m_reason;
    HttpHeaders m_headers;
    bool m_http2 = false;
    const char *m_failure = nullptr;
};

} // namespace zolvi::http1
