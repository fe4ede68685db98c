/*
 * Keeps the open or closed flag of each folder in memory and writes the whole map to the settings
 * store under a key that ends in the workspace id. A change updates the map first, then saves at
 * once or starts the timer, and only then announces itself. load() picks the workspace, and later
 * saves go to that one until the next load. Storage errors are swallowed, so callers need no error
 * handling.
 */
#include "services/conversations/folder_expansion_state.h"

#include "models/conversation_record.h"
#include "storage/sqlite_storage.h"

#include <QPointer>

namespace zolvi {

namespace {

const QString kGlobal = QStringLiteral("global");

} // namespace

FolderExpansionState::FolderExpansionState(std::shared_ptr<SQLiteStorage> store, FolderExpansionOptions options,
                                           QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_workspaceId(kGlobal)
{
    m_flags.insert(conversation_record::kRootKey, true);
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(options.saveDelay);
    connect(&m_saveTimer, &QTimer::timeout, this, &FolderExpansionState::saveNow);
}

FolderExpansionState::~FolderExpansionState() = default;

bool FolderExpansionState::isExpanded(const QString &key) const
{
    return key == conversation_record::kRootKey || m_flags.value(key).value_or(false);
}

void FolderExpansionState::setExpanded(const QString &key, bool expanded, Save when)
{
    const bool value = key == conversation_record::kRootKey || expanded;
    // The map yields an optional, so a key it has never held differs from both true and false:
    // closing an unknown folder for the first time still emits changed().
    const bool differs = m_flags.value(key) != value;
    m_flags.insert(key, value);
    if (when == Save::Now) {
        // The write below holds the whole map, including changes the timer was waiting to store.
        m_saveTimer.stop();
        saveNow();
    } else {
        // Starting again restarts the wait: with 150 ms, changes at 0 and 100 ms give one write at
        // 250 ms.
        m_saveTimer.start();
    }
    if (differs)
        Q_EMIT changed();
}

QString FolderExpansionState::currentWorkspaceId() const
{
    try {
        if (const auto workspace = m_store->getCurrentWorkspace())
            return workspace->id();
    } catch (...) {
    }
    return kGlobal;
}

QCoro::Task<> FolderExpansionState::load()
{
    if (!m_store)
        co_return;
    QPointer<FolderExpansionState> self(this);
    m_workspaceId = currentWorkspaceId();
    const QString key = pref::folderExpansionState.key() + m_workspaceId;
    std::optional<pref::ExpansionFlags> stored;
    try {
        // The local copy keeps the store alive while the read is suspended, even if this object is
        // destroyed meanwhile.
        auto store = m_store;
        stored = pref::folderExpansionState.decode(co_await store->getSetting(key));
    } catch (...) {
        // Unreadable: the map stays as it is.
    }
    if (!self || !stored)
        co_return;
    m_flags = std::move(*stored);
    Q_EMIT changed();
}

void FolderExpansionState::saveNow()
{
    if (!m_store)
        return;
    // The lambda captures nothing and takes its arguments by value, so the coroutine owns all it
    // needs after saveNow() has returned.
    auto write = [](std::shared_ptr<SQLiteStorage> store, QString key, OrderedJson value) -> QCoro::Task<> {
        try {
            co_await store->setSetting(std::move(key), std::move(value));
        } catch (...) {
            // The flags in memory stay; the next change stores them again.
        }
    };
    // Built before the call: a temporary in a coroutine's argument list is destroyed twice by GCC 12.
    const QString key = pref::folderExpansionState.key() + m_workspaceId;
    const OrderedJson value = pref::folderExpansionState.encode(m_flags);
    write(m_store, key, value);
}

} // namespace zolvi
