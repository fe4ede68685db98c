/*
 * Turns a set of linked nodes into the flat list of rows that a view shows for a folder tree.
 * Setting nodes, texts or the highlight, and any change of the shared expansion state, leads to
 * the same step: the visible rows are computed afresh and the difference to the current rows is
 * applied. Taps and key presses do not touch the rows themselves; they change the expansion state,
 * whose signal brings the rows up to date. Nodes are kept for closed folders too, so a key can be
 * known and yet have no row.
 */
#include "services/conversations/folder_tree_model.h"

#include "models/conversation_record.h"
#include "services/conversations/folder_expansion_state.h"
#include "utils/row_sync.h"

#include <QSet>

#include <algorithm>

namespace zolvi {

namespace {

const QString kRoot = conversation_record::kRootKey;

} // namespace

QList<FolderTreeNode> folderTreeNodes(const QList<conversation_tree::FolderRecord> &folders)
{
    QHash<QString, std::optional<QString>> labels;
    for (const conversation_tree::FolderRecord &folder : folders)
        labels.insert(folder.key, folder.label);
    QList<FolderTreeNode> nodes;
    for (const conversation_tree::PlacedFolder &placed : conversation_tree::placeFolders(folders))
        nodes.append(FolderTreeNode{placed.key, placed.parent, true, labels.value(placed.key), true});
    return nodes;
}

FolderTreeModel::FolderTreeModel(FolderExpansionState *expansion, QObject *parent)
    : QAbstractListModel(parent)
    , m_expansion(expansion)
    , m_topFolderText(QStringLiteral("Top Folder"))
    , m_untitledText(QStringLiteral("New"))
{
    Node root;
    root.info = FolderTreeNode{kRoot, kRoot, true, std::nullopt, true};
    m_nodes.insert(kRoot, root);
    // Without an expansion state nothing can be opened or closed: the root shows as open and every
    // other folder as closed.
    if (expansion)
        connect(expansion, &FolderExpansionState::changed, this, &FolderTreeModel::refreshRows);
    refreshRows();
}

FolderTreeModel::~FolderTreeModel() = default;

int FolderTreeModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a row has no child rows; the tree shape is carried by the depth role
    // alone.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FolderTreeModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_rows.size()))
        return {};
    const Row &row = m_rows.at(index.row());
    switch (role) {
    case KeyRole: return row.key;
    case Qt::DisplayRole:
    case LabelRole: return row.label;
    case DepthRole: return row.depth;
    case IsFolderRole: return row.isFolder;
    case ExpandedRole: return row.expanded;
    case HasChildrenRole: return row.hasChildren;
    case HighlightedRole: return row.highlighted;
    default: return {};
    }
}

QHash<int, QByteArray> FolderTreeModel::roleNames() const
{
    return {{KeyRole, "nodeKey"},         {LabelRole, "label"},             {DepthRole, "depth"},
            {IsFolderRole, "isFolder"},   {ExpandedRole, "expanded"},       {HasChildrenRole, "hasChildren"},
            {HighlightedRole, "highlighted"}};
}

void FolderTreeModel::setNodes(const QList<FolderTreeNode> &nodes)
{
    QHash<QString, Node> next;
    Node root;
    root.info = FolderTreeNode{kRoot, kRoot, true, std::nullopt, true};
    next.insert(kRoot, root);
    QList<QString> order;
    for (const FolderTreeNode &node : nodes) {
        // The first node given for a key wins, and later ones with the same key are dropped.
        if (node.key == kRoot || next.contains(node.key))
            continue;
        Node made;
        made.info = node;
        // By the label lower-cased; a node without one by its key.
        made.sortLabel = node.hasRecord && node.label ? node.label->toLower() : node.key;
        next.insert(node.key, made);
        order.append(node.key);
    }
    // Children are attached in the given order, not in hash order, so that the stable sort below
    // has a defined order to keep for equal labels. Loops are not cut here: nodes that only link
    // to each other are never reached from the root and get no row, whereas placeFolders() cuts
    // such loops beforehand.
    for (const QString &key : std::as_const(order)) {
        const QString parent = next.value(key).info.parent;
        next[next.contains(parent) && parent != key ? parent : kRoot].children.append(key);
    }
    for (Node &node : next) {
        std::stable_sort(node.children.begin(), node.children.end(), [&next](const QString &a, const QString &b) {
            return next.value(a).sortLabel < next.value(b).sortLabel;
        });
    }
    m_nodes = std::move(next);
    refreshRows();
}

void FolderTreeModel::setTexts(const QString &topFolder, const QString &untitled)
{
    m_topFolderText = topFolder;
    m_untitledText = untitled;
    refreshRows();
}

void FolderTreeModel::setHighlightedKey(const QString &key)
{
    if (key == m_highlightedKey)
        return;
    // The signal goes out before the rows are refreshed, so a listener sees the new key while the
    // rows still carry the old highlight.
    m_highlightedKey = key;
    Q_EMIT highlightedKeyChanged();
    refreshRows();
}

bool FolderTreeModel::isFolder(const QString &key) const
{
    const auto found = m_nodes.constFind(key);
    // A node without a record is no folder, whatever its isFolder says; such a node can neither
    // open nor show children.
    return found != m_nodes.cend() && found->info.hasRecord && found->info.isFolder;
}

QString FolderTreeModel::labelOf(const QString &key) const
{
    if (key == kRoot)
        return m_topFolderText;
    const auto found = m_nodes.constFind(key);
    if (found == m_nodes.cend())
        return QString();
    return found->info.hasRecord && found->info.label ? *found->info.label : m_untitledText;
}

QList<FolderTreeModel::Row> FolderTreeModel::visibleRows() const
{
    QList<Row> rows;
    // Depth first from the root; only the children of open folders are shown. Every node has
    // one parent and the walk starts at the root, so it ends whatever the links say.
    QList<std::pair<QString, int>> pending{{kRoot, 0}};
    QSet<QString> shown;
    while (!pending.isEmpty()) {
        const auto [key, depth] = pending.takeLast();
        if (shown.contains(key))
            continue;
        shown.insert(key);
        const Node &node = m_nodes[key];
        Row row;
        row.key = key;
        row.depth = depth;
        row.label = labelOf(key);
        row.isFolder = isFolder(key);
        row.expanded = row.isFolder && m_expansion && m_expansion->isExpanded(key);
        if (!m_expansion && key == kRoot)
            row.expanded = true;
        // Taken from the nodes, not from the rows, so a closed folder still reports that it has
        // something to show.
        row.hasChildren = !node.children.isEmpty();
        row.highlighted = !m_highlightedKey.isEmpty() && key == m_highlightedKey;
        rows.append(row);
        if (!row.expanded)
            continue;
        // The list is used as a stack, so children go on in reverse and come off in sorted order.
        // With children a and b, b is pushed before a; a is taken next and its own children land
        // above b, so they are shown before b.
        for (auto child = node.children.crbegin(); child != node.children.crend(); ++child)
            pending.append({*child, depth + 1});
    }
    return rows;
}

void FolderTreeModel::refreshRows()
{
    const QList<Row> next = visibleRows();
    const RowSyncSteps<Row> steps = listModelSyncSteps(this, m_rows, [this](int row, const Row &value) {
        // The row is stored before the signal, so a view that reads it back in response gets the
        // new values.
        m_rows[row] = value;
        Q_EMIT dataChanged(index(row), index(row));
    });
    // Rows are matched by key and compared field by field.
    syncRows(m_rows, next, [](const Row &r) { return r.key; }, std::equal_to<Row>(), steps);
}

void FolderTreeModel::activate(const QString &key)
{
    if (!m_nodes.contains(key))
        return;
    if (!isFolder(key)) {
        Q_EMIT itemSelected(key);
        return;
    }
    // setExpanded() emits changed() before it returns, so the rows already show the new state when
    // folderTapped follows. The root cannot close, but a tap on it is still reported.
    if (m_expansion)
        m_expansion->setExpanded(key, !m_expansion->isExpanded(key), FolderExpansionState::Save::Now);
    Q_EMIT folderTapped(key);
}

void FolderTreeModel::setExpanded(const QString &key, bool expanded)
{
    // Only the storing is delayed; the rows change at once.
    if (m_expansion && isFolder(key))
        m_expansion->setExpanded(key, expanded, FolderExpansionState::Save::Later);
}

void FolderTreeModel::expandNow(const QString &key)
{
    if (m_expansion && isFolder(key))
        m_expansion->setExpanded(key, true, FolderExpansionState::Save::Now);
}

QString FolderTreeModel::keyAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows.at(row).key : QString();
}

int FolderTreeModel::lastRowUnder(int row) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return row;
    // Rows are in depth-first order, so everything below a node follows it directly with a greater
    // depth. For depths 0, 1, 2, 2, 1 the last row under row 1 is row 3.
    const int depth = m_rows.at(row).depth;
    int last = row;
    while (last + 1 < int(m_rows.size()) && m_rows.at(last + 1).depth > depth)
        ++last;
    return last;
}

int FolderTreeModel::rowOf(const QString &key) const
{
    for (int row = 0; row < int(m_rows.size()); ++row) {
        if (m_rows.at(row).key == key)
            return row;
    }
    // Also the answer for a known node hidden in a closed folder.
    return -1;
}

} // namespace zolvi
