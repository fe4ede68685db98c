#pragma once

#include "config/app_storage_folders.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace zolvi {

class DataDirectoryService;
class TempFileManager;

// What the developer section's storage inspector shows: the application's folders of
// platform::appFolderRows() with their files, largest first.
struct StoredFile {
    // Relative to the folder, with a leading "/".
    QString name;
    qint64 size = 0;
};

struct StoredFolder {
    QString name;
    QString path;
    qint64 size = 0;
    // Largest first.
    std::vector<StoredFile> files;
};

struct StorageReport {
    // Every file once: a folder inside another one of the report adds nothing more.
    qint64 totalSize = 0;
    // Largest first; a folder that could not be had is left out.
    std::vector<StoredFolder> directories;
};

// The table's inputs from the data-directory service and the temporary-file manager (either
// may be null). Never throws: what cannot be had stays empty.
QCoro::Task<platform::AppFolderInputs> appFolderInputs(std::shared_ptr<DataDirectoryService> dataDirectory,
                                                       std::shared_ptr<TempFileManager> tempFiles);

// One folder (or only its `parts`), scanned on a worker thread without following links. A
// folder that does not exist is there with size 0 and no files; a listing that fails part-way
// logs "[Storage Inspector] Error scanning <name>: <error>" and keeps what it found.
QCoro::Task<StoredFolder> scanDirectory(QString name, QString folder, QStringList parts = {});

// Every folder of the table, in turn. One that cannot be had logs
// "[Storage Inspector] Error accessing <folder>: <error>" and is left out of the report.
QCoro::Task<StorageReport> collectStorageInfo(platform::AppFolderInputs inputs);

} // namespace zolvi
