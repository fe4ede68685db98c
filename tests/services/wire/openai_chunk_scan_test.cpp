/*
 * Holds the fast readings of a streamed chat chunk to what the full parser makes of the same
 * bytes. Each reading is flattened into a Decoded value, and checkAgreement compares the full
 * parser, the ordinary decoder and the one-pass scan run alone, then tells whether the scan took
 * the input. A case table, every cut of a usual chunk and randomly built chunks go through it. Two
 * further tests cover texts kept after their chunk was recycled, and the same-shape comparison,
 * which is tried on a scanner that has already scanned a chunk.
 */
#include "services/wire/openai_chunk_decoder.h"
#include "services/wire/openai_chunk_scan.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace zolvi;

namespace {

// Everything a decode gives, side by side for the one-pass scan and the full parser.
struct Decoded {
    // Set when decode threw. The members below then keep their defaults apart from the message, so
    // two failures are equal exactly when their messages are.
    bool failed = false;
    // Part of the comparison, so the ordinary decoder must also fail with the same words as the
    // full parser.
    QString failure;
    bool isError = false;
    std::optional<int> errorCode;
    std::optional<QString> errorMessage;
    QString content;
    // Kept apart from the text because QString's == treats a null and an empty string as equal.
    // Without it, "content":null and "content":"" could be mixed up unnoticed.
    bool contentIsNull = true;
    QString finishReason;
    int toolCalls = 0;
    std::optional<ChatUsageRecord> usage;
    QByteArray raw;

    bool operator==(const Decoded &) const = default;
};

std::string countText(const std::optional<int> &n)
{
    return n ? std::to_string(*n) : std::string("none");
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Decoded. The
// length in UTF-16 units is printed beside the text because characters such as U+0000 may not be
// visible in the output.
void PrintTo(const Decoded &d, std::ostream *out)
{
    *out << "{failed=" << d.failed << " failure=" << d.failure.toStdString() << " isError=" << d.isError
         << " code=" << countText(d.errorCode) << " message=" << d.errorMessage.value_or(QStringLiteral("none")).toStdString()
         << " content=\"" << d.content.toStdString() << "\" (" << d.content.size() << " units, null=" << d.contentIsNull
         << ") finish=" << d.finishReason.toStdString() << " toolCalls=" << d.toolCalls << " usage=";
    if (d.usage)
        *out << countText(d.usage->promptTokens) << '/' << countText(d.usage->responseTokens) << '/'
             << countText(d.usage->totalTokens);
    else
        *out << "none";
    *out << '}';
}

// Deep copies, so that the decoder can take the chunk's storage back as the client lets it.
Decoded fromChunk(const ChatResultChunk &chunk)
{
    Decoded d;
    d.content = QString(chunk.content.constData(), chunk.content.size());
    // Asked of the chunk's own string, not of the copy, since a copy built from a pointer and a
    // length need not keep the difference between null and empty.
    d.contentIsNull = chunk.content.isNull();
    d.finishReason = chunk.finishReason;
    d.toolCalls = chunk.toolCallCount;
    d.usage = chunk.usage;
    d.raw = QByteArray(chunk.raw.constData(), chunk.raw.size());
    return d;
}

// Turns the three outcomes of a decode, a chunk, an error object or a throw, into one comparable
// value. For an error object the chunk's members are recorded as well, so both readings must also
// leave the chunk in the same state.
Decoded decodeWith(OpenAIChunkDecoder &decoder, const QByteArray &data)
{
    ChatResultChunk chunk;
    try {
        const auto error = decoder.decode(data, chunk);
        // Has to happen before recycle, which gives the chunk's storage back to the decoder.
        Decoded d = fromChunk(chunk);
        if (error) {
            d.isError = true;
            d.errorCode = error->code;
            d.errorMessage = error->message;
        }
        decoder.recycle(chunk);
        return d;
    } catch (const FormatException &e) {
        // A fresh value, so whatever decode had put into the chunk before it threw takes no part
        // in the comparison. The chunk is not recycled on this path.
        Decoded d;
        d.failed = true;
        d.failure = QString::fromUtf8(e.what());
        return d;
    }
}

// The one-pass scan alone; none when it leaves the chunk to the full parser.
std::optional<Decoded> scanOnly(const QByteArray &data)
{
    // The padding lies behind the data and is not counted in the length given to the scan. A zero
    // byte within the length is still input: "{}" followed by a counted zero must be refused,
    // although the same zeros follow a sound chunk as padding.
    std::string padded(data.constData(), std::size_t(data.size()));
    padded.append(openaichunk::kScanPadding, '\0');
    // A new scanner for each call, so the result depends on this input alone and not on a chunk
    // scanned earlier.
    openaichunk::UsualChunkScanner scanner;
    ChatResultChunk chunk;
    chunk.raw = data; // the decoder fills it before either reading
    if (!scanner.scan(padded.data(), std::size_t(data.size()), chunk)) {
        // A scan that gives up leaves the chunk as it was.
        EXPECT_TRUE(chunk.content.isNull() && chunk.finishReason.isNull() && !chunk.usage && chunk.toolCallCount == 0);
        return std::nullopt;
    }
    return fromChunk(chunk);
}

// Decodes `data` through the full parser, the decoder as the client uses it and the scan on its
// own; all must agree. Returns whether the scan read the chunk itself.
bool checkAgreement(const QByteArray &data)
{
    // Both decoders live across calls and tests, so each input meets them in the state the earlier
    // ones left, with recycled storage and after failures. A mismatch may therefore depend on the
    // inputs before it and not show when the case is run alone.
    static OpenAIChunkDecoder full(OpenAIChunkDecoder::Reading::FullParserOnly);
    static OpenAIChunkDecoder fast;
    const Decoded expected = decodeWith(full, data);
    EXPECT_EQ(decodeWith(fast, data), expected);
    const std::optional<Decoded> scanned = scanOnly(data);
    // Giving up is no failure here, as only the caller knows whether the scan should have read the
    // input. Success is strict: a scanned value never has failed or isError set, so a scan that
    // accepts malformed bytes or an error object differs from the expected value.
    if (scanned) {
        EXPECT_EQ(*scanned, expected);
    }
    return scanned.has_value();
}

// The text holds a unicode escape, escaped quotes and an escaped line break, so that
// CutChunksAgree also cuts in the middle of escapes. The last byte is the brace that closes the
// outer object, which that test depends on.
const QByteArray kUsual = R"j({"id":"chatcmpl-B9MHDbslfk","object":"chat.completion.chunk","created":1741570283,)j"
                          R"j("model":"gpt-4o","system_fingerprint":"fp_44709d6fcb","choices":[{"index":0,)j"
                          R"j("delta":{"content":" d\u00f6gs \"quoted\"\n"},"logprobs":null,"finish_reason":null}],"usage":null})j";

} // namespace

TEST(OpenAIChunkScan, AgreesWithTheFullParser)
{
    struct Case {
        const char *name;
        // A QByteArray made from a plain literal ends at its first zero byte, so inputs that
        // contain one are built with an explicit length.
        QByteArray data;
        bool scanned; // read by the one-pass scan rather than handed to the full parser
    };
    // False in the last column means only that the scan steps aside, not that the input is
    // malformed: a count of 1e3 or a list of tool calls is valid and still goes to the full
    // parser. Some neighbouring cases mark a limit from both sides. The count 2147483647 is
    // scanned and 2147483648 is not, and 20 nested arrays are scanned while 40 are not. A lone
    // surrogate is refused in the content but accepted in a skipped string, whose text is not
    // kept.
    const Case cases[] = {
        // The usual shapes.
        {"text chunk", kUsual, true},
        {"role chunk", R"j({"id":"c","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"","refusal":null},"logprobs":null,"finish_reason":null}],"usage":null})j", true},
        {"finish chunk", R"j({"id":"c","choices":[{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}],"usage":null})j", true},
        {"usage chunk", R"j({"id":"c","choices":[],"usage":{"prompt_tokens":19,"completion_tokens":10,"total_tokens":29,"prompt_tokens_details":{"cached_tokens":0,"audio_tokens":0},"completion_tokens_details":{"reasoning_tokens":0,"accepted_prediction_tokens":0}}})j", true},
        {"reasoning skipped", R"j({"choices":[{"delta":{"reasoning_content":"thinking \"deeply\" {","reasoning":"x","content":null}}]})j", true},
        {"empty object", "{}", true},
        {"whitespace everywhere", " \r\n\t{ \"choices\" :\n[ {\t\"delta\" : { \"content\" : \"hi\" } , \"finish_reason\" : \"length\" } ] ,\"usage\" : { \"total_tokens\" :\r\n3 } }\n ", true},
        {"long text over several blocks", R"j({"choices":[{"delta":{"content":"0123456789abcdef0123456789abcdef0123456789\t\"abc\"0123456789abcdef\\x"}}]})j", true},

        // Escapes and UTF-8 in the text.
        {"simple escapes", R"j({"choices":[{"delta":{"content":"a\"b\\c\/d\be\ff\ng\rh\ti"}}]})j", true},
        {"unicode escapes", R"j({"choices":[{"delta":{"content":"\u00e9\u4E2D\u0041\uffff\u0000end"}}]})j", true},
        {"surrogate pair", R"j({"choices":[{"delta":{"content":"\ud83d\ude00 and \uD83D\uDE00"}}]})j", true},
        {"raw UTF-8", "{\"choices\":[{\"delta\":{\"content\":\"d\xC3\xB6gs \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\"}}]}", true},
        {"byte order mark in the text", "{\"choices\":[{\"delta\":{\"content\":\"\xEF\xBB\xBFhi\"}}]}", true},
        {"escaped byte order mark", R"j({"choices":[{"delta":{"content":"\ufeffhi"}}]})j", true},
        {"lone high surrogate", R"j({"choices":[{"delta":{"content":"a\ud83d b"}}]})j", false},
        {"high surrogate at the end", R"j({"choices":[{"delta":{"content":"a\ud83d"}}]})j", false},
        {"lone low surrogate", R"j({"choices":[{"delta":{"content":"a\ude00b"}}]})j", false},
        {"high surrogate then a letter", R"j({"choices":[{"delta":{"content":"\ud83d\u0041"}}]})j", false},
        {"two high surrogates", R"j({"choices":[{"delta":{"content":"\ud83d\ud83d"}}]})j", false},
        {"bad hex", R"j({"choices":[{"delta":{"content":"\u12G4"}}]})j", false},
        {"short unicode escape", R"j({"choices":[{"delta":{"content":"\u12"}}]})j", false},
        {"unknown escape", R"j({"choices":[{"delta":{"content":"\x41"}}]})j", false},
        {"overlong UTF-8", "{\"choices\":[{\"delta\":{\"content\":\"\xC0\x80\"}}]}", false},
        {"encoded surrogate", "{\"choices\":[{\"delta\":{\"content\":\"\xED\xA0\x80\"}}]}", false},
        {"cut UTF-8", "{\"choices\":[{\"delta\":{\"content\":\"\xE4\xB8\"}}]}", false},
        {"beyond U+10FFFF", "{\"choices\":[{\"delta\":{\"content\":\"\xF4\x90\x80\x80\"}}]}", false},
        {"stray continuation byte", "{\"choices\":[{\"delta\":{\"content\":\"a\x80\"}}]}", false},
        {"control byte in the text", "{\"choices\":[{\"delta\":{\"content\":\"a\x01z\"}}]}", false},
        {"raw line break in the text", "{\"choices\":[{\"delta\":{\"content\":\"a\nz\"}}]}", false},
        {"zero byte in the text", QByteArray("{\"choices\":[{\"delta\":{\"content\":\"a\0z\"}}]}", 40), false},
        {"escape in the finish reason", R"j({"choices":[{"delta":{},"finish_reason":"st\u006fp"}]})j", false},

        // Skipped members are still checked.
        {"nested values in skipped members", R"j({"id":"x\"}],{","logprobs":{"content":[{"token":"}","bytes":[125,-1.5e-3,0,1E+2],"top_logprobs":[[],{},[{"a":[true,false,null]}]]}]},"choices":[{"delta":{"content":"]}"}}]})j", true},
        {"escapes in skipped strings", R"j({"id":"\u00e9\"\\\/\b\f\n\r\t","choices":[]})j", true},
        {"lone surrogate in a skipped string", R"j({"id":"\ud800","choices":[{"delta":{"content":"x"}}]})j", true},
        {"non-ASCII names in a skipped object", "{\"x\":{\"cl\xC3\xA9\":\"\xC3\xA9\"},\"choices\":[]}", true},
        {"non-ASCII top-level name", "{\"cl\xC3\xA9\":1,\"choices\":[]}", false},
        {"empty name", R"j({"":1,"choices":[]})j", true},
        {"skipped member named twice", R"j({"id":"a","id":"b","choices":[{"delta":{"content":"x"}}]})j", true},
        {"invalid UTF-8 in a skipped string", "{\"id\":\"\xC3\",\"choices\":[]}", false},
        {"control byte in a skipped string", "{\"id\":\"a\tb\",\"choices\":[]}", false},
        {"bad escape in a skipped string", R"j({"id":"\q","choices":[]})j", false},
        {"bad hex in a skipped string", R"j({"id":"\u00zz","choices":[]})j", false},
        {"leading zero in a skipped number", R"j({"created":01,"choices":[]})j", false},
        {"bare minus", R"j({"created":-,"choices":[]})j", false},
        {"bare fraction", R"j({"created":1.,"choices":[]})j", false},
        {"bare exponent", R"j({"created":1e,"choices":[]})j", false},
        {"odd numbers in skipped members", R"j({"created":-0.0e-0,"a":[0,-0,1E9,2.5],"choices":[]})j", true},
        {"cut literal", R"j({"logprobs":nul,"choices":[]})j", false},
        {"literal run on", R"j({"logprobs":nullx,"choices":[]})j", false},
        {"capitalised literal", R"j({"logprobs":True,"choices":[]})j", false},
        {"deep nesting", "{\"a\":" + QByteArray(40, '[') + QByteArray(40, ']') + ",\"choices\":[{\"delta\":{\"content\":\"x\"}}]}", false},
        {"nesting within reach", "{\"a\":" + QByteArray(20, '[') + QByteArray(20, ']') + ",\"choices\":[]}", true},
        {"trailing comma in an array", R"j({"a":[1,],"choices":[]})j", false},
        {"trailing comma in an object", R"j({"choices":[],})j", false},
        {"missing colon", R"j({"choices" []})j", false},
        {"missing comma", R"j({"id":"a" "choices":[]})j", false},
        {"single quotes", R"j({'choices':[]})j", false},
        {"vertical tab as space", "{\"choices\":\v[]}", false},

        // Null, absent and odd members.
        {"nulls everywhere", R"j({"choices":[{"delta":{"content":null,"tool_calls":null},"finish_reason":null}],"usage":null,"error":null})j", true},
        {"choices null", R"j({"choices":null})j", true},
        {"delta null", R"j({"choices":[{"delta":null,"finish_reason":"stop"}]})j", true},
        {"choice without delta", R"j({"choices":[{"index":0}]})j", true},
        {"null counts", R"j({"usage":{"prompt_tokens":null,"completion_tokens":0,"total_tokens":-7}})j", true},
        {"usage without counts", R"j({"usage":{}})j", true},
        {"count limits", R"j({"usage":{"prompt_tokens":2147483647,"completion_tokens":-2147483648,"total_tokens":1234567890}})j", true},
        {"count beyond int", R"j({"usage":{"prompt_tokens":2147483648}})j", false},
        {"count far beyond int", R"j({"usage":{"total_tokens":99999999999}})j", false},
        {"count with a fraction", R"j({"usage":{"total_tokens":12.0}})j", false},
        {"count with an exponent", R"j({"usage":{"total_tokens":1e3}})j", false},
        {"negative zero count", R"j({"usage":{"total_tokens":-0}})j", false},
        {"count with a leading zero", R"j({"usage":{"total_tokens":012}})j", false},
        {"count as text", R"j({"usage":{"total_tokens":"12"}})j", false},
        {"usage of another type", R"j({"usage":[1,2]})j", false},
        {"choices of another type", R"j({"choices":{"delta":1}})j", false},
        {"content parts", R"j({"choices":[{"delta":{"content":[{"type":"text","text":"a"},"b"]}}]})j", false},
        {"finish reason of another type", R"j({"choices":[{"finish_reason":3}]})j", false},
        {"choice that is not an object", R"j({"choices":[1]})j", false},
        {"escaped member name", R"j({"choices":[{"d\u0065lta":{"content":"x"}}]})j", false},

        // Shapes left to the full parser.
        {"tool calls", R"j({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_1","function":{"name":"f","arguments":"{\"a\":1}"}}]},"finish_reason":null}]})j", false},
        {"two choices", R"j({"choices":[{"delta":{"content":"one"}},{"delta":{"content":"two"}}]})j", false},
        {"choices twice", R"j({"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{"content":"b"}}]})j", false},
        {"content twice", R"j({"choices":[{"delta":{"content":"a","content":"b"}}]})j", false},
        {"delta twice", R"j({"choices":[{"delta":{"content":"a"},"delta":{}}]})j", false},
        {"finish reason twice", R"j({"choices":[{"finish_reason":"stop","finish_reason":null}]})j", false},
        {"usage twice", R"j({"usage":{"total_tokens":1},"usage":null})j", false},
        {"count twice", R"j({"usage":{"total_tokens":1,"total_tokens":2}})j", false},
        {"error object", R"j({"error":{"message":"Overloaded","type":"server_error","code":"529"}})j", false},
        {"error text", R"j({"error":"Rate limited"})j", false},
        {"error after a chunk", R"j({"choices":[{"delta":{"content":"x"}}],"error":{"message":"cut","code":500}})j", false},

        // Not one JSON object.
        {"empty", "", false},
        {"only spaces", " \n ", false},
        {"array", "[1,2,3]", false},
        {"text", R"j("choices")j", false},
        {"null", "null", false},
        {"two objects", "{} {}", false},
        {"trailing text", R"j({"choices":[]}x)j", false},
        {"trailing zero byte", QByteArray("{}\0", 3), false},
        {"byte order mark first", "\xEF\xBB\xBF{}", false},
        {"unclosed text", R"j({"choices":[{"delta":{"content":"x}}]})j", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Checked both ways. A chunk that the scan no longer reads fails the test even when the
        // results agree, since the full parser would hide the lost fast path.
        EXPECT_EQ(checkAgreement(c.data), c.scanned);
    }
}

TEST(OpenAIChunkScan, CutChunksAgree)
{
    // Every cut of a usual chunk is malformed; none may be read as a shorter chunk.
    for (qsizetype length = 0; length < kUsual.size(); ++length) {
        SCOPED_TRACE(length);
        // A cut always loses the final brace, so the outer object stays open and the full parser
        // must fail too. checkAgreement also compares the failure messages, from the empty input
        // up to the chunk that lacks one byte.
        EXPECT_FALSE(checkAgreement(kUsual.first(length)));
    }
}

// A text a receiver held on to stays as it was while later chunks are decoded into reused
// storage.
TEST(OpenAIChunkScan, KeptTextStaysAsItWas)
{
    // One decoder for all texts, since storage is only reused between chunks of the same decoder.
    OpenAIChunkDecoder decoder;
    QList<QString> kept;
    QList<QByteArray> keptRaw;
    // The longest text comes first, so that later and shorter ones would fit into its storage and
    // overwrite it if it were reused while still held. The doubled backslash puts a JSON escape
    // into the chunk, which the decoder turns into one character.
    const QByteArray texts[] = {"a long first text, longer than what follows", "short", "", "third \\u00e9", "fourth"};
    for (const QByteArray &text : texts) {
        ChatResultChunk chunk;
        decoder.decode(R"j({"choices":[{"delta":{"content":")j" + text + R"j("}}],"usage":null})j", chunk);
        // Copying a QString or QByteArray shares its storage, so the list and the chunk refer to
        // the same characters when recycle is called below. A deep copy here would make the test
        // pass whatever the decoder did.
        kept.append(chunk.content);
        keptRaw.append(chunk.raw);
        decoder.recycle(chunk);
    }
    // Compared only after the last decode, when each earlier text has had later chunks decoded
    // after it. The empty text matches QString() whether it came out null or empty.
    EXPECT_EQ(kept, QList<QString>({QStringLiteral("a long first text, longer than what follows"), QStringLiteral("short"),
                                     QString(), QStringLiteral("third \u00e9"), QStringLiteral("fourth")}));
    EXPECT_EQ(keptRaw.first(), R"j({"choices":[{"delta":{"content":"a long first text, longer than what follows"}}],"usage":null})j");
    EXPECT_EQ(keptRaw.last(), R"j({"choices":[{"delta":{"content":"fourth"}}],"usage":null})j");
}

// The chunks of one stream mostly differ in their text alone: after one chunk has been read, a
// chunk with the same bytes around its text is read by comparing those bytes.
TEST(OpenAIChunkScan, SameShapeAgrees)
{
    // A chunk is head + text + tail. The head ends with the quote that opens the content and the
    // tail starts with the one that closes it, so the text alone decides whether the whole stays
    // sound.
    struct Shape {
        QByteArray head;
        QByteArray tail;
    };
    const Shape shapes[] = {
        {R"j({"id":"chatcmpl-1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"content":")j",
         R"j("},"logprobs":null,"finish_reason":null}],"usage":null})j"},
        {R"j({"choices":[{"delta":{"role":"assistant","content":")j",
         R"j("},"finish_reason":"length"}],"usage":{"prompt_tokens":3,"total_tokens":5}} )j"},
        // Nothing in this tail stops a string scan that ran into it.
        {R"j({"choices":[{"delta":{"content":")j", "\"}}]}" + QByteArray(11, ' ')},
    };
    struct Case {
        const char *name;
        QByteArray text;
        // Whether the comparison should accept the text between the known bytes; if not, the
        // decoder has to get its result another way.
        bool sameShape;
    };
    const Case cases[] = {
        {"plain", "hello", true},
        {"empty", "", true},
        {"several blocks", "0123456789abcdef0123456789abcdef0123456789", true},
        {"escapes", R"j(\"\\\n\u00e9\ud83d\ude00)j", true},
        {"raw UTF-8", "d\xC3\xB6gs \xF0\x9F\x98\x80", true},
        {"backslash pair at the end", R"j(a\\)j", true},
        {"quote ends the text early", R"j(a","x":")j", false},
        {"text shaped like the rest of a chunk", R"j(x"},"finish_reason":"stop"}],"usage":null,"y":{"z":")j", false},
        {"escaped closing quote", R"j(a\)j", false},
        {"cut unicode escape", R"j(\u00)j", false},
        {"lone high surrogate at the end", R"j(\ud83d)j", false},
        {"control byte", "a\x01", false},
        {"invalid UTF-8", "\xC3", false},
        {"UTF-8 cut by the tail", "\xE4\xB8", false},
        {"zero byte", QByteArray("a\0b", 3), false},
    };
    OpenAIChunkDecoder full(OpenAIChunkDecoder::Reading::FullParserOnly);
    for (const Shape &shape : shapes) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            const QByteArray seed = shape.head + "seed" + shape.tail;
            std::string padded = seed.toStdString();
            padded.append(openaichunk::kScanPadding, '\0');
            // Each case gets its own scanner, seeded by a full scan of the same shape. The seed
            // has to be accepted, hence the ASSERT, because otherwise scanSameShape would have no
            // shape to compare with and a refusal would prove nothing.
            openaichunk::UsualChunkScanner scanner;
            ChatResultChunk first;
            ASSERT_TRUE(scanner.scan(padded.data(), std::size_t(seed.size()), first));

            // Exactly the chunk's bytes on the heap, so that a read past them is caught.
            const QByteArray data = shape.head + c.text + shape.tail;
            const std::vector<char> exact(data.begin(), data.end());
            ChatResultChunk chunk;
            // Set by hand, as the decoder would do, since fromChunk copies it and the comparison
            // with the full parser includes it.
            chunk.raw = data;
            // Unlike scan, this call gets no padding behind the data, so it has to stay within the
            // given length.
            EXPECT_EQ(scanner.scanSameShape(exact.data(), exact.size(), chunk), c.sameShape);
            const Decoded expected = decodeWith(full, data);
            // After a refusal the chunk is not looked at, so this test promises nothing about what
            // is left in it.
            if (c.sameShape) {
                EXPECT_EQ(fromChunk(chunk), expected);
            }
            // The decoder as the client uses it, with the seed read first.
            OpenAIChunkDecoder fast;
            // The result is dropped; the call is there to let the decoder see the shape first. The
            // next decode must then agree with the full parser for refused texts as well, where
            // both may fail with the same message.
            decodeWith(fast, seed);
            EXPECT_EQ(decodeWith(fast, data), expected);
        }
    }

    // A tail too short for reading whole blocks up to the closing quote keeps the shape out.
    const QByteArray shortTail = R"j({"choices":[{"delta":{"content":"a"}}]})j";
    // From the closing quote on, this chunk has only the 5 bytes "}}]}, while the shortest tail in
    // the table above has 16.
    std::string padded = shortTail.toStdString();
    padded.append(openaichunk::kScanPadding, '\0');
    openaichunk::UsualChunkScanner scanner;
    ChatResultChunk first;
    ASSERT_TRUE(scanner.scan(padded.data(), std::size_t(shortTail.size()), first));
    ChatResultChunk chunk;
    // Refused even though these are the very bytes just scanned, so it is the short tail and not a
    // difference that keeps the shape out.
    EXPECT_FALSE(scanner.scanSameShape(shortTail.constData(), std::size_t(shortTail.size()), chunk));
}

// Chunks built from random pieces, some of them broken on purpose, a few texts in each
// skeleton as a stream sends them: the client's decoder must give what the full parser gives
// for each, and the scan must read every sound one itself.
TEST(OpenAIChunkScan, RandomChunksAgree)
{
    // The fixed seed lets a failure be repeated with the same build. The order of std::shuffle and
    // the order in which operands of + are evaluated are left to the library and the compiler, so
    // another build may produce other chunks.
    std::mt19937 random(20240611);
    // Gives 0 to n - 1, and n must not be 0. The calls with data.size() below keep to this, since
    // the data always holds at least the braces of the outer object.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const char *const soundPieces[] = {"a", "Hello", " ", "0123456789abcdefghij", "\\\"", "\\\\", "\\/", "\\n", "\\t",
                                       "\\r", "\\b", "\\f", "\\u00e9", "\\u4e2d", "\\ud83d\\ude00", "\\u0000",
                                       "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "{", "}", "[", "]", ",", ":",
                                       "\\uFEFF", "'"};
    const char *const brokenPieces[] = {"\\ud83d", "\\ude00", "\\x", "\\u12", "\x01", "\xC3", "\xED\xA0\x80", "\"", "\n", "\\"};
    // Three of the eight entries are empty, so many gaps have no space at all. The others cover
    // the four characters JSON allows as whitespace.
    const char *const spaces[] = {"", "", "", " ", "\n", "\r\n", "\t", "  "};
    // Members that leave no trace in the result but must still be stepped over correctly, such as
    // the token with a brace and an escaped quote inside its string.
    const char *const skipped[] = {R"j("id":"chatcmpl-x")j", R"j("object":"chat.completion.chunk")j", R"j("created":1741570283)j",
                                   R"j("model":"gpt-4o")j", R"j("system_fingerprint":null)j",
                                   R"j("logprobs":{"content":[{"token":"}\"","bytes":[125,34],"top_logprobs":[]}]})j",
                                   R"j("x_meta":[1.5,-2e3,true,false,null,{"a":{"b":[]}}])j"};
    // The @ occurs in no piece and no member, so replacing this touches only the content.
    const QByteArray placeholder = "@TEXT@";
    int sound = 0;
    for (int round = 0; round < 2000; ++round) {
        const auto space = [&] { return QByteArray(spaces[pick(8)]); };
        // Set by text() through its reference capture and never cleared there. It means that the
        // chunk may be broken: a piece drawn for a skeleton without a content text also sets it,
        // though nothing is inserted.
        bool broken = false;
        // Joins 0 to 7 pieces, each with a chance of 1 in 40 of being a broken one.
        auto text = [&] {
            QByteArray t;
            for (int n = pick(8); n > 0; --n) {
                if (pick(40) == 0) {
                    t += brokenPieces[pick(int(std::size(brokenPieces)))];
                    broken = true;
                } else {
                    t += soundPieces[pick(int(std::size(soundPieces)))];
                }
            }
            return t;
        };
        // Members are put together as "name" + space + ":" + space + value, in random order.
        auto member = [&](const QByteArray &name, const QByteArray &value) {
            return '"' + name + '"' + space() + ':' + space() + value;
        };
        // Takes the list by value, so shuffling leaves the caller's list alone. The order of
        // members is random at each level, which puts usage or the finish reason before the
        // content as often as after it.
        auto objectOf = [&](QList<QByteArray> members) {
            std::shuffle(members.begin(), members.end(), random);
            QByteArray o = "{" + space();
            for (qsizetype i = 0; i < members.size(); ++i)
                o += (i ? "," + space() : QByteArray()) + members[i] + space();
            return o + "}";
        };

        QList<QByteArray> delta;
        if (pick(3) == 0)
            delta << member("role", "\"assistant\"");
        // One in four deltas has no content, one in four has null, and the rest get the
        // placeholder. A choice without a delta, chosen below, loses the content too.
        switch (pick(4)) {
        case 0: break;
        case 1: delta << member("content", "null"); break;
        default: delta << member("content", '"' + placeholder + '"');
        }
        if (pick(4) == 0)
            delta << member("reasoning_content", '"' + text() + '"');
        QList<QByteArray> choice{member("index", "0")};
        if (pick(6) != 0)
            choice << member("delta", objectOf(delta));
        if (pick(3) == 0)
            choice << member("finish_reason", pick(2) ? "\"stop\"" : "null");
        if (pick(2) == 0)
            choice << member("logprobs", "null");
        QList<QByteArray> top;
        for (const char *s : skipped)
            if (pick(2) == 0)
                top << s;
        top << member("choices", pick(8) == 0 ? "[" + space() + "]" : "[" + space() + objectOf(choice) + space() + "]");
        // The counts run from 0 to 99999 and from -10 to 99989, well within int. A zero is written
        // as 0 and not as -0, which the scan would leave to the full parser, so an undamaged usage
        // object never keeps the scan from reading the chunk.
        switch (pick(3)) {
        case 0: break;
        case 1: top << member("usage", "null"); break;
        default:
            top << member("usage", objectOf({member("prompt_tokens", QByteArray::number(pick(100000))),
                                              member("total_tokens", QByteArray::number(pick(100000) - 10))}));
        }
        const QByteArray skeleton = space() + objectOf(top) + space();
        // The skeleton may already hold a broken piece from the reasoning text, and that applies
        // to all three chunks made from it.
        const bool skeletonBroken = broken;
        for (int n = 0; n < 3; ++n) {
            // Back to the skeleton's own state, so a broken text in one chunk does not mark the
            // next one.
            broken = skeletonBroken;
            QByteArray data = skeleton;
            data.replace(placeholder, text());
            // Now and then a cut or a changed byte.
            if (pick(10) == 0) {
                // Set without checking the outcome, as a changed byte may equal the old one or
                // leave the chunk valid. The replacement is one of the 13 bytes of the literal or
                // the zero that ends it, which is why pick gets 14.
                broken = true;
                if (pick(2) == 0)
                    data.truncate(pick(int(data.size())));
                else
                    data[pick(int(data.size()))] = "\"{}[],:\\ 0-e\x80"[pick(14)];
            }
            SCOPED_TRACE(data.toStdString());
            const bool scanned = checkAgreement(data);
            // Broken chunks may be scanned or not as long as all readings agree. For the others
            // the scan must do the work itself, which a comparison of results alone would not
            // show.
            if (!broken) {
                EXPECT_TRUE(scanned);
                ++sound;
            }
        }
    }
    // Of the 6000 chunks made, more than half must count as sound. Otherwise a change to the
    // generator could leave the check on the scan above with little to test and still pass.
    EXPECT_GT(sound, 3000); // the generator mostly builds sound chunks
}
