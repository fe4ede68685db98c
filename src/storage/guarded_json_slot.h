#pragma once

#include "storage/key_value_storage.h"
#include "storage/unreadable_stored_value.h"
#include "utils/async_mutex.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

// What a GuardedJsonSlot<T> stores under which key, and how it reads and writes it.
template<typename T>
struct JsonSlotFormat {
    QString storageKey;
    // None when the text cannot be read without losing something.
    std::optional<T> (*parse)(const QString &text) = nullptr;
    QString (*serialise)(const T &value) = nullptr;
    // What loads when nothing is stored or the stored value cannot be read.
    T empty;
    // Starts the log lines about an unreadable stored value:
    // "[Component] Stored things could not be read; ".
    QString unreadableLogPrefix;
    // When set and true for a value, saving it deletes the key instead of writing it.
    bool (*deletesKey)(const T &value) = nullptr;
};

// The part of a GuardedJsonSlot that does not depend on the value type. Shared with running
// operations, so that they can finish after the slot's owner is gone.
class GuardedSlotCore {
public:
    GuardedSlotCore(std::shared_ptr<KeyValueStorage> store, QString storageKey, QString unreadableLogPrefix,
                    std::function<void()> problemChanged);
    GuardedSlotCore(const GuardedSlotCore &) = delete;
    GuardedSlotCore &operator=(const GuardedSlotCore &) = delete;

    const std::shared_ptr<KeyValueStorage> store;
    const QString storageKey;
    AsyncMutex mutex;
    // Whether this slot has read or written the stored value: until then a save must look at
    // what it is about to replace.
    bool storedValueKnown = false;

    std::optional<UnreadableStoredValue> problem() const { return m_problem; }
    // The stored value was absent or readable.
    void clearProblem();

    // These run with the mutex held.
    //
    // `text` was found in the store and cannot be read. It is kept aside once per text; when
    // that write fails it is logged, and the next keepAsideBeforeReplacing() retries it.
    static QCoro::Task<> keepUnreadableAside(std::shared_ptr<GuardedSlotCore> core, QString text);
    // Replacing a value that exists only in the main key would lose it for good: when it
    // cannot be kept aside, this fails and so must the save.
    static QCoro::Task<> keepAsideBeforeReplacing(std::shared_ptr<GuardedSlotCore> core);

private:
    void setProblem(std::optional<UnreadableStoredValue> problem, QString text);
    void logKeptAside(const QString &backupKey) const;

    const QString m_unreadableLogPrefix;
    const std::function<void()> m_problemChanged;
    std::optional<UnreadableStoredValue> m_problem;
    // The text behind `m_problem`. It may hold API keys: never log it.
    QString m_unreadableText;
};

// A JSON value kept in a key-value store under one key, with the last value in memory.
//
// Operations run one at a time in the order they were called, so a cached load never sees a
// value the store does not hold. A stored value that cannot be read loads as the empty value,
// but its text is first kept aside under a backup key (see lastLoadProblem()); a save never
// replaces such a value before it has been kept aside. A failed save leaves the cache as it was.
// Operations that were started finish even when the slot is destroyed meanwhile.
template<typename T>
class GuardedJsonSlot {
public:
    // `problemChanged` is emitted on `owner`, while it exists, whenever lastLoadProblem() changes.
    template<typename Owner>
    GuardedJsonSlot(JsonSlotFormat<T> format, std::shared_ptr<KeyValueStorage> store, Owner *owner,
                    void (Owner::*problemChanged)());

    // The cached value, or (when forced or not loaded yet) that of the store. A failing store
    // read fails the task.
    QCoro::Task<T> load(bool forceRefresh);
    // Writes the value and caches it. A failing write fails the task and keeps the old cache.
    QCoro::Task<> save(T value);
    // Loads the value (from the cache when there is one) and, when `change` edits it and
    // returns true, saves it, all in one turn: overlapping modifications all land. Gives the value.
    QCoro::Task<T> modify(std::function<bool(T &)> change);

    // Set when the last read of the store found a value it could not read; cleared by the next
    // read that finds a readable value or none.
    std::optional<UnreadableStoredValue> lastLoadProblem() const { return m_state->problem(); }

private:
    struct State : GuardedSlotCore {
        State(JsonSlotFormat<T> f, std::shared_ptr<KeyValueStorage> store, std::function<void()> problemChanged)
            : GuardedSlotCore(std::move(store), f.storageKey, f.unreadableLogPrefix, std::move(problemChanged))
            , format(std::move(f))
        {
        }
        const JsonSlotFormat<T> format;
        std::optional<T> cache;
    };

    // These run with the state's mutex held.
    static QCoro::Task<T> adoptStored(std::shared_ptr<State> s, std::optional<QString> text);
    static QCoro::Task<T> loadLocked(std::shared_ptr<State> s, bool forceRefresh);
    static QCoro::Task<> saveLocked(std::shared_ptr<State> s, T value);

    std::shared_ptr<State> m_state;
};

template<typename T>
template<typename Owner>
GuardedJsonSlot<T>::GuardedJsonSlot(JsonSlotFormat<T> format, std::shared_ptr<KeyValueStorage> store, Owner *owner,
                                    void (Owner::*problemChanged)())
    : m_state(std::make_shared<State>(std::move(format), std::move(store),
                                      [owner = QPointer<Owner>(owner), problemChanged] {
                                          if (owner)
                                              Q_EMIT (owner.data()->*problemChanged)();
                                      }))
{
}

template<typename T>
QCoro::Task<T> GuardedJsonSlot<T>::adoptStored(std::shared_ptr<State> s, std::optional<QString> text)
{
    s->storedValueKnown = true;
    if (!text || text->isEmpty()) {
        s->clearProblem();
        co_return T(s->format.empty);
    }
    if (auto parsed = s->format.parse(*text)) {
        s->clearProblem();
        co_return std::move(*parsed);
    }
    // Arguments of coroutine calls are named locals: GCC 12 may destroy temporaries built in
    // such an argument list twice.
    std::shared_ptr<GuardedSlotCore> core = s;
    co_await GuardedSlotCore::keepUnreadableAside(std::move(core), std::move(*text));
    co_return T(s->format.empty);
}

template<typename T>
QCoro::Task<T> GuardedJsonSlot<T>::loadLocked(std::shared_ptr<State> s, bool forceRefresh)
{
    // An explicit copy: QCoro 0.8 moves from a non-const lvalue given to co_return, which
    // would empty the cache.
    if (!forceRefresh && s->cache)
        co_return T(*s->cache);
    std::optional<QString> text = co_await s->store->read(s->storageKey);
    T value = co_await adoptStored(s, std::move(text));
    s->cache = value;
    co_return value;
}

template<typename T>
QCoro::Task<> GuardedJsonSlot<T>::saveLocked(std::shared_ptr<State> s, T value)
{
    if (!s->storedValueKnown) {
        std::optional<QString> text = co_await s->store->read(s->storageKey);
        co_await adoptStored(s, std::move(text));
    }
    std::shared_ptr<GuardedSlotCore> core = s;
    co_await GuardedSlotCore::keepAsideBeforeReplacing(std::move(core));
    const std::optional<QString> text = s->format.deletesKey && s->format.deletesKey(value)
                                            ? std::nullopt
                                            : std::optional<QString>(s->format.serialise(value));
    co_await s->store->write(s->storageKey, text);
    // Only now: a cache ahead of the store would tell every later reader something untrue.
    s->cache = std::move(value);
}

template<typename T>
QCoro::Task<T> GuardedJsonSlot<T>::load(bool forceRefresh)
{
    std::shared_ptr<State> s = m_state;
    const auto guard = co_await s->mutex.lock();
    co_return co_await loadLocked(s, forceRefresh);
}

template<typename T>
QCoro::Task<> GuardedJsonSlot<T>::save(T value)
{
    std::shared_ptr<State> s = m_state;
    const auto guard = co_await s->mutex.lock();
    co_await saveLocked(s, std::move(value));
}

template<typename T>
QCoro::Task<T> GuardedJsonSlot<T>::modify(std::function<bool(T &)> change)
{
    std::shared_ptr<State> s = m_state;
    const auto guard = co_await s->mutex.lock();
    T value = co_await loadLocked(s, false);
    if (change(value))
        co_await saveLocked(s, value);
    co_return value;
}

} // namespace zolvi
