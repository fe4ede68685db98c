#pragma once

#include "services/wire/http_stream_transport.h"

#include <QByteArray>
#include <QByteArrayView>

namespace zolvi::http1 {

// The body of a chunked answer, decoded in place: chunk sizes, extensions, the CRLFs after the
// data and the trailers are cut out of the very buffer that holds them, so the data of every
// chunk that arrived comes out as one array without a copy of its own.
class ChunkedDecoder {
public:
    enum class Result { More, Done, Invalid };

    // Decodes `data` in place; it keeps the data bytes only. Bytes after the last chunk's
    // trailers are dropped.
    Result decode(QByteArray &data);

private:
    enum class State { Size, Data, DataEnd, Trailer, Done };

    Result fail(QByteArray &data, qsizetype decoded);
    // One size or trailer line, which may come in pieces; false on a fault.
    bool takeLine(QByteArray &data, qsizetype &in);
    bool takeSizeLine(QByteArrayView line);
    bool takeTrailerLine(QByteArrayView line);

    State m_state = State::Size;
    qint64 m_remaining = 0;
    bool m_sawCr = false;
    QByteArray m_line; // a size or trailer line that has not ended yet
    qsizetype m_trailerBytes = 0;
};

// How the body of one answer is delimited, and the removal of its framing.
class BodyFraming {
public:
    using Result = ChunkedDecoder::Result;

    // Chooses the framing from the request method and the answer's head: no body (HEAD, 204,
    // 304, a Content-Length of 0), a Content-Length, chunked, or up to the close (an HTTP/1.0
    // answer's transfer coding is not read). False for a Content-Length that is not one length.
    bool choose(QByteArrayView method, int status, const HttpHeaders &headers, bool http10);

    bool hasBody() const { return m_kind != Kind::None; }
    // The body ends only when the connection closes, so a cut cannot be seen.
    bool endsAtClose() const { return m_kind == Kind::UntilClose; }

    // Cuts the framing out of `data`, the next bytes after the head, and what lies past the
    // body's end.
    Result decode(QByteArray &data);

private:
    enum class Kind { None, Length, Chunked, UntilClose };

    Kind m_kind = Kind::UntilClose;
    qint64 m_remaining = 0; // of a Content-Length body
    ChunkedDecoder m_chunked;
};

} // namespace zolvi::http1
