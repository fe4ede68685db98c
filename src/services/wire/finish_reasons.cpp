/*
 * Turns the finish reason a provider's stream sends as text into a StreamFinishReason. Each public
 * function hands the text and its own provider's table to one shared search, which lower-cases the
 * text and scans the rows for an exact match. The tables stay apart because a name known to one
 * provider may be foreign to another: "max_tokens" gives length for Anthropic and Gemini but
 * unknown for OpenAI.
 */
#include "services/wire/finish_reasons.h"

#include <span>

namespace zolvi {

namespace {

using R = StreamFinishReason;

// The search lower-cases the incoming text but not the rows, so a row with a capital in `wire`
// would never match.
struct Name {
    QLatin1String wire; // lower-case
    StreamFinishReason reason;
};

constexpr Name kOpenAI[] = {
    {QLatin1String("stop"), R::stop},
    {QLatin1String("length"), R::length},
    {QLatin1String("content_filter"), R::contentFilter},
    {QLatin1String("tool_calls"), R::toolCall},
    {QLatin1String("function_call"), R::toolCall},
};

constexpr Name kOpenRouter[] = {
    {QLatin1String("tool_calls"), R::toolCall},
    {QLatin1String("stop"), R::stop},
    {QLatin1String("length"), R::length},
    {QLatin1String("content_filter"), R::contentFilter},
    {QLatin1String("error"), R::error},
};

constexpr Name kAnthropic[] = {
    {QLatin1String("end_turn"), R::stop},
    {QLatin1String("stop_sequence"), R::stop},
    {QLatin1String("max_tokens"), R::length},
    {QLatin1String("tool_use"), R::toolCall},
};

// Finish reasons and block reasons share this table. "MAX_TOKENS" arrives in capitals, is lowered
// to "max_tokens" and gives length.
constexpr Name kGemini[] = {
    {QLatin1String("stop"), R::stop},
    {QLatin1String("max_tokens"), R::length},
    {QLatin1String("safety"), R::contentFilter},
    {QLatin1String("recitation"), R::contentFilter},
    {QLatin1String("blocklist"), R::contentFilter},
    {QLatin1String("prohibited_content"), R::contentFilter},
    {QLatin1String("spii"), R::contentFilter},
    {QLatin1String("image_safety"), R::contentFilter},
};

StreamFinishReason lookUp(QStringView reason, std::span<const Name> table)
{
    if (reason.isEmpty())
        return R::unknown;
    // Lower-cased as a whole, not folded: names that only a Unicode case folding would match
    // ("\u017Ftop") stay unknown.
    const QString lower = reason.toString().toLower();
    for (const Name &name : table)
        if (lower == name.wire)
            return name.reason;
    return R::unknown;
}

} // namespace

StreamFinishReason openAIFinishReason(QStringView reason)
{
    return lookUp(reason, kOpenAI);
}

StreamFinishReason openRouterFinishReason(QStringView reason)
{
    return lookUp(reason, kOpenRouter);
}

StreamFinishReason anthropicFinishReason(QStringView reason)
{
    return lookUp(reason, kAnthropic);
}

StreamFinishReason geminiFinishReason(QStringView reason)
{
    return lookUp(reason, kGemini);
}

} // namespace zolvi
