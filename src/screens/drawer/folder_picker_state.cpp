/*
 * Shows the workspace's folders as a tree and passes the folder menu's actions on to the chat
 * screen's state. begin() fills the tree from the records already in memory and starts two
 * background loads; later record changes arrive through the chat's signal and rebuild() while the
 * picker is open. The menu is built by nodeMenu(), refusal() decides what the root may not do, and
 * the action methods then call the chat state, which owns the records. The main tree and the move
 * prompt share one expansion state.
 */
#include "screens/drawer/folder_picker_state.h"

#include "screens/drawer/drawer_menu_item.h"

#include "i18n/display_names.h"
#include "i18n/tr.h"
#include "models/conversation_record.h"
#include "providers/conversation_providers.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/drawer/folder_move_prompt_state.h"
#include "services/conversations/folder_expansion_state.h"
#include "storage/sqlite_storage.h"
#include "utils/log.h"

namespace zolvi {

namespace {

const QString kRoot = conversation_record::kRootKey;

void log(const QString &line)
{
    logLine(QStringLiteral("[FolderSelectionDialog] ") + line);
}

// Ends in a state of the picker's own when there is no container or the read throws, so the tree
// and the move prompt get a usable object either way.
std::shared_ptr<FolderExpansionState> expansionIn(registry::Container *container)
{
    try {
        if (container)
            return container->read(folderExpansionStateProvider);
    } catch (...) {
    }
    return std::make_shared<FolderExpansionState>(nullptr);
}


// Started without waiting; what fails was reported where it failed.
QCoro::Task<> detached(QCoro::Task<> task)
{
    // The task is a by-value parameter, so the coroutine's frame owns it until it finishes; the
    // callers pass temporaries, which a reference would outlive. The catch ends a failure here,
    // since no caller looks at the result.
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace

FolderPickerState::FolderPickerState(std::shared_ptr<registry::Container> container, ChatScreenState *chat,
                                     QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_chat(chat)
    , m_expansion(expansionIn(m_container.get()))
    , m_tree(new FolderTreeModel(m_expansion.get(), this))
    , m_movePrompt(new FolderMovePromptState(m_expansion.get(), chat, this))
{
    // Connected for the picker's whole life; rebuild() drops the signal while the picker is
    // closed.
    if (m_chat)
        connect(m_chat, &ChatScreenState::conversationsChanged, this, &FolderPickerState::rebuild);
    if (m_container) {
        try {
            m_container->listen(currentWorkspaceProvider, this, [this] { Q_EMIT changed(); });
        } catch (...) {
        }
    }
}

FolderPickerState::~FolderPickerState() = default;

QString FolderPickerState::language() const
{
    return m_chat ? m_chat->language() : QStringLiteral("system");
}

QString FolderPickerState::workspaceTitle() const
{
    // Stays empty when the store can't be read, and the display name is then resolved without a
    // workspace.
    std::optional<Workspace> workspace;
    try {
        workspace = m_container->read(storageProvider)->getCurrentWorkspace();
    } catch (...) {
    }
    return resolveWorkspaceDisplayName(workspace, language());
}

void FolderPickerState::begin(bool offersFolderMoves)
{
    // Set before rebuild(), which returns at once while the picker counts as closed.
    m_open = true;
    m_offersFolderMoves = offersFolderMoves;
    // Set at each opening, as the language may have changed since the last one.
    m_tree->setTexts(i18n::tr(QStringLiteral("topFolderLabel"), language()), QStringLiteral("New"));
    m_tree->setHighlightedKey(QString());
    rebuild();
    // The stored open folders of this workspace, and the store's records read afresh (a sync
    // may have changed them): both reach the tree when they come.
    detached(m_expansion->load());
    try {
        auto store = m_container->read(storageProvider);
        detached(store->refreshConversationsSnapshot());
    } catch (...) {
        // Reached when getting the store or making the call throws; a failure inside the running
        // refresh ends in detached() instead.
        log(QStringLiteral("initState refresh error: ") + QStringLiteral("no store"));
    }
    Q_EMIT changed();
}

void FolderPickerState::end()
{
    // The tree keeps its last nodes; the next begin() replaces them.
    m_open = false;
}

void FolderPickerState::rebuild()
{
    if (!m_open || !m_chat)
        return;
    m_tree->setNodes(folderTreeNodes(m_chat->records()->folderRecords()));
}

// ---- The folders' menu ------------------------------------------------------------------------------------

QVariantList FolderPickerState::nodeMenu(const QString &key) const
{
    // The fixed English labels are the system's own; only the move entry is translated.
    QVariantList items{drawer::menuItem(QStringLiteral("rename"), QStringLiteral("Rename"), QStringLiteral("edit")),
                       drawer::menuItem(QStringLiteral("delete"), QStringLiteral("Delete"), QStringLiteral("delete"), true)};
    // The same switch guards startMove(), so the entry and the action agree. For an ordinary
    // folder with moves and both ZIP actions the order is rename, delete, move_folder, add_folder,
    // import_zip, export_zip.
    if (m_tree->isFolder(key) && key != kRoot && m_offersFolderMoves)
        items.append(drawer::menuItem(QStringLiteral("move_folder"), i18n::tr(QStringLiteral("moveToFolderLabel"), language()),
                              QStringLiteral("move")));
    items.append(drawer::menuItem(QStringLiteral("add_folder"), QStringLiteral("Add Folder"), QStringLiteral("folder-plus")));
    if (onImportZip)
        items.append(drawer::menuItem(QStringLiteral("import_zip"), QStringLiteral("Import ZIP"), QStringLiteral("upload")));
    if (onExportZip)
        items.append(drawer::menuItem(QStringLiteral("export_zip"), QStringLiteral("Export ZIP"), QStringLiteral("archive")));
    // Collected for the log line alone.
    QStringList values;
    for (const QVariant &item : std::as_const(items))
        values.append(item.toMap().value(QStringLiteral("value")).toString());
    logLine(QStringLiteral("[ConversationTreeView] show menu for node=%1 items=%2").arg(key, values.join(QLatin1Char(','))));
    return items;
}

// The root's menu still lists rename and delete, and rename() and remove() don't test for the root
// themselves, so the caller has to ask here first. Other actions on the root, such as add_folder,
// are not refused.
QString FolderPickerState::refusal(const QString &key, const QString &action) const
{
    if (key != kRoot)
        return QString();
    if (action == QLatin1String("rename"))
        return i18n::tr(QStringLiteral("rootFoldersCannotRename"), language());
    if (action == QLatin1String("delete"))
        return i18n::tr(QStringLiteral("rootFolderCannotDelete"), language());
    return QString();
}

void FolderPickerState::rename(const QString &key, const QString &label)
{
    const QString trimmed = label.trimmed();
    if (!m_chat || trimmed.isEmpty())
        return;
    // The label is user text: arg() with both values fills the markers in one pass, so a "%2"
    // typed in a name is not replaced.
    log(QStringLiteral("onConversationRenamed called: id=%1, newLabel=%2").arg(key, trimmed));
    m_chat->renameItem(key, trimmed);
}

void FolderPickerState::remove(const QString &key)
{
    if (!m_chat)
        return;
    log(QStringLiteral("onConversationDeleted called: id=") + key);
    m_chat->deleteItem(key, true);
}

void FolderPickerState::prepareNewFolder(const QString &key)
{
    m_tree->expandNow(key);
}

void FolderPickerState::createFolder(const QString &parentKey, const QString &name)
{
    if (!m_chat)
        return;
    log(QStringLiteral("onCreateFolder called: parentId=") + parentKey);
    m_chat->createFolder(parentKey, name);
}

bool FolderPickerState::startMove(const QString &key)
{
    // Also false when begin() turns the key down, as it does for the root. The folders are read at
    // this moment, so the prompt doesn't follow later changes of the records.
    if (!m_offersFolderMoves || !m_chat)
        return false;
    return m_movePrompt->begin(key, m_chat->records()->folderRecords());
}

void FolderPickerState::importZip(const QString &key)
{
    // Calling an empty std::function throws, hence the test.
    if (onImportZip)
        onImportZip(key);
}

void FolderPickerState::exportZip(const QString &key)
{
    if (onExportZip)
        onExportZip(key);
}

} // namespace zolvi
