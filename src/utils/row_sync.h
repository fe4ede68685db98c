#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <algorithm>
#include <functional>
#include <vector>

namespace zolvi {

// What a list model does for each step of syncRows: every step changes the model's own list
// inside the model's begin/end calls, so that a view sees the change of one row at a time.
template<typename T>
struct RowSyncSteps {
    std::function<void(int row)> remove;
    // After the move the row is at `to`.
    std::function<void(int from, int to)> move;
    std::function<void(int row, const T &value)> insert;
    // Only for a row whose value differs from the new one.
    std::function<void(int row, const T &value)> update;
};

// The steps for a list model over its own list `rows`: remove, move and insert change the list
// inside the model's begin/end calls; `update` is the model's own. The begin/end calls are
// protected: a model that uses this declares it a friend (ROW_SYNC_FRIEND).
template<typename Model, typename T, typename Update>
RowSyncSteps<T> listModelSyncSteps(Model *model, QList<T> &rows, Update update)
{
    RowSyncSteps<T> steps;
    steps.remove = [model, &rows](int row) {
        model->beginRemoveRows({}, row, row);
        rows.removeAt(row);
        model->endRemoveRows();
    };
    steps.move = [model, &rows](int from, int to) {
        // A view names the row a moved one goes before, counted before the move.
        model->beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        rows.move(from, to);
        model->endMoveRows();
    };
    steps.insert = [model, &rows](int row, const T &value) {
        model->beginInsertRows({}, row, row);
        rows.insert(row, value);
        model->endInsertRows();
    };
    steps.update = std::move(update);
    return steps;
}

#define ROW_SYNC_FRIEND                                                                            \
    template<typename Model, typename T, typename Update>                                         \
    friend ::zolvi::RowSyncSteps<T> zolvi::listModelSyncSteps(Model *, QList<T> &, Update)

namespace row_sync_detail {

// The positions of the longest strictly increasing run in `values` (patience sorting).
inline QSet<int> longestIncreasingRun(const std::vector<int> &values)
{
    std::vector<int> tails;       // position of the smallest tail of each run length
    std::vector<int> before(values.size(), -1);
    for (int i = 0; i < int(values.size()); ++i) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                         [&values](int position, int value) { return values[position] < value; });
        if (at != tails.begin())
            before[i] = *(at - 1);
        if (at == tails.end())
            tails.push_back(i);
        else
            *at = i;
    }
    QSet<int> run;
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = before[i])
        run.insert(i);
    return run;
}

template<typename T, typename KeyOf>
int indexOfKey(const QList<T> &rows, const QString &key, KeyOf keyOf)
{
    for (int i = 0; i < int(rows.size()); ++i) {
        if (keyOf(rows.at(i)) == key)
            return i;
    }
    return -1;
}

} // namespace row_sync_detail

// Brings `rows` (a list model's own list, changed only through `steps`) to `next` row by row,
// so unchanged rows keep their state in a view: rows whose key is gone (and later copies of a
// key) are removed; the longest run of rows already in the new order stays where it is and
// every other row moves once; new rows are inserted and changed ones updated. Keys are unique
// in `next`.
template<typename T, typename KeyOf, typename Same>
void syncRows(const QList<T> &rows, const QList<T> &next, KeyOf keyOf, Same same, const RowSyncSteps<T> &steps)
{
    QHash<QString, int> target;
    for (int i = 0; i < int(next.size()); ++i)
        target.insert(keyOf(next.at(i)), i);

    std::vector<bool> drop(rows.size());
    QSet<QString> present;
    for (int row = 0; row < int(rows.size()); ++row) {
        const QString key = keyOf(rows.at(row));
        drop[row] = !target.contains(key) || present.contains(key);
        present.insert(key);
    }
    // From the end, so that the rows still to look at keep their places.
    for (int row = int(rows.size()) - 1; row >= 0; --row) {
        if (drop[row])
            steps.remove(row);
    }

    std::vector<int> order;
    for (const T &row : rows)
        order.push_back(target.value(keyOf(row)));
    const QSet<int> staying = row_sync_detail::longestIncreasingRun(order);
    std::vector<int> moving;
    for (int row = 0; row < int(order.size()); ++row) {
        if (!staying.contains(row))
            moving.push_back(order[row]);
    }
    // In the new order, each right after the row that comes before it there (or first).
    std::sort(moving.begin(), moving.end());
    for (const int position : moving) {
        int before = position - 1;
        while (before >= 0 && !present.contains(keyOf(next.at(before))))
            --before;
        const int from = row_sync_detail::indexOfKey(rows, keyOf(next.at(position)), keyOf);
        int to = before < 0 ? 0 : row_sync_detail::indexOfKey(rows, keyOf(next.at(before)), keyOf) + 1;
        if (from < to)
            --to;
        if (from != to)
            steps.move(from, to);
    }

    for (int i = 0; i < int(next.size()); ++i) {
        const T &value = next.at(i);
        if (i < int(rows.size()) && keyOf(rows.at(i)) == keyOf(value)) {
            if (!same(rows.at(i), value))
                steps.update(i, value);
        } else {
            steps.insert(i, value);
        }
    }
}

} // namespace zolvi
