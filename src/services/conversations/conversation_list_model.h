#pragma once

#include "services/conversations/conversation_list_index.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace zolvi {

// One tab of the conversations drawer: the index's conversations and notes that pass the tab's
// filter and the search text, in the index's order (newest first). Every change (of the
// records, the search text, the favourites or the folder) is applied row by row: rows that
// stay keep their place, runs of rows that go or come are removed or inserted as one range, a
// row whose record changed (a rename) signals that row alone. A change that would take more
// than a few hundred such steps (a search keystroke scattering its matches over thousands of
// rows) resets the list instead: one reset costs a view less than thousands of range signals.
// UI thread only; Qt Core only.
class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged FINAL)

public:
    enum class Filter {
        Recent,    // every conversation and note
        Favorites, // the favourite ones
        Folder,    // the direct children of one folder
    };
    enum Roles {
        IdRole = Qt::UserRole + 1, // "recordId"
        TitleRole,                 // "title": the label, or the default title when it is empty
        LabelRole,                 // "label": as stored
        TypeRole,                  // "type": "note", "conversation", ... ("" when not set)
        IsNoteRole,                // "isNote"
        IsFavoriteRole,            // "isFavorite"
        CreatedAtRole,             // "createdAt"
    };
    Q_ENUM(Roles)

    // Past this many row signals a change resets the list.
    static constexpr int kMaxRowSignals = 200;

    ConversationListModel(ConversationListIndex *index, Filter filter, QObject *parent = nullptr);
    ~ConversationListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }

    Filter filter() const { return m_filter; }
    // The search text: a row passes when its lower-cased label contains the text trimmed and
    // lower-cased ("" passes every row). The default titles of empty labels are not searched.
    QString query() const { return m_query; }
    void setQuery(const QString &query);
    // The folder of the Folder filter; none counts as the root "/".
    void setFolderKey(const std::optional<QString> &key);
    // The favourite ids (for the Favorites filter and every row's star).
    void setFavorites(const QStringList &ids);
    // The titles of rows whose label is empty: one for notes, one for everything else.
    void setDefaultTitles(const QString &note, const QString &other);

    QString idAt(int row) const;
    // The row's title (see TitleRole); "" for a row out of range.
    Q_INVOKABLE QString titleAt(int row) const;

Q_SIGNALS:
    void countChanged();
    void queryChanged();

private:
    struct Row {
        ConversationListEntryPtr entry;
        bool favorite = false;
    };
    // While a change is applied the rows are the first `done` rows of `next` followed by the
    // rows of `old` from `oldAt` on: each signal sees the list as it is at that step.
    struct Transition {
        QList<Row> old;
        QList<Row> next;
        int done = 0;
        int oldAt = 0;
    };

    const Row &rowAt(int row) const;
    QString titleOf(const Row &row) const;
    bool passes(const ConversationListEntry &entry, const QString &needle) const;
    void refilter();
    void apply(QList<Row> next);
    // The row signals of a change from m_rows to `next`; `announce` false only counts them.
    int walk(const QList<Row> &next, const std::vector<bool> &keep, bool announce);

    QPointer<ConversationListIndex> m_index;
    Filter m_filter;
    QString m_query;
    QString m_folderKey;
    QSet<QString> m_favorites;
    QString m_noteTitle;
    QString m_otherTitle;
    QList<Row> m_rows;
    std::optional<Transition> m_transition;
};

} // namespace zolvi
