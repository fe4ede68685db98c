#include "services/wire/openai_chunk_scan.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

namespace zolvi::openaichunk {

namespace {

using jsonscan::Byte;
using jsonscan::isDigit;

// What the scan found; handed to the chunk only once the whole text has been read.
struct Found {
    bool choices = false;
    bool usageSeen = false;
    bool error = false;
    bool delta = false;
    bool finishSeen = false;
    bool contentSeen = false;
    bool toolCalls = false;
    bool prompt = false;
    bool completion = false;
    bool total = false;

    bool hasContent = false;
    qsizetype contentLength = 0;
    const Byte *contentBegin = nullptr; // the text's first byte, after its opening quote
    const Byte *contentEnd = nullptr;   // its closing quote
    std::optional<std::string_view> finishReason;
    std::optional<ChatUsageRecord> usage;
};

// Every read moves `p` past what it read and answers false for anything the scan does not take;
// the zero padding makes every loop stop at the end of the text.
class Scanner : public jsonscan::Cursor {
public:
    Scanner(const Byte *begin, std::size_t size, QString &storage)
        : Cursor(begin)
        , m_end(begin + size)
        , m_storage(storage)
    {
    }

    bool chunk(Found &found)
    {
        return object([&](std::string_view name) {
            if (name == "choices")
                return once(found.choices) && choices(found);
            if (name == "usage")
                return once(found.usageSeen) && usage(found);
            if (name == "error")
                return once(found.error) && null(); // an error event is the full parser's
            return skipValue(1);
        });
    }

private:
    bool choices(Found &found)
    {
        if (*p == 'n')
            return word("null");
        if (!take('['))
            return false;
        skipSpace();
        if (skip(']'))
            return true;
        // A second choice is the full parser's, which reads the first only.
        return choice(found) && take(']');
    }

    bool choice(Found &found)
    {
        return object([&](std::string_view name) {
            if (name == "delta")
                return once(found.delta) && (*p == 'n' ? word("null") : delta(found));
            if (name == "finish_reason") {
                if (!once(found.finishSeen))
                    return false;
                if (*p == 'n')
                    return word("null");
                // Escapes or non-ASCII are rare enough for the full parser.
                std::string_view reason;
                if (!plainString(reason))
                    return false;
                found.finishReason = reason;
                return true;
            }
            return skipValue(3);
        });
    }

    bool delta(Found &found)
    {
        return object([&](std::string_view name) {
            if (name == "content") {
                if (!once(found.contentSeen))
                    return false;
                if (*p == 'n')
                    return word("null");
                if (*p != '"')
                    return false; // a list of parts
                found.contentBegin = ++p;
                if (!jsonscan::decodeText(p, m_end, m_storage, found.contentLength))
                    return false;
                found.hasContent = true;
                found.contentEnd = p++;
                return true;
            }
            if (name == "tool_calls")
                return once(found.toolCalls) && null();
            return skipValue(4);
        });
    }

    bool usage(Found &found)
    {
        if (*p == 'n')
            return word("null");
        found.usage.emplace();
        ChatUsageRecord &record = *found.usage;
        return object([&](std::string_view name) {
            if (name == "prompt_tokens")
                return once(found.prompt) && count(record.promptTokens);
            if (name == "completion_tokens")
                return once(found.completion) && count(record.responseTokens);
            if (name == "total_tokens")
                return once(found.total) && count(record.totalTokens);
            return skipValue(2);
        });
    }

    // A plain integer in the range of int, or null. Other numbers are the full parser's.
    bool count(std::optional<int> &value)
    {
        if (*p == 'n')
            return word("null");
        const bool negative = *p == '-';
        if (negative)
            ++p;
        std::int64_t n = 0;
        if (*p == '0' && !negative) {
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            for (int digits = 0; isDigit(*p); ++p) {
                if (++digits > 10)
                    return false;
                n = n * 10 + (*p - '0');
            }
        } else {
            return false;
        }
        if (isDigit(*p) || *p == '.' || (*p | 0x20) == 'e')
            return false;
        if (negative)
            n = -n;
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return false;
        value = int(n);
        return true;
    }

    const Byte *m_end;
    QString &m_storage;
};

} // namespace

bool UsualChunkScanner::scan(const char *bytes, std::size_t size, ChatResultChunk &chunk)
{
    const auto *begin = reinterpret_cast<const Byte *>(bytes);
    Scanner scanner(begin, size, m_text);
    Found found;
    scanner.skipSpace();
    if (!scanner.chunk(found))
        return false;
    scanner.skipSpace();
    if (scanner.p != begin + size)
        return false;
    if (found.hasContent) {
        m_text.resize(found.contentLength);
        chunk.content.swap(m_text);
    }
    if (found.finishReason)
        chunk.finishReason = QString::fromUtf8(found.finishReason->data(), qsizetype(found.finishReason->size()));
    chunk.usage = found.usage;

    if (found.hasContent) {
        const auto *end = begin + size;
        // scanSameShape() reads whole blocks of 16 bytes up to the closing quote.
        m_hasShape = end - found.contentEnd >= 16;
        m_head.assign(bytes, std::size_t(found.contentBegin - begin));
        m_tail.assign(reinterpret_cast<const char *>(found.contentEnd), std::size_t(end - found.contentEnd));
        m_finishReason = chunk.finishReason;
        m_usage = chunk.usage;
    }
    return true;
}

bool UsualChunkScanner::scanSameShape(const char *bytes, std::size_t size, ChatResultChunk &chunk)
{
    if (!m_hasShape || size < m_head.size() + m_tail.size())
        return false;
    const std::size_t tailAt = size - m_tail.size();
    if (std::memcmp(bytes + tailAt, m_tail.data(), m_tail.size()) != 0
        || std::memcmp(bytes, m_head.data(), m_head.size()) != 0)
        return false;
    const auto *closingQuote = reinterpret_cast<const Byte *>(bytes + tailAt);
    const auto *s = reinterpret_cast<const Byte *>(bytes + m_head.size());
    qsizetype length = 0;
    // The text must end at the tail's quote; a string that ends before it (an unescaped quote)
    // or runs on into it (an escaped one) is another chunk.
    if (!jsonscan::decodeText(s, closingQuote, m_text, length) || s != closingQuote)
        return false;
    m_text.resize(length);
    chunk.content.swap(m_text);
    chunk.finishReason = m_finishReason;
    chunk.usage = m_usage;
    return true;
}

} // namespace zolvi::openaichunk
