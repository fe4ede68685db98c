// The reader of answer heads under HttpStreamTransport on its own, where every cut of the bytes
// can be tried: the loopback servers of http_wire_test.cpp write an answer in one piece.

#include "support/qt_printers.h"

#include "services/wire/http1_response_head.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::http1;

namespace {

TEST(Http1ResponseHead, EveryCutGivesTheSameHead)
{
    const QByteArray bytes = "HTTP/1.1 100 Continue\r\n\r\n"
                             "HTTP/1.1 200 OK fine\r\nContent-Type: text/plain\r\nX-Long: a\r\n  b\r\n"
                             "Content-Length:  2 \r\n\r\nokMORE";
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        ResponseHeadReader reader;
        QByteArray unread; // bytes that come after a complete head go to the body unread
        ResponseHeadReader::Result result = reader.feed(QByteArrayView(bytes).first(cut));
        if (result == ResponseHeadReader::Result::More)
            result = reader.feed(QByteArrayView(bytes).sliced(cut));
        else
            unread = bytes.sliced(cut);
        ASSERT_EQ(int(result), int(ResponseHeadReader::Result::Complete));
        EXPECT_EQ(reader.status(), 200);
        EXPECT_EQ(reader.reasonPhrase(), "OK fine");
        EXPECT_EQ(reader.headers(), (HttpHeaders{{"Content-Type", "text/plain"}, {"X-Long", "a b"}, {"Content-Length", "2"}}));
        EXPECT_EQ(reader.takeRest() + unread, "okMORE");
    }
}

TEST(Http1ResponseHead, AWrongStartFailsBeforeTheLineEnds)
{
    struct Case {
        QByteArray bytes;
        ResponseHeadReader::Result result;
    };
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

// libcurl writes an HTTP/2 answer's head out as lines: "HTTP/2 200 " (no reason phrase), then
// "name: value". Such a status line is taken only from an answer that came over HTTP/2.
TEST(Http1ResponseHead, Http2StatusLinesAndLengths)
{
    struct Case {
        const char *name;
        bool http2;
        QByteArray bytes;
        ResponseHeadReader::Result result;
        int status;
        const char *failure;
    };
    const Case cases[] = {
        {"HTTP/2 as libcurl writes it", true, "HTTP/2 200 \r\ncontent-type: text/plain\r\n\r\n",
         ResponseHeadReader::Result::Complete, 200, nullptr},
        {"HTTP/2 without the space", true, "HTTP/2 404\r\n\r\n", ResponseHeadReader::Result::Complete, 404, nullptr},
        {"HTTP/2 from an HTTP/1.1 connection", false, "HTTP/2 200 \r\n\r\n", ResponseHeadReader::Result::Failed, 0,
         "Invalid HTTP status line"},
        {"HTTP/1.1 over HTTP/2", true, "HTTP/1.1 200 OK\r\n\r\n", ResponseHeadReader::Result::Failed, 0,
         "Invalid HTTP status line"},
        {"a reason phrase glued to the code", true, "HTTP/2 200x\r\n\r\n", ResponseHeadReader::Result::Failed, 0,
         "Invalid HTTP status line"},
        {"lengths that agree", false, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2, 2\r\n\r\n",
         ResponseHeadReader::Result::Complete, 200, nullptr},
        {"lengths that disagree", true, "HTTP/2 200 \r\ncontent-length: 2\r\ncontent-length: 3\r\n\r\n",
         ResponseHeadReader::Result::Failed, 200, "Invalid Content-Length"},
        {"a length that is not a number", false, "HTTP/1.1 200 OK\r\nContent-Length: 1e3\r\n\r\n",
         ResponseHeadReader::Result::Failed, 200, "Invalid Content-Length"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResponseHeadReader reader;
        reader.setHttp2(c.http2);
        EXPECT_EQ(int(reader.feed(c.bytes)), int(c.result));
        EXPECT_EQ(reader.status(), c.status);
        if (c.failure) {
            EXPECT_STREQ(reader.failure(), c.failure);
        }
        EXPECT_TRUE(reader.reasonPhrase().isEmpty() || !c.http2);
    }
}

} // namespace
