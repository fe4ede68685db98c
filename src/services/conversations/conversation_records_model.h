#pragma once

#include "models/conversation_record.h"
#include "models/workspace.h"
#include "services/conversations/conversation_tree_rules.h"
#include "utils/ordered_map.h"
#include "utils/row_sync.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class SQLiteStorage;

// A conversation, note or folder record as the screens keep it: "label" (trimmed),
// "createdAt" (ISO-8601), "type" (only when set) and "parent" ("/" for the root), in this order.
using ChatConversationRecord = OrderedMap<QString, QString>;

struct ConversationRecordsOptions {
    // Wall time in milliseconds since the epoch: "createdAt" of new records. Default: now.
    std::function<qint64()> clock;
    // Quiet time before a store snapshot is applied, and the wait before a switched workspace
    // is shown.
    std::chrono::milliseconds debounce{100};
    std::chrono::milliseconds workspaceSwitchDelay{300};
};

// The records of the current workspace's conversations, notes and folders, one row each, as
// the chat screen and the conversations drawer show them. The rows are the store's snapshot
// in its order (records normalised; one that is not a record is skipped), then the root folder
// "/" while the store has none, then the conversations and notes that exist only on screen so
// far ("isUnsaved"), in the order they were made.
//
// It follows the store: a snapshot is applied after a quiet time, row by row (a new record
// inserts one row, a relabelled one changes one row); a switch of workspace replaces every row
// at once (one reset). The root record is kept labelled with the workspace's name and stored
// whenever that label or one of its members is missing. UI thread only; Qt Core only.
class ConversationRecordsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    // The folder new conversations and notes go into ("" for the root).
    Q_PROPERTY(QString selectedFolderId READ selectedFolderIdText NOTIFY selectedFolderIdChanged FINAL)

public:
    enum Roles {
        IdRole = Qt::UserRole + 1, // "recordId": the record's key
        LabelRole,                 // "label"
        CreatedAtRole,             // "createdAt": ISO-8601 text
        TypeRole,                  // "type": "conversation", "note", "folder" or "" when not set
        ParentRole,                // "parent": the parent folder's key, "/" for the root
        IsUnsavedRole,             // "isUnsaved": made on screen, not stored yet
    };
    Q_ENUM(Roles)

    explicit ConversationRecordsModel(std::shared_ptr<SQLiteStorage> store, ConversationRecordsOptions options = {},
                                      QObject *parent = nullptr);
    ~ConversationRecordsModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_rows.size()); }

    // Reads the store's records (the first one that is not a record ends this first read),
    // stores the root record when needed and follows the store's snapshots. `workspace` is the
    // one shown now: a later change of its id is a switch, of its name a rename.
    void start(const std::optional<Workspace> &workspace);
    // Stops following the store; pending snapshots and switches are dropped.
    void stop();

    // The record (stored or unsaved); null when there is none.
    const ChatConversationRecord *find(const QString &id) const;
    // A row's key, record and whether it is unsaved, for readers that walk every row.
    const QString &keyAt(int row) const { return m_rows.at(row).key; }
    const ChatConversationRecord &recordAt(int row) const { return m_rows.at(row).record; }
    bool isUnsavedAt(int row) const { return m_rows.at(row).unsaved; }
    // The record as a map of texts; empty when there is none.
    QVariantMap recordMap(const QString &id) const;
    // The record as the JSON object stored for it; none when there is none.
    std::optional<OrderedJson> recordJson(const QString &id) const;
    bool isUnsaved(const QString &id) const;
    // The conversations and notes that are stored, newest first (equal times by id); no folders.
    QStringList conversationIds() const;
    // The stored folders (the root included) in the store's order.
    QList<conversation_tree::FolderRecord> folderRecords() const;
    // The stored records as the tree rules read them, in the store's order.
    QList<conversation_tree::TreeRecord> treeRecords() const;
    // The readable path of a folder over these records (formatFolderPath); none is the root.
    QString folderPath(const std::optional<QString> &folderKey, bool includeRoot, const QString &rootLabel) const;

    std::optional<QString> selectedFolderId() const { return m_selectedFolderId; }
    QString selectedFolderIdText() const { return m_selectedFolderId.value_or(QString()); }
    void setSelectedFolderId(const std::optional<QString> &id);

    // A new, empty conversation or note ("conversation" or "note") in the selected folder that
    // exists only here until storeUnsaved(): one row inserted.
    void addUnsaved(const QString &id, const QString &type);
    // Drops an unsaved record that was never stored (an empty new note given up): one row
    // removed. Stored records are left alone.
    void discardUnsaved(const QString &id);
    // Stores an unsaved record; its row then counts as stored. The failure's text (logged),
    // none when it was stored. Never throws.
    QCoro::Task<std::optional<QString>> storeUnsaved(QString id);
    // Relabels a record (its row changes) and returns the record to store; none when there is
    // no such record.
    std::optional<OrderedJson> applyLabel(const QString &id, const QString &label);
    // Moves a record under another folder on screen (its row changes) and returns the record
    // to store; none when there is no such record.
    std::optional<OrderedJson> applyParent(const QString &id, const QString &parent);
    // Shows a record before it is stored (a new folder): a new key goes after the stored
    // records, a known one changes in place.
    void putRecord(const QString &key, const ChatConversationRecord &record);
    // Takes a record off screen; the next snapshot shows it again if the store has it.
    void dropRecord(const QString &key);
    // Takes records off screen, and keeps them out of every snapshot until showHidden(): a
    // delete of many items shows none of them while it runs.
    void hideRecords(const QStringList &keys);
    // Shows those hidden records again as far as the store still has them (the store's
    // records are read again).
    void showHidden(const QStringList &keys);
    // Shows the store's records as they are now (what the screen changed without storing it
    // goes).
    void reloadFromStore();

    // The workspace as it is now: a switch is shown after the switch delay, a rename relabels
    // and stores the root record.
    void followWorkspace(const std::optional<Workspace> &workspace);
    // Relabels the root with the workspace's name and stores it when its label changed or a
    // member is missing.
    void ensureRootRecord();

Q_SIGNALS:
    void countChanged();
    void selectedFolderIdChanged();
    // Any record changed; the row signals tell which.
    void changed();
    // A store snapshot was applied (after the quiet time).
    void snapshotApplied();
    // The records of another workspace replaced every row.
    void workspaceSwitched();

private:
    ROW_SYNC_FRIEND;
    struct Row {
        QString key;
        ChatConversationRecord record;
        bool unsaved = false;
        bool operator==(const Row &) const = default;
    };
    // What a snapshot reads as: the store's records, the root while the store has none, the
    // unsaved ones; whether the root must be stored.
    struct Rows {
        QList<Row> rows;
        bool storeRoot = false;
    };

    QString nowText() const;
    ChatConversationRecord normalizeRecord(const OrderedJson &value) const;
    Rows rowsFor(const ConversationSnapshot &snapshot, bool stopAtUnreadable) const;
    ChatConversationRecord rootRecord(std::optional<ChatConversationRecord> stored) const;
    int rowOf(const QString &key) const;
    // Sets one member of a record on screen; the record to store, none when there is none.
    std::optional<OrderedJson> applyMember(const QString &id, const QString &member, const QString &value);
    void resetRows(QList<Row> rows);
    void syncTo(const QList<Row> &rows);
    void setRow(int row, Row value);
    void putRootRow(const ChatConversationRecord &root);
    void onSnapshot(ConversationSnapshot snapshot);
    void applySnapshot(const ConversationSnapshot &snapshot);
    void switchWorkspace();
    void renameWorkspace();
    void storeDetached(const QString &key, const ChatConversationRecord &record);
    static OrderedJson toJson(const ChatConversationRecord &record);

    std::shared_ptr<SQLiteStorage> m_store;
    ConversationRecordsOptions m_options;
    QList<Row> m_rows;
    std::optional<QString> m_selectedFolderId;
    bool m_following = false;
    QList<QMetaObject::Connection> m_connections;
    QTimer m_debounce;
    ConversationSnapshot m_pendingSnapshot;
    // The workspace last seen (none before the first), and its name: a change of id is a
    // switch, a change of name a rename.
    std::optional<QString> m_lastWorkspaceId;
    QString m_lastWorkspaceName;
    QSet<QString> m_hidden;
};

} // namespace zolvi
