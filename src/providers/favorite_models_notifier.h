#pragma once

#include "providers/registry.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

// The current user's favourite models, in the user's order, kept in the preferences store as
// a JSON array under pref::favoriteModels (scope "default") or "<that key>:<scope>".
//
// The stored list is loaded right after construction. Changes made before it arrives are
// applied on top of it once it does (and only then written), so an early tap on a star
// neither hides nor overwrites the favourites already stored. Store failures are logged and
// otherwise ignored: the list in memory stays as it was last set.
class FavoriteModelsNotifier : public registry::StateNotifier<QStringList> {
public:
    static QString unscopedStorageKey() { return pref::favoriteModels.key(); }
    // Trimmed; none or blank gives "default".
    static QString normalizeScope(const QString &scope);
    static QString scopedStorageKey(const QString &normalizedScope);

    FavoriteModelsNotifier(std::shared_ptr<KeyValueStorage> store, QString scope, QObject *parent = nullptr);

    const QString &scope() const { return m_scope; }
    QString storageKey() const { return scopedStorageKey(m_scope); }
    // False until the stored list was taken in (or found missing or unreadable).
    bool isLoaded() const { return m_loaded; }

    // Removes the id when it is a favourite, else appends it.
    void toggle(const QString &modelId);
    // Moves the favourite shown at `oldIndex` of `visible` (the favourites a filtered view
    // shows, in order) to `newIndex`, counted in `visible` before the move; an index equal to
    // the count drops it at the end of the whole list. Hidden favourites keep their places
    // relative to each other. Out-of-range `oldIndex` or an id no longer in the list: no change.
    void reorderByVisibleIndices(int oldIndex, int newIndex, QStringList visible);

private:
    // A change gives the new list, or none when it leaves the list as it is.
    using Change = std::function<std::optional<QStringList>(const QStringList &)>;
    void apply(Change change);
    QCoro::Task<> load();
    void finishLoad(std::optional<QStringList> stored);
    void persist();

    std::shared_ptr<KeyValueStorage> m_store;
    QString m_scope;
    bool m_loaded = false;
    // Changes made before the stored list arrived, replayed on top of it.
    std::vector<Change> m_changesBeforeLoad;
};

} // namespace zolvi
