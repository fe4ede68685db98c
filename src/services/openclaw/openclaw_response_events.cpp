#include "services/openclaw/openclaw_response_events.h"

#include "services/wire/json_scan.h"
#include "services/wire/stream_json.h"
#include "utils/exceptions.h"

#include <array>
#include <cstring>
#include <string_view>

namespace zolvi {

namespace {

using streamjson::Json;
using streamjson::member;

constexpr std::string_view kTextDelta = "response.output_text.delta";

constexpr std::array<std::string_view, 13> kKeep{"type",         "delta",         "response", "usage",
                                                  "input_tokens", "output_tokens", "total_tokens", "status",
                                                  "output",       "error",         "message",  "incomplete_details",
                                                  "reason"};

QString text(const Json *value)
{
    return value ? streamjson::textForm(*value) : QString();
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

StreamFinishReason reasonForStatus(const Json &response)
{
    const QString status = text(member(response, "status"));
    if (status == QLatin1String("completed"))
        return StreamFinishReason::stop;
    if (status == QLatin1String("cancelled"))
        return StreamFinishReason::cancelled;
    if (status == QLatin1String("failed"))
        return StreamFinishReason::error;
    if (status == QLatin1String("incomplete")) {
        if (const Json *output = member(response, "output"); output && output->is_array()) {
            for (const Json &item : *output) {
                const Json *type = member(item, "type");
                if (type && type->is_string() && type->get<std::string_view>() == "function_call")
                    return StreamFinishReason::toolCall;
            }
        }
    }
    return StreamFinishReason::unknown;
}

} // namespace

OpenClawResponseEvents::OpenClawResponseEvents(TextCallback onChunk, UsageCallback onUsage, Reading reading)
    : m_onChunk(std::move(onChunk))
    , m_onUsage(std::move(onUsage))
    , m_reading(reading)
{
}

void OpenClawResponseEvents::handleLine(QByteArrayView line)
{
    // Three lines or so come with every event: the checks are written out rather than called.
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty())
        return dispatch();
    if (line.front() == ':')
        return;
    const std::string_view text(line.data(), std::size_t(line.size()));
    if (text.starts_with("event:")) {
        std::string_view name = text.substr(6);
        while (!name.empty() && isSpace(name.front()))
            name.remove_prefix(1);
        while (!name.empty() && isSpace(name.back()))
            name.remove_suffix(1);
        m_eventName.assign(name); // into the storage of the last name
        return;
    }
    if (text.starts_with("data:")) {
        std::string_view rest = text.substr(5);
        while (!rest.empty() && isSpace(rest.front()))
            rest.remove_prefix(1);
        if (m_hasData)
            m_data.push_back('\n');
        m_data.append(rest);
        m_hasData = true;
    }
}

void OpenClawResponseEvents::finish(std::optional<QByteArrayView> lastLine)
{
    if (lastLine) {
        QByteArrayView line = *lastLine;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.startsWith("event:") || line.startsWith("data:"))
            handleLine(line);
    }
    dispatch();
}

void OpenClawResponseEvents::dispatch()
{
    if (m_hasData) {
        m_hasData = false;
        // The buffer stays for the next event; the scan reads whole blocks up to the padding.
        const std::size_t size = m_data.size();
        m_data.append(jsonscan::kScanPadding, '\0');
        try {
            handleData(QByteArrayView(m_data.data(), qsizetype(size)));
        } catch (...) {
            m_data.clear();
            m_eventName.clear();
            throw;
        }
        m_data.clear();
    }
    m_eventName.clear();
}

// The usual text delta, {"type":"response.output_text.delta",...,"delta":"..."} with its members
// in any order, read in one pass. False, with nothing delivered, for every other event and for
// whatever the scan does not take (escapes in member names, a member twice, a type or delta
// that is not a plain string, text that is not JSON): the full parser decides those.
bool OpenClawResponseEvents::scanDelta(QByteArrayView data)
{
    using jsonscan::Byte;
    const auto *begin = reinterpret_cast<const Byte *>(data.data());
    const Byte *end = begin + data.size();
    // The full parser checks every value, also those of members nobody reads.
    jsonscan::Cursor in(begin, jsonscan::Cursor::Skipping::Values);
    bool typeSeen = false;
    bool deltaSeen = false;
    std::optional<std::string_view> type;
    qsizetype length = 0;
    const Byte *textBegin = nullptr; // after the delta's opening quote
    const Byte *textEnd = nullptr;   // its closing quote
    in.skipSpace();
    const bool read = in.object([&](std::string_view name) {
        if (name == "type") {
            if (!jsonscan::Cursor::once(typeSeen))
                return false;
            if (*in.p == 'n')
                return in.word("null"); // as if absent: the event's name counts
            std::string_view value;
            if (!in.plainString(value))
                return false;
            type = value;
            return true;
        }
        if (name == "delta") {
            if (!jsonscan::Cursor::once(deltaSeen))
                return false;
            if (*in.p == 'n')
                return in.word("null");
            if (!in.skip('"'))
                return false;
            textBegin = in.p;
            if (!jsonscan::decodeText(in.p, end, m_text, length))
                return false;
            textEnd = in.p++;
            return true;
        }
        return in.skipValue(1);
    });
    if (!read)
        return false;
    in.skipSpace();
    if (in.p != end || (type ? *type : std::string_view(m_eventName)) != kTextDelta)
        return false;
    // With its type in the event, the next delta most likely differs in its text alone.
    m_hasShape = type && textBegin;
    if (m_hasShape) {
        m_head.assign(data.data(), std::size_t(textBegin - begin));
        m_tail.assign(reinterpret_cast<const char *>(textEnd), std::size_t(end - textEnd));
    }
    deliver(length);
    return true;
}

// A delta with the same bytes before and after its text as the last one scanDelta() read, and
// only a sound JSON string between them, is that event with another text.
bool OpenClawResponseEvents::scanSameShape(QByteArrayView data)
{
    const auto size = std::size_t(data.size());
    if (!m_hasShape || size < m_head.size() + m_tail.size())
        return false;
    const std::size_t tailAt = size - m_tail.size();
    if (std::memcmp(data.data() + tailAt, m_tail.data(), m_tail.size()) != 0
        || std::memcmp(data.data(), m_head.data(), m_head.size()) != 0)
        return false;
    using jsonscan::Byte;
    const auto *closingQuote = reinterpret_cast<const Byte *>(data.data() + tailAt);
    const auto *s = reinterpret_cast<const Byte *>(data.data() + m_head.size());
    qsizetype length = 0;
    // The text must end at the tail's quote; one that ends before it (an unescaped quote) or
    // runs on into it (an escaped one) is another event.
    if (!jsonscan::decodeText(s, closingQuote, m_text, length) || s != closingQuote)
        return false;
    deliver(length);
    return true;
}

void OpenClawResponseEvents::deliver(qsizetype length)
{
    ++m_scanned;
    if (length > 0 && m_onChunk) {
        m_text.resize(length);
        m_onChunk(m_text);
    }
}

void OpenClawResponseEvents::handleData(QByteArrayView data)
{
    if (m_reading == Reading::Fast && (scanSameShape(data) || scanDelta(data)))
        return;
    data = data.trimmed();
    if (data.isEmpty() || data == "[DONE]")
        return;
    const std::optional<Json> parsed = streamjson::parseKeeping(data, kKeep);
    if (!parsed)
        throw FormatException(QStringLiteral("Unexpected data in an OpenClaw event: not JSON"));
    if (!parsed->is_object())
        return;
    const Json *typeMember = member(*parsed, "type");
    const QByteArray type = typeMember ? text(typeMember).toUtf8() : QByteArray::fromStdString(m_eventName);
    if (type == "response.output_text.delta") {
        const QString delta = text(member(*parsed, "delta"));
        if (!delta.isEmpty() && m_onChunk)
            m_onChunk(delta);
        return;
    }
    const bool completed = type == "response.completed";
    const bool incomplete = type == "response.incomplete";
    const bool failed = type == "response.failed";
    if (!completed && !incomplete && !failed)
        return;
    const Json *response = member(*parsed, "response");
    if (response && response->is_object()) {
        if (const Json *usage = member(*response, "usage"); usage && usage->is_object() && m_onUsage) {
            UsageReport report;
            report.promptTokens = streamjson::lenientInt(member(*usage, "input_tokens"));
            report.completionTokens = streamjson::lenientInt(member(*usage, "output_tokens"));
            report.totalTokens = streamjson::lenientInt(member(*usage, "total_tokens"));
            m_onUsage(report);
        }
        m_result = StreamResult(reasonForStatus(*response));
        // Newer gateways end an answer cut at its output budget with this event: a truncated
        // answer, which the chat screen offers to continue.
        if (incomplete && m_result.finishReason() == StreamFinishReason::unknown)
            m_result = StreamResult(StreamFinishReason::length);
    }
    if (failed) {
        QString message;
        if (response && response->is_object())
            if (const Json *error = member(*response, "error"); error && error->is_object())
                message = text(member(*error, "message")).trimmed();
        throw HttpException(message.isEmpty() ? QStringLiteral("OpenClaw request failed.") : message);
    }
}

} // namespace zolvi
