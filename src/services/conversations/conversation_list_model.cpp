/*
 * Filters the index's entries into rows and expresses the difference between old and new rows as
 * Qt model signals. The setters and the index's signal lead to a refilter, whose result is applied
 * in two passes: one counts the signals needed, and the second emits them unless the count calls
 * for a reset. During the second pass a transition holds both lists, and the row accessors answer
 * from that mixture, so a view that asks in the middle of a signal gets what has been announced so
 * far.
 */
#include "services/conversations/conversation_list_model.h"

#include "models/conversation_record.h"
#include "utils/row_sync.h"

#include <QHash>

#include <vector>

namespace zolvi {

ConversationListModel::ConversationListModel(ConversationListIndex *index, Filter filter, QObject *parent)
    : QAbstractListModel(parent)
    , m_index(index)
    , m_filter(filter)
    , m_folderKey(conversation_record::kRootKey)
{
    if (index) {
        connect(index, &ConversationListIndex::changed, this, &ConversationListModel::refilter);
        refilter();
    }
}

ConversationListModel::~ConversationListModel() = default;

// ---- Rows -----------------------------------------------------------------------------------------

int ConversationListModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    // With 5 old rows, 2 new ones done and oldAt at 3, the list has 2 + 5 - 3 = 4 rows.
    if (m_transition)
        return m_transition->done + int(m_transition->old.size()) - m_transition->oldAt;
    return int(m_rows.size());
}

const ConversationListModel::Row &ConversationListModel::rowAt(int row) const
{
    if (!m_transition)
        return m_rows.at(row);
    const Transition &t = *m_transition;
    // In the same state row 1 comes from the new list, and row 3 is old row 3 - 2 + 3 = 4.
    return row < t.done ? t.next.at(row) : t.old.at(row - t.done + t.oldAt);
}

QString ConversationListModel::titleOf(const Row &row) const
{
    if (!row.entry->label.isEmpty())
        return row.entry->label;
    return row.entry->isNote() ? m_noteTitle : m_otherTitle;
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const Row &row = rowAt(index.row());
    const ConversationListEntry &entry = *row.entry;
    switch (role) {
    case IdRole: return entry.id;
    case Qt::DisplayRole:
    case TitleRole: return titleOf(row);
    case LabelRole: return entry.label;
    case TypeRole: return entry.type;
    case IsNoteRole: return entry.isNote();
    case IsFavoriteRole: return row.favorite;
    case CreatedAtRole: return entry.createdAt;
    default: return {};
    }
}

QHash<int, QByteArray> ConversationListModel::roleNames() const
{
    return {{IdRole, "recordId"}, {TitleRole, "title"},           {LabelRole, "label"},         {TypeRole, "type"},
            {IsNoteRole, "isNote"}, {IsFavoriteRole, "isFavorite"}, {CreatedAtRole, "createdAt"}};
}

QString ConversationListModel::idAt(int row) const
{
    return row >= 0 && row < rowCount() ? rowAt(row).entry->id : QString();
}

QString ConversationListModel::titleAt(int row) const
{
    return row >= 0 && row < rowCount() ? titleOf(rowAt(row)) : QString();
}

// ---- Inputs ---------------------------------------------------------------------------------------

void ConversationListModel::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    // Going from "abc" to "abc " changes the query property but not what is searched, so the rows
    // are left alone.
    const bool sameNeedle = query.trimmed().toLower() == m_query.trimmed().toLower();
    m_query = query;
    Q_EMIT queryChanged();
    if (!sameNeedle)
        refilter();
}

void ConversationListModel::setFolderKey(const std::optional<QString> &key)
{
    const QString next = key.value_or(conversation_record::kRootKey);
    if (next == m_folderKey)
        return;
    m_folderKey = next;
    // Tabs that do not filter by folder get equal rows from this and send no signal.
    refilter();
}

void ConversationListModel::setFavorites(const QStringList &ids)
{
    // As a set, so a different order or a repeated id does not count as a change.
    QSet<QString> next(ids.cbegin(), ids.cend());
    if (next == m_favorites)
        return;
    m_favorites = std::move(next);
    // Needed under every filter, because each row carries its own star.
    refilter();
}

void ConversationListModel::setDefaultTitles(const QString &note, const QString &other)
{
    if (note == m_noteTitle && other == m_otherTitle)
        return;
    m_noteTitle = note;
    m_otherTitle = other;
    // One signal covers all rows instead of picking out those with empty labels. An empty list is
    // skipped, since it has no valid index to signal.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1), {TitleRole, Qt::DisplayRole});
}

// `needle` must come trimmed and lower-cased, as refilter passes it, because the search text is
// lower-cased too.
bool ConversationListModel::passes(const ConversationListEntry &entry, const QString &needle) const
{
    switch (m_filter) {
    case Filter::Folder:
        if (entry.parent != m_folderKey)
            return false;
        break;
    case Filter::Favorites:
        if (!m_favorites.contains(entry.id))
            return false;
        break;
    case Filter::Recent:
        break;
    }
    return needle.isEmpty() || entry.searchText.contains(needle);
}

void ConversationListModel::refilter()
{
    if (!m_index)
        return;
    const QString needle = m_query.trimmed().toLower();
    QList<Row> next;
    for (const ConversationListEntryPtr &entry : m_index->entries()) {
        if (passes(*entry, needle))
            next.append(Row{entry, m_favorites.contains(entry->id)});
    }
    apply(std::move(next));
}

// ---- Applying a change ------------------------------------------------------------------------------

void ConversationListModel::apply(QList<Row> next)
{
    const int before = int(m_rows.size());
    // A row stays when its id is still listed and it is in the longest run of such rows that
    // keeps its order; every other row goes (and comes back where it now belongs).
    QHash<QString, int> target;
    target.reserve(next.size());
    for (int i = 0; i < int(next.size()); ++i)
        target.insert(next.at(i).entry->id, i);
    // `order` lists the new positions in old row order, `orderRow` the old row of each. Old A B C
    // and new C A B give 1 2 0: the longest rising run is 1 2, so A and B stay while C is removed
    // and inserted again.
    std::vector<int> order;
    std::vector<int> orderRow;
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const auto found = target.constFind(m_rows.at(row).entry->id);
        if (found != target.cend()) {
            order.push_back(*found);
            orderRow.push_back(row);
        }
    }
    std::vector<bool> keep(m_rows.size(), false);
    for (int position : row_sync_detail::longestIncreasingRun(order))
        keep[std::size_t(orderRow[std::size_t(position)])] = true;

    // A dry run of the same walk, so the count matches the signals exactly; 200 are still sent one
    // by one, 201 reset.
    if (walk(next, keep, false) > kMaxRowSignals) {
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
    } else {
        // Must be in place before the first signal, because views call rowCount() and data() from
        // inside it.
        m_transition = Transition{m_rows, next, 0, 0};
        walk(next, keep, true);
        // By now all new rows are done and no old ones are left, so swapping the lists changes
        // nothing a view can see.
        m_transition.reset();
        m_rows = std::move(next);
    }
    if (int(m_rows.size()) != before)
        Q_EMIT countChanged();
}

// `i` runs over the new rows and `j` over the old ones; the first `i` rows of the visible list are
// already final. m_rows itself stays unchanged throughout.
int ConversationListModel::walk(const QList<Row> &next, const std::vector<bool> &keep, bool announce)
{
    const QList<Row> &old = m_rows;
    const int n = int(next.size());
    const int m = int(old.size());
    int steps = 0;
    int changedFrom = -1;
    // Sends the collected run of changed rows, from changedFrom up to but not including `end`. It
    // has to run before an insertion or removal, while those row numbers still hold.
    auto closeChanged = [&](int end) {
        if (changedFrom < 0)
            return;
        ++steps;
        if (announce)
            Q_EMIT dataChanged(index(changedFrom), index(end - 1));
        changedFrom = -1;
    };
    int i = 0;
    int j = 0;
    while (i < n || j < m) {
        if (j < m && !keep[std::size_t(j)]) {
            closeChanged(i);
            int k = 1;
            while (j + k < m && !keep[std::size_t(j + k)])
                ++k;
            ++steps;
            if (announce) {
                // The remaining old rows start at `i`: with i = 2 and a run of three, rows 2 to 4
                // go.
                beginRemoveRows({}, i, i + k - 1);
                // Moved between begin and end, so the row count changes exactly where Qt expects
                // it to.
                m_transition->oldAt += k;
                endRemoveRows();
            }
            j += k;
            continue;
        }
        // New rows up to this kept one are insertions; with no old rows left, the whole rest is.
        const QString *nextKept = j < m ? &old.at(j).entry->id : nullptr;
        if (i < n && (!nextKept || next.at(i).entry->id != *nextKept)) {
            closeChanged(i);
            int k = 1;
            while (i + k < n && (!nextKept || next.at(i + k).entry->id != *nextKept))
                ++k;
            ++steps;
            if (announce) {
                beginInsertRows({}, i, i + k - 1);
                m_transition->done += k;
                endInsertRows();
            }
            i += k;
            continue;
        }
        // The same row in both: it stays; a changed record or star is signalled.
        const bool changed = next.at(i).entry != old.at(j).entry || next.at(i).favorite != old.at(j).favorite;
        // The row passes from the old part to the new one, so both counters move and the row count
        // stays the same.
        if (announce) {
            ++m_transition->done;
            ++m_transition->oldAt;
        }
        // Neighbouring changes share a signal: rows 3, 4 and 5 changed and 6 unchanged give one
        // dataChanged for 3 to 5.
        if (changed && changedFrom < 0)
            changedFrom = i;
        else if (!changed)
            closeChanged(i);
        ++i;
        ++j;
    }
    // Sends a run of changes that reaches the last row.
    closeChanged(i);
    return steps;
}

} // namespace zolvi
