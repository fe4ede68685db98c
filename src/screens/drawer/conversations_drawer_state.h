#pragma once

#include "screens/drawer/conversation_models_qml.h"
#include "screens/drawer/folder_picker_state.h"
#include "screens/workspace/workspace_screen_state.h"
#include "services/conversations/conversation_list_index.h"
#include "services/conversations/conversation_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>

namespace zolvi {

namespace registry {
class Container;
}
class ChatScreenState;

// The conversations drawer as its view binds to it: one list per tab (Recent, Favourites,
// Search, Folders) over the chat screen's records, the tab shown, the workspace title, the
// Folders tab's path, the rows' menus, and the pickers and sheets the drawer opens. It decides
// nothing about the records: every action goes to the chat screen's state. Lives as long as
// the chat screen's view; UI thread only.
class ConversationsDrawerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen's view")
    Q_PROPERTY(zolvi::ConversationListModel *recent READ recent CONSTANT FINAL)
    Q_PROPERTY(zolvi::ConversationListModel *favorites READ favorites CONSTANT FINAL)
    Q_PROPERTY(zolvi::ConversationListModel *search READ search CONSTANT FINAL)
    Q_PROPERTY(zolvi::ConversationListModel *folder READ folder CONSTANT FINAL)
    Q_PROPERTY(zolvi::FolderPickerState *picker READ picker CONSTANT FINAL)
    Q_PROPERTY(zolvi::WorkspaceScreenState *workspaces READ workspaces CONSTANT FINAL)
    // 0 Recent, 1 Favourites, 2 Search, 3 Folders; a change is stored.
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY currentTabChanged FINAL)
    // Whether the tabs show their labels (else icons only).
    Q_PROPERTY(bool showLabels READ showLabels NOTIFY changed FINAL)
    // The current workspace's display name; empty while it is unknown.
    Q_PROPERTY(QString workspaceTitle READ workspaceTitle NOTIFY changed FINAL)
    // The Folders tab's folder as a path ("Top Folder" for the root).
    Q_PROPERTY(QString folderPath READ folderPath NOTIFY changed FINAL)
    Q_PROPERTY(QString currentConversationId READ currentConversationId NOTIFY changed FINAL)
    // Whether menus open as popups (else as sheets), as last read from the settings.
    Q_PROPERTY(bool usePopupMenus READ usePopupMenus NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed FINAL)
    // The Search tab's text.
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged FINAL)

public:
    ConversationsDrawerState(std::shared_ptr<registry::Container> container, ChatScreenState *chat,
                             QObject *parent = nullptr);
    ~ConversationsDrawerState() override;

    ConversationListModel *recent() const { return m_recent; }
    ConversationListModel *favorites() const { return m_favorites; }
    ConversationListModel *search() const { return m_search; }
    ConversationListModel *folder() const { return m_folder; }
    FolderPickerState *picker() const { return m_picker; }
    WorkspaceScreenState *workspaces() const { return m_workspaces; }
    const ConversationListIndex *index() const { return m_index; }

    int currentTab() const { return m_currentTab; }
    void setCurrentTab(int tab);
    bool showLabels() const;
    QString workspaceTitle() const;
    QString folderPath() const;
    QString currentConversationId() const;
    bool usePopupMenus() const { return m_usePopupMenus; }
    QVariantMap texts() const;
    QString searchQuery() const;
    void setSearchQuery(const QString &query);

    // The drawer opened: the stored tab is shown, the search starts empty, the menu form is
    // read again.
    Q_INVOKABLE void opened();
    // A row's context menu: [{ value, label, icon, isDestructive, enabled }].
    Q_INVOKABLE QVariantList rowMenu(const QString &id) const;
    Q_INVOKABLE bool isFavorite(const QString &id) const;
    Q_INVOKABLE void toggleFavorite(const QString &id);
    // A row was tapped.
    Q_INVOKABLE void select(const QString &id);
    // The rename dialog's text (trimmed; blank renames nothing).
    Q_INVOKABLE void rename(const QString &id, const QString &label);
    // Delete was confirmed.
    Q_INVOKABLE void remove(const QString &id);
    Q_INVOKABLE void openSettings();
    // The folder picker opens: for the Folders tab's folder (folder moves offered), or to
    // move the conversation `movingId`. pickerClosed() reports the folder chosen ("" for none).
    Q_INVOKABLE void openPicker(const QString &movingId);
    Q_INVOKABLE void pickerClosed(const QString &folderKey);

Q_SIGNALS:
    void changed();
    void currentTabChanged();
    void searchQueryChanged();

private:
    QString language() const;
    void updateDefaultTitles();
    void followFavorites();
    void readMenuForm();

    std::shared_ptr<registry::Container> m_container;
    QPointer<ChatScreenState> m_chat;
    ConversationListIndex *m_index;
    ConversationListModel *m_recent;
    ConversationListModel *m_favorites;
    ConversationListModel *m_search;
    ConversationListModel *m_folder;
    FolderPickerState *m_picker;
    WorkspaceScreenState *m_workspaces;
    int m_currentTab = 0;
    bool m_usePopupMenus = false;
    // The conversation the open picker moves; empty when it picks the Folders tab's folder.
    QString m_movingId;
};

} // namespace zolvi
