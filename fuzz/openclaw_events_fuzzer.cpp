// Feeds arbitrary lines to the OpenClaw event reader twice: with the one-pass scan of text
// deltas (the full parser behind it) and through the full parser alone. Aborts when the two
// give other texts, usage, result or failures. Each reader reads all the lines in turn and goes
// on after a failure, so the reuse of its buffers and text storage from event to event is tried
// as well; the last line is handed over as an unterminated one.

#include "fuzz_support.h"

#include "services/openclaw/openclaw_response_events.h"
#include "utils/exceptions.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <string>

namespace {

using zolvi::OpenClawResponseEvents;

std::string number(const std::optional<int> &n)
{
    return n ? std::to_string(*n) : std::string("-");
}

std::string transcript(const QList<QByteArray> &lines, OpenClawResponseEvents::Reading reading, bool keepTexts)
{
    std::string out;
    QStringList kept; // a receiver that keeps what it is handed, sharing the storage
    OpenClawResponseEvents events(
        [&](const QString &text) {
            if (keepTexts)
                kept.append(text);
            out += "text [" + text.toStdString() + "] " + std::to_string(text.size()) + "\n";
        },
        [&](const zolvi::UsageReport &usage) {
            out += "usage " + number(usage.promptTokens) + "/" + number(usage.completionTokens) + "/"
                + number(usage.totalTokens) + "\n";
        },
        reading);
    const auto attempt = [&](auto step) {
        try {
            step();
        } catch (const zolvi::Error &e) {
            out += std::string("failure: ") + e.what() + "\n";
        }
    };
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        attempt([&] { events.handleLine(lines[i]); });
    attempt([&] { events.finish(lines.isEmpty() ? std::nullopt : std::optional<QByteArrayView>(lines.last())); });
    out += "result " + std::to_string(int(events.result().finishReason())) + "\n";
    for (const QString &text : kept)
        out += "kept [" + text.toStdString() + "]\n";
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<QByteArray> lines = input.split('\n');
    for (const bool keep : {false, true}) {
        const std::string scanned = transcript(lines, OpenClawResponseEvents::Reading::Fast, keep);
        const std::string parsed = transcript(lines, OpenClawResponseEvents::Reading::FullParserOnly, keep);
        if (scanned != parsed)
            zolvi::fuzz::fail(("the scan and the full parser differ\n--- scan ---\n" + scanned + "\n--- full parser ---\n"
                               + parsed)
                                  .c_str(),
                              input);
    }
    return 0;
}
