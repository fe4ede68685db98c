// Answers while they stream: the text so far, written now and then so that a crash keeps it.
//
// A streaming answer's row carries inProgress = 1 from its first write (addMessage with
// `streaming`, or markAnswerStreaming for a continue) until its finished write (updateMessage)
// sets it to 0. Progress writes touch only rows still marked, so a late one can never undo the
// finished answer, and a row the user deleted meanwhile stays deleted.

#include "storage/sqlite_storage.h"

#include "utils/exceptions.h"
#include "utils/log.h"

#include <QHash>

#include <mutex>

namespace zolvi {

namespace {

const QString kWorkspaceNotOpen = QStringLiteral("Workspace database not open");
const QString kUpdateRefusal = QStringLiteral("ENCRYPTION VIOLATION: Cannot update message - no encryption key for user ");

} // namespace

// The newest text of each streaming answer whose write waits on the worker. Filled on the UI
// thread, emptied by the worker's job: guarded by `lock`.
struct SQLiteStorage::StreamingSaves {
    struct Save {
        DatabasePtr db;
        ContentKey key;
        Message answer;
        qint64 stamp = 0;
    };
    std::mutex lock;
    QHash<QString, Save> waiting;
};

QCoro::Task<> SQLiteStorage::saveStreamingProgress(Message answer)
{
    if (!m_workspaceDb || !m_currentUser)
        throw Exception(kWorkspaceNotOpen);
    const DatabasePtr db = m_workspaceDb;
    const ContentKey key = co_await requireMessageKey(m_currentUser->id(), kUpdateRefusal);
    if (!m_streamingSaves)
        m_streamingSaves = std::make_shared<StreamingSaves>();
    const std::shared_ptr<StreamingSaves> saves = m_streamingSaves;
    const QString id = answer.id;
    bool alreadyWaiting = false;
    {
        const std::lock_guard lock(saves->lock);
        alreadyWaiting = saves->waiting.contains(id);
        saves->waiting.insert(id, {db, key, std::move(answer), now()});
    }
    // The write already waiting takes this text when its turn comes.
    if (alreadyWaiting)
        co_return;

    auto job = [saves, id]() -> qsizetype {
        std::optional<StreamingSaves::Save> taken;
        {
            const std::lock_guard lock(saves->lock);
            const auto it = saves->waiting.find(id);
            if (it == saves->waiting.end())
                return -1;
            taken.emplace(std::move(*it));
            saves->waiting.erase(it);
        }
        const StreamingSaves::Save &save = *taken;
        const EncryptedColumns columns = encryptMessageColumns(save.key, save.answer);
        const int changed = save.db->execute(
            QStringLiteral("UPDATE messages SET content = ?, contentFormat = ?, reasoningContent = ?, updatedAt = ?, "
                           "isDirty = 1 WHERE id = ? AND inProgress = 1 AND deletedAt IS NULL"),
            {columns.content, save.answer.contentFormat, columns.reasoning, save.stamp, id});
        return changed > 0 ? save.answer.content.size() : -1;
    };
    const qsizetype written = co_await onWorker(std::move(job));
    if (written >= 0)
        logLine(QStringLiteral("[SQLiteStorage] Saved the streaming answer %1 so far (%2 characters)").arg(id).arg(written));
}

QCoro::Task<> SQLiteStorage::markAnswerStreaming(QString id)
{
    if (!m_workspaceDb)
        throw Exception(kWorkspaceNotOpen);
    auto job = [db = m_workspaceDb, id]() {
        db->execute(QStringLiteral("UPDATE messages SET inProgress = 1 WHERE id = ? AND deletedAt IS NULL"), {id});
    };
    co_await onWorker(std::move(job));
}

} // namespace zolvi
