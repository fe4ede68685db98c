/*
 * Decodes the JSON of one Gemini stream event into a chunk of answer text, tool-call count, finish
 * reason and token usage. An error object is looked for first and ends the decoding, so a chunk
 * that comes with an error carries nothing but its raw data. Small helpers look members up by name
 * and tolerate missing or wrongly typed ones, so that an odd field is skipped instead of failing
 * the whole event.
 */
#include "services/wire/gemini_chunk_decoder.h"

#include "utils/exceptions.h"
#include "utils/json_utils.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zolvi {

namespace {

using Json = nlohmann::json;

// The pointer leads into `object` and is valid only as long as that lives. A member that holds
// JSON null still gives a pointer, which is why the error check tests is_null() as well.
const Json *member(const Json &object, const char *name)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A token count: an integer, another number truncated toward zero, or decimal text.
std::optional<int> tokenCount(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        // Tested as unsigned first: 18446744073709551615 read as a signed 64-bit number is -1,
        // which would pass the range check below.
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max()))
            return std::nullopt;
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(n);
    }
    if (value->is_number_float()) {
        const double truncated = std::trunc(value->get<double>());
        // The range is checked before the cast because converting a double that does not fit an
        // int is undefined. 12.9 gives 12 and -3.7 gives -3.
        if (!std::isfinite(truncated) || truncated < double(std::numeric_limits<int>::min())
            || truncated > double(std::numeric_limits<int>::max()))
            return std::nullopt;
        return int(truncated);
    }
    if (value->is_string()) {
        std::string digits = value->get<std::string>();
        // std::from_chars accepts a minus sign but no plus sign.
        if (!digits.empty() && digits.front() == '+')
            digits.erase(0, 1);
        int n = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The number must reach the end of the text: "12" gives 12, while "12a" and "12 " give
        // nothing, as does a value too large for an int.
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return n;
    }
    return std::nullopt;
}

QString stringMember(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    return value && value->is_string() ? json::toQ(value->get<std::string>()) : QString();
}

} // namespace

std::optional<StreamErrorEvent> decodeGeminiChunk(const QByteArray &data, ChatResultChunk &chunk)
{
    // Stored before parsing, so the chunk holds the raw data even when the parse below throws.
    chunk.raw = data;
    Json parsed = Json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        throw FormatException(QStringLiteral("Unexpected character in a streamed chunk"));
    if (!parsed.is_object())
        return std::nullopt;

    if (const Json *error = member(parsed, "error"); error && !error->is_null()) {
        StreamErrorEvent event;
        if (error->is_string()) {
            event.message = json::toQ(error->get<std::string>());
        } else if (error->is_object()) {
            // An empty or missing message leaves the event's default message in place.
            if (QString message = stringMember(*error, "message"); !message.isEmpty())
                event.message = message;
            // The code follows the same rules as a token count, so 429 and "429" both give 429.
            event.code = tokenCount(member(*error, "code"));
        }
        return event;
    }

    if (const Json *candidates = member(parsed, "candidates"); candidates && candidates->is_array()
                                                                && !candidates->empty()) {
        const Json &candidate = candidates->front();
        if (const Json *content = member(candidate, "content")) {
            if (const Json *parts = member(*content, "parts"); parts && parts->is_array()) {
                for (const Json &part : *parts) {
                    // Skipped before the lines below, so a function call inside a thought part is
                    // not counted either. Only a boolean true marks a thought.
                    if (const Json *thought = member(part, "thought"); thought && thought->is_boolean()
                                                                       && thought->get<bool>())
                        continue; // reasoning in a field of its own is not part of the answer
                    if (member(part, "functionCall"))
                        ++chunk.toolCallCount;
                    // Appends, as a text may be spread over several parts; a part without text
                    // adds an empty string.
                    chunk.content += stringMember(part, "text");
                }
            }
        }
        chunk.finishReason = stringMember(candidate, "finishReason");
    }

    // A blocked prompt gets no candidate at all; the block reason ends the answer instead.
    if (chunk.finishReason.isEmpty()) {
        if (const Json *feedback = member(parsed, "promptFeedback"))
            chunk.finishReason = stringMember(*feedback, "blockReason");
    }

    // An empty usageMetadata object still sets `usage`, with its three counts unset. Each count is
    // read on its own, so one that cannot be read does not lose the others.
    if (const Json *usage = member(parsed, "usageMetadata"); usage && usage->is_object()) {
        ChatUsageRecord record;
        record.promptTokens = tokenCount(member(*usage, "promptTokenCount"));
        record.responseTokens = tokenCount(member(*usage, "candidatesTokenCount"));
        record.totalTokens = tokenCount(member(*usage, "totalTokenCount"));
        chunk.usage = record;
    }
    return std::nullopt;
}

} // namespace zolvi
