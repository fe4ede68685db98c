#pragma once

#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace zolvi {

// What a list model does for each step of syncRows: every step changes the model's own list
// inside the model's begin/end calls, so that a view sees the change of one row at a time.
template<typename T>
struct RowSyncSteps {
    std::function<void(int row)> remove;
    // `from` is always after `to`.
    std::function<void(int from, int to)> move;
    std::function<void(int row, const T &value)> insert;
    // Only for a row whose value differs from the new one.
    std::function<void(int row, const T &value)> update;
};

// Brings `rows` (a list model's own list, changed only through `steps`) to `next` row by row:
// rows whose key is gone are removed, new ones inserted, moved ones moved and changed ones
// updated, so unchanged rows keep their state in a view. Keys are unique in `next`; a key that
// `rows` holds twice leaves its extra rows beyond the end, where they are removed.
template<typename T, typename KeyOf, typename Same>
void syncRows(const QList<T> &rows, const QList<T> &next, KeyOf keyOf, Same same, const RowSyncSteps<T> &steps)
{
    QSet<QString> wanted;
    for (const T &value : next)
        wanted.insert(keyOf(value));
    // From the end, so that the rows still to look at keep their places.
    for (int row = int(rows.size()) - 1; row >= 0; --row) {
        if (!wanted.contains(keyOf(rows.at(row))))
            steps.remove(row);
    }
    for (int i = 0; i < int(next.size()); ++i) {
        const T &value = next.at(i);
        const QString key = keyOf(value);
        if (i >= int(rows.size()) || keyOf(rows.at(i)) != key) {
            int from = -1;
            for (int j = i + 1; j < int(rows.size()); ++j) {
                if (keyOf(rows.at(j)) == key) {
                    from = j;
                    break;
                }
            }
            if (from < 0) {
                steps.insert(i, value);
                continue;
            }
            steps.move(from, i);
        }
        if (!same(rows.at(i), value))
            steps.update(i, value);
    }
    while (rows.size() > next.size())
        steps.remove(int(rows.size()) - 1);
}

} // namespace zolvi
