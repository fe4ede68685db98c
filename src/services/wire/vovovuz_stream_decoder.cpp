#include "services/wire/vovovuz_stream_decoder.h"

#include "services/wire/finish_reasons.h"

#include "utils/exceptions.h"
#include "utils/log.h"

#include <nlohmann/json.hpp>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zolvi {

namespace {

using Json = nlohmann::json;

void log(const QString &line)
{
    logLine(QStringLiteral("[VovovUZ] ") + line);
}

// One member the decoder reads, as the chunk gave it.
struct Member {
    enum class Kind : std::uint8_t { absent, null, boolean, integer, unsignedInteger, floating, string, object, array };
    Kind kind = Kind::absent;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double floating = 0.0;
    std::string text;

    bool isPresent() const { return kind != Kind::absent && kind != Kind::null; }
    bool isNumber() const
    {
        return kind == Kind::integer || kind == Kind::unsignedInteger || kind == Kind::floating;
    }
    double toDouble() const
    {
        if (kind == Kind::integer)
            return double(integer);
        return kind == Kind::unsignedInteger ? double(unsignedInteger) : floating;
    }
    QString typeName() const
    {
        switch (kind) {
        case Kind::boolean: return QStringLiteral("bool");
        case Kind::integer:
        case Kind::unsignedInteger: return QStringLiteral("int");
        case Kind::floating: return QStringLiteral("double");
        case Kind::string: return QStringLiteral("String");
        case Kind::object: return QStringLiteral("Map");
        case Kind::array: return QStringLiteral("List");
        default: return QStringLiteral("Null");
        }
    }
};

// Where the members the decoder reads sit in a chunk. The runs of usage names are in order of
// preference.
enum Slot : std::uint8_t {
    none,
    // the chunk's own members
    usage, choices, chunkTotalCost, chunkCost,
    // members of "usage"
    promptCost, inputCost, inputCostCamel, promptCostCamel,
    completionCost, outputCost, outputCostCamel, completionCostCamel,
    totalCost, totalCostCamel, cost,
    promptTokens, completionTokens, totalTokens,
    // the first choice, its members, and theirs
    choice, finishReason, delta, message, text, deltaContent, messageContent,
    slotCount
};

constexpr std::pair<std::string_view, Slot> kUsageNames[] = {
    {"prompt_cost", promptCost},         {"input_cost", inputCost},
    {"inputCost", inputCostCamel},       {"promptCost", promptCostCamel},
    {"completion_cost", completionCost}, {"output_cost", outputCost},
    {"outputCost", outputCostCamel},     {"completionCost", completionCostCamel},
    {"total_cost", totalCost},           {"totalCost", totalCostCamel},
    {"cost", cost},                      {"prompt_tokens", promptTokens},
    {"completion_tokens", completionTokens}, {"total_tokens", totalTokens},
};

using Members = std::array<Member, slotCount>;

// Reads a chunk as parse events and keeps only the members the decoder needs: a chunk also
// carries ids, model names, log-probabilities and tool calls, and building a document of all
// that for every token costs more than the decoding itself. The whole text is still checked
// as JSON. A member given twice counts with its last value, as in a parsed document.
class ChunkReader {
public:
    using string_t = Json::string_t;

    Members members;
    bool rootIsObject = false;
    std::string error;

    bool null() { return scalar(Member::Kind::null); }
    bool boolean(bool) { return scalar(Member::Kind::boolean); }
    bool number_integer(Json::number_integer_t value)
    {
        if (Member *m = take(Member::Kind::integer))
            m->integer = value;
        return true;
    }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        if (Member *m = take(Member::Kind::unsignedInteger))
            m->unsignedInteger = value;
        return true;
    }
    bool number_float(Json::number_float_t value, const string_t &)
    {
        if (Member *m = take(Member::Kind::floating))
            m->floating = value;
        return true;
    }
    bool string(string_t &value)
    {
        if (Member *m = take(Member::Kind::string))
            m->text = std::move(value);
        return true;
    }
    bool binary(Json::binary_t &) { return scalar(Member::Kind::null); } // not in JSON text
    bool start_object(std::size_t) { return open(Member::Kind::object); }
    bool start_array(std::size_t) { return open(Member::Kind::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(string_t &name)
    {
        Frame &frame = m_frames.back();
        frame.pending = slotFor(frame.role, name);
        return true;
    }
    // The parser's own message quotes the text it stopped at, which may be the answer itself:
    // only the position goes into the log.
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &)
    {
        error = "Unexpected input (at character " + std::to_string(position) + ")";
        return false;
    }

private:
    enum class Role : std::uint8_t { root, usage, choices, choice, delta, message, ignored };
    struct Frame {
        Role role;
        Slot pending = none; // the slot of the member whose name came last
        int elements = 0;
    };

    static Slot slotFor(Role role, const string_t &name)
    {
        switch (role) {
        case Role::root:
            if (name == "usage")
                return usage;
            if (name == "choices")
                return choices;
            if (name == "total_cost")
                return chunkTotalCost;
            return name == "cost" ? chunkCost : none;
        case Role::usage:
            for (const auto &[usageName, slot] : kUsageNames)
                if (name == usageName)
                    return slot;
            return none;
        case Role::choice:
            if (name == "finish_reason")
                return finishReason;
            if (name == "delta")
                return delta;
            if (name == "message")
                return message;
            return name == "text" ? text : none;
        case Role::delta: return name == "content" ? deltaContent : none;
        case Role::message: return name == "content" ? messageContent : none;
        default: return none;
        }
    }

    // What a container that holds `slot` is read as.
    static Role roleFor(Slot slot, Member::Kind kind)
    {
        if (kind == Member::Kind::array)
            return slot == choices ? Role::choices : Role::ignored;
        switch (slot) {
        case usage: return Role::usage;
        case choice: return Role::choice;
        case delta: return Role::delta;
        case message: return Role::message;
        default: return Role::ignored;
        }
    }

    // The slot of the value that begins now; `atRoot` when it is the chunk itself.
    Slot takeSlot(bool &atRoot)
    {
        if (m_frames.empty()) {
            atRoot = true;
            return none;
        }
        Frame &frame = m_frames.back();
        if (frame.role == Role::choices)
            return frame.elements++ == 0 ? choice : none;
        return std::exchange(frame.pending, none);
    }

    // A new value for `slot`, and none for whatever a former value of it held.
    Member &assign(Slot slot, Member::Kind kind)
    {
        const auto clear = [this](Slot from, Slot to) {
            for (int s = from; s <= to; ++s)
                members[std::size_t(s)] = Member();
        };
        switch (slot) {
        case usage: clear(promptCost, totalTokens); break;
        case choices: clear(choice, messageContent); break;
        case choice: clear(finishReason, messageContent); break;
        case delta: clear(deltaContent, deltaContent); break;
        case message: clear(messageContent, messageContent); break;
        default: break;
        }
        Member &member = members[slot];
        member = Member();
        member.kind = kind;
        return member;
    }

    Member *take(Member::Kind kind)
    {
        bool atRoot = false;
        const Slot slot = takeSlot(atRoot);
        return slot == none ? nullptr : &assign(slot, kind);
    }

    bool scalar(Member::Kind kind)
    {
        take(kind);
        return true;
    }

    bool open(Member::Kind kind)
    {
        bool atRoot = false;
        const Slot slot = takeSlot(atRoot);
        Role role = Role::ignored;
        if (atRoot) {
            rootIsObject = kind == Member::Kind::object;
            if (rootIsObject)
                role = Role::root;
        } else if (slot != none) {
            assign(slot, kind);
            role = roleFor(slot, kind);
        }
        m_frames.push_back(Frame{role});
        return true;
    }

    bool close()
    {
        m_frames.pop_back();
        return true;
    }

    std::vector<Frame> m_frames;
};

// The first of the slots `from` to `to` that the chunk gave a value other than null.
const Member *firstPresent(const Members &members, Slot from, Slot to)
{
    for (int s = from; s <= to; ++s)
        if (members[std::size_t(s)].isPresent())
            return &members[std::size_t(s)];
    return nullptr;
}

// A number as it is, a text as a decimal number (a text that is none is a failure), anything
// else absent.
std::optional<double> costValue(const Member *value)
{
    if (!value)
        return std::nullopt;
    if (value->isNumber())
        return value->toDouble();
    if (value->kind == Member::Kind::string) {
        const QByteArray text = QByteArray::fromStdString(value->text).trimmed();
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (!ok)
            throw FormatException(QStringLiteral("Invalid double: ") + QString::fromUtf8(text));
        return number;
    }
    return std::nullopt;
}

// An integer as it is, another number truncated toward zero, a text holding an integer;
// anything else, and a count beyond the range of int, absent.
std::optional<int> tokenValue(const Member &value)
{
    switch (value.kind) {
    case Member::Kind::integer:
        if (value.integer >= INT_MIN && value.integer <= INT_MAX)
            return int(value.integer);
        return std::nullopt;
    case Member::Kind::unsignedInteger:
        if (value.unsignedInteger <= std::uint64_t(INT_MAX))
            return int(value.unsignedInteger);
        return std::nullopt;
    case Member::Kind::floating: {
        const double truncated = std::trunc(value.floating);
        if (std::isfinite(truncated) && truncated >= double(INT_MIN) && truncated <= double(INT_MAX))
            return int(truncated);
        return std::nullopt;
    }
    case Member::Kind::string: {
        bool ok = false;
        const int n = QByteArray::fromStdString(value.text).trimmed().toInt(&ok, 10);
        return ok ? std::optional<int>(n) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

UsageReport decodeUsage(const Members &m)
{
    const std::optional<double> prompt = costValue(firstPresent(m, promptCost, promptCostCamel));
    const std::optional<double> completion = costValue(firstPresent(m, completionCost, completionCostCamel));
    const Member *total = firstPresent(m, totalCost, cost);
    if (!total)
        total = firstPresent(m, chunkTotalCost, chunkCost);

    UsageReport report;
    report.actualTotalCost = costValue(total);
    if (!report.actualTotalCost && (prompt || completion))
        report.actualTotalCost = prompt.value_or(0.0) + completion.value_or(0.0);
    report.promptTokens = tokenValue(m[promptTokens]);
    report.completionTokens = tokenValue(m[completionTokens]);
    report.totalTokens = tokenValue(m[totalTokens]);
    return report;
}

// A text member: absent when missing or null, a failure when of another kind.
std::optional<QString> optionalText(const Member &value, const char *name)
{
    if (!value.isPresent())
        return std::nullopt;
    if (value.kind != Member::Kind::string)
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'String?' of '%2'")
                            .arg(value.typeName(), QLatin1String(name)));
    return QString::fromUtf8(value.text.data(), qsizetype(value.text.size()));
}

// The "content" of a choice's "delta", which may be missing or null but not of another kind.
std::optional<QString> deltaText(const Members &m)
{
    if (!m[delta].isPresent())
        return std::nullopt;
    if (m[delta].kind != Member::Kind::object)
        throw TypeError(QStringLiteral("type '%1' has no member 'content' ('delta')").arg(m[delta].typeName()));
    return optionalText(m[deltaContent], "content");
}

void logSkipped(const QString &failure, QByteArrayView data)
{
    log(QStringLiteral("Failed to parse SSE line: ") + failure);
    // The data is the answer itself: it goes only to the developer's body log.
    QString text = QString::fromUtf8(data);
    if (text.size() > 200)
        text.truncate(200);
    logBody(QStringLiteral("[VovovUZ] Problematic data (first 200 chars): ") + text);
}

} // namespace

VovovUZStreamDecoder::VovovUZStreamDecoder(TextCallback onChunk, UsageCallback onUsage)
    : m_onChunk(std::move(onChunk))
    , m_onUsage(std::move(onUsage))
{
}

bool VovovUZStreamDecoder::isEndMarker(QByteArrayView line)
{
    const QByteArrayView t = line.trimmed();
    return t == QByteArrayView("data: [DONE]") || t == QByteArrayView("[DONE]");
}

void VovovUZStreamDecoder::handleLine(QByteArrayView line)
{
    QByteArrayView t = line.trimmed();
    if (t.isEmpty() || t.startsWith(':') || isEndMarker(t))
        return;
    if (t.startsWith("data:"))
        t = t.sliced(5).trimmed();
    if (t.isEmpty() || (t.front() != '{' && t.front() != '['))
        return;

    ChunkReader chunk;
    if (!Json::sax_parse(t.begin(), t.end(), &chunk)) {
        logSkipped(errorText(FormatException(QString::fromStdString(chunk.error))), t);
        return;
    }
    if (!chunk.rootIsObject)
        return;
    const Members &m = chunk.members;

    if (m[Slot::usage].kind == Member::Kind::object) {
        UsageReport report;
        try {
            report = decodeUsage(m);
        } catch (const std::exception &e) {
            logSkipped(errorText(e), t);
            return;
        }
        if (m_onUsage)
            m_onUsage(report);
    }

    if (m[Slot::choices].kind != Member::Kind::array || m[Slot::choice].kind != Member::Kind::object)
        return;
    std::optional<QString> content;
    try {
        if (std::optional<QString> reason = optionalText(m[Slot::finishReason], "finish_reason"))
            m_finishReason = std::move(reason);
        content = deltaText(m);
        if ((!content || content->isEmpty()) && m[Slot::message].kind == Member::Kind::object)
            content = optionalText(m[Slot::messageContent], "content");
        if (!content)
            content = optionalText(m[Slot::text], "text");
    } catch (const std::exception &e) {
        logSkipped(errorText(e), t);
        return;
    }
    if (content && !content->isEmpty() && m_onChunk)
        m_onChunk(*content);
}

StreamFinishReason VovovUZStreamDecoder::finishReason() const
{
    return openAIFinishReason(m_finishReason.value_or(QString()));
}

} // namespace zolvi
