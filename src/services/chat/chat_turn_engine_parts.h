#pragma once

// The turn engine's private records of one turn, shared by its source files.

#include "services/chat/chat_turn_engine.h"
#include "services/chat/chat_turn_rules.h"

namespace zolvi {

// The buffers of one running stream.
struct ChatTurnEngine::StreamState {
    QString answer;
    QString reasoning;
    // Continue writes a blank line between the earlier reasoning and the first new piece.
    bool separateReasoning = false;
    bool reasoningStarted = false;
    UsageReport usage;
    int chunks = 0;
    int redraws = 0;
    qint64 lastRedraw = 0;
    // The stored row the text so far goes into while it streams; none: nothing is stored before
    // the end (a regenerate keeps the old answer stored until the new one is complete).
    std::optional<Message> progressRow;
    qint64 lastProgressSave = 0;
    bool progressSaveScheduled = false;
    // The sizes of the text and reasoning last stored: both only grow.
    qsizetype savedAnswerSize = -1;
    qsizetype savedReasoningSize = -1;
    // A spoken turn's relay to the voice chat, which follows the answer as it grows.
    std::shared_ptr<VoiceTurnRelay> voice;
};

// The client and the request of a continue or regenerate: the one-shot web-search switch is
// read once for both.
struct ChatTurnEngine::OpenedTurn {
    std::shared_ptr<ChatService> service;
    ShapedChatRequest request;
};

// One send, from the user's message to the stored answer.
struct ChatTurnEngine::SendTurn {
    ChatSendRequest request;
    ApiConfig config;
    bool usesMemory = false;
    bool webSearch = false;
    std::shared_ptr<ChatService> service;
    Message userMessage{QString(), QString(), QString(), QString()};
    Message answer{QString(), QString(), QString(), QString()};
    std::shared_ptr<StreamState> stream = std::make_shared<StreamState>();
    std::optional<StreamResult> result;
    std::exception_ptr failure;
    // Spoken turns only.
    std::shared_ptr<VoiceTurnRelay> voice;

    const QString &conversationId() const { return request.context.conversationId; }
};

} // namespace zolvi
