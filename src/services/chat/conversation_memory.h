#pragma once

#include "models/message.h"
#include "services/chat/chat_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <utility>

namespace zolvi {

// The short-term history a chat request carries between its system messages and the new user
// message: alternating user and assistant turns in plain text, the last 10 turns at most. One
// buffer per process, shared by every screen and never written to disk; the chat screen
// reloads it whenever the shown conversation changes. UI thread only.
class LangchainMemory {
public:
    LangchainMemory() = delete;

    // Turns kept: at most twice as many entries in the buffer.
    static constexpr int kWindowTurns = 10;

    // Sets the window; completes at once and may be called any number of times.
    static QCoro::Task<> ensureInitialized();
    // Replaces the buffer with messagesFromMessageList(messages).
    static QCoro::Task<> loadFromMessageList(QList<Message> messages);
    // The request history for stored messages, without touching the buffer: the messages are
    // ordered by time, each user message directly followed by an assistant answer makes a
    // pair (answers starting "Error:" and messages whose content could not be decrypted are
    // left out with their pair), and the last 10 pairs are flattened user first.
    static QList<ChatMessage> messagesFromMessageList(const QList<Message> &messages);
    // Appends the turn; beyond 20 entries only the last 20 stay. Complete when it returns.
    static QCoro::Task<> saveTurn(QString userText, QString assistantText);
    // A copy of the buffer: later turns do not change a list handed out.
    static QCoro::Task<QList<ChatMessage>> getMessages();
    static QCoro::Task<> clear();

private:
    static QList<ChatMessage> &buffer();
    static int s_windowTurns;
};

} // namespace zolvi
