/*
 * Measures the application's folders and builds a report of their files and sizes. Each row of the
 * folder table is resolved to a path, scanned on a worker thread and kept with a flag saying
 * whether the whole folder was walked. The total is worked out after the last scan, because
 * whether a folder counts depends on the others.
 */
#include "services/platform/storage_inspector.h"

#include "services/platform/app_folder_files.h"
#include "services/platform/temp_file_manager.h"
#include "storage/data_directory_service.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace zolvi {

QCoro::Task<platform::AppFolderInputs> appFolderInputs(std::shared_ptr<DataDirectoryService> dataDirectory,
                                                       std::shared_ptr<TempFileManager> tempFiles)
{
    platform::AppFolderInputs inputs;
    if (dataDirectory) {
        inputs.dataDirectory = dataDirectory->dataDirectory();
        inputs.defaultDataDirectory = dataDirectory->defaultDirectory();
    }
    // The reason is stored instead of thrown, so the data directories found above still reach the
    // caller.
    if (!tempFiles) {
        inputs.temporaryRootError = QStringLiteral("there is no temporary-file manager");
        co_return inputs;
    }
    try {
        inputs.temporaryRoot = co_await tempFiles->rootDirectory();
    } catch (...) {
        inputs.temporaryRootError = currentErrorText();
    }
    co_return inputs;
}

QCoro::Task<StoredFolder> scanDirectory(QString name, QString folder, QStringList parts)
{
    // The worker gets its own copies of the arguments, so it never touches this coroutine's
    // variables.
    QFuture<appfiles::FolderScan> walk = QtConcurrent::run(&appfiles::scanFolder, folder, parts);
    const appfiles::FolderScan scan = co_await walk;
    if (!scan.error.isEmpty())
        logLine(QStringLiteral("[Storage Inspector] Error scanning %1: %2").arg(name, scan.error));
    StoredFolder out{name, folder, scan.size, {}};
    out.files.reserve(scan.files.size());
    for (const appfiles::ScannedFile &file : scan.files)
        out.files.push_back({file.name, file.size});
    co_return out;
}

namespace {

// Whether the folder lies inside another folder of the report that was scanned whole (the
// databases inside the default data directory): its files are counted there already.
bool countedElsewhere(const StoredFolder &folder, const std::vector<std::pair<StoredFolder, bool>> &scanned)
{
    // The added slash keeps siblings apart: /a/data/db lies inside /a/data, but /a/database does
    // not. It also stops a folder from matching itself. A partly scanned folder is passed over,
    // since its scan may not have covered these files.
    for (const auto &[other, whole] : scanned) {
        if (whole && folder.path.startsWith(other.path + QLatin1Char('/')))
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<StorageReport> collectStorageInfo(platform::AppFolderInputs inputs)
{
    // Each folder with whether it was scanned whole (not only some of its parts).
    std::vector<std::pair<StoredFolder, bool>> scanned;
    for (const platform::AppFolderRow &row : platform::appFolderRows()) {
        QString path;
        try {
            path = platform::appFolderPath(row.folder, inputs);
        } catch (...) {
            logLine(QStringLiteral("[Storage Inspector] Error accessing %1: %2")
                        .arg(QLatin1String(row.accessName), currentErrorText()));
            continue;
        }
        const QStringList parts = platform::appFolderParts(row.folder);
        StoredFolder folder = co_await scanDirectory(QString::fromLatin1(row.name), path, parts);
        scanned.emplace_back(std::move(folder), parts.isEmpty());
    }
    StorageReport report;
    for (const auto &[folder, whole] : scanned) {
        // A folder of 100 bytes with a listed 30-byte folder inside it adds 100 to the total, not
        // 130; the inner one still gets its own row.
        if (!countedElsewhere(folder, scanned))
            report.totalSize += folder.size;
        report.directories.push_back(folder);
    }
    // Stable, so folders of equal size stay in table order.
    std::stable_sort(report.directories.begin(), report.directories.end(),
                     [](const StoredFolder &a, const StoredFolder &b) { return a.size > b.size; });
    co_return report;
}

} // namespace zolvi
