/*
 * Turns the rows of a records model into a sorted list of shared, immutable entries. Row signals
 * merely set a dirty flag and arm a timer; the records' closing signal or that timer then runs the
 * refresh, which rebuilds the list and announces it if it differs. Reused entries keep their
 * address, which is what makes that comparison work.
 */
#include "services/conversations/conversation_list_index.h"

#include "models/conversation_record.h"
#include "services/conversations/conversation_records_model.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace zolvi {

namespace cr = conversation_record;

bool ConversationListEntry::isNote() const
{
    return type == cr::kTypeNote;
}

ConversationListIndex::ConversationListIndex(ConversationRecordsModel *records, QObject *parent)
    : QObject(parent)
    , m_records(records)
{
    // With a zero interval the timer fires once when control returns to the event loop, so a burst
    // of row signals leads to one read.
    m_later.setSingleShot(true);
    m_later.setInterval(0);
    connect(&m_later, &QTimer::timeout, this, &ConversationListIndex::refresh);
    if (!records)
        return;
    connect(records, &QAbstractItemModel::rowsInserted, this, &ConversationListIndex::markDirty);
    connect(records, &QAbstractItemModel::rowsRemoved, this, &ConversationListIndex::markDirty);
    connect(records, &QAbstractItemModel::rowsMoved, this, &ConversationListIndex::markDirty);
    connect(records, &QAbstractItemModel::dataChanged, this, &ConversationListIndex::markDirty);
    connect(records, &QAbstractItemModel::modelReset, this, &ConversationListIndex::markDirty);
    // The records announce the end of every change of theirs: the lists follow at once.
    connect(records, &ConversationRecordsModel::changed, this, &ConversationListIndex::refresh);
    // The dirty flag starts out true, so this first call does read the records.
    refresh();
}

ConversationListIndex::~ConversationListIndex() = default;

void ConversationListIndex::markDirty()
{
    m_dirty = true;
    m_later.start();
}

void ConversationListIndex::refresh()
{
    if (!m_dirty)
        return;
    // Cleared before the work, so a listener that calls refresh() from `changed` returns at once
    // instead of recursing.
    m_dirty = false;
    m_later.stop();
    QHash<QString, ConversationListEntryPtr> previous;
    previous.reserve(m_entries.size());
    for (const ConversationListEntryPtr &entry : std::as_const(m_entries))
        previous.insert(entry->id, entry);

    struct Item {
        ConversationListEntryPtr entry;
        int position;
    };
    std::vector<Item> items;
    // Once the records model is destroyed the pointer is null and the read gives an empty list.
    const int rows = m_records ? m_records->rowCount() : 0;
    items.reserve(std::size_t(rows));
    for (int row = 0; row < rows; ++row) {
        if (m_records->isUnsavedAt(row))
            continue;
        const ChatConversationRecord &record = m_records->recordAt(row);
        const QString type = record.value(cr::kType).value_or(QString());
        if (type == cr::kTypeFolder)
            continue;
        const QString &id = m_records->keyAt(row);
        const QString label = record.value(cr::kLabel).value_or(QString());
        const QString parent = record.value(cr::kParent).value_or(cr::kRootKey);
        const QString createdAt = record.value(cr::kCreatedAt).value_or(QString());
        ConversationListEntryPtr entry = previous.value(id);
        // The search text and the milliseconds derive from these fields, so comparing the sources
        // is enough.
        if (!entry || entry->label != label || entry->type != type || entry->parent != parent
            || entry->createdAt != createdAt) {
            const auto created = cr::parseTimestamp(createdAt);
            entry = std::make_shared<const ConversationListEntry>(ConversationListEntry{
                id, label, label.toLower(), type, parent, createdAt, created ? created->toMSecsSinceEpoch() : 0});
        }
        items.push_back({std::move(entry), row});
    }
    // std::sort is not stable, so the row position settles ties. Unreadable times count as 0 and
    // land behind every date after 1970.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.entry->createdMs != b.entry->createdMs ? a.entry->createdMs > b.entry->createdMs
                                                        : a.position < b.position;
    });
    QList<ConversationListEntryPtr> next;
    next.reserve(qsizetype(items.size()));
    for (Item &item : items)
        next.append(std::move(item.entry));
    // Compares addresses in order: renaming a folder marks the list dirty but yields the same
    // pointers, so no signal goes out.
    if (next == m_entries)
        return;
    m_entries = std::move(next);
    Q_EMIT changed();
}

} // namespace zolvi
