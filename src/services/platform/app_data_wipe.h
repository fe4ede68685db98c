#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace zolvi {

class DataDirectoryService;
class KeyValueStorage;
class LangchainMemory;
class SQLiteStorage;
class TempFileManager;

// The application's end of the host's app-control channel.
inline constexpr const char *kAppControlChannelName = "rer.edivuzu.rurariz/app_control";

// What the full data wipe works on. Any store may be null: the steps that need it then fail
// (logged) and the others still run.
struct AppDataWipeParts {
    std::shared_ptr<SQLiteStorage> storage;
    std::shared_ptr<DataDirectoryService> dataDirectory;
    std::shared_ptr<TempFileManager> tempFiles;
    std::shared_ptr<KeyValueStorage> keychain;
    std::shared_ptr<KeyValueStorage> preferences;
    // The chat turns' conversation memory.
    std::shared_ptr<LangchainMemory> conversationMemory;
    // Ends the process with an exit code, when the host cannot be asked to.
    std::function<void(int)> exitProcess;
    // The pause after the store is closed, before files go.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
};

// Deletes everything the application keeps and ends the process: closes the SQLite store,
// deletes the data directory (only its five data folders when the user chose it), empties the
// folders of platform::appFolderRows() as their rows say, clears the conversation memory, the
// keychain items of the application's service, the settings file and the data directory's
// bootstrap keys (the next start is a first launch), then asks the host to end the process
// ("killApp" on the app-control channel) and ends it itself with exit code 0 when that fails.
// Each step logs its failure and the next one runs; nothing follows a symbolic link.
QCoro::Task<> wipeAllDataAndExit(AppDataWipeParts parts);

} // namespace zolvi
