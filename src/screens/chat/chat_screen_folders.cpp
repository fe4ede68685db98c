// Creating, opening, renaming, moving and deleting the workspace's conversations, notes and
// folders, and the overlays over the screen (drawer, settings sheet).

#include "screens/chat/chat_screen_state.h"

#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "screens/settings/settings_sheet_launcher.h"
#include "services/chat/chat_turn_rules.h"
#include "services/conversations/conversation_tree_rules.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/ids.h"
#include "utils/json_utils.h"

#include <QDateTime>

namespace zolvi {

namespace {

using namespace chat_turn;
namespace cr = conversation_record;

// Turns a registry failure into null, so deleteItemTask() can hide the rows first and report a
// missing store like any other failed deletion.
std::shared_ptr<SQLiteStorage> storeIn(registry::Container &container)
{
    try {
        return container.read(storageProvider);
    } catch (...) {
        return nullptr;
    }
}

QString recordText(const std::optional<OrderedJson> &record)
{
    return record ? json::dump(*record) : QStringLiteral("null");
}

} // namespace

QString ChatScreenState::text(const QString &key) const
{
    return i18n::tr(key, language());
}

void ChatScreenState::reportFailure(const QString &key, const QString &error)
{
    Q_EMIT notify(text(key) + QStringLiteral(": ") + error);
}

// ---- New conversations and notes ----------------------------------------------------------------

void ChatScreenState::createNewConversation()
{
    // Overlays go first, then the new id becomes current with an empty list. Nothing is written to
    // the store here: the record is only added as unsaved.
    dismissOverlays();
    const QString id = newUniqueItemId(activeUserIdForIds());
    const std::optional<QString> selected = m_records->selectedFolderId();
    log(QStringLiteral("_createNewConversation: selectedFolderId=%1 parentId=%2 id=%3")
            .arg(selected.value_or(QStringLiteral("null")), selected.value_or(cr::kRootKey), id));
    m_engine->clearConversationMemory(id);
    if (!m_currentConversationId.isEmpty())
        m_previousConversationId = m_currentConversationId;
    // The record must exist before the id becomes current: onRecordsSnapshotApplied() leaves a
    // current conversation that has no record and opens another one.
    m_records->addUnsaved(id, cr::kTypeConversation);
    setCurrentConversation(id);
    m_messages->reset({});
}

void ChatScreenState::menuNewNote()
{
    dismissOverlays();
    startNewNote(QStringLiteral("Menu new note"));
}

void ChatScreenState::createNewNote()
{
    startNewNote(QStringLiteral("New note"));
}

// A note is a conversation of type note holding one message with the note role, so two ids are
// made: one for the record and one for the message.
void ChatScreenState::startNewNote(const QString &logText)
{
    const QString userId = activeUserIdForIds();
    const QString id = newUniqueItemId(userId);
    const std::optional<QString> selected = m_records->selectedFolderId();
    log(QStringLiteral("%1: selectedFolderId=%2 parentId=%3 convoId=%4")
            .arg(logText, selected.value_or(QStringLiteral("null")), selected.value_or(cr::kRootKey), id));
    if (!m_currentConversationId.isEmpty())
        m_previousConversationId = m_currentConversationId;
    m_records->addUnsaved(id, cr::kTypeNote);
    Message note(newUniqueItemId(userId), kNote, QString(), id, QDateTime::fromMSecsSinceEpoch(now()));
    note.contentFormat = QStringLiteral("html");
    // Marked as unsaved before it is shown, because keepLocalRows() keeps a row that storage lacks
    // only if it is streaming, failed to save or is in this set. Without the mark, the next load
    // would drop the empty note.
    m_unsavedMessageIds.insert(note.id);
    setCurrentConversation(id);
    m_messages->reset({note});
    // Sent after the reset, so the row is already in the list when listeners and the editor look
    // for the message id.
    Q_EMIT noteCreated(id, note.id);
    m_editor->editMessage(note.id, QStringLiteral("title"));
}

// An unknown id and a record without a type both count as a conversation, so callers get a usable
// type in every case.
QString ChatScreenState::conversationTypeForId(const QString &id) const
{
    if (const ChatConversationRecord *record = m_records->find(id)) {
        if (const QString *type = record->find(cr::kType))
            return *type;
    }
    return cr::kTypeConversation;
}

QString ChatScreenState::defaultLabelForConversation(const QString &id) const
{
    return text(conversationTypeForId(id) == cr::kTypeNote ? QStringLiteral("newNoteDefaultTitle")
                                                           : QStringLiteral("newConversationDefaultTitle"));
}

// ---- Folders ----------------------------------------------------------------------------------------

void ChatScreenState::createFolder(const QString &parentId, const QString &name)
{
    runDetached(createFolderTask(parentId, name), QStringLiteral("Create folder"));
}

// Shows the folder first and stores it afterwards; if storing fails, the record is taken out again
// and the user is told. The arguments are taken by value because the coroutine outlives the
// caller's strings once it waits.
QCoro::Task<> ChatScreenState::createFolderTask(QString parentId, QString name)
{
    const QString label = name.trimmed();
    // A name of only spaces trims to nothing and creates no folder, without a message.
    if (label.isEmpty() || m_disposed)
        co_return;
    QPointer<ChatScreenState> self(this);
    const QString id = newUniqueItemId(activeUserIdForIds());
    ChatConversationRecord record;
    record.insert(cr::kLabel, label);
    record.insert(cr::kCreatedAt, cr::formatTimestamp(QDateTime::fromMSecsSinceEpoch(now())));
    record.insert(cr::kType, cr::kTypeFolder);
    record.insert(cr::kParent, parentId);
    log(QStringLiteral("_createNewFolder: Creating folder \"%1\" with parent: %2").arg(label, parentId));
    m_records->putRecord(id, record);
    std::optional<QString> failure;
    try {
        auto store = m_container->read(storageProvider);
        const std::optional<OrderedJson> value = m_records->recordJson(id);
        co_await store->putConversation(id, value);
    } catch (...) {
        failure = currentErrorText();
    }
    // The screen may be destroyed while the store writes. Members are out of bounds after the wait
    // until this check has passed.
    if (!self)
        co_return;
    if (failure) {
        log(QStringLiteral("_createNewFolder: Failed to persist: ") + *failure);
        // Undoes putRecord() above, so the tree does not show a folder that was never stored.
        m_records->dropRecord(id);
        reportFailure(QStringLiteral("failedCreateFolder"), *failure);
        co_return;
    }
    log(QStringLiteral("_createNewFolder: Persisted folder ") + id);
}

// ---- Rename -------------------------------------------------------------------------------------------

void ChatScreenState::renameItem(const QString &id, const QString &label)
{
    runDetached(renameItemTask(id, label), QStringLiteral("Rename"));
}

// Changes the label in the records, stores the result, then reads the store's snapshot back to log
// whether the new label arrived. That check only writes to the log; the user hears of a rename
// only when it throws or concerns the root.
QCoro::Task<> ChatScreenState::renameItemTask(QString id, QString label)
{
    log(QStringLiteral("onConversationRenamed called: id=%1, newLabel=%2").arg(id, label));
    if (id == cr::kRootKey) {
        Q_EMIT notify(text(QStringLiteral("rootFoldersCannotRename")));
        co_return;
    }
    // An unsaved item is treated like one without a record, so the rename ends here and writes
    // nothing to the store.
    const std::optional<OrderedJson> current = m_records->isUnsaved(id) ? std::nullopt : m_records->recordJson(id);
    log(QStringLiteral("Current meta for %1: %2").arg(id, recordText(current)));
    if (!current) {
        log(QStringLiteral("WARNING: No metadata found for id=") + id);
        co_return;
    }
    QPointer<ChatScreenState> self(this);
    // applyLabel() changes the record held in memory and returns the JSON to store, so this has to
    // run before the write.
    const std::optional<OrderedJson> renamed = m_records->applyLabel(id, label);
    log(QStringLiteral("New meta to persist: ") + recordText(renamed));
    try {
        auto store = m_container->read(storageProvider);
        log(QStringLiteral("Calling storage.putConversation..."));
        co_await store->putConversation(id, renamed);
        // The snapshot is refreshed before the lookup below; otherwise the comparison could read
        // the label from before the write.
        co_await store->refreshConversationsSnapshot();
        log(QStringLiteral("storage.putConversation completed"));
        const OrderedJson *stored = store->conversations()->find(id);
        const QString storedLabel = stored ? cr::labelOf(*stored) : QString();
        if (storedLabel == label)
            log(QStringLiteral("\u2713 Rename verified successfully!"));
        else
            log(QStringLiteral("\u2717 WARNING: Rename verification failed! Expected label=%1, got %2").arg(label, storedLabel));
    } catch (...) {
        const QString failure = currentErrorText();
        log(QStringLiteral("onConversationRenamed: Failed to persist: ") + failure);
        if (self && !self->m_disposed)
            self->reportFailure(QStringLiteral("failedRenameConversation"), failure);
    }
}

// ---- Moves --------------------------------------------------------------------------------------------

void ChatScreenState::moveConversationToFolder(const QString &id, const QString &targetFolderId)
{
    runDetached(moveConversationToFolderTask(id, targetFolderId), QStringLiteral("Move"));
}

// Used for conversations and, through moveFolderToFolderTask(), for folders too, since both are
// records with a parent. The new parent is applied in memory first and then stored. Unsaved items
// and moves for which applyParent() returns nothing end without a write.
QCoro::Task<> ChatScreenState::moveConversationToFolderTask(QString id, QString targetFolderId)
{
    if (m_records->isUnsaved(id))
        co_return;
    const std::optional<OrderedJson> moved = m_records->applyParent(id, targetFolderId);
    if (!moved)
        co_return;
    QPointer<ChatScreenState> self(this);
    try {
        auto store = m_container->read(storageProvider);
        co_await store->putConversation(id, moved);
    } catch (...) {
        const QString failure = currentErrorText();
        log(QStringLiteral("Move to folder failed: ") + failure);
        // The screen shows what is stored again.
        if (self && !self->m_disposed) {
            // Reloading takes back the parent applied above, so the item returns to the folder it
            // is stored in.
            self->m_records->reloadFromStore();
            self->reportFailure(QStringLiteral("failedMoveItem"), failure);
        }
    }
}

void ChatScreenState::moveFolderToFolder(const QString &folderId, const QString &targetFolderId)
{
    runDetached(moveFolderToFolderTask(folderId, targetFolderId), QStringLiteral("Move folder"));
}

QCoro::Task<> ChatScreenState::moveFolderToFolderTask(QString folderId, QString targetFolderId)
{
    // Folders need this extra check before the common move, as a folder can hold others and its
    // new parent must be acceptable for the whole tree.
    if (!conversation_tree::folderMoveAllowed(m_records->treeRecords(), folderId, targetFolderId))
        co_return;
    co_await moveConversationToFolderTask(folderId, targetFolderId);
}

// ---- Delete -------------------------------------------------------------------------------------------

void ChatScreenState::deleteItem(const QString &id, bool fromDrawer)
{
    runDetached(deleteItemTask(id, fromDrawer), QStringLiteral("Delete"));
}

// Hides the item and all that deletionOrder() lists with it, moves the screen to another
// conversation if needed, then soft-deletes one after the other. The hidden keys are released at
// the end on success and on failure alike.
QCoro::Task<> ChatScreenState::deleteItemTask(QString id, bool fromDrawer)
{
    if (id == cr::kRootKey) {
        Q_EMIT notify(text(QStringLiteral("rootFolderCannotDelete")));
        co_return;
    }
    QPointer<ChatScreenState> self(this);
    const QList<conversation_tree::DeletedItem> items = conversation_tree::deletionOrder(m_records->treeRecords(), id);
    QStringList keys;
    for (const auto &[key, isFolder] : items)
        keys.append(key);
    // Off the screen at once, and out of the snapshots the deletions below cause, until done.
    m_records->hideRecords(keys);
    if (keys.contains(m_currentConversationId)) {
        // Read after the hiding, so the conversation opened next cannot be one of those being
        // deleted.
        const QStringList left = m_records->conversationIds();
        const QString next = left.isEmpty() ? QString() : left.first();
        // With nothing left, the list is emptied at once. Otherwise the load started below
        // replaces the rows, and it runs detached so that the deletion does not wait for it.
        if (next.isEmpty())
            m_messages->reset({});
        setCurrentConversation(next);
        runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Load after delete"));
    }

    std::optional<QString> failure;
    auto store = storeIn(*m_container);
    try {
        // Thrown inside the try so that a missing store takes the common failure path: the rows
        // come back and the error is reported.
        if (!store)
            throw StateError(QStringLiteral("No store"));
        // The first error ends the loop and undoes nothing. With three conversations, if deleting
        // the second record throws, the first stays deleted while the second and third are
        // untouched.
        for (const auto &[key, isFolder] : items) {
            co_await store->softDeleteConversation(key);
            // For a folder only the record is deleted; messages are looked up for the other items
            // alone.
            if (isFolder)
                continue;
            const QList<Message> messages = co_await store->getMessagesForConversation(key);
            for (const Message &message : messages)
                co_await store->softDeleteMessage(message.id);
        }
    } catch (...) {
        failure = currentErrorText();
    }
    if (!self)
        co_return;
    // What is still stored (everything after a failure) shows again.
    m_records->showHidden(keys);
    // `fromDrawer` decides only the wording of the log line; the deletion and the message to the
    // user are the same either way.
    if (failure) {
        log(fromDrawer ? QStringLiteral("onConversationDeleted: Failed to delete: ") + *failure
                       : QStringLiteral("_deleteConversation error: ") + *failure);
        if (!m_disposed)
            reportFailure(QStringLiteral("deleteFailed"), *failure);
    }
}

// ---- Drawer and overlays ------------------------------------------------------------------------------

void ChatScreenState::selectConversationFromDrawer(const QString &id)
{
    if (m_disposed)
        return;
    if (!m_currentConversationId.isEmpty())
        m_previousConversationId = m_currentConversationId;
    // Clears the old rows at once so they don't stand under the newly chosen conversation while it
    // loads. Choosing the open one again keeps its rows during the reload.
    if (id != m_currentConversationId)
        m_messages->reset({});
    setCurrentConversation(id);
    runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Open conversation"));
    Q_EMIT drawerCloseRequested();
}

void ChatScreenState::setDrawerOpen(bool open)
{
    if (open == m_drawerOpen)
        return;
    m_drawerOpen = open;
    Q_EMIT drawerOpenChanged();
}

void ChatScreenState::dismissOverlays()
{
    // Set before the sheet is closed, because closing it lets the waiting showSettingsSheetTask()
    // go on, and that reads this flag to decide whether the drawer reopens.
    m_overlaysDismissed = true;
    SettingsSheetLauncher::instance().close();
    Q_EMIT overlaysDismissRequested();
}

void ChatScreenState::showSettingsSheet(bool reopenDrawerOnClose)
{
    runDetached(showSettingsSheetTask(reopenDrawerOnClose), QStringLiteral("Settings"));
}

// Waits for the settings sheet to close and then asks for the drawer again, unless a command
// dismissed the overlays meanwhile. For example, with the drawer open and a new conversation
// started from outside, `reopen` is true but the flag is set, so the drawer stays closed.
QCoro::Task<> ChatScreenState::showSettingsSheetTask(bool reopenDrawerOnClose)
{
    if (m_disposed)
        co_return;
    QPointer<ChatScreenState> self(this);
    // Taken before the wait, since the drawer's state may have changed by the time the sheet
    // closes.
    const bool reopen = reopenDrawerOnClose || m_drawerOpen;
    // Only a command that comes while this sheet is open keeps the drawer closed.
    m_overlaysDismissed = false;
    co_await SettingsSheetLauncher::instance().openAndWait();
    if (!self)
        co_return;
    if (reopen && !m_disposed && !m_overlaysDismissed)
        Q_EMIT drawerOpenRequested();
    m_overlaysDismissed = false;
}

} // namespace zolvi
