// Feeds arbitrary bytes to the reader of answer heads three times, whole, cut into pieces and one
// line at a time (as libcurl hands header lines over), and aborts when the readings differ: the
// status line, the fields, interim answers, the Content-Length check and what follows the head.
// The first two bytes choose the protocol (HTTP/1.x or HTTP/2 as libcurl writes it out) and the
// cuts.

#include "fuzz_support.h"

#include "services/wire/http1_response_head.h"

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zolvi::http1::ResponseHeadReader;

// The head as read, then what followed it.
std::string answer(bool http2, const std::vector<QByteArray> &pieces)
{
    ResponseHeadReader head;
    head.setHttp2(http2);
    size_t next = 0;
    ResponseHeadReader::Result result = ResponseHeadReader::Result::More;
    while (next < pieces.size() && result == ResponseHeadReader::Result::More)
        result = head.feed(pieces[next++]);
    if (result == ResponseHeadReader::Result::More)
        return "head unfinished";
    if (result == ResponseHeadReader::Result::Failed)
        return std::string("head failed: ") + head.failure();

    std::string out = "status " + std::to_string(head.status()) + " " + head.reasonPhrase().toStdString() + "\n";
    for (const auto &[field, value] : head.headers())
        out += field.toStdString() + ": " + value.toStdString() + "\n";
    QByteArray rest = head.takeRest();
    for (; next < pieces.size(); ++next)
        rest += pieces[next];
    return out + "then: " + rest.toStdString();
}

std::vector<QByteArray> lines(const QByteArray &input)
{
    std::vector<QByteArray> out;
    qsizetype from = 0;
    for (qsizetype newline = input.indexOf('\n'); newline >= 0; newline = input.indexOf('\n', from)) {
        out.push_back(input.mid(from, newline + 1 - from));
        from = newline + 1;
    }
    if (from < input.size())
        out.push_back(input.mid(from));
    return out;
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
    const bool http2 = data[0] & 1;
    const QByteArray input(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const std::string whole = answer(http2, {input});
    compare("answers", whole, answer(http2, zolvi::fuzz::cut(input, data[1])), input);
    compare("answers line by line", whole, answer(http2, lines(input)), input);
    return 0;
}
