/*
 * Loads settings from the SQLite store into notifier state and writes later changes back. A
 * constructor publishes the preference's fallback and starts load(), which replaces it if the
 * stored value decodes and then opens the gate that isLoaded() reports. The flag and the tab index
 * are written without waiting, while toggling a favourite conversation gives the caller a task
 * that ends with the write.
 */
#include "providers/global_setting_notifiers.h"

#include "storage/preference_table.h"
#include "storage/sqlite_storage.h"

#include <QPointer>

namespace zolvi {

namespace {

// Starts a write that nobody waits for; its failure is ignored.
QCoro::Task<> writeDetached(std::shared_ptr<SQLiteStorage> storage, QString key, OrderedJson value)
{
    try {
        co_await storage->setSetting(std::move(key), std::move(value));
    } catch (...) {
    }
}

} // namespace

ShowNavigationLabelsNotifier::ShowNavigationLabelsNotifier(std::shared_ptr<SQLiteStorage> storage)
    : registry::StateNotifier<bool>(pref::showNavigationLabels.fallback())
    , m_storage(std::move(storage))
    , m_gate(std::make_shared<LoadGate>())
{
    load();
}

QCoro::Task<> ShowNavigationLabelsNotifier::load()
{
    // The coroutine holds its own shared pointers to the storage and the gate, so both outlive a
    // notifier destroyed during the read; only publishing the state needs the `self` check.
    QPointer<ShowNavigationLabelsNotifier> self(this);
    auto storage = m_storage;
    auto gate = m_gate;
    try {
        const std::optional<OrderedJson> stored = co_await storage->getSetting(pref::showNavigationLabels.key());
        const std::optional<bool> flag = pref::showNavigationLabels.decode(stored);
        if (flag) {
            if (self)
                self->setState(*flag);
            // Converts an older bare value to the object form.
            co_await storage->setSetting(pref::showNavigationLabels.key(), pref::showNavigationLabels.encode(*flag));
        }
    } catch (...) {
    }
    // Outside the try, so that an undecodable value, a failed read or a failed write-back still
    // opens the gate and nobody waits on it forever. It opens only after the write-back has ended.
    gate->open();
}

void ShowNavigationLabelsNotifier::set(bool value)
{
    setState(value);
    writeDetached(m_storage, pref::showNavigationLabels.key(), pref::showNavigationLabels.encode(value));
}

LastConversationTabIndexNotifier::LastConversationTabIndexNotifier(std::shared_ptr<SQLiteStorage> storage)
    : registry::StateNotifier<int>(pref::lastConversationTabIndex.fallback())
    , m_storage(std::move(storage))
    , m_gate(std::make_shared<LoadGate>())
{
    load();
}

QCoro::Task<> LastConversationTabIndexNotifier::load()
{
    QPointer<LastConversationTabIndexNotifier> self(this);
    auto storage = m_storage;
    auto gate = m_gate;
    try {
        const std::optional<OrderedJson> stored = co_await storage->getSetting(pref::lastConversationTabIndex.key());
        const std::optional<int> index = pref::lastConversationTabIndex.decode(stored);
        if (index && self)
            self->setState(*index);
    } catch (...) {
    }
    gate->open();
}

void LastConversationTabIndexNotifier::set(int index)
{
    // An index such as 4 is dropped before the state or the store is touched, so both keep the
    // previous tab.
    if (index < 0 || index > 3)
        return;
    setState(index);
    writeDetached(m_storage, pref::lastConversationTabIndex.key(), pref::lastConversationTabIndex.encode(index));
}

FavoriteConversationsNotifier::FavoriteConversationsNotifier(std::shared_ptr<SQLiteStorage> storage)
    : registry::StateNotifier<QStringList>(pref::favoriteConversations.fallback())
    , m_storage(std::move(storage))
    , m_gate(std::make_shared<LoadGate>())
{
    load();
}

QCoro::Task<> FavoriteConversationsNotifier::load()
{
    QPointer<FavoriteConversationsNotifier> self(this);
    auto storage = m_storage;
    auto gate = m_gate;
    try {
        const std::optional<OrderedJson> stored = co_await storage->getSetting(pref::favoriteConversations.key());
        const std::optional<QStringList> ids = pref::favoriteConversations.decode(stored);
        if (ids && self)
            self->setState(*ids);
    } catch (...) {
    }
    gate->open();
}

QCoro::Task<> FavoriteConversationsNotifier::toggle(QString id)
{
    QStringList next = state();
    // Removing takes out every occurrence, so an id repeated in the stored list does not survive:
    // toggling x in [x, y, x] gives [y].
    if (next.contains(id))
        next.removeAll(id);
    else
        next.append(id);
    setState(next);
    // Encoded before the suspension from the list just published, so what this call writes does
    // not depend on toggles made while it waits.
    OrderedJson value = pref::favoriteConversations.encode(next);
    // A failed write reaches the caller: the star must not claim a change that was not kept.
    auto storage = m_storage;
    co_await storage->setSetting(pref::favoriteConversations.key(), std::move(value));
}

} // namespace zolvi
