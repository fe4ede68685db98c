#pragma once

// Small rules the chat screen's turns share.

#include "models/api_config.h"
#include "models/message.h"
#include "services/chat/chat_service.h"
#include "utils/log.h"

#include <QString>

#include <optional>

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

} // namespace zolvi::chat_turn
