/*
 * Works out where a folder may be moved and carries the move out. begin() filters the folder list
 * into a tree and preselects a target, taps on that tree arrive in choose(), and confirm() hands
 * both keys to the chat state. canConfirm() is derived from the folder key, its current parent and
 * the choice that these steps share.
 */
#include "screens/drawer/folder_move_prompt_state.h"

#include "models/conversation_record.h"
#include "screens/chat/chat_screen_state.h"

namespace zolvi {

namespace {

const QString kRoot = conversation_record::kRootKey;

} // namespace

FolderMovePromptState::FolderMovePromptState(FolderExpansionState *expansion, ChatScreenState *chat, QObject *parent)
    : QObject(parent)
    , m_chat(chat)
    , m_tree(new FolderTreeModel(expansion, this))
{
    // A tap on a folder makes it the choice (its expansion flips as in every tree).
    connect(m_tree, &FolderTreeModel::folderTapped, this, &FolderMovePromptState::choose);
}

bool FolderMovePromptState::begin(const QString &folderKey, const QList<conversation_tree::FolderRecord> &folders)
{
    if (folderKey == kRoot || folderKey.isEmpty())
        return false;
    QList<conversation_tree::TreeRecord> tree;
    for (const conversation_tree::FolderRecord &folder : folders)
        tree.append({folder.key, folder.parent, true});
    // A folder placed inside its own subtree would form a loop. With B under A and C under B,
    // moving B excludes B and C, and A stays on offer.
    QSet<QString> excluded = conversation_tree::folderDescendants(tree, folderKey);
    excluded.insert(folderKey);
    QList<conversation_tree::FolderRecord> targets;
    QString parent = kRoot;
    for (const conversation_tree::FolderRecord &folder : folders) {
        if (folder.key == folderKey)
            parent = folder.parent.isEmpty() ? kRoot : folder.parent;
        if (!excluded.contains(folder.key))
            targets.append(folder);
    }
    bool parentOffered = parent == kRoot;
    for (const conversation_tree::FolderRecord &target : std::as_const(targets))
        parentOffered = parentOffered || target.key == parent;
    // The key and the parent are set before choose() because its signal lets listeners read
    // canConfirm(), which compares them with the choice.
    m_folderKey = folderKey;
    m_currentParent = parent;
    m_tree->setNodes(folderTreeNodes(targets));
    // When the parent is not among the targets the root is preselected while m_currentParent keeps
    // the missing key, so canConfirm() is true at once.
    choose(parentOffered ? parent : kRoot);
    Q_EMIT changed();
    return true;
}

void FolderMovePromptState::choose(const QString &key)
{
    m_choice = key;
    m_tree->setHighlightedKey(key);
    Q_EMIT changed();
}

void FolderMovePromptState::confirm()
{
    if (!canConfirm() || !m_chat)
        return;
    m_chat->moveFolderToFolder(m_folderKey, m_choice);
}

} // namespace zolvi
