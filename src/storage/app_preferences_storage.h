#pragma once

#include "storage/key_value_storage.h"
#include "utils/async_mutex.h"
#include "utils/ordered_map.h"

#include <memory>
#include <optional>

namespace zolvi {

class DataDirectoryService;
class SharedPreferencesStorage;

// The store of all ordinary settings: one flat JSON object of text values in
// <data directory>/settings/app_preferences.json, held whole in memory and rewritten whole
// after each change. It adopts settings older versions left in the user-defaults store and
// follows the data directory when that changes. Operations run one at a time in call order;
// the file is read and written on a worker thread.
class AppPreferencesStorage : public KeyValueStorage, public std::enable_shared_from_this<AppPreferencesStorage> {
    struct Token {};

public:
    using Values = OrderedMap<QString, QString>;

    // Builds the store and loads it. The file's place comes from `dataDirectory`.
    static QCoro::Task<std::shared_ptr<AppPreferencesStorage>> create(std::shared_ptr<SharedPreferencesStorage> legacy,
                                                                      std::shared_ptr<DataDirectoryService> dataDirectory);

    AppPreferencesStorage(Token, std::shared_ptr<SharedPreferencesStorage> legacy,
                          std::shared_ptr<DataDirectoryService> dataDirectory);
    ~AppPreferencesStorage() override;

    QCoro::Task<std::optional<QString>> read(QString key) override;
    // A failed file write fails the task; the value stays set in memory.
    QCoro::Task<> write(QString key, std::optional<QString> value) override;
    QCoro::Task<> deleteKey(QString key) override;
    // Clears every setting and removes the file; the user-defaults store is left alone.
    QCoro::Task<> deleteAll() override;

    // Moves the settings to the file of the current data directory (call after changing it).
    // The file at the old place is left as it is.
    QCoro::Task<> refreshStorageLocation();

    // The file the settings were last read from or written to; none before the first load.
    std::optional<QString> currentFilePath() const { return m_currentFilePath; }

    static QString settingsFilePathForDataDirectory(const QString &dataDirectory);
    // Where the data directory's bootstrap keys live, for display ("~/.config/... (UserDefaults)").
    static QString bootstrapLocationDescription();

private:
    QCoro::Task<> ensureReady();
    QString resolveCurrentFilePath() const;
    static QCoro::Task<Values> readSettingsFile(QString path);
    static QCoro::Task<> writeSettingsFile(QString path, Values values);
    QCoro::Task<> persistCurrentValues();
    QCoro::Task<> adoptLegacy(Values legacy);

    std::shared_ptr<SharedPreferencesStorage> m_legacy;
    std::shared_ptr<DataDirectoryService> m_dataDirectory;
    Values m_values;
    std::optional<QString> m_currentFilePath;
    bool m_ready = false;
    AsyncMutex m_mutex;
};

} // namespace zolvi
