/*
 * Keeps an ordered list of favourite ids in memory and mirrors it to a key-value store as a JSON
 * array. An edit is a function from the old list to a new one: apply() runs it on the current
 * state and, until load() has finished, also queues it. finishLoad() replays the queue on the
 * stored list, publishes the result and writes it if anything was queued. From then on an edit
 * that changes the list writes all of it, and nobody waits for that write.
 */
#include "providers/favorite_models_notifier.h"

#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"

#include <QPointer>

#include <algorithm>

namespace zolvi {

namespace {

const QString kDefaultScope = QStringLiteral("default");

// The elements of a JSON array as text, or none when the text is not a JSON array.
std::optional<QStringList> parseList(const QString &text)
{
    const auto value = json::tryParse(text);
    if (!value || !value->is_array())
        return std::nullopt;
    QStringList list;
    list.reserve(qsizetype(value->size()));
    for (const auto &element : *value)
        list.append(json::textForm(element));
    return list;
}

QString encodeList(const QStringList &list)
{
    OrderedJson array = OrderedJson::array();
    for (const auto &id : list)
        array.push_back(json::toStd(id));
    return json::dump(array);
}

// Takes its arguments by value because persist() does not wait: the coroutine must own the store,
// key and text after the caller's locals are gone.
QCoro::Task<> writeQuietly(std::shared_ptr<KeyValueStorage> store, QString key, std::optional<QString> text)
{
    try {
        co_await store->write(key, text);
    } catch (...) {
        logLine(QStringLiteral("[FavoriteModelsNotifier] Could not save the favourite models: ") + currentErrorText());
    }
}

std::optional<QStringList> toggled(QStringList list, const QString &modelId)
{
    const qsizetype at = list.indexOf(modelId);
    if (at >= 0)
        list.removeAt(at);
    else
        list.append(modelId);
    return list;
}

// Works by id, since a position in `visible` is not a position in `list`. With list [a, b, c, d],
// visible [a, c, d] and a move from 0 to 2, a is taken out, the target is d, and the result is [b,
// c, a, d].
std::optional<QStringList> reordered(QStringList list, int oldIndex, int newIndex, const QStringList &visible)
{
    const int count = int(visible.size());
    if (oldIndex < 0 || oldIndex >= count)
        return std::nullopt;
    newIndex = std::clamp(newIndex, 0, count);
    const QString moved = visible[oldIndex];
    const qsizetype from = list.indexOf(moved);
    if (from < 0)
        return std::nullopt;
    // Dropped onto its own place: read literally, the item would lose its target and jump to
    // the end of the list.
    if (newIndex < count && visible[newIndex] == moved)
        return std::nullopt;
    list.removeAt(from);
    // Looked up after the removal, so the index already allows for the closed gap. A target that
    // is no longer in the list is treated like an index equal to the count: the item goes to the
    // end.
    qsizetype to = newIndex < count ? list.indexOf(visible[newIndex]) : -1;
    if (to < 0)
        to = list.size();
    list.insert(to, moved);
    return list;
}

} // namespace

QString FavoriteModelsNotifier::normalizeScope(const QString &scope)
{
    const QString trimmed = scope.trimmed();
    return trimmed.isEmpty() ? kDefaultScope : trimmed;
}

QString FavoriteModelsNotifier::scopedStorageKey(const QString &normalizedScope)
{
    if (normalizedScope == kDefaultScope)
        return unscopedStorageKey();
    return unscopedStorageKey() + QLatin1Char(':') + normalizedScope;
}

FavoriteModelsNotifier::FavoriteModelsNotifier(std::shared_ptr<KeyValueStorage> store, QString scope, QObject *parent)
    : registry::StateNotifier<QStringList>(QStringList(), parent)
    , m_store(std::move(store))
    , m_scope(normalizeScope(scope))
{
    // Not awaited: the list arrives shortly after construction.
    load();
}

void FavoriteModelsNotifier::toggle(const QString &modelId)
{
    apply([modelId](const QStringList &list) { return toggled(list, modelId); });
}

void FavoriteModelsNotifier::reorderByVisibleIndices(int oldIndex, int newIndex, QStringList visible)
{
    apply([oldIndex, newIndex, visible = std::move(visible)](const QStringList &list) {
        return reordered(list, oldIndex, newIndex, visible);
    });
}

void FavoriteModelsNotifier::apply(Change change)
{
    std::optional<QStringList> next = change(state());
    // Queued even when it gave no new list: a reorder that does nothing on the still empty list
    // may have an effect on the stored one.
    if (!m_loaded)
        m_changesBeforeLoad.push_back(std::move(change));
    if (!next)
        return;
    setState(std::move(*next));
    // Before the stored list is in, writing would replace it with this partial one.
    if (m_loaded)
        persist();
}

void FavoriteModelsNotifier::persist()
{
    const std::shared_ptr<KeyValueStorage> store = m_store;
    const QString key = storageKey();
    const std::optional<QString> text = encodeList(state());
    writeQuietly(store, key, text);
}

QCoro::Task<> FavoriteModelsNotifier::load()
{
    // The notifier may be destroyed while a read is pending. What is needed after a suspension is
    // therefore copied to locals, and `self` is checked before any member is touched again.
    QPointer<FavoriteModelsNotifier> self(this);
    const std::shared_ptr<KeyValueStorage> store = m_store;
    const QString key = storageKey();
    const bool scoped = m_scope != kDefaultScope;
    std::optional<QStringList> stored;
    try {
        const std::optional<QString> text = co_await store->read(key);
        if (text && !text->isEmpty())
            stored = parseList(*text);
    } catch (...) {
        logLine(QStringLiteral("[FavoriteModelsNotifier] Could not read the favourite models: ") + currentErrorText());
    }
    if (!self)
        co_return;

    // Favourites saved before lists were kept per user go to the first user without a list.
    if (!stored && scoped) {
        // A stored "[]" counts as a list, so a user who removed every favourite adopts nothing; a
        // missing, empty or non-array text does lead here.
        try {
            const QString legacyKey = unscopedStorageKey();
            const std::optional<QString> legacy = co_await store->read(legacyKey);
            if (legacy && !legacy->isEmpty()) {
                if (const auto list = parseList(*legacy)) {
                    // Set before the writes, so the adopted list is still shown when one of them
                    // fails.
                    stored = *list;
                    // Finished even when the notifier is gone meanwhile: a half-done adoption
                    // would leave the old list for the next user to adopt as well.
                    const std::optional<QString> text = encodeList(*list);
                    // Written before the old key is deleted: if this write throws, the earlier
                    // list is still in the store.
                    co_await store->write(key, text);
                    co_await store->deleteKey(legacyKey);
                }
            }
        } catch (...) {
            logLine(QStringLiteral("[FavoriteModelsNotifier] Could not adopt the earlier favourite models: ")
                    + currentErrorText());
        }
        if (!self)
            co_return;
    }
    finishLoad(std::move(stored));
}

void FavoriteModelsNotifier::finishLoad(std::optional<QStringList> stored)
{
    // Set before publishing, so that an edit made from here on is written directly and does not
    // land in a queue that nobody replays any more.
    m_loaded = true;
    const std::vector<Change> changes = std::move(m_changesBeforeLoad);
    m_changesBeforeLoad.clear();
    if (stored) {
        QStringList list = std::move(*stored);
        // With [a, b] stored and early toggles of b and c, the state so far was [b, c]; replayed
        // on the stored list, they remove b and append c, giving [a, c].
        for (const auto &change : changes) {
            if (auto next = change(list))
                list = std::move(*next);
        }
        setState(std::move(list));
    }
    // Also needed when nothing was stored: the state then already holds the early edits, which
    // have not been written yet. A load without early edits writes nothing here.
    if (!changes.empty())
        persist();
}

} // namespace zolvi
