#pragma once

#include "services/conversations/conversation_tree_rules.h"
#include "utils/row_sync.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

namespace zolvi {

class FolderExpansionState;

// A node of the folder tree below the root "/".
struct FolderTreeNode {
    QString key;
    // The node it hangs under: "/" for the top (a parent that is no node counts as "/").
    QString parent;
    // Whether the node has a record, and the record's "label" (none when it has none).
    bool hasRecord = true;
    std::optional<QString> label;
    bool isFolder = true;
};

// The nodes of a folder tree over folder records, placed as placeFolders() places them.
QList<FolderTreeNode> folderTreeNodes(const QList<conversation_tree::FolderRecord> &folders);

// The rows a folder tree shows: the root "/" first, then, below every open folder, its
// children sorted by their lower-cased labels (a node without a label by its key; equal labels
// keep the order the nodes were given in), each indented one level deeper. Which folders are
// open comes from the process-wide FolderExpansionState; a change there (by this tree or
// another one on screen) reaches the rows at once. Every change is applied row by row.
// UI thread only; Qt Core only.
class FolderTreeModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString highlightedKey READ highlightedKey WRITE setHighlightedKey NOTIFY highlightedKeyChanged FINAL)

public:
    enum Roles {
        KeyRole = Qt::UserRole + 1, // "nodeKey"
        LabelRole,                  // "label": "Top Folder" for "/", the record's label, else "New"
        DepthRole,                  // "depth": 0 for "/"
        IsFolderRole,               // "isFolder": the root and nodes whose record is a folder
        ExpandedRole,               // "expanded"
        HasChildrenRole,            // "hasChildren"
        HighlightedRole,            // "highlighted"
    };
    Q_ENUM(Roles)

    explicit FolderTreeModel(FolderExpansionState *expansion, QObject *parent = nullptr);
    ~FolderTreeModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The nodes below the root (a node keyed "/" is the root itself and left out).
    void setNodes(const QList<FolderTreeNode> &nodes);
    // The root's label and the label of a node without one.
    void setTexts(const QString &topFolder, const QString &untitled);
    QString highlightedKey() const { return m_highlightedKey; }
    void setHighlightedKey(const QString &key);

    // A tap on a row: a folder opens or closes (stored at once) and folderTapped follows; any
    // other node is selected.
    Q_INVOKABLE void activate(const QString &key);
    // Opens or closes a folder without choosing it (the expansion sign, the arrow keys); stored
    // after the quiet time.
    Q_INVOKABLE void setExpanded(const QString &key, bool expanded);
    // Opens a folder and stores that at once (before a folder is created in it).
    void expandNow(const QString &key);

    Q_INVOKABLE QString keyAt(int row) const;
    Q_INVOKABLE int rowOf(const QString &key) const;
    // The last row shown below the row's node (the row itself when it shows nothing below it).
    Q_INVOKABLE int lastRowUnder(int row) const;
    bool isFolder(const QString &key) const;
    bool contains(const QString &key) const { return m_nodes.contains(key); }
    // The label shown for a node ("" for an unknown key).
    QString labelOf(const QString &key) const;

Q_SIGNALS:
    void highlightedKeyChanged();
    // A folder row was tapped (after its expansion flipped).
    void folderTapped(const QString &key);
    // A row that is no folder was tapped.
    void itemSelected(const QString &key);

private:
    ROW_SYNC_FRIEND;
    struct Node {
        FolderTreeNode info;
        QString sortLabel;
        QList<QString> children;
    };
    struct Row {
        QString key;
        int depth = 0;
        QString label;
        bool isFolder = false;
        bool expanded = false;
        bool hasChildren = false;
        bool highlighted = false;
        bool operator==(const Row &) const = default;
    };

    QList<Row> visibleRows() const;
    void refreshRows();

    QPointer<FolderExpansionState> m_expansion;
    QHash<QString, Node> m_nodes;
    QString m_topFolderText;
    QString m_untitledText;
    QString m_highlightedKey;
    QList<Row> m_rows;
};

} // namespace zolvi
