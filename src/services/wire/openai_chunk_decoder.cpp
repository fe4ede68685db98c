#include "services/wire/openai_chunk_decoder.h"

#include "services/wire/openai_chunk_scan.h"

#include "utils/exceptions.h"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <QStringDecoder>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace zolvi {

namespace od = simdjson::ondemand;

namespace {

// Thrown inside the decoder for input that is not JSON; turned into a FormatException at the
// edge so that the cost of building its text is paid only on that path.
struct Malformed {
    simdjson::error_code code;
};

// True on success, false when the value has another type than asked for (the member then counts
// as absent); any other error means the text is not JSON.
bool ok(simdjson::error_code code)
{
    if (code == simdjson::SUCCESS)
        return true;
    if (code == simdjson::INCORRECT_TYPE || code == simdjson::NUMBER_OUT_OF_RANGE)
        return false;
    throw Malformed{code};
}

QString text(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// The text of the delta, converted into storage that is reused from one chunk to the next
// unless a receiver kept the previous text.
class ContentBuffer {
public:
    QString assign(std::string_view utf8)
    {
        const auto size = qsizetype(utf8.size());
        if (m_text.isDetached())
            m_text.resize(size); // UTF-16 never needs more units than UTF-8 has bytes
        else
            m_text = QString(size, Qt::Uninitialized);
        const QChar *end = m_decoder.appendToBuffer(m_text.data(), QByteArrayView(utf8.data(), size));
        m_text.resize(end - m_text.constData());
        return m_text;
    }

private:
    // The parser has checked the UTF-8; a leading U+FEFF is text like any other.
    QStringDecoder m_decoder{QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom};
    QString m_text;
};

// `bytes` copied into `target`, reusing its storage when no one else holds it.
void assignBytes(QByteArray &target, QByteArrayView bytes)
{
    if (!target.isDetached()) {
        target = bytes.toByteArray();
        return;
    }
    target.resize(bytes.size());
    if (!bytes.isEmpty())
        std::memcpy(target.data(), bytes.data(), std::size_t(bytes.size()));
}

std::optional<int> intFromDouble(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    const double truncated = std::trunc(value);
    if (truncated < double(std::numeric_limits<int>::min()) || truncated > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    return int(truncated);
}

// A token count: an integer, another number truncated toward zero, or decimal text.
std::optional<int> tokenCount(od::value value)
{
    od::json_type type;
    if (!ok(value.type().get(type)))
        return std::nullopt;
    if (type == od::json_type::number) {
        od::number number;
        if (!ok(value.get_number().get(number)))
            return std::nullopt;
        if (number.is_int64()) {
            const int64_t n = number.get_int64();
            if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
                return std::nullopt;
            return int(n);
        }
        if (number.is_double())
            return intFromDouble(number.get_double());
        return std::nullopt;
    }
    if (type == od::json_type::string) {
        std::string_view digits;
        if (!ok(value.get_string().get(digits)))
            return std::nullopt;
        if (!digits.empty() && digits.front() == '+')
            digits.remove_prefix(1);
        int n = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return n;
    }
    return std::nullopt;
}

ChatUsageRecord usageOf(od::object usage)
{
    ChatUsageRecord record;
    for (auto field : usage) {
        od::raw_json_string key;
        if (!ok(field.key().get(key)))
            continue;
        if (key.is_equal("prompt_tokens"))
            record.promptTokens = tokenCount(field.value());
        else if (key.is_equal("completion_tokens"))
            record.responseTokens = tokenCount(field.value());
        else if (key.is_equal("total_tokens"))
            record.totalTokens = tokenCount(field.value());
    }
    return record;
}

// "content" as text, or as a list of parts whose texts are joined.
QString contentOf(od::value value, ContentBuffer &buffer)
{
    od::json_type type;
    if (!ok(value.type().get(type)))
        return {};
    if (type == od::json_type::string) {
        std::string_view s;
        return ok(value.get_string().get(s)) ? buffer.assign(s) : QString();
    }
    if (type != od::json_type::array)
        return {};
    od::array parts;
    if (!ok(value.get_array().get(parts)))
        return {};
    QString joined;
    for (auto item : parts) {
        od::value part;
        if (!ok(item.get(part)))
            continue;
        od::json_type partType;
        if (!ok(part.type().get(partType)))
            continue;
        std::string_view s;
        if (partType == od::json_type::string) {
            if (ok(part.get_string().get(s)))
                joined += text(s);
        } else if (partType == od::json_type::object) {
            od::object object;
            if (!ok(part.get_object().get(object)))
                continue;
            for (auto field : object) {
                od::raw_json_string key;
                if (ok(field.key().get(key)) && key.is_equal("text")) {
                    if (ok(field.value().get_string().get(s)))
                        joined += text(s);
                    break;
                }
            }
        }
    }
    return joined;
}

void readDelta(od::object delta, ChatResultChunk &chunk, ContentBuffer &buffer)
{
    for (auto field : delta) {
        od::raw_json_string key;
        if (!ok(field.key().get(key)))
            continue;
        if (key.is_equal("content")) {
            chunk.content = contentOf(field.value(), buffer);
        } else if (key.is_equal("tool_calls")) {
            od::array calls;
            size_t count = 0;
            if (ok(field.value().get_array().get(calls)) && ok(calls.count_elements().get(count)))
                chunk.toolCallCount = int(count);
        }
    }
}

void readChoice(od::object choice, ChatResultChunk &chunk, ContentBuffer &buffer)
{
    for (auto field : choice) {
        od::raw_json_string key;
        if (!ok(field.key().get(key)))
            continue;
        if (key.is_equal("delta")) {
            od::object delta;
            if (ok(field.value().get_object().get(delta)))
                readDelta(delta, chunk, buffer);
        } else if (key.is_equal("finish_reason")) {
            std::string_view reason;
            if (ok(field.value().get_string().get(reason)))
                chunk.finishReason = text(reason);
        }
    }
}

StreamErrorEvent errorOf(od::value value)
{
    StreamErrorEvent event;
    od::json_type type;
    if (!ok(value.type().get(type)))
        return event;
    std::string_view s;
    if (type == od::json_type::string) {
        if (ok(value.get_string().get(s)))
            event.message = text(s);
        return event;
    }
    od::object object;
    if (type != od::json_type::object || !ok(value.get_object().get(object)))
        return event;
    for (auto field : object) {
        od::raw_json_string key;
        if (!ok(field.key().get(key)))
            continue;
        if (key.is_equal("message")) {
            if (ok(field.value().get_string().get(s)))
                event.message = text(s);
        } else if (key.is_equal("code")) {
            event.code = tokenCount(field.value());
        }
    }
    return event;
}

} // namespace

struct OpenAIChunkDecoder::Impl {
    od::parser parser;
    std::string buffer; // the event's bytes followed by the padding the parser reads past the end
    QByteArray raw;     // the last event, handed out as ChatResultChunk::raw
    ContentBuffer content;
    openaichunk::UsualChunkScanner scanner;
};

namespace {
constexpr std::size_t kPadding = std::max<std::size_t>(simdjson::SIMDJSON_PADDING, openaichunk::kScanPadding);
} // namespace

OpenAIChunkDecoder::OpenAIChunkDecoder(Reading reading)
    : d(std::make_unique<Impl>())
    , m_reading(reading)
{
}

OpenAIChunkDecoder::~OpenAIChunkDecoder() = default;

void OpenAIChunkDecoder::recycle(ChatResultChunk &chunk)
{
    if (chunk.raw.isDetached())
        d->raw.swap(chunk.raw);
    d->scanner.recycle(chunk.content);
}

std::optional<StreamErrorEvent> OpenAIChunkDecoder::decode(QByteArrayView data, ChatResultChunk &chunk)
{
    // The storage moves into the chunk and back (recycle()) without touching a reference count.
    assignBytes(d->raw, data);
    chunk.raw.swap(d->raw);
    const std::size_t size = std::size_t(data.size());
    // Nearly every chunk has the usual shape, most often the very shape of the chunk before; the
    // full parser takes the rest.
    const bool fast = m_reading == Reading::Fast;
    if (fast && d->scanner.scanSameShape(data.constData(), size, chunk))
        return std::nullopt;
    if (d->buffer.size() < size + kPadding)
        d->buffer.resize(size + kPadding);
    if (size > 0)
        std::memcpy(d->buffer.data(), data.constData(), size);
    std::memset(d->buffer.data() + size, 0, kPadding);
    if (fast && d->scanner.scan(d->buffer.data(), size, chunk))
        return std::nullopt;

    std::optional<StreamErrorEvent> error;
    try {
        od::document document;
        if (!ok(d->parser.iterate(d->buffer.data(), size, d->buffer.size()).get(document)))
            throw Malformed{simdjson::TAPE_ERROR};
        od::object object;
        od::json_type type;
        if (!ok(document.type().get(type)))
            throw Malformed{simdjson::TAPE_ERROR};
        if (type != od::json_type::object) {
            // Valid JSON that is not an object carries nothing we read. This path is rare, so
            // the full parser checks that it is JSON at all.
            if (!nlohmann::json::accept(data.begin(), data.end()))
                throw Malformed{simdjson::TAPE_ERROR};
            return std::nullopt;
        }
        if (!ok(document.get_object().get(object)))
            throw Malformed{simdjson::TAPE_ERROR};
        for (auto field : object) {
            od::raw_json_string key;
            if (!ok(field.key().get(key)))
                continue;
            if (key.is_equal("choices")) {
                od::array choices;
                if (!ok(field.value().get_array().get(choices)))
                    continue;
                for (auto item : choices) {
                    od::object choice;
                    if (ok(item.get_object().get(choice)))
                        readChoice(choice, chunk, d->content);
                    break; // one answer per request: later choices are not read
                }
            } else if (key.is_equal("usage")) {
                od::object usage;
                if (ok(field.value().get_object().get(usage)))
                    chunk.usage = usageOf(usage);
            } else if (key.is_equal("error")) {
                od::value value;
                if (ok(field.value().get(value))) {
                    od::json_type errorType;
                    if (ok(value.type().get(errorType)) && errorType != od::json_type::null)
                        error = errorOf(value);
                }
            }
        }
        // The parser stops after the object; anything after it means the text was not one
        // JSON document.
        const char *trailing = nullptr;
        if (document.current_location().get(trailing) == simdjson::SUCCESS)
            throw Malformed{simdjson::TRAILING_CONTENT};
    } catch (const Malformed &failure) {
        // No excerpt of the chunk: it may hold answer text, which is never logged.
        throw FormatException(QStringLiteral("Unexpected character in a streamed chunk (")
                              + QString::fromLatin1(simdjson::error_message(failure.code)) + QLatin1Char(')'));
    }
    return error;
}

} // namespace zolvi
