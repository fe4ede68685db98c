/*
 * One table lists finish reason names with the value that each of four wire formats must give, and
 * a single loop puts every name through all four functions. A name that belongs to another format
 * must come out as unknown, so each row also checks that the formats do not borrow from each
 * other.
 */
#include "support/qt_printers.h"

#include "services/wire/finish_reasons.h"

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

using R = StreamFinishReason;

// One name as each wire format reads it.
struct Row {
    // UTF-16, so that the long s in the table is one exact code unit; fromUtf16 reads up to the
    // terminating zero.
    const char16_t *name;
    R openAI;
    R openRouter;
    R anthropic;
    R gemini;
};

TEST(FinishReasons, EachWireFormatReadsItsOwnNames)
{
    const R x = R::unknown;
    // Letter case does not matter, but names are compared whole. The long s would become an
    // ordinary s under case folding, and then match stop.
    const Row rows[] = {
        {u"", x, x, x, x},
        {u"stop", R::stop, R::stop, x, R::stop},
        {u"STOP", R::stop, R::stop, x, R::stop},
        {u" stop", x, x, x, x}, // not trimmed
        {u"\u017Ftop", x, x, x, x}, // a long s is lower-case already: no case folding
        {u"length", R::length, R::length, x, x},
        {u"content_filter", R::contentFilter, R::contentFilter, x, x},
        {u"tool_calls", R::toolCall, R::toolCall, x, x},
        {u"function_call", R::toolCall, x, x, x},
        {u"error", x, R::error, x, x},
        {u"eos", x, x, x, x},
        {u"end_turn", x, x, R::stop, x},
        {u"END_TURN", x, x, R::stop, x},
        {u"stop_sequence", x, x, R::stop, x},
        {u"max_tokens", x, x, R::length, R::length},
        {u"MAX_TOKENS", x, x, R::length, R::length},
        {u"tool_use", x, x, R::toolCall, x},
        {u"refusal", x, x, x, x},
        {u"pause_turn", x, x, x, x},
        {u"SAFETY", x, x, x, R::contentFilter},
        {u"RECITATION", x, x, x, R::contentFilter},
        {u"BLOCKLIST", x, x, x, R::contentFilter},
        {u"PROHIBITED_CONTENT", x, x, x, R::contentFilter},
        {u"SPII", x, x, x, R::contentFilter},
        {u"IMAGE_SAFETY", x, x, x, R::contentFilter},
        {u"LANGUAGE", x, x, x, x},
        {u"MALFORMED_FUNCTION_CALL", x, x, x, x},
        {u"OTHER", x, x, x, x},
        {u"FINISH_REASON_UNSPECIFIED", x, x, x, x},
    };
    for (const Row &row : rows) {
        const QString name = QString::fromUtf16(row.name);
        SCOPED_TRACE(name.toStdString());
        // Compared as strings, so a mismatch shows the names of both reasons.
        EXPECT_EQ(toString(openAIFinishReason(name)), toString(row.openAI));
        EXPECT_EQ(toString(openRouterFinishReason(name)), toString(row.openRouter));
        EXPECT_EQ(toString(anthropicFinishReason(name)), toString(row.anthropic));
        EXPECT_EQ(toString(geminiFinishReason(name)), toString(row.gemini));
    }
}

} // namespace
