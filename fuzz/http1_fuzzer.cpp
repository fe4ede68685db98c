// Feeds arbitrary bytes to the HTTP/1.1 answer readers twice, once whole and once cut into
// pieces, and aborts when the two readings differ: the response head (status line, fields,
// interim answers, what follows the head), then the body framing the head chose, and, on its
// own, the chunked decoder. The first two bytes choose the request method and the cuts.

#include "fuzz_support.h"

#include "services/wire/http1_body.h"
#include "services/wire/http1_response_head.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zolvi::http1::BodyFraming;
using zolvi::http1::ChunkedDecoder;
using zolvi::http1::ResponseHeadReader;

const char *name(ChunkedDecoder::Result result)
{
    switch (result) {
    case ChunkedDecoder::Result::More: return "more";
    case ChunkedDecoder::Result::Done: return "done";
    case ChunkedDecoder::Result::Invalid: return "invalid";
    }
    return "?";
}

// The bytes a decoder gives for `pieces`, in order, until it has no more to say, and its last
// answer.
template<typename Decoder>
std::string decodeAll(Decoder &decoder, const std::vector<QByteArray> &pieces)
{
    QByteArray out;
    ChunkedDecoder::Result result = ChunkedDecoder::Result::More;
    for (const QByteArray &piece : pieces) {
        QByteArray bytes = piece;
        result = decoder.decode(bytes);
        out += bytes;
        if (result != ChunkedDecoder::Result::More)
            break;
    }
    return std::string(name(result)) + ": " + out.toStdString();
}

std::string chunked(const std::vector<QByteArray> &pieces)
{
    ChunkedDecoder decoder;
    return decodeAll(decoder, pieces);
}

// The head as read, then the body as the head's framing gives it.
std::string answer(const QByteArray &method, const std::vector<QByteArray> &pieces)
{
    ResponseHeadReader head;
    size_t next = 0;
    ResponseHeadReader::Result result = ResponseHeadReader::Result::More;
    while (next < pieces.size() && result == ResponseHeadReader::Result::More)
        result = head.feed(pieces[next++]);
    if (result == ResponseHeadReader::Result::More)
        return "head unfinished";
    if (result == ResponseHeadReader::Result::Failed)
        return std::string("head failed: ") + head.failure();

    std::string out = "status " + std::to_string(head.status()) + " " + head.reasonPhrase().toStdString()
        + (head.isHttp10() ? " 1.0" : " 1.1") + "\n";
    for (const auto &[field, value] : head.headers())
        out += field.toStdString() + ": " + value.toStdString() + "\n";
    BodyFraming framing;
    if (!framing.choose(method, head.status(), head.headers(), head.isHttp10()))
        return out + "bad length";
    std::vector<QByteArray> body{head.takeRest()};
    body.insert(body.end(), pieces.begin() + qsizetype(next), pieces.end());
    if (!framing.hasBody())
        return out + "no body";
    return out + (framing.endsAtClose() ? "to the close, " : "") + decodeAll(framing, body);
}

void compare(const char *what, const std::string &whole, const std::string &cut, const QByteArray &input)
{
    if (whole != cut)
        zolvi::fuzz::fail((std::string(what) + " differ\n--- whole ---\n" + whole + "\n--- in pieces ---\n" + cut)
                              .c_str(),
                          input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray method = data[0] & 1 ? "HEAD" : "GET";
    const QByteArray input(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const std::vector<QByteArray> pieces = zolvi::fuzz::cut(input, data[1]);
    compare("answers", answer(method, {input}), answer(method, pieces), input);
    compare("chunked bodies", chunked({input}), chunked(pieces), input);
    return 0;
}
