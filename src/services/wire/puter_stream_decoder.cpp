/*
 * Turns lines of JSON into callback calls. handleLine() parses a line, picks a branch by its
 * "type" string and passes on either text or token counts. Nothing but the two callbacks is kept
 * between lines, so one line does not affect how the next is read. A line that fails a check is
 * dropped by an early return.
 */
#include "services/wire/puter_stream_decoder.h"

#include "services/wire/stream_json.h"

#include <utility>

namespace zolvi {

namespace {

using streamjson::Json;
using streamjson::member;

// The filter works at every depth, so the names inside "usage" must be listed beside "usage"
// itself; a name left out here would read as missing below.
constexpr std::string_view kLineKeys[] = {"type", "text", "usage", "prompt_tokens", "completion_tokens",
                                          "total_tokens"};

} // namespace

PuterStreamDecoder::PuterStreamDecoder(TextCallback onText, UsageCallback onUsage)
    : m_onText(std::move(onText))
    , m_onUsage(std::move(onUsage))
{
}

void PuterStreamDecoder::handleLine(QByteArrayView line, bool atEnd)
{
    const QByteArrayView data = line.trimmed();
    if (data.isEmpty())
        return;
    const std::optional<Json> parsed = streamjson::parseKeeping(data, kLineKeys);
    if (!parsed || !parsed->is_object())
        return;
    const Json *type = member(*parsed, "type");
    if (!type || !type->is_string())
        return;
    const std::string &name = type->get_ref<const std::string &>();
    if (name == "text") {
        const Json *text = member(*parsed, "text");
        if (!text || !text->is_string() || text->get_ref<const std::string &>().empty())
            return;
        if (m_onText)
            m_onText(QString::fromStdString(text->get_ref<const std::string &>()));
    } else if (name == "usage" && !atEnd) {
        const Json *usage = member(*parsed, "usage");
        if (!usage || !usage->is_object())
            return;
        UsageReport report;
        // A count that is missing or unreadable stays empty, and the report still goes out.
        report.promptTokens = streamjson::lenientInt(member(*usage, "prompt_tokens"));
        report.completionTokens = streamjson::lenientInt(member(*usage, "completion_tokens"));
        report.totalTokens = streamjson::lenientInt(member(*usage, "total_tokens"));
        if (m_onUsage)
            m_onUsage(report);
    }
}

} // namespace zolvi
