#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace zolvi {

class SQLiteStorage;

// What one import did.
struct ImportResult {
    int foldersCreated = 0;
    int conversationsCreated = 0;
    int messagesAdded = 0;
    int skipped = 0;
};

// Cancels an import between entries. Copies share one flag; the importer only reads it (also
// from its worker thread).
class CancelToken {
public:
    CancelToken() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() { m_flag->store(true); }
    bool isCancelled() const { return m_flag->load(); }
    const std::shared_ptr<std::atomic<bool>> &flag() const { return m_flag; }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

// Brings a ZIP archive into the current workspace below a folder: a tree of markdown files
// (directories become folders, ".md" files notes), or a chat export with "conversations.json"
// at its root (its conversations with their user, assistant and system messages).
//
// Inflating, decoding and converting run on a worker thread; the store's writes are awaited one
// by one on the calling (UI) thread. Size limits are checked on the bytes actually inflated,
// before anything is stored. Failures of single writes are counted in `skipped`; an archive
// refused as a whole throws (Exception with the size texts, "Archive is corrupt: ..."). What
// was stored before a failure or a cancel stays.
class ZipImporter {
public:
    // (done, total, message) after each file or conversation handled; on the calling thread.
    using Progress = std::function<void(int done, int total, const QString &message)>;

    static QCoro::Task<ImportResult> importZip(QByteArray bytes, CancelToken token, Progress onProgress,
                                               QString targetFolderKey, std::shared_ptr<SQLiteStorage> storage);
};

} // namespace zolvi
