/*
 * Derives a message's role, text and model metadata from its integer index alone, with no shared
 * state, so calls may come in any order and the same index gives the same content in every
 * conversation. The caller supplies just the conversation id and the time, which end up in the
 * message's identity, not in its text. benchChatMessage picks the role from the index's parity and
 * calls benchAnswerMarkdown for the odd ones. Changing a text or a modulus here changes the data
 * of every benchmark that seeds from it.
 */
#pragma once

// The one generator of stored chat messages for the benchmarks (start-up, opening a long
// conversation): questions and markdown answers in turn, about 600 characters a message on
// average, with paragraphs, lists and some code.

#include "models/message.h"

#include <QDateTime>
#include <QString>

namespace zolvi::bench {

// Wraps one of three middle sections, chosen by i % 3, in a fixed opening and ending. Chat answers
// have odd indexes, and those still reach all three: 1 gives the code block, 3 the lists, 5 the
// cache paragraph, then 7 the code block again.
inline QString benchAnswerMarkdown(int i)
{
    QString text = QStringLiteral("Here is how item %1 works, and what to watch for when you change it. "
                                  "The short version: keep the **defaults** unless a measurement says otherwise, "
                                  "and change one setting at a time, so that you can tell which change did what when "
                                  "the figures move.\n\n")
                       .arg(i);
    switch (i % 3) {
    case 0:
        text += QStringLiteral("The steps:\n\n1. Open the settings file and find `option_%1`.\n"
                               "2. Set it to the value the table of limits gives for your case.\n"
                               "3. Restart the service and watch the log for a minute.\n\n"
                               "- It takes effect at the next start.\n- Nothing else needs to change.\n\n")
                    .arg(i);
        break;
    case 1:
        // The remainder keeps the limit in the sample between 0 and 96 for non-negative i: message
        // 103 shows "value < 6".
        text += QStringLiteral("For example:\n\n```python\ndef configure(value):\n    if value < %1:\n"
                               "        raise ValueError(\"too small\")\n    return value * 2\n```\n\n")
                    .arg(i % 97);
        break;
    default:
        text += QStringLiteral("There is a catch: the cache keeps the old value for a while, so a change can look as "
                               "if it did nothing. Clear it with `cache --drop %1` or wait for it to expire; either way "
                               "the next request reads the new value and the figures settle within seconds.\n\n")
                    .arg(i);
        break;
    }
    text += QStringLiteral("Why it works this way: the service reads its settings once at start and keeps them for "
                           "the whole run, so that a request never sees half of a change. A value that is out of range "
                           "is refused with a line in the log rather than clamped, because a clamped value hides the "
                           "mistake until the load grows. When in doubt, compare the figures before and after over a "
                           "whole day, not over the first minutes after the restart.\n\n");
    text += QStringLiteral("That covers the usual case; ask again if yours differs in some way that matters.");
    return text;
}

// Message `i` of a conversation: even ones are questions, odd ones answers in markdown.
inline Message benchChatMessage(int i, const QString &conversationId, const QDateTime &at)
{
    // Expects i >= 0: in C++ -3 % 2 is -1, so a negative odd index would count as a question.
    const bool answer = i % 2 == 1;
    const QString content = answer ? benchAnswerMarkdown(i)
                                   : QStringLiteral("Question %1: how does the setting for this part work, and what "
                                                    "should I change first to make it faster without breaking "
                                                    "anything that depends on it? I tried the obvious things already and the "
                                                    "numbers did not move, so I suspect something is cached.")
                                         .arg(i);
    // The id joins conversation and index, as in "conversation-0-m7", so it is unique as long as
    // an index is used once per conversation.
    Message message(QStringLiteral("%1-m%2").arg(conversationId).arg(i),
                    answer ? QStringLiteral("assistant") : QStringLiteral("user"), content, conversationId, at);
    if (answer) {
        message.contentFormat = QStringLiteral("markdown");
        message.modelName = QStringLiteral("some-model");
        message.provider = QStringLiteral("openrouter");
        // Token counts cycle with the index and are not measured from the text: message 125 gets
        // 125 prompt and 255 completion tokens.
        message.promptTokens = 100 + i % 50;
        message.completionTokens = 200 + i % 70;
    }
    return message;
}

} // namespace zolvi::bench
