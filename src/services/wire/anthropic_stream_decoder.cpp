/*
 * Turns the lines of an answer stream into text and usage callbacks and remembers how the answer
 * ended. handleLine() strips the line's framing, decodeEvent() parses the JSON and picks a reader
 * by its "type", and the reader fills an Event. Only then does handleLine() change the decoder's
 * state, so a line that fails to decode leaves no half-applied event. Token counts arrive in
 * separate events and are held in members, which lets each report combine both.
 */
#include "services/wire/anthropic_stream_decoder.h"

#include "services/wire/finish_reasons.h"
#include "services/wire/stream_json.h"
#include "utils/exceptions.h"

#include <limits>
#include <utility>

namespace zolvi {

namespace {

using streamjson::Json;
using streamjson::member;

// The member names that parseKeeping() is given to keep. A reader that needs another member must
// have its name added here too.
constexpr std::string_view kEventKeys[] = {"type",   "error",         "message", "usage",      "input_tokens",
                                           "delta",  "output_tokens", "text",    "stop_reason"};

// One event of the answer, as far as the decoder reads it.
struct Event {
    // Ignored is also the result for an unknown "type": such an event is dropped, not shown as
    // text.
    enum class Kind { Ignored, Error, MessageStart, MessageDelta, ContentBlockDelta, MessageStop };
    Kind kind = Kind::Ignored;
    QString errorMessage;
    std::optional<int> tokens; // input tokens of message_start, output tokens of message_delta
    std::optional<QString> stopReason; // only when not empty
    QString text;
};

// Each reader returns false when a member has the wrong kind: the line is then no event.

bool readError(const Json &object, Event &event)
{
    event.kind = Event::Kind::Error;
    // Stands when "error" or its "message" is missing.
    event.errorMessage = QStringLiteral("Anthropic error");
    if (const Json *error = member(object, "error")) {
        if (!error->is_object())
            return false;
        if (const Json *message = member(*error, "message"))
            event.errorMessage = streamjson::textForm(*message);
    }
    return true;
}

bool readMessageStart(const Json &object, Event &event)
{
    event.kind = Event::Kind::MessageStart;
    if (const Json *message = member(object, "message")) {
        if (!message->is_object())
            return false;
        if (const Json *usage = member(*message, "usage")) {
            if (!usage->is_object())
                return false;
            // A missing or unusable count is not a wrong kind: the event stays valid, just without
            // tokens.
            event.tokens = streamjson::lenientInt(member(*usage, "input_tokens"));
        }
    }
    return true;
}

bool readMessageDelta(const Json &object, Event &event)
{
    event.kind = Event::Kind::MessageDelta;
    if (const Json *delta = member(object, "delta")) {
        if (!delta->is_object())
            return false;
        if (const Json *reason = member(*delta, "stop_reason")) {
            QString text = streamjson::textForm(*reason);
            // An empty reason is left out so that handleLine() keeps the one it already has.
            if (!text.isEmpty())
                event.stopReason = std::move(text);
        }
    }
    if (const Json *usage = member(object, "usage")) {
        if (!usage->is_object())
            return false;
        event.tokens = streamjson::lenientInt(member(*usage, "output_tokens"));
    }
    return true;
}

bool readContentBlockDelta(const Json &object, Event &event)
{
    event.kind = Event::Kind::ContentBlockDelta;
    if (const Json *delta = member(object, "delta")) {
        if (!delta->is_object())
            return false;
        // Thinking deltas carry no "text" kept by the parser and are left out here.
        const Json *deltaType = member(*delta, "type");
        // Any other delta type leaves `text` empty, and emitText() drops empty text.
        if (deltaType && streamjson::textForm(*deltaType) == QLatin1String("text_delta")) {
            if (const Json *text = member(*delta, "text"))
                event.text = streamjson::textForm(*text);
        }
    }
    return true;
}

// The event in `data`; none when it is not a JSON object or a member has the wrong kind, in
// which case the caller shows the line as text.
std::optional<Event> decodeEvent(QByteArrayView data)
{
    const std::optional<Json> parsed = streamjson::parseKeeping(data, kEventKeys);
    // Valid JSON that is not an object, such as [1,2] or a bare number, is no event either.
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json &object = *parsed;
    Event event;
    const Json *typeValue = member(object, "type");
    // An object without "type" is still an event, an Ignored one, so {"a":1} produces no text.
    if (!typeValue)
        return event;
    const QString type = streamjson::textForm(*typeValue);

    bool readable = true;
    if (type == QLatin1String("error"))
        readable = readError(object, event);
    else if (type == QLatin1String("message_start"))
        readable = readMessageStart(object, event);
    else if (type == QLatin1String("message_delta"))
        readable = readMessageDelta(object, event);
    else if (type == QLatin1String("content_block_delta"))
        readable = readContentBlockDelta(object, event);
    else if (type == QLatin1String("message_stop"))
        event.kind = Event::Kind::MessageStop;
    if (!readable)
        return std::nullopt;
    return event;
}

} // namespace

AnthropicStreamDecoder::AnthropicStreamDecoder(TextCallback onText, UsageCallback onUsage)
    : m_onText(std::move(onText))
    , m_onUsage(std::move(onUsage))
{
}

void AnthropicStreamDecoder::handleLine(QByteArrayView line, bool atEnd)
{
    // Trimming also removes the "\r" left when lines end in "\r\n".
    QByteArrayView data = line.trimmed();
    if (data.isEmpty() || data.startsWith("event:"))
        return;
    // The prefix is optional: a bare JSON line is decoded the same way, so an error object sent
    // without "data:" still throws.
    if (data.startsWith("data:"))
        data = data.sliced(5).trimmed();
    if (data.isEmpty() || data == "[DONE]")
        return;

    const std::optional<Event> event = decodeEvent(data);
    if (!event) {
        // The unfinished tail of an event stream that was cut off is not text: the missing
        // message_stop reports the cut. Anything else that is no event is shown.
        if (!(atEnd && m_started))
            emitText(QString::fromUtf8(data));
        return;
    }
    switch (event->kind) {
    case Event::Kind::Ignored:
        break;
    case Event::Kind::Error:
        // An error event in the unterminated last line is dropped without throwing.
        if (!atEnd)
            throw HttpException(event->errorMessage);
        break;
    case Event::Kind::MessageStart:
        // An unterminated message_start does not mark the answer as started, so endedEarly() stays
        // false for it.
        if (!atEnd) {
            m_started = true;
            m_inputTokens = event->tokens;
            reportUsage();
        }
        break;
    case Event::Kind::MessageDelta:
        if (event->stopReason)
            m_stopReason = event->stopReason;
        // Replaces the count rather than adding to it: output counts of 5 and then 15 leave 15.
        m_outputTokens = event->tokens;
        reportUsage();
        break;
    case Event::Kind::ContentBlockDelta:
        emitText(event->text);
        break;
    case Event::Kind::MessageStop:
        // Counts in the last line too: a message_stop without its "\n" still completes the answer.
        m_stopped = true;
        break;
    }
}

// Without a stop reason the mapping is given an empty string.
StreamFinishReason AnthropicStreamDecoder::finishReason() const
{
    return anthropicFinishReason(m_stopReason.value_or(QString()));
}

void AnthropicStreamDecoder::emitText(const QString &text)
{
    if (!text.isEmpty() && m_onText)
        m_onText(text);
}

void AnthropicStreamDecoder::reportUsage()
{
    if (!m_inputTokens && !m_outputTokens)
        return;
    UsageReport usage;
    usage.promptTokens = m_inputTokens;
    usage.completionTokens = m_outputTokens;
    // Added in 64 bits because two large int counts can overflow an int. With 25 input tokens the
    // first report has a total of 25, and once 15 output tokens are known it has 40. A sum below 1
    // or above the int range leaves the total unset, while the separate counts are still reported.
    const qint64 total = qint64(m_inputTokens.value_or(0)) + qint64(m_outputTokens.value_or(0));
    if (total >= 1 && total <= std::numeric_limits<int>::max())
        usage.totalTokens = int(total);
    if (m_onUsage)
        m_onUsage(usage);
}

} // namespace zolvi
