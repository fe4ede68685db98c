#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>

namespace zolvi {

class ConversationRecordsModel;

// One stored conversation or note as the conversations drawer lists it. Never changed once
// made: a record that changes gets a new entry, so rows compare entries by address.
struct ConversationListEntry {
    QString id;
    // "label" as the screen keeps it ("" when there is none).
    QString label;
    // The label lower-cased: what a search compares.
    QString searchText;
    // "type" ("" when not set: an ordinary conversation).
    QString type;
    // The parent folder's key, "/" for the root.
    QString parent;
    QString createdAt;
    // "createdAt" in milliseconds since the epoch; 0 (the epoch) when it does not parse.
    qint64 createdMs = 0;

    bool isNote() const;
};
using ConversationListEntryPtr = std::shared_ptr<const ConversationListEntry>;

// The stored conversations and notes of the workspace (no folders, nothing unsaved), newest
// "createdAt" first, equal times in the store's snapshot order: the order every tab of the
// drawer lists in. Shared by the drawer's list models, so a change of the records is read and
// sorted once. It follows a ConversationRecordsModel: after each of its changes it reads the
// records again, reusing the entry of every record that did not change (a changed time is
// parsed again, an unchanged one is not), and tells of a change of the list.
// UI thread only; Qt Core only.
class ConversationListIndex : public QObject {
    Q_OBJECT

public:
    explicit ConversationListIndex(ConversationRecordsModel *records, QObject *parent = nullptr);
    ~ConversationListIndex() override;

    const QList<ConversationListEntryPtr> &entries() const { return m_entries; }
    // Reads the records now when they changed since the last read.
    void refresh();

Q_SIGNALS:
    // The list changed (an entry came, went, changed or moved).
    void changed();

private:
    void markDirty();

    QPointer<ConversationRecordsModel> m_records;
    QList<ConversationListEntryPtr> m_entries;
    bool m_dirty = true;
    // Row signals of the records without their closing `changed` still reach the lists.
    QTimer m_later;
};

} // namespace zolvi
