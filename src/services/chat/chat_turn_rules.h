#pragma once

// Small rules the chat turns share.

#include "models/api_config.h"
#include "models/message.h"
#include "services/chat/chat_service.h"
#include "utils/log.h"

#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace zolvi {
class SQLiteStorage;
}

namespace zolvi::chat_turn {

inline const QString kMarkdown = QStringLiteral("markdown");
inline const QString kUser = QStringLiteral("user");
inline const QString kAssistant = QStringLiteral("assistant");
inline const QString kNote = QStringLiteral("note");
inline const QString kUsage = QStringLiteral("usage");

inline void log(const QString &line)
{
    logLine(QStringLiteral("[ChatScreen] ") + line);
}

// Trimmed text, none when it is empty (reasoning is stored only when there is some).
inline std::optional<QString> trimmedOrNone(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// The empty markdown answer of the configured model that a stream fills.
inline Message emptyAnswer(const QString &id, const QString &conversationId, const QDateTime &timestamp,
                           const ApiConfig &config)
{
    Message answer(id, kAssistant, QString(), conversationId, timestamp);
    answer.modelName = config.model;
    answer.provider = config.provider;
    answer.contentFormat = kMarkdown;
    return answer;
}

// An answer has content when its text or its reasoning is not blank.
inline bool hasContent(const Message &m)
{
    return !m.content.trimmed().isEmpty() || !m.reasoningContent.value_or(QString()).trimmed().isEmpty();
}

// The output limit marks an answer truncated; so does Stop once something arrived, so that the
// answer keeps its continue button.
inline bool truncatedFor(StreamFinishReason reason, bool withContent)
{
    if (reason == StreamFinishReason::length)
        return true;
    if (reason == StreamFinishReason::cancelled)
        return withContent;
    return false;
}

// The id every new conversation, note, folder and message is made from: the current user's,
// "default" without one (or without a store).
QString activeUserIdForIds(const SQLiteStorage *store);

// The markdown text a failed request writes into the conversation ("**Error**\n\n..."), or the
// insufficient-balance text; `insufficientBalance` tells whether the balance must be refreshed.
QString failureMarkdown(const std::exception_ptr &error, const QString &model, const QString &provider,
                        bool *insufficientBalance);

} // namespace zolvi::chat_turn
