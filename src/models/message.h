#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace zolvi {

// One chat item of a conversation: a prompt, an answer, a note body, a usage row or an imported
// system message. A plain value whose fields the chat screen fills in as an answer streams; the
// store keeps no reference to a message it is given. Content and reasoning are always plain text
// in memory. No equality: two messages are the same only when they are the same object.
struct Message {
    Message(QString id, QString role, QString content, QString conversationId,
            std::optional<QDateTime> timestamp = std::nullopt);

    QString id;
    // "user", "assistant", "note", "usage" or "system".
    QString role;
    QString content;
    // When the item was made; orders a conversation. Local time, millisecond precision when read.
    QDateTime timestamp;
    // Key of the conversation record the item belongs to.
    QString conversationId;
    std::optional<QString> modelName;
    std::optional<QString> provider;
    std::optional<qint64> promptTokens;
    std::optional<qint64> completionTokens;
    std::optional<qint64> totalTokens;
    // The request's cost in dollars as the chat service reported it.
    std::optional<double> actualTotalCost;
    // "markdown", "html" (or none: HTML too), "internal:title_generation" on a title's usage row.
    std::optional<QString> contentFormat;
    std::optional<QString> reasoningContent;

    // Run-time flags, never stored.
    // The answer stopped at the output limit (set by the chat screen).
    bool isTruncated = false;
    // The stored content or reasoning is ciphertext that the user's key cannot open (the key was
    // lost or replaced). Such a message shows as unreadable; its empty text must never be written
    // back, re-encrypted or sent to a model.
    bool isUndecryptable = false;
};

} // namespace zolvi
