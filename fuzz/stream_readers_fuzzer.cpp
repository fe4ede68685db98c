// Feeds arbitrary bytes to the line reader and the event-stream reader twice, once whole and once
// cut into pieces, and aborts when the two readings differ: how the network cuts a body must
// never change the lines or events read, nor where a failure comes. The first two bytes choose
// the reader's options and the cuts; a small length limit makes the refusal of long lines and
// events part of most runs.

#include "fuzz_support.h"

#include "services/wire/line_reader.h"
#include "services/wire/sse_reader.h"
#include "utils/exceptions.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using zolvi::LineBreaks;
using zolvi::LineReader;
using zolvi::SseReader;
using zolvi::Utf8Errors;

struct Options {
    LineBreaks breaks;
    Utf8Errors errors;
    bool skipByteOrderMark;
    bool lend;       // the pieces are lent instead of fed
    bool dispatch;   // the event reader dispatches an unfinished last event
    qsizetype limit; // of a line and of an event
};

Options optionsFrom(uint8_t flags)
{
    return {flags & 1 ? LineBreaks::Any : LineBreaks::LineFeed,
            flags & 2 ? Utf8Errors::Fail : Utf8Errors::Replace,
            (flags & 4) != 0,
            (flags & 8) != 0,
            (flags & 16) != 0,
            qsizetype(8) << ((flags >> 5) & 3)};
}

using Reading = std::vector<std::string>;

template<typename Step>
void record(Reading &out, Step step)
{
    try {
        step();
    } catch (const zolvi::Error &e) {
        out.push_back("failure: " + std::string(e.what()));
    }
}

// Everything `next` gives until it gives none, and the failures between them: after a failure
// a reader goes on after the bad line or event.
template<typename Next>
void takeAll(Reading &out, Next next)
{
    for (;;) {
        try {
            std::optional<std::string> item = next();
            if (!item)
                return;
            out.push_back(std::move(*item));
        } catch (const zolvi::Error &e) {
            out.push_back("failure: " + std::string(e.what()));
        }
    }
}

// Hands the pieces to `reader`, fed or lent, and calls `take` after each.
template<typename Reader, typename Take>
void readPieces(Reader &reader, const std::vector<QByteArray> &pieces, bool lend, Take take)
{
    for (const QByteArray &piece : pieces) {
        QByteArray bytes = piece; // lent bytes stay put until keep()
        if (lend)
            reader.lend(bytes);
        else
            reader.feed(bytes);
        take();
        if (lend)
            reader.keep();
    }
}

Reading readLines(const Options &o, const std::vector<QByteArray> &pieces, bool lend)
{
    LineReader reader(o.breaks, o.errors, o.skipByteOrderMark, o.limit);
    Reading out;
    readPieces(reader, pieces, lend, [&] {
        takeAll(out, [&]() -> std::optional<std::string> {
            auto line = reader.nextView();
            return line ? std::optional("line: " + std::string(line->data(), size_t(line->size()))) : std::nullopt;
        });
    });
    record(out, [&] {
        if (auto rest = reader.takeRest())
            out.push_back("rest: " + rest->toStdString());
    });
    return out;
}

std::string describe(const zolvi::SseEvent &event)
{
    return "event " + event.type.toStdString() + " [" + event.data.toStdString() + "] id "
        + event.lastEventId.toStdString();
}

Reading readEvents(const Options &o, const std::vector<QByteArray> &pieces, bool lend)
{
    SseReader reader(o.errors, o.limit);
    Reading out;
    readPieces(reader, pieces, lend, [&] {
        takeAll(out, [&]() -> std::optional<std::string> {
            auto event = reader.next();
            return event ? std::optional(describe(*event)) : std::nullopt;
        });
        // An unfinished line of at most the limit and the data of an event of at most the limit.
        if (reader.heldBytes() > 2 * o.limit)
            zolvi::fuzz::fail("the event reader holds more than its limits", {});
    });
    record(out, [&] {
        if (auto last = reader.finish(o.dispatch ? SseReader::AtEnd::Dispatch : SseReader::AtEnd::Discard))
            out.push_back(describe(*last));
    });
    out.push_back("retry " + std::to_string(reader.reconnectionTime().value_or(-1)));
    return out;
}

void compare(const char *what, const Reading &whole, const Reading &cut, const QByteArray &input)
{
    if (whole == cut)
        return;
    std::string detail = std::string(what) + " differ\n--- whole ---\n";
    for (const std::string &line : whole)
        detail += line + "\n";
    detail += "--- in pieces ---\n";
    for (const std::string &line : cut)
        detail += line + "\n";
    zolvi::fuzz::fail(detail.c_str(), input);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const Options o = optionsFrom(data[0]);
    const QByteArray input(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const std::vector<QByteArray> pieces = zolvi::fuzz::cut(input, data[1]);

    compare("lines", readLines(o, {input}, false), readLines(o, pieces, o.lend), input);
    compare("events", readEvents(o, {input}, false), readEvents(o, pieces, o.lend), input);
    return 0;
}
