#pragma once

#include "models/message.h"
#include "screens/content/streaming_content.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QVariantMap>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <optional>

namespace zolvi {

// The messages of the open conversation as the chat screen's list shows them, one row per
// message, oldest first. The chat screen's state owns it and is its only writer; every change
// reaches the view row by row (a streaming answer changes only its own row), and the list is
// reset only when another conversation opens. UI thread only.
class ChatMessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the chat screen's state")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    // The streaming answer's text and format, kept equal to its row's (empty while none
    // streams): the view draws the answer from here.
    Q_PROPERTY(zolvi::content::StreamingContent *streamingContent READ streamingContent CONSTANT FINAL)

public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // "messageId"
        RoleRole,                  // "role": "user", "assistant", "note", "usage", "system"
        ContentRole,               // "content": as stored (HTML for user messages, markdown for answers)
        ContentFormatRole,         // "contentFormat": "markdown", "html", "internal:title_generation" or ""
        ReasoningRole,             // "reasoningContent": "" when none
        TimestampRole,             // "timestamp": QDateTime
        ConversationIdRole,        // "conversationId"
        ModelNameRole,             // "modelName": "" when none
        ProviderRole,              // "provider": "" when none
        PromptTokensRole,          // "promptTokens": int, or undefined when unknown
        CompletionTokensRole,      // "completionTokens"
        TotalTokensRole,           // "totalTokens"
        CostRole,                  // "actualTotalCost": dollars, or undefined when unknown
        HasUsageRole,              // "hasUsage": any token count or the cost is known
        IsStreamingRole,           // "isStreaming": the answer being generated now
        IsTruncatedRole,           // "isTruncated": stopped early; offers continue
        IsErrorRole,               // "isError": the content is an error text written by the screen
        SaveFailedRole,            // "saveFailed": shown, but storing it failed
        IsUndecryptableRole,       // "isUndecryptable": stored content the key cannot open
    };
    Q_ENUM(Roles)

    explicit ChatMessageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(m_messages.size()); }
    const QList<Message> &messages() const { return m_messages; }
    const Message &at(int row) const { return m_messages.at(row); }
    // The row of the message with that id; -1 when none.
    int indexOf(const QString &id) const;
    std::optional<Message> find(const QString &id) const;
    // A row's roles by name, as the message menus take a message; {} for a row not shown.
    Q_INVOKABLE QVariantMap rowData(int row) const;
    bool contains(const QString &id) const { return indexOf(id) >= 0; }

    // A whole new list (another conversation opened): one reset.
    void reset(QList<Message> messages);
    // The same conversation read again: rows whose id is gone are removed, new ones inserted,
    // moved ones moved and changed ones updated, so unchanged rows keep their state in the view.
    void sync(const QList<Message> &messages);
    void append(const Message &message);
    void insert(int row, const Message &message);
    // Replaces the row with the message's id; false when there is none.
    bool replace(const Message &message);
    // Replaces it, or appends it when there is none.
    void upsert(const Message &message);
    // Removes every row with that id; the number removed.
    int remove(const QString &id);
    // Only the content (and its format) of one row: the streaming redraw.
    bool setContent(const QString &id, const QString &content, const QString &contentFormat);

    // Row flags held here, not in the messages.
    QString streamingId() const { return m_streamingId; }
    content::StreamingContent *streamingContent() const { return m_streamingContent; }
    void setStreamingId(const QString &id);
    void setError(const QString &id, bool error);
    bool isError(const QString &id) const { return m_errorIds.contains(id); }
    void setSaveFailed(const QString &id, bool failed);
    bool saveFailed(const QString &id) const { return m_saveFailedIds.contains(id); }

Q_SIGNALS:
    void countChanged();

private:
    // Puts `id` into or out of one of the flag sets, redrawing its row's `role` on a change.
    void setFlag(QSet<QString> &ids, const QString &id, bool on, int role);
    void rowChanged(int row, const QList<int> &roles = {});
    // Brings streamingContent up to date with the streaming row.
    void followStreamingRow();
    void followStreamingRow(int row);
    void rowChanged(const QString &id, const QList<int> &roles);

    QList<Message> m_messages;
    QString m_streamingId;
    content::StreamingContent *m_streamingContent;
    QSet<QString> m_errorIds;
    QSet<QString> m_saveFailedIds;
};

} // namespace zolvi
