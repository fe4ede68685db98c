#include "services/chat/conversation_memory.h"

#include "services/chat/streaming_error_message.h"
#include "utils/html_content_utils.h"

#include <algorithm>

namespace zolvi {

namespace {

const QString kUser = QStringLiteral("user");
const QString kAssistant = QStringLiteral("assistant");

QString plainTextOf(const Message &message)
{
    return HtmlContentUtils::contentToPlainText(message.content, message.contentFormat.value_or(QString()));
}

} // namespace

QCoro::Task<> LangchainMemory::loadFromMessageList(QList<Message> messages)
{
    m_entries = messagesFromMessageList(messages);
    co_return;
}

QList<ChatMessage> LangchainMemory::messagesFromMessageList(const QList<Message> &messages)
{
    if (messages.isEmpty())
        return {};
    QList<const Message *> sorted;
    sorted.reserve(messages.size());
    for (const Message &message : messages)
        sorted.append(&message);
    // Stable, so two messages stored in the same millisecond keep the order they were given in.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Message *a, const Message *b) { return a->timestamp < b->timestamp; });

    // Pairs are found from the start (the walk decides which messages pair up), but only the
    // kept ones are converted to plain text: a long conversation costs a walk, not a conversion
    // of every message.
    QList<std::pair<const Message *, const Message *>> pairs;
    qsizetype i = 0;
    while (i < sorted.size() - 1) {
        const Message &first = *sorted[i];
        const Message &second = *sorted[i + 1];
        if (first.role == kUser && second.role == kAssistant) {
            // An unreadable message has no text of its own: its empty stand-in must never
            // reach a model as if the user or the assistant had said nothing. A failed
            // request's text is the screen's, not the model's: that turn is left out too.
            const bool readable = !first.isUndecryptable && !second.isUndecryptable;
            if (readable && !isFailedAnswerText(second.content))
                pairs.append(std::make_pair(&first, &second));
            i += 2;
        } else {
            i += 1;
        }
    }

    const qsizetype keep = std::min<qsizetype>(pairs.size(), kWindowTurns);
    QList<ChatMessage> entries;
    entries.reserve(keep * 2);
    for (qsizetype p = pairs.size() - keep; p < pairs.size(); ++p) {
        entries.append({kUser, plainTextOf(*pairs[p].first)});
        entries.append({kAssistant, plainTextOf(*pairs[p].second)});
    }
    return entries;
}

QCoro::Task<> LangchainMemory::saveTurn(QString userText, QString assistantText)
{
    m_entries.append({kUser, std::move(userText)});
    m_entries.append({kAssistant, std::move(assistantText)});
    const qsizetype limit = qsizetype(kWindowTurns) * 2;
    if (m_entries.size() > limit)
        m_entries = m_entries.mid(m_entries.size() - limit);
    co_return;
}

QCoro::Task<QList<ChatMessage>> LangchainMemory::getMessages() const
{
    QList<ChatMessage> copy = m_entries;
    copy.detach();
    co_return copy;
}

QCoro::Task<> LangchainMemory::clear()
{
    m_entries = QList<ChatMessage>();
    co_return;
}

} // namespace zolvi
