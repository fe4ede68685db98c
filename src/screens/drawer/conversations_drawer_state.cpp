/*
 * Connects the drawer's view to the chat screen's state, the settings providers and four list
 * models that share one index. The constructor does the wiring: chat signals and provider changes
 * end in changed(), on which the view rereads computed properties such as the title, path and
 * texts. opened() restores the stored tab and clears the search, while row actions are forwarded
 * to the chat state. Provider reads sit in try blocks, so one that throws leaves a default in
 * place and the rest of the drawer working.
 */
#include "screens/drawer/conversations_drawer_state.h"

#include "i18n/display_names.h"
#include "i18n/tr.h"
#include "providers/global_setting_notifiers.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/drawer/drawer_menu_item.h"
#include "screens/drawer/folder_picker_state.h"
#include "screens/settings_providers/provider_screens_context.h"
#include "screens/workspace/workspace_screen_state.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"

namespace zolvi {

namespace {

using Filter = ConversationListModel::Filter;

} // namespace

// Members are initialized in the order the class declares them, so m_index must stay declared
// before the models that receive it. The search list uses the same filter as the recent one and
// differs by the query set on it.
ConversationsDrawerState::ConversationsDrawerState(std::shared_ptr<registry::Container> container, ChatScreenState *chat,
                                                   QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_chat(chat)
    , m_index(new ConversationListIndex(chat ? chat->records() : nullptr, this))
    , m_recent(new ConversationListModel(m_index, Filter::Recent, this))
    , m_favorites(new ConversationListModel(m_index, Filter::Favorites, this))
    , m_search(new ConversationListModel(m_index, Filter::Recent, this))
    , m_folder(new ConversationListModel(m_index, Filter::Folder, this))
    , m_picker(new FolderPickerState(m_container, chat, this))
    , m_workspaces(new WorkspaceScreenState(m_container, this))
{
    connect(m_search, &ConversationListModel::queryChanged, this, &ConversationsDrawerState::searchQueryChanged);
    if (m_chat) {
        connect(m_chat, &ChatScreenState::currentConversationChanged, this, &ConversationsDrawerState::changed);
        connect(m_chat, &ChatScreenState::conversationsChanged, this, &ConversationsDrawerState::changed);
        // The chat state names the root folder with an empty id, while the model takes
        // std::nullopt for it, so the id is converted on the way. The list is switched before
        // changed() goes out, so the view sees the list and the path agree.
        connect(m_chat, &ChatScreenState::selectedFolderIdChanged, this, [this] {
            const QString folder = m_chat->selectedFolderId();
            m_folder->setFolderKey(folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
            Q_EMIT changed();
        });
        // The connection above reports only later changes, so the folder already selected is
        // applied by hand.
        const QString folder = m_chat->selectedFolderId();
        m_folder->setFolderKey(folder.isEmpty() ? std::nullopt : std::optional<QString>(folder));
    }
    if (m_container) {
        // Each provider gets its own try block, so one that throws does not keep the following
        // ones from being listened to. `also` runs before changed(), so what it updates is in
        // place when the view rereads.
        auto follow = [this](const auto &provider, std::function<void()> also = {}) {
            try {
                m_container->listen(provider, this, [this, also] {
                    if (also)
                        also();
                    Q_EMIT changed();
                });
            } catch (...) {
                // An entry that cannot be built keeps its default.
            }
        };
        follow(effectiveLocaleProvider, [this] { updateDefaultTitles(); });
        follow(currentWorkspaceProvider);
        follow(showNavigationLabelsProvider);
        followFavorites();
    }
    // Runs once regardless of the container, so the lists have their default titles before any
    // locale change is reported.
    updateDefaultTitles();
}

ConversationsDrawerState::~ConversationsDrawerState() = default;

QString ConversationsDrawerState::language() const
{
    return m_chat ? m_chat->language() : QStringLiteral("system");
}

void ConversationsDrawerState::updateDefaultTitles()
{
    const QString note = i18n::tr(QStringLiteral("newNoteDefaultTitle"), language());
    const QString other = i18n::tr(QStringLiteral("newConversationDefaultTitle"), language());
    // The models are given finished strings, not keys, so they need them again after a language
    // change.
    for (ConversationListModel *list : {m_recent, m_favorites, m_search, m_folder})
        list->setDefaultTitles(note, other);
}

void ConversationsDrawerState::followFavorites()
{
    try {
        auto favorites = m_container->notifier(favoriteConversationsProvider);
        // The copy of `favorites` captured here keeps the notifier alive as long as the
        // connection, which ends when this object is destroyed.
        auto apply = [this, favorites] {
            for (ConversationListModel *list : {m_recent, m_favorites, m_search, m_folder})
                list->setFavorites(favorites->state());
        };
        connect(favorites.get(), &registry::NotifierBase::stateChanged, this, apply);
        // stateChanged covers only later changes; this call loads the favourites that already
        // exist.
        apply();
    } catch (...) {
        // No store: no favourites.
    }
}

// ---- What the view shows -----------------------------------------------------------------------------

void ConversationsDrawerState::setCurrentTab(int tab)
{
    // Writing the tab already shown neither signals nor stores, so a view that writes its value
    // back causes no loop.
    if (tab < 0 || tab > 3 || tab == m_currentTab)
        return;
    m_currentTab = tab;
    Q_EMIT currentTabChanged();
    // The tab has switched by now, so a failure to store it costs only the memory of it for the
    // next opening.
    try {
        m_container->notifier(lastConversationTabIndexProvider)->set(tab);
    } catch (...) {
    }
}

bool ConversationsDrawerState::showLabels() const
{
    try {
        return m_container->notifier(showNavigationLabelsProvider)->state();
    } catch (...) {
        return pref::showNavigationLabels.fallback();
    }
}

QString ConversationsDrawerState::workspaceTitle() const
{
    try {
        const auto &current = m_container->read(currentWorkspaceProvider);
        // Without a value there is nothing to dereference below.
        if (!current.hasValue())
            return QString();
        return resolveWorkspaceDisplayName(*current.valueOrNull(), language());
    } catch (...) {
        return QString();
    }
}

QString ConversationsDrawerState::folderPath() const
{
    if (!m_chat)
        return QString();
    const QString folder = m_chat->selectedFolderId();
    return m_chat->records()->folderPath(folder.isEmpty() ? std::nullopt : std::optional<QString>(folder), false,
                                         i18n::tr(QStringLiteral("topFolderLabel"), language()));
}

QString ConversationsDrawerState::currentConversationId() const
{
    return m_chat ? m_chat->currentConversationId() : QString();
}

QVariantMap ConversationsDrawerState::texts() const
{
    // The map is built anew on each read, so emitting changed() is enough to bring the view new
    // translations. A text the view looks up by key has to be listed here.
    QVariantMap texts = screenTexts(
        {QStringLiteral("settingsTitle"), QStringLiteral("recentTab"), QStringLiteral("favoritesTab"),
         QStringLiteral("searchTab"), QStringLiteral("foldersTab"), QStringLiteral("selectFolder"),
         QStringLiteral("rename"), QStringLiteral("labelField"), QStringLiteral("save"), QStringLiteral("cancel"),
         QStringLiteral("deleteItem"), QStringLiteral("deleteItemConfirm"), QStringLiteral("deleteItemContentsConfirm"),
         QStringLiteral("delete"), QStringLiteral("closeTooltip"), QStringLiteral("conversationsDrawer"),
         QStringLiteral("createFolderTitle"), QStringLiteral("folderNameLabel"), QStringLiteral("create"),
         QStringLiteral("moveToFolderLabel"), QStringLiteral("moveHere"), QStringLiteral("folderActionsTitle")},
        language());
    // The search field's hint is this English text in every language.
    texts.insert(QStringLiteral("searchHint"), QStringLiteral("Search for chats"));
    return texts;
}

QString ConversationsDrawerState::searchQuery() const
{
    return m_search->query();
}

void ConversationsDrawerState::setSearchQuery(const QString &query)
{
    m_search->setQuery(query);
}

// ---- Actions --------------------------------------------------------------------------------------------

void ConversationsDrawerState::opened()
{
    // Stays 0, the Recent tab, if the stored index cannot be read.
    int stored = 0;
    try {
        stored = m_container->notifier(lastConversationTabIndexProvider)->state();
    } catch (...) {
    }
    // An index outside 0 to 3 falls back to Recent: a stored 7 opens tab 0. The field is set
    // directly because setCurrentTab() would write the value just read back to storage, and would
    // stay silent if the tab had not changed.
    m_currentTab = stored < 0 || stored > 3 ? 0 : stored;
    Q_EMIT currentTabChanged();
    setSearchQuery(QString());
    readMenuForm();
}

void ConversationsDrawerState::readMenuForm()
{
    // The lambda captures nothing on purpose. Parameters are copied into the coroutine's frame,
    // but captures live in the lambda object, which is gone once readMenuForm() returns while the
    // read may still be suspended.
    auto read = [](QPointer<ConversationsDrawerState> self, std::shared_ptr<KeyValueStorage> prefs) -> QCoro::Task<> {
        bool popups = pref::usePopupMenus.fallback();
        try {
            popups = pref::usePopupMenus.valueOf(co_await prefs->read(pref::usePopupMenus.key()));
        } catch (...) {
        }
        // The drawer may have been destroyed during the read, so `self` is tested first. A failed
        // read arrives here with the setting's fallback, which then replaces the earlier value.
        if (self && self->m_usePopupMenus != popups) {
            self->m_usePopupMenus = popups;
            Q_EMIT self->changed();
        }
    };
    // This block covers getting the storage; errors of the read itself are caught inside the
    // coroutine.
    try {
        const QPointer<ConversationsDrawerState> self(this);
        read(self, m_container->read(preferencesStorageProvider));
    } catch (...) {
    }
}

QVariantList ConversationsDrawerState::rowMenu(const QString &id) const
{
    // The state is taken at the time of the call, so a menu already handed out keeps its label
    // when the favourite is toggled.
    const bool favorite = isFavorite(id);
    // Only the move entry is translated.
    return {drawer::menuItem(QStringLiteral("toggle_fav"),
                     favorite ? QStringLiteral("Remove from favorites") : QStringLiteral("Add to favorites"),
                     QStringLiteral("star"), false, favorite),
            drawer::menuItem(QStringLiteral("rename"), QStringLiteral("Rename"), QStringLiteral("edit")),
            drawer::menuItem(QStringLiteral("delete"), QStringLiteral("Delete"), QStringLiteral("delete"), true),
            drawer::menuItem(QStringLiteral("move"), i18n::tr(QStringLiteral("moveToFolderLabel"), language()),
                     QStringLiteral("move"))};
}

bool ConversationsDrawerState::isFavorite(const QString &id) const
{
    try {
        return m_container->notifier(favoriteConversationsProvider)->contains(id);
    } catch (...) {
        return false;
    }
}

void ConversationsDrawerState::toggleFavorite(const QString &id)
{
    // As in readMenuForm(), everything the coroutine needs is passed by value: the shared pointer
    // keeps the notifier alive until the toggle finishes, even if the drawer goes first.
    auto toggle = [](std::shared_ptr<FavoriteConversationsNotifier> favorites, QString id) -> QCoro::Task<> {
        try {
            co_await favorites->toggle(id);
        } catch (...) {
            // The star shows the set in memory; a failed write is not reported.
        }
    };
    try {
        toggle(m_container->notifier(favoriteConversationsProvider), id);
    } catch (...) {
    }
}

void ConversationsDrawerState::select(const QString &id)
{
    // m_chat is a QPointer and turns null when the chat state is destroyed; from then on the row
    // actions do nothing.
    if (m_chat)
        m_chat->selectConversationFromDrawer(id);
}

void ConversationsDrawerState::rename(const QString &id, const QString &label)
{
    const QString trimmed = label.trimmed();
    if (m_chat && !trimmed.isEmpty())
        m_chat->renameItem(id, trimmed);
}

void ConversationsDrawerState::remove(const QString &id)
{
    if (m_chat)
        m_chat->deleteItem(id, true);
}

void ConversationsDrawerState::openSettings()
{
    if (m_chat)
        m_chat->showSettingsSheet(true);
}

void ConversationsDrawerState::openPicker(const QString &movingId)
{
    // Kept until pickerClosed(), which tells from it whether the chosen folder is a move's target
    // or the Folders tab's new folder.
    m_movingId = movingId;
    m_picker->begin(movingId.isEmpty());
}

void ConversationsDrawerState::pickerClosed(const QString &folderKey)
{
    // Cleared before the early return, so a cancelled move cannot carry over into the next use of
    // the picker. After openPicker("a"), pickerClosed("f") moves conversation "a" to folder "f";
    // after openPicker(""), the same call selects "f" for the Folders tab.
    const QString moving = std::exchange(m_movingId, QString());
    // The picker is ended even when no folder was chosen.
    m_picker->end();
    if (!m_chat || folderKey.isEmpty())
        return;
    if (moving.isEmpty())
        m_chat->setSelectedFolderId(folderKey);
    else
        m_chat->moveConversationToFolder(moving, folderKey);
}

} // namespace zolvi
