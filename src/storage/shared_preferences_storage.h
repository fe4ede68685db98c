#pragma once

#include "storage/key_value_storage.h"
#include "utils/ordered_map.h"

#include <QStringList>

#include <memory>

class QSettings;

namespace zolvi {

// The user-defaults store: the two bootstrap keys of the data directory, and settings of older
// versions until the settings file adopts them. Kept in one INI file in the user's
// configuration folder, loaded into memory when opened; every value is text.
class SharedPreferencesStorage : public KeyValueStorage {
public:
    // The keys that stay here for good: they must be known before the data directory is.
    static const QStringList &bootstrapKeys();

    // Opens the store in its standard place (<config folder>/raz.ezeruzo.didudiv.izare.ini).
    // Fails when no configuration folder can be worked out.
    static QCoro::Task<std::shared_ptr<SharedPreferencesStorage>> create();
    // Opens the store kept in the given file.
    explicit SharedPreferencesStorage(const QString &filePath);
    ~SharedPreferencesStorage() override;

    // The file behind the store, for display.
    QString filePath() const;
    // Where the standard store lives, or none when no configuration folder is known.
    static std::optional<QString> standardFilePath();

    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, std::optional<QString> value) override;
    QCoro::Task<> deleteKey(QString key) override;
    // Removes every key, the bootstrap keys included.
    QCoro::Task<> deleteAll() override;

    // Every key and its text, in key order, without the bootstrap keys.
    QCoro::Task<OrderedMap<QString, QString>> readAllStrings();
    // Removes the given keys one after another.
    QCoro::Task<> deleteKeys(QStringList keys);

private:
    // Writes pending changes to disk and fails when the file could not be written.
    void flush();
    std::unique_ptr<QSettings> m_settings;
};

} // namespace zolvi
