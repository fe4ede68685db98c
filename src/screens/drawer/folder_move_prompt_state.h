#pragma once

#include "services/conversations/folder_tree_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

class ChatScreenState;
class FolderExpansionState;

// The folder picker's move prompt: where a folder may go (every folder outside its own
// subtree, and the root), the choice (first the folder's parent, or the root when the parent
// is gone), and the move once "Move here" is pressed (not while the choice is the parent).
// UI thread only.
class FolderMovePromptState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the folder picker")
    Q_PROPERTY(zolvi::FolderTreeModel *tree READ tree CONSTANT FINAL)
    Q_PROPERTY(QString folderKey READ folderKey NOTIFY changed FINAL)
    Q_PROPERTY(QString choice READ choice NOTIFY changed FINAL)
    Q_PROPERTY(bool canConfirm READ canConfirm NOTIFY changed FINAL)

public:
    FolderMovePromptState(FolderExpansionState *expansion, ChatScreenState *chat, QObject *parent = nullptr);

    FolderTreeModel *tree() const { return m_tree; }
    QString folderKey() const { return m_folderKey; }
    QString choice() const { return m_choice; }
    QString currentParent() const { return m_currentParent; }
    bool canConfirm() const { return !m_folderKey.isEmpty() && m_choice != m_currentParent; }

    // Prepares the prompt for moving `folderKey` among `folders` (the workspace's folders in
    // the store's order); false for the root.
    bool begin(const QString &folderKey, const QList<conversation_tree::FolderRecord> &folders);
    // "Move here": the folder goes under the choice.
    Q_INVOKABLE void confirm();

Q_SIGNALS:
    void changed();

private:
    void choose(const QString &key);

    QPointer<ChatScreenState> m_chat;
    FolderTreeModel *m_tree;
    QString m_folderKey;
    QString m_currentParent;
    QString m_choice;
};

} // namespace zolvi
