#pragma once

#include "models/message.h"
#include "services/chat/chat_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <utility>

namespace zolvi {

// The short-term history a chat request carries between its system messages and the new user
// message: alternating user and assistant turns in plain text, the last 10 turns at most. Never
// written to disk. The registry keeps one with the chat turn engine, which every chat screen
// shares; the screen has it reloaded whenever the shown conversation changes. UI thread only.
class LangchainMemory {
public:
    // Turns kept: at most twice as many entries in the buffer.
    static constexpr int kWindowTurns = 10;

    // Replaces the buffer with messagesFromMessageList(messages).
    QCoro::Task<> loadFromMessageList(QList<Message> messages);
    // The request history for stored messages, without touching any buffer: the messages are
    // ordered by time, each user message directly followed by an assistant answer makes a
    // pair (failed requests' answers, isFailedAnswerText, and messages whose content could
    // not be decrypted are left out with their pair), and the last 10 pairs are flattened user first.
    static QList<ChatMessage> messagesFromMessageList(const QList<Message> &messages);
    // Appends the turn; beyond 20 entries only the last 20 stay. Complete when it returns.
    QCoro::Task<> saveTurn(QString userText, QString assistantText);
    // A copy of the buffer: later turns do not change a list handed out.
    QCoro::Task<QList<ChatMessage>> getMessages() const;
    QCoro::Task<> clear();

private:
    QList<ChatMessage> m_entries;
};

} // namespace zolvi
