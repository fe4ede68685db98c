#pragma once

// Notifiers of settings kept in the global settings table of the common database (their keys,
// defaults and stored forms are in the preference table). Each loads once, right after
// construction; read failures leave the default.

#include "providers/load_gate.h"
#include "providers/registry.h"

#include <QStringList>

#include <memory>

namespace zolvi {

class SQLiteStorage;

// pref::showNavigationLabels: whether the drawer's tabs show text labels. An older bare value
// that counts is written back in the object form.
class ShowNavigationLabelsNotifier : public registry::StateNotifier<bool> {
public:
    explicit ShowNavigationLabelsNotifier(std::shared_ptr<SQLiteStorage> storage);
    bool isLoaded() const { return m_gate->isOpen(); }
    // Sets the state and starts writing it.
    void set(bool value);

private:
    QCoro::Task<> load();
    std::shared_ptr<SQLiteStorage> m_storage;
    std::shared_ptr<LoadGate> m_gate;
};

// pref::lastConversationTabIndex: the drawer's last tab.
class LastConversationTabIndexNotifier : public registry::StateNotifier<int> {
public:
    explicit LastConversationTabIndexNotifier(std::shared_ptr<SQLiteStorage> storage);
    bool isLoaded() const { return m_gate->isOpen(); }
    // Accepts 0 to 3 only; publishes the value and starts storing it.
    void set(int index);

private:
    QCoro::Task<> load();
    std::shared_ptr<SQLiteStorage> m_storage;
    std::shared_ptr<LoadGate> m_gate;
};

// pref::favoriteConversations: the favourite conversation ids as an insertion-ordered set.
class FavoriteConversationsNotifier : public registry::StateNotifier<QStringList> {
public:
    explicit FavoriteConversationsNotifier(std::shared_ptr<SQLiteStorage> storage);
    bool isLoaded() const { return m_gate->isOpen(); }
    bool contains(const QString &id) const { return state().contains(id); }
    // Adds the id when absent, removes it when present, publishes the set and completes once
    // it is stored; a failed write fails the task (the set in memory stays changed).
    QCoro::Task<> toggle(QString id);

private:
    QCoro::Task<> load();
    std::shared_ptr<SQLiteStorage> m_storage;
    std::shared_ptr<LoadGate> m_gate;
};

} // namespace zolvi
