// The HTTP/1.1 answer readers under HttpStreamTransport on their own, where every cut of the
// bytes can be tried: the loopback servers of http_wire_test.cpp write an answer in one piece.

#include "support/qt_printers.h"

#include "services/wire/http1_body.h"
#include "services/wire/http1_response_head.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::http1;

namespace {

// The same bytes are given to ChunkedDecoder and ResponseHeadReader in different pieces, to show
// that the place of a cut changes neither the output nor the result. decodeChunked keeps one
// decoder over all pieces and joins what it yields; the head test gives one reader up to two
// pieces. More asks for further bytes, while any other result is final and ends the feeding.
struct Body {
    QByteArray data;
    ChunkedDecoder::Result result = ChunkedDecoder::Result::More;
};

// `bytes` through one decoder, in the pieces that `cuts` (ascending offsets) make.
Body decodeChunked(const QByteArray &bytes, const QList<qsizetype> &cuts)
{
    Body out;
    ChunkedDecoder decoder;
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    // The end of the input closes the last piece: a cut at 5 in 12 bytes gives 0 to 5 and 5 to 12,
    // and no cuts give one piece.
    ends.append(bytes.size());
    for (qsizetype end : ends) {
        QByteArray piece = bytes.mid(from, end - from);
        from = end;
        // Decoding works in place: piece goes in as raw bytes and comes out holding only body
        // data.
        out.result = decoder.decode(piece);
        // Appended before the result is looked at, because a piece that turns out invalid can
        // still carry good data in front of the error.
        out.data += piece;
        if (out.result != ChunkedDecoder::Result::More)
            break;
    }
    return out;
}

TEST(Http1Chunked, EveryCutGivesTheSameBody)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QByteArray body;
        ChunkedDecoder::Result result;
    };
    // Sizes are hexadecimal, so A announces ten bytes. In the last case the size 2 takes "ab", and
    // the c stands where the line end must be. The case without a last chunk hands on "de" at once
    // but stays at More.
    const Case cases[] = {
        {"extensions and trailers", "5;ext=1\r\nhello\r\n6 ; n=\"v\"\r\n world\r\n0;last\r\nX-Sum: 1\r\n\r\nEXTRA",
         "hello world", ChunkedDecoder::Result::Done},
        {"bare line feeds and upper-case sizes", "A\nabcdefghij\n1\n!\n0\n\n", "abcdefghij!", ChunkedDecoder::Result::Done},
        {"no last chunk yet", "3\r\nabc\r\n2\r\nde", "abcde", ChunkedDecoder::Result::More},
        {"a bad size keeps what came before", "2\r\nab\r\nzz\r\nxx\r\n", "ab", ChunkedDecoder::Result::Invalid},
        {"data longer than its size", "2\r\nabc\r\n0\r\n\r\n", "ab", ChunkedDecoder::Result::Invalid},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cuts at 0 and at the full size are included, so an empty first or last piece must change
        // nothing.
        for (qsizetype cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE(cut);
            const Body got = decodeChunked(c.bytes, {cut});
            EXPECT_EQ(got.data, c.body);
            EXPECT_EQ(int(got.result), int(c.result));
        }
        // Cuts at 1 up to size - 1 make every piece a single byte, so the decoder has to carry its
        // state through every position.
        QList<qsizetype> everyByte;
        for (qsizetype at = 1; at < c.bytes.size(); ++at)
            everyByte.append(at);
        const Body byByte = decodeChunked(c.bytes, everyByte);
        EXPECT_EQ(byByte.data, c.body);
        EXPECT_EQ(int(byByte.result), int(c.result));
    }
}

TEST(Http1Chunked, LongSizeAndTrailerLinesAreRefused)
{
    // The two cuts spread the size line over three pieces, the largest of them 39,000 bytes.
    const QByteArray longSize = "5;" + QByteArray(70 * 1024, 'x') + "\r\nhello\r\n0\r\n\r\n";
    EXPECT_EQ(int(decodeChunked(longSize, {1000, 40000}).result), int(ChunkedDecoder::Result::Invalid));
    // Each trailer line is only 5 + 1000 + 2 = 1007 bytes, but 300 of them make 302,100, so it is
    // their sum that is refused.
    const QByteArray manyTrailers = "0\r\n" + QByteArray("X-T: " + QByteArray(1000, 't') + "\r\n").repeated(300) + "\r\n";
    EXPECT_EQ(int(decodeChunked(manyTrailers, {}).result), int(ChunkedDecoder::Result::Invalid));
}

TEST(Http1ResponseHead, EveryCutGivesTheSameHead)
{
    // Holds an interim answer that must be skipped, a reason with a space in it, a folded header
    // that becomes "a b", and spaces around a value that are trimmed.
    const QByteArray bytes = "HTTP/1.1 100 Continue\r\n\r\n"
                             "HTTP/1.1 200 OK fine\r\nContent-Type: text/plain\r\nX-Long: a\r\n  b\r\n"
                             "Content-Length:  2 \r\n\r\nokMORE";
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        ResponseHeadReader reader;
        QByteArray unread; // bytes that come after a complete head go to the body unread
        ResponseHeadReader::Result result = reader.feed(QByteArrayView(bytes).first(cut));
        // The second piece is fed only while the head is incomplete.
        if (result == ResponseHeadReader::Result::More)
            result = reader.feed(QByteArrayView(bytes).sliced(cut));
        else
            unread = bytes.sliced(cut);
        ASSERT_EQ(int(result), int(ResponseHeadReader::Result::Complete));
        EXPECT_EQ(reader.status(), 200);
        EXPECT_EQ(reader.reasonPhrase(), "OK fine");
        EXPECT_FALSE(reader.isHttp10());
        EXPECT_EQ(reader.headers(), (HttpHeaders{{"Content-Type", "text/plain"}, {"X-Long", "a b"}, {"Content-Length", "2"}}));
        // With the cut after "ok", the reader returns "ok" and unread holds "MORE"; with a cut
        // inside the head, the reader returns all six bytes.
        EXPECT_EQ(reader.takeRest() + unread, "okMORE");
    }
}

TEST(Http1ResponseHead, AWrongStartFailsBeforeTheLineEnds)
{
    struct Case {
        QByteArray bytes;
        ResponseHeadReader::Result result;
    };
    // A start fails as soon as it can no longer become HTTP/1., so "H" waits and "HTTP/2" does
    // not. The same holds again for the answer behind an interim one. A status line may lack its
    // reason and end in bare line feeds.
    const Case cases[] = {
        {"H", ResponseHeadReader::Result::More},
        {"HTTP/1.", ResponseHeadReader::Result::More},
        {"HTTP/2", ResponseHeadReader::Result::Failed},
        {"{\"error\"", ResponseHeadReader::Result::Failed},
        {"HTTP/1.0 404\n\n", ResponseHeadReader::Result::Complete},
        // The answer after an interim one, in the same piece (found by fuzz/http1_fuzzer).
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/bc", ResponseHeadReader::Result::Failed},
        {"HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1", ResponseHeadReader::Result::More},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.toStdString());
        ResponseHeadReader reader;
        EXPECT_EQ(int(reader.feed(c.bytes)), int(c.result));
    }
}

} // namespace
