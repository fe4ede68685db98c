#pragma once

#include "screens/drawer/folder_move_prompt_state.h"
#include "services/conversations/folder_tree_model.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>

namespace zolvi {

namespace registry {
class Container;
}
class ChatScreenState;
class FolderExpansionState;

// The folder picker (the folder selection dialog): the workspace's folders as a tree below
// "/", a tap on a folder choosing it, and the folders' menu (rename, delete, move, new folder)
// whose actions go to the chat screen's state. While it is open it follows the chat screen's
// records, so every change (its own, a sync) shows at once. UI thread only.
class FolderPickerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conversations drawer")
    Q_PROPERTY(zolvi::FolderTreeModel *tree READ tree CONSTANT FINAL)
    Q_PROPERTY(zolvi::FolderMovePromptState *movePrompt READ movePrompt CONSTANT FINAL)
    // The tree's header: the current workspace's display name.
    Q_PROPERTY(QString workspaceTitle READ workspaceTitle NOTIFY changed FINAL)

public:
    FolderPickerState(std::shared_ptr<registry::Container> container, ChatScreenState *chat, QObject *parent = nullptr);
    ~FolderPickerState() override;

    FolderTreeModel *tree() const { return m_tree; }
    FolderMovePromptState *movePrompt() const { return m_movePrompt; }
    QString workspaceTitle() const;

    // The picker opens (folder moves offered or not) and closes.
    void begin(bool offersFolderMoves);
    void end();

    // A folder's menu: [{ value, label, icon, isDestructive, enabled }] ("/" offers no move;
    // the ZIP entries only with their actions).
    Q_INVOKABLE QVariantList nodeMenu(const QString &key) const;
    // The refusal shown instead of renaming or deleting the root ("" when the action may go on).
    Q_INVOKABLE QString refusal(const QString &key, const QString &action) const;
    Q_INVOKABLE void rename(const QString &key, const QString &label);
    Q_INVOKABLE void remove(const QString &key);
    // Before the new-folder dialog under `key`: the folder opens, and that is stored.
    Q_INVOKABLE void prepareNewFolder(const QString &key);
    Q_INVOKABLE void createFolder(const QString &parentKey, const QString &name);
    // The move prompt for a folder; false when none is offered for it.
    Q_INVOKABLE bool startMove(const QString &key);
    Q_INVOKABLE void importZip(const QString &key);
    Q_INVOKABLE void exportZip(const QString &key);

    // The ZIP commands, when the application has them; without them the menu has no ZIP items.
    std::function<void(const QString &folderKey)> onImportZip;
    std::function<void(const QString &folderKey)> onExportZip;

Q_SIGNALS:
    void changed();

private:
    QString language() const;
    void rebuild();

    std::shared_ptr<registry::Container> m_container;
    QPointer<ChatScreenState> m_chat;
    std::shared_ptr<FolderExpansionState> m_expansion;
    FolderTreeModel *m_tree;
    FolderMovePromptState *m_movePrompt;
    bool m_open = false;
    bool m_offersFolderMoves = false;
};

} // namespace zolvi
