/*
 * Mirrors the store's conversation records as a flat list, with added rows for conversations that
 * are not stored yet. While it is started, store snapshots wait for a debounce timer, are
 * normalised into a full list of wanted rows and then synced into the present ones; a first read
 * or a workspace switch resets the rows instead. A root folder record labelled with the
 * workspace's name is kept among them and written back when it is missing or out of date. Local
 * edits change the rows at once and leave the writing to the caller, apart from the root record
 * and the storing of an unsaved conversation.
 */
#include "services/conversations/conversation_records_model.h"

#include "i18n/display_names.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"
#include "utils/row_sync.h"

#include <QDateTime>

#include <algorithm>

namespace zolvi {

namespace cr = conversation_record;

namespace {

void log(const QString &line)
{
    logLine(QStringLiteral("[ChatScreen] ") + line);
}

} // namespace

ConversationRecordsModel::ConversationRecordsModel(std::shared_ptr<SQLiteStorage> store,
                                                   ConversationRecordsOptions options, QObject *parent)
    : QAbstractListModel(parent)
    , m_store(std::move(store))
    , m_options(std::move(options))
{
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(m_options.debounce);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        // The timer does not apply a null snapshot, and nothing is applied once following has
        // stopped.
        if (m_following && m_pendingSnapshot)
            applySnapshot(m_pendingSnapshot);
    });
}

ConversationRecordsModel::~ConversationRecordsModel()
{
    stop();
}

// ---- Rows -----------------------------------------------------------------------------------------

int ConversationRecordsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant ConversationRecordsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Row &row = m_rows.at(index.row());
    // A member the record lacks reads as an empty text, so the roles do not tell absent from
    // empty.
    auto text = [&row](const QString &member) { return row.record.value(member).value_or(QString()); };
    switch (role) {
    case IdRole: return row.key;
    case Qt::DisplayRole:
    case LabelRole: return text(cr::kLabel);
    case CreatedAtRole: return text(cr::kCreatedAt);
    case TypeRole: return text(cr::kType);
    case ParentRole: return text(cr::kParent);
    case IsUnsavedRole: return row.unsaved;
    default: return {};
    }
}

QHash<int, QByteArray> ConversationRecordsModel::roleNames() const
{
    return {{IdRole, "recordId"},     {LabelRole, "label"},   {CreatedAtRole, "createdAt"},
            {TypeRole, "type"},       {ParentRole, "parent"}, {IsUnsavedRole, "isUnsaved"}};
}

// A linear scan that returns the first match, or -1. Lookups by key go through here, so keys have
// to be unique among the rows.
int ConversationRecordsModel::rowOf(const QString &key) const
{
    for (int i = 0; i < count(); ++i) {
        if (m_rows.at(i).key == key)
            return i;
    }
    return -1;
}

// A reset invalidates the persistent indexes of attached views; syncTo is the way to keep the rows
// that stay.
void ConversationRecordsModel::resetRows(QList<Row> rows)
{
    const int before = count();
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

// Rows are matched by key and compared as a whole. Replacements go through setRow, which signals
// the row it changes.
void ConversationRecordsModel::syncTo(const QList<Row> &rows)
{
    const int before = count();
    const RowSyncSteps<Row> steps = listModelSyncSteps(this, m_rows, [this](int row, const Row &value) { setRow(row, value); });
    syncRows(m_rows, rows, [](const Row &r) { return r.key; }, std::equal_to<Row>(), steps);
    if (count() != before)
        Q_EMIT countChanged();
}

// An equal value sends no signal, so callers may set a row without checking first.
void ConversationRecordsModel::setRow(int row, Row value)
{
    if (m_rows.at(row) == value)
        return;
    m_rows[row] = std::move(value);
    const QModelIndex i = index(row);
    Q_EMIT dataChanged(i, i);
}

// ---- Records --------------------------------------------------------------------------------------

QString ConversationRecordsModel::nowText() const
{
    const qint64 now = m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
    return cr::formatTimestamp(QDateTime::fromMSecsSinceEpoch(now));
}

// Brings a stored value into the shape the rows rely on: {"label": " Plans "} becomes label
// "Plans", the current time, no type and the root as parent. Members other than these four are not
// carried over.
ChatConversationRecord ConversationRecordsModel::normalizeRecord(const OrderedJson &value) const
{
    // The caller decides what this means: rowsFor either ends its read here or skips the record.
    if (!value.is_object())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<dynamic, dynamic>'")
                            .arg(QString::fromUtf8(value.type_name())));
    auto text = [&value](const char *name) -> QString {
        const auto it = value.find(name);
        if (it == value.end() || it->is_null())
            return QString();
        // A value that is not a text is taken in its text form instead of being refused.
        return json::textForm(*it);
    };
    ChatConversationRecord record;
    record.insert(cr::kLabel, text("label").trimmed());
    const QString createdAt = text("createdAt");
    // A record without a time takes the moment of this read.
    record.insert(cr::kCreatedAt, createdAt.isEmpty() ? nowText() : createdAt);
    // An empty type is left out, not stored as "", so contains() tells whether a type was given.
    const QString type = text("type");
    if (!type.isEmpty())
        record.insert(cr::kType, type);
    const QString parent = text("parent");
    record.insert(cr::kParent, parent.isEmpty() ? cr::kRootKey : parent);
    return record;
}

OrderedJson ConversationRecordsModel::toJson(const ChatConversationRecord &record)
{
    OrderedJson out = OrderedJson::object();
    for (const auto &[key, value] : record)
        out[json::toStd(key)] = json::toStd(value);
    return out;
}

// The pointer leads into m_rows and holds only until the rows next change; copy the record before
// doing anything that edits them.
const ChatConversationRecord *ConversationRecordsModel::find(const QString &id) const
{
    const int row = rowOf(id);
    return row < 0 ? nullptr : &m_rows.at(row).record;
}

QVariantMap ConversationRecordsModel::recordMap(const QString &id) const
{
    QVariantMap out;
    if (const ChatConversationRecord *record = find(id)) {
        for (const auto &[key, value] : *record)
            out.insert(key, value);
    }
    return out;
}

std::optional<OrderedJson> ConversationRecordsModel::recordJson(const QString &id) const
{
    if (const ChatConversationRecord *record = find(id))
        return toJson(*record);
    return std::nullopt;
}

bool ConversationRecordsModel::isUnsaved(const QString &id) const
{
    const int row = rowOf(id);
    return row >= 0 && m_rows.at(row).unsaved;
}

// Lists notes and records without a type as well; only folders and unsaved rows are left out.
QStringList ConversationRecordsModel::conversationIds() const
{
    struct Item {
        QString id;
        qint64 created;
    };
    std::vector<Item> items;
    for (const Row &row : m_rows) {
        if (row.unsaved || row.record.value(cr::kType) == cr::kTypeFolder)
            continue;
        const auto parsed = cr::parseTimestamp(row.record.value(cr::kCreatedAt).value_or(QString()));
        // A time that does not parse counts as 0, which puts the record behind those dated after
        // 1970.
        items.push_back({row.key, parsed ? parsed->toMSecsSinceEpoch() : 0});
    }
    // Newest first; equal times by id.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.created != b.created ? a.created > b.created : a.id < b.id;
    });
    QStringList ids;
    for (const Item &item : items)
        ids.append(item.id);
    return ids;
}

QList<conversation_tree::FolderRecord> ConversationRecordsModel::folderRecords() const
{
    QList<conversation_tree::FolderRecord> out;
    for (const Row &row : m_rows) {
        if (row.unsaved || row.record.value(cr::kType) != cr::kTypeFolder)
            continue;
        // The label is passed on as an optional, while a missing parent or time gets a default.
        // The root record is listed too when it is a folder, so a walk up the parents has to stop
        // at the root key.
        out.append({row.key, row.record.value(cr::kParent).value_or(cr::kRootKey),
                    row.record.value(cr::kCreatedAt).value_or(QString()), row.record.value(cr::kLabel)});
    }
    return out;
}

QList<conversation_tree::TreeRecord> ConversationRecordsModel::treeRecords() const
{
    QList<conversation_tree::TreeRecord> out;
    for (const Row &row : m_rows) {
        if (!row.unsaved)
            out.append({row.key, row.record.value(cr::kParent).value_or(cr::kRootKey),
                        row.record.value(cr::kType) == cr::kTypeFolder});
    }
    return out;
}

QString ConversationRecordsModel::folderPath(const std::optional<QString> &folderKey, bool includeRoot,
                                            const QString &rootLabel) const
{
    // Answers for one ancestor at a time from the current rows; a key without a row, a hidden one
    // included, gives nothing.
    const FolderPathLookup lookup = [this](const QString &key) -> std::optional<FolderPathRecord> {
        const ChatConversationRecord *found = find(key);
        if (!found)
            return std::nullopt;
        FolderPathRecord record;
        if (const QString *label = found->find(cr::kLabel))
            record.label = *label;
        if (const QString *parent = found->find(cr::kParent))
            record.parent = *parent;
        return record;
    };
    return formatFolderPath(lookup, folderKey, includeRoot, rootLabel);
}

void ConversationRecordsModel::setSelectedFolderId(const std::optional<QString> &id)
{
    if (id == m_selectedFolderId)
        return;
    // The id is not checked against the rows. It becomes the parent of conversations added later.
    m_selectedFolderId = id;
    Q_EMIT selectedFolderIdChanged();
}

// ---- Following the store --------------------------------------------------------------------------

void ConversationRecordsModel::start(const std::optional<Workspace> &workspace)
{
    // Following therefore implies that there is a store, which lets the snapshot and workspace
    // code use m_store without testing it.
    if (m_following || !m_store)
        return;
    m_following = true;
    if (workspace) {
        // Remembered so that the first followWorkspace call has something to compare with.
        m_lastWorkspaceId = workspace->id();
        m_lastWorkspaceName = workspace->name();
    }
    // Connected before the first read, so a change announced during that read is not missed.
    m_connections.append(connect(m_store.get(), &SQLiteStorage::conversationsStream, this,
                                 [this](const ConversationSnapshot &snapshot) { onSnapshot(snapshot); }));
    // A value that is not a record ends the first read; what was read stays.
    Rows first = rowsFor(m_store->conversations(), true);
    // The rows must be in place before find() looks for the root. rowsFor includes a root row in
    // every result, so the pointer is not null.
    resetRows(std::move(first.rows));
    if (first.storeRoot)
        storeDetached(cr::kRootKey, *find(cr::kRootKey));
    Q_EMIT changed();
}

// The rows stay as they are and start() may be called again. The flag is needed besides the timer,
// because a delayed workspace switch tests it when it fires.
void ConversationRecordsModel::stop()
{
    m_following = false;
    m_debounce.stop();
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
}

// Builds the complete wanted list without touching the model: the snapshot's visible records in
// their order, a root if the snapshot gave none, then the rows still unsaved. The caller applies
// the rows and, when storeRoot is set, writes the root.
ConversationRecordsModel::Rows ConversationRecordsModel::rowsFor(const ConversationSnapshot &snapshot,
                                                                  bool stopAtUnreadable) const
{
    Rows out;
    int rootRow = -1;
    if (snapshot) {
        for (const auto &[key, value] : *snapshot) {
            if (m_hidden.contains(key))
                continue;
            try {
                out.rows.append(Row{key, normalizeRecord(value), false});
            } catch (...) {
                if (stopAtUnreadable)
                    break;
                // One unreadable record (raw text from an older or foreign writer) must not
                // stop the screen from following every other change.
                log(QStringLiteral("Skipping unreadable conversation record ") + key + QStringLiteral(": ")
                    + currentErrorText());
                continue;
            }
            if (key == cr::kRootKey)
                rootRow = int(out.rows.size()) - 1;
        }
    }
    // A copy, because the root row is overwritten below while the stored values are still
    // compared.
    const std::optional<ChatConversationRecord> storedRoot =
        rootRow < 0 ? std::nullopt : std::optional(out.rows.at(rootRow).record);
    const ChatConversationRecord root = rootRecord(storedRoot);
    // With "Home" stored and a workspace called "Work" the root is relabelled and written. The
    // snapshot after that write already says "Work", so the flag stays false and the writing does
    // not go round in circles.
    out.storeRoot = !storedRoot || !storedRoot->contains(cr::kType)
        || storedRoot->value(cr::kLabel) != root.value(cr::kLabel);
    if (rootRow < 0)
        out.rows.append(Row{cr::kRootKey, root, false});
    else
        out.rows[rootRow].record = root;
    // Unsaved rows exist nowhere but in this model and would vanish with each snapshot if they
    // were not carried over. Once the snapshot holds the same key, the stored record takes the
    // row's place.
    for (const Row &row : m_rows) {
        if (row.unsaved && !m_hidden.contains(row.key) && !(snapshot && snapshot->contains(row.key)))
            out.rows.append(row);
    }
    return out;
}

// The root record as it should be: `stored` (or a new folder record) labelled with the current
// workspace's name, with every member present.
ChatConversationRecord ConversationRecordsModel::rootRecord(std::optional<ChatConversationRecord> stored) const
{
    ChatConversationRecord root = stored.value_or(ChatConversationRecord());
    QString name;
    // A failed lookup counts as having no workspace: the label becomes empty.
    try {
        if (const auto workspace = m_store->getCurrentWorkspace())
            name = workspace->name().trimmed();
    } catch (...) {
    }
    // The label is set on each call so that a rename gets through, while the other members are
    // filled in only when absent, which keeps the stored creation time.
    root.insert(cr::kLabel, name);
    if (!root.contains(cr::kCreatedAt))
        root.insert(cr::kCreatedAt, nowText());
    if (!root.contains(cr::kType))
        root.insert(cr::kType, cr::kTypeFolder);
    if (!root.contains(cr::kParent))
        root.insert(cr::kParent, cr::kRootKey);
    return root;
}

void ConversationRecordsModel::onSnapshot(ConversationSnapshot snapshot)
{
    if (!m_following)
        return;
    log(QStringLiteral("_onStorageConversationsChanged: Marking tree as dirty"));
    m_pendingSnapshot = std::move(snapshot);
    // Restarts the wait: the rows follow once the store has been quiet for the whole interval, and
    // then with the last snapshot alone.
    m_debounce.start();
}

// A null snapshot is treated as an empty store, leaving the root and the unsaved rows. The sync
// comes before the root is written, because find() reads the new rows.
void ConversationRecordsModel::applySnapshot(const ConversationSnapshot &snapshot)
{
    log(QStringLiteral("_updateMetadataFromStorage: Updating metadata from %1 entries").arg(snapshot ? snapshot->size() : 0));
    const Rows next = rowsFor(snapshot, false);
    syncTo(next.rows);
    if (next.storeRoot)
        storeDetached(cr::kRootKey, *find(cr::kRootKey));
    Q_EMIT snapshotApplied();
    log(QStringLiteral("_updateMetadataFromStorage: Metadata updated, tree marked as dirty (drawer open: false)"));
    Q_EMIT changed();
}

// Also works while the model is not following. It sends row signals but not `changed`, and a
// repeated call under the same workspace name writes nothing.
void ConversationRecordsModel::ensureRootRecord()
{
    if (!m_store)
        return;
    const int row = rowOf(cr::kRootKey);
    const std::optional<ChatConversationRecord> old = row < 0 ? std::nullopt : std::optional(m_rows.at(row).record);
    const ChatConversationRecord root = rootRecord(old);
    putRootRow(root);
    if (!old || !old->contains(cr::kType) || old->value(cr::kLabel) != root.value(cr::kLabel))
        storeDetached(cr::kRootKey, root);
}

void ConversationRecordsModel::putRootRow(const ChatConversationRecord &root)
{
    if (const int row = rowOf(cr::kRootKey); row >= 0) {
        setRow(row, Row{cr::kRootKey, root, false});
        return;
    }
    // Where a snapshot without a root puts it: after the stored records, before the unsaved ones.
    int at = 0;
    // With stored rows a and b followed by an unsaved c, the root goes in at row 2.
    while (at < count() && !m_rows.at(at).unsaved)
        ++at;
    beginInsertRows({}, at, at);
    m_rows.insert(at, Row{cr::kRootKey, root, false});
    endInsertRows();
    Q_EMIT countChanged();
}

// ---- Workspaces -----------------------------------------------------------------------------------

void ConversationRecordsModel::followWorkspace(const std::optional<Workspace> &workspace)
{
    if (!m_following)
        return;
    // The remembered id and name are replaced before any of the returns below, so the next call
    // compares with this one even if nothing is done now.
    const std::optional<QString> nextId = workspace ? std::optional(workspace->id()) : std::nullopt;
    const QString nextName = workspace ? workspace->name() : QString();
    const std::optional<QString> previousId = m_lastWorkspaceId;
    const QString previousName = m_lastWorkspaceName;
    m_lastWorkspaceId = nextId;
    m_lastWorkspaceName = nextName;

    // Without an earlier id there is nothing to compare, so the call just records the workspace.
    if (!previousId)
        return;
    if (previousId != nextId) {
        if (workspace) {
            // The model is the timer's context, so destroying it cancels the switch; the flag
            // covers a stop() during the delay. The records are read when the timer fires, not
            // now.
            QTimer::singleShot(m_options.workspaceSwitchDelay, this, [this] {
                if (m_following)
                    switchWorkspace();
            });
        }
        return;
    }
    // Compared trimmed because the root label is trimmed: "Work" and "Work " give the same label.
    if (workspace && previousName.trimmed() != nextName.trimmed())
        renameWorkspace();
}

void ConversationRecordsModel::switchWorkspace()
{
    log(QStringLiteral("Workspace changed, resetting conversation view"));
    // A snapshot still waiting may predate the switch and would otherwise be applied over the
    // fresh rows.
    m_debounce.stop();
    try {
        // Read before anything is changed, so a store that throws leaves the present rows standing
        // and costs a log line.
        Rows next = rowsFor(m_store->conversations(), false);
        resetRows(std::move(next.rows));
        if (next.storeRoot)
            storeDetached(cr::kRootKey, *find(cr::kRootKey));
        Q_EMIT workspaceSwitched();
        Q_EMIT changed();
    } catch (...) {
        log(QStringLiteral("Error handling profile change: ") + currentErrorText());
    }
}

// The label comes from the store's current workspace, not from the one given to followWorkspace,
// so the store must already hold the new name. The root is written without a comparison, as the
// caller has found the names to differ.
void ConversationRecordsModel::renameWorkspace()
{
    try {
        const int row = rowOf(cr::kRootKey);
        const ChatConversationRecord root =
            rootRecord(row < 0 ? std::nullopt : std::optional(m_rows.at(row).record));
        putRootRow(root);
        storeDetached(cr::kRootKey, root);
        Q_EMIT changed();
    } catch (...) {
        log(QStringLiteral("Failed to apply workspace rename UI update: ") + currentErrorText());
    }
}

// ---- Writes ---------------------------------------------------------------------------------------

void ConversationRecordsModel::addUnsaved(const QString &id, const QString &type)
{
    // Stored as made at the first send or save: "parent" before "type" here, unlike the
    // normalised records.
    ChatConversationRecord record;
    record.insert(cr::kLabel, QString());
    record.insert(cr::kCreatedAt, nowText());
    // The folder is fixed at this moment; selecting another one later does not move the
    // conversation.
    record.insert(cr::kParent, m_selectedFolderId.value_or(cr::kRootKey));
    record.insert(cr::kType, type);
    // Goes to the end, behind the stored rows. The id is not checked, so it has to be new: rowOf
    // would find an older row first.
    const int row = count();
    beginInsertRows({}, row, row);
    m_rows.append(Row{id, std::move(record), true});
    endInsertRows();
    Q_EMIT countChanged();
    Q_EMIT changed();
}

// Stored records are left alone, so a call that comes after the conversation was saved does
// nothing.
void ConversationRecordsModel::discardUnsaved(const QString &id)
{
    const int row = rowOf(id);
    if (row < 0 || !m_rows.at(row).unsaved)
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
    Q_EMIT changed();
}

// Gives the error text of a failed write; nothing means success or that there was no unsaved row
// to store. The id is taken by value because it is used again after the wait, when the caller's
// string may be gone.
QCoro::Task<std::optional<QString>> ConversationRecordsModel::storeUnsaved(QString id)
{
    // Tells after the wait whether the model still exists.
    QPointer<ConversationRecordsModel> self(this);
    const int row = rowOf(id);
    if (row < 0 || !m_rows.at(row).unsaved || !m_store)
        co_return std::nullopt;
    // Taken before the wait, so edits made during the write are not part of what is stored.
    const std::optional<OrderedJson> value = toJson(m_rows.at(row).record);
    log(QStringLiteral("Persisting ephemeral conversation. selectedFolderId=%1 pendingMeta=%2 currentId=%3")
            .arg(m_selectedFolderId.value_or(QStringLiteral("null")), json::dump(*value), id));
    // Keeps the store alive until the write ends, even if the model is destroyed first.
    std::shared_ptr<SQLiteStorage> store = m_store;
    std::optional<QString> failure;
    try {
        co_await store->putConversation(id, value);
    } catch (...) {
        failure = currentErrorText();
    }
    // No member may be touched from here on if the model is gone; the caller still learns the
    // outcome.
    if (!self)
        co_return failure;
    // The row keeps its unsaved mark, so a later call can try again.
    if (failure) {
        log(QStringLiteral("Failed to persist ephemeral conversation before send: ") + *failure);
        co_return failure;
    }
    // Looked up again because rows can move or disappear during the wait. Only the mark is
    // changed, which keeps edits made meanwhile; if a snapshot has already brought the record in
    // as stored, setRow stays silent.
    if (const int stored = rowOf(id); stored >= 0) {
        Row saved = m_rows.at(stored);
        saved.unsaved = false;
        setRow(stored, std::move(saved));
    }
    Q_EMIT changed();
    co_return std::nullopt;
}

std::optional<OrderedJson> ConversationRecordsModel::applyLabel(const QString &id, const QString &label)
{
    return applyMember(id, cr::kLabel, label);
}

std::optional<OrderedJson> ConversationRecordsModel::applyParent(const QString &id, const QString &parent)
{
    return applyMember(id, cr::kParent, parent);
}

// Changes the row and returns the whole record as JSON for the caller to store; nothing is written
// here. An unknown id gives nothing. Setting the value a member already has still returns the JSON
// and emits `changed`, though the row itself sends no signal.
std::optional<OrderedJson> ConversationRecordsModel::applyMember(const QString &id, const QString &member,
                                                                 const QString &value)
{
    const int row = rowOf(id);
    if (row < 0)
        return std::nullopt;
    Row changedRow = m_rows.at(row);
    changedRow.record.insert(member, value);
    // Built before the row is moved away in the next step.
    const OrderedJson stored = toJson(changedRow.record);
    setRow(row, std::move(changedRow));
    Q_EMIT changed();
    return stored;
}

void ConversationRecordsModel::putRecord(const QString &key, const ChatConversationRecord &record)
{
    if (const int row = rowOf(key); row >= 0) {
        // An existing row keeps its unsaved mark, whatever the new record holds.
        setRow(row, Row{key, record, m_rows.at(row).unsaved});
    } else {
        // A new key counts as stored, so it goes in front of the first unsaved row.
        int at = 0;
        while (at < count() && !m_rows.at(at).unsaved)
            ++at;
        beginInsertRows({}, at, at);
        m_rows.insert(at, Row{key, record, false});
        endInsertRows();
        Q_EMIT countChanged();
    }
    Q_EMIT changed();
}

// Removes the row alone. A key that is still in the store comes back with the next snapshot,
// unless hideRecords has hidden it.
void ConversationRecordsModel::dropRecord(const QString &key)
{
    const int row = rowOf(key);
    if (row < 0)
        return;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
    Q_EMIT changed();
}

// The keys stay hidden across later snapshots until showHidden names them, and keys without a row
// are accepted too. An unsaved row hidden here does not return, since showing again reads from the
// store.
void ConversationRecordsModel::hideRecords(const QStringList &keys)
{
    for (const QString &key : keys)
        m_hidden.insert(key);
    QList<Row> rows;
    for (const Row &row : std::as_const(m_rows)) {
        if (!m_hidden.contains(row.key))
            rows.append(row);
    }
    syncTo(rows);
    Q_EMIT changed();
}

void ConversationRecordsModel::showHidden(const QStringList &keys)
{
    // Taken off the list before the reload, which would otherwise skip them again. While the model
    // is not following, they turn up at the next start().
    for (const QString &key : keys)
        m_hidden.remove(key);
    reloadFromStore();
}

void ConversationRecordsModel::reloadFromStore()
{
    if (!m_following || !m_store)
        return;
    // The fresh read replaces a waiting snapshot, which would otherwise be applied after it and
    // could be older.
    m_debounce.stop();
    applySnapshot(m_store->conversations());
}

// Writes without anyone waiting for the result: the returned task is dropped and the coroutine
// runs on by itself, which is why errors have to end inside it.
void ConversationRecordsModel::storeDetached(const QString &key, const ChatConversationRecord &record)
{
    if (!m_store)
        return;
    // Takes everything as parameters because those are copied into the coroutine frame. Captures
    // would live in the lambda object, which is gone when this method returns.
    auto write = [](std::shared_ptr<SQLiteStorage> store, QString key, std::optional<OrderedJson> value) -> QCoro::Task<> {
        try {
            co_await store->putConversation(key, value);
        } catch (...) {
            // The root record is written again on the next snapshot.
        }
    };
    // Built before the call: a temporary in a coroutine's argument list is destroyed twice by GCC 12.
    const std::optional<OrderedJson> value = toJson(record);
    write(m_store, key, value);
}

} // namespace zolvi
