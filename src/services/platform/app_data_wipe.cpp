#include "services/platform/app_data_wipe.h"

#include "config/app_storage_folders.h"
#include "services/chat/conversation_memory.h"
#include "services/platform/app_folder_files.h"
#include "services/platform/channel_call.h"
#include "services/platform/storage_inspector.h"
#include "storage/data_directory_service.h"
#include "storage/key_value_storage.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace zolvi {

namespace {

using platform::AppFolder;
using DeletionJob = std::function<std::optional<QString>()>;

// After the data directory, in this order. The application-support row is the default data
// directory, which step 3 has already removed unless the user chose another folder.
constexpr AppFolder kWipeOrder[] = {AppFolder::databases, AppFolder::documents, AppFolder::applicationSupport,
                                    AppFolder::temporary, AppFolder::cache};

// Runs a deletion on a worker thread; the failure it returns is thrown.
QCoro::Task<> offThread(DeletionJob job, QString path)
{
    QFuture<std::optional<QString>> done = QtConcurrent::run(std::move(job));
    const std::optional<QString> error = co_await done;
    if (error)
        throw FileSystemException(*error, path);
}

// Step 3: the whole default data directory, or the data folders of a chosen one.
QCoro::Task<> deleteDataDirectory(std::shared_ptr<DataDirectoryService> service)
{
    if (!service)
        throw StateError(QStringLiteral("DataDirectoryService not initialized. Call initialize() first."));
    const QString directory = service->dataDirectory().trimmed();
    if (directory.isEmpty())
        co_return;
    DeletionJob job;
    if (service->hasCustomDirectory()) {
        job = [directory]() -> std::optional<QString> {
            for (const QString &name : platform::customDataDirectorySubfolders()) {
                const QString path = directory + QLatin1Char('/') + name;
                if (auto error = appfiles::deleteDirectoryIfExists(path, QStringLiteral("custom data subdirectory")))
                    return error;
            }
            return std::nullopt;
        };
    } else {
        job = [directory] { return appfiles::deleteDirectoryIfExists(directory, QStringLiteral("managed data directory")); };
    }
    co_await offThread(job, directory);
}

// Steps 4 to 8: one row of the folder table, emptied as the row says.
QCoro::Task<> emptyAppFolder(AppFolder folder, platform::AppFolderInputs inputs)
{
    const platform::AppFolderRow &row = platform::appFolderRow(folder);
    const QString path = platform::appFolderPath(folder, inputs);
    const QString label = QString::fromLatin1(row.wipeLabel);
    const QStringList parts = platform::appFolderParts(folder);
    const platform::AppFolderWipe how = row.wipe;
    DeletionJob job = [how, path, label, parts]() -> std::optional<QString> {
        switch (how) {
        case platform::AppFolderWipe::contents:
            return appfiles::deleteDirectoryContents(path, label);
        case platform::AppFolderWipe::whole:
            return appfiles::deleteDirectoryIfExists(path, label);
        case platform::AppFolderWipe::parts:
            break;
        }
        for (const QString &part : parts) {
            if (auto error = appfiles::deleteDirectoryIfExists(path + QLatin1Char('/') + part, label))
                return error;
        }
        return std::nullopt;
    };
    co_await offThread(job, path);
}

// Step 10: the keychain items, the settings file and the bootstrap keys; the first failure
// skips the rest.
QCoro::Task<> clearStores(std::shared_ptr<KeyValueStorage> keychain, std::shared_ptr<KeyValueStorage> preferences,
                          std::shared_ptr<DataDirectoryService> dataDirectory)
{
    if (!keychain)
        throw StateError(QStringLiteral("The keychain store is not available"));
    co_await keychain->deleteAll();
    if (!preferences)
        throw StateError(QStringLiteral("The preferences store is not available"));
    co_await preferences->deleteAll();
    if (!dataDirectory)
        throw StateError(QStringLiteral("DataDirectoryService not initialized. Call initialize() first."));
    co_await dataDirectory->resetBootstrapState();
    logLine(QStringLiteral("[Settings] Cleared stored settings"));
}

// Step 13: the host ends the process once it has answered; without an answer, this does.
QCoro::Task<> endProcess(std::function<void(int)> exitProcess)
{
    QObject context;
    const channels::MethodChannel channel(QString::fromLatin1(kAppControlChannelName), channels::Side::App);
    const QString method = QStringLiteral("killApp");
    const QVariant noArguments;
    std::optional<QString> failure;
    try {
        co_await invokeChannelMethod(channel, method, noArguments, &context);
    } catch (...) {
        failure = currentErrorText();
    }
    if (!failure)
        co_return;
    logLine(QStringLiteral("[Settings] Error killing app: ") + *failure);
    if (exitProcess)
        exitProcess(0);
}

// The steps before the exit.
QCoro::Task<> wipe(AppDataWipeParts parts)
{
    // Step 1: a store that cannot be closed is left as it is, without a word.
    try {
        if (parts.storage)
            co_await parts.storage->close();
    } catch (...) {
    }
    if (parts.sleep)
        co_await parts.sleep(std::chrono::milliseconds(150));

    // Read before anything changes: the chosen folder keeps the default data directory out of
    // the wipe.
    const bool customDirectory = parts.dataDirectory && parts.dataDirectory->hasCustomDirectory();
    const platform::AppFolderInputs inputs = co_await appFolderInputs(parts.dataDirectory, parts.tempFiles);

    std::optional<QString> failure;
    try {
        co_await deleteDataDirectory(parts.dataDirectory);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure)
        logLine(QStringLiteral("[Settings] Failed to delete managed data directory: ") + *failure);

    for (const AppFolder folder : kWipeOrder) {
        if (folder == AppFolder::applicationSupport && customDirectory)
            continue;
        failure.reset();
        try {
            co_await emptyAppFolder(folder, inputs);
        } catch (...) {
            failure = currentErrorText();
        }
        if (failure)
            logLine(QLatin1String(platform::appFolderRow(folder).wipeFailure) + *failure);
    }

    // Step 9: failures do not matter; the process ends anyway.
    try {
        if (parts.conversationMemory)
            co_await parts.conversationMemory->clear();
    } catch (...) {
    }

    failure.reset();
    try {
        co_await clearStores(parts.keychain, parts.preferences, parts.dataDirectory);
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure)
        logLine(QStringLiteral("[Settings] Failed to clear storage: ") + *failure);
    logLine(QStringLiteral("[Settings] Complete wipe finished. App will now exit."));
}

} // namespace

QCoro::Task<> wipeAllDataAndExit(AppDataWipeParts parts)
{
    const std::function<void(int)> exitProcess = parts.exitProcess;
    std::optional<QString> failure;
    try {
        co_await wipe(std::move(parts));
    } catch (...) {
        failure = currentErrorText();
    }
    if (failure)
        logLine(QStringLiteral("[Settings] Wipe error: ") + *failure);
    co_await endProcess(exitProcess);
}

} // namespace zolvi
