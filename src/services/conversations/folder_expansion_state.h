#pragma once

#include "storage/preference_table.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace zolvi {

class SQLiteStorage;

struct FolderExpansionOptions {
    // Quiet time before a change that is not a tap is stored.
    std::chrono::milliseconds saveDelay{150};
};

// Which folders of the folder trees are open: one map for the whole process, shared by every
// tree on screen (the folder picker and its move prompt), stored per workspace in the global
// settings table (pref::folderExpansionState). "/" is always open. A tap is stored at once,
// other changes (opening with the expansion sign or the arrow keys) after a quiet time; a
// store that fails to read or write changes nothing the user sees. Without a store nothing is
// loaded or stored. UI thread only.
class FolderExpansionState : public QObject {
    Q_OBJECT

public:
    enum class Save { Now, Later };

    explicit FolderExpansionState(std::shared_ptr<SQLiteStorage> store, FolderExpansionOptions options = {},
                                  QObject *parent = nullptr);
    ~FolderExpansionState() override;

    // "/" is always open; an unknown key is closed.
    bool isExpanded(const QString &key) const;
    // The flag as the map holds it; none for a key it has never held.
    std::optional<bool> flag(const QString &key) const { return m_flags.value(key); }
    const pref::ExpansionFlags &flags() const { return m_flags; }
    // The workspace the map is stored for ("global" without one).
    QString workspaceId() const { return m_workspaceId; }

    // Sets a flag (the root's stays open) and stores the map now or after the quiet time.
    void setExpanded(const QString &key, bool expanded, Save when);
    // Reads the map stored for the store's current workspace: a readable value replaces the
    // map, anything else leaves it as it is. Never throws.
    QCoro::Task<> load();
    // Stores the map for the workspace last loaded; not waited for, failures ignored.
    void saveNow();

Q_SIGNALS:
    // A flag changed, or a load replaced the map.
    void changed();

private:
    QString currentWorkspaceId() const;

    std::shared_ptr<SQLiteStorage> m_store;
    pref::ExpansionFlags m_flags;
    QString m_workspaceId;
    QTimer m_saveTimer;
};

} // namespace zolvi
