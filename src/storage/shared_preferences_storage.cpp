#include "storage/shared_preferences_storage.h"

#include "config/platform_paths.h"
#include "utils/exceptions.h"

#include <QDir>
#include <QSettings>

namespace zolvi {

const QStringList &SharedPreferencesStorage::bootstrapKeys()
{
    static const QStringList keys{QStringLiteral("custom_data_directory"), QStringLiteral("storage_setup_complete")};
    return keys;
}

std::optional<QString> SharedPreferencesStorage::standardFilePath()
{
    const auto config = platform::configDirectory();
    if (!config)
        return std::nullopt;
    return *config + QLatin1Char('/') + QLatin1String(platform::kUserDefaultsDomain) + QStringLiteral(".ini");
}

QCoro::Task<std::shared_ptr<SharedPreferencesStorage>> SharedPreferencesStorage::create()
{
    const auto path = standardFilePath();
    if (!path)
        throw StateError(QStringLiteral("No configuration folder: HOME is not set"));
    co_return std::make_shared<SharedPreferencesStorage>(*path);
}

SharedPreferencesStorage::SharedPreferencesStorage(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

SharedPreferencesStorage::~SharedPreferencesStorage() = default;

QString SharedPreferencesStorage::filePath() const
{
    return m_settings->fileName();
}

void SharedPreferencesStorage::flush()
{
    m_settings->sync();
    if (m_settings->status() == QSettings::AccessError)
        throw FileSystemException(QStringLiteral("Cannot write the user defaults"), m_settings->fileName());
}

QCoro::Task<std::optional<QString>> SharedPreferencesStorage::read(QString key)
{
    const QVariant value = m_settings->value(key);
    // Only text is ever written here; anything else is treated as absent.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<> SharedPreferencesStorage::write(QString key, std::optional<QString> value)
{
    if (value)
        m_settings->setValue(key, *value);
    else
        m_settings->remove(key);
    flush();
    co_return;
}

QCoro::Task<> SharedPreferencesStorage::deleteKey(QString key)
{
    m_settings->remove(key);
    flush();
    co_return;
}

QCoro::Task<> SharedPreferencesStorage::deleteAll()
{
    m_settings->clear();
    flush();
    co_return;
}

QCoro::Task<OrderedMap<QString, QString>> SharedPreferencesStorage::readAllStrings()
{
    OrderedMap<QString, QString> out;
    for (const QString &key : m_settings->allKeys()) {
        if (bootstrapKeys().contains(key))
            continue;
        const QVariant value = m_settings->value(key);
        if (value.typeId() == QMetaType::QString)
            out.insert(key, value.toString());
    }
    co_return out;
}

QCoro::Task<> SharedPreferencesStorage::deleteKeys(QStringList keys)
{
    for (const QString &key : keys)
        m_settings->remove(key);
    flush();
    co_return;
}

} // namespace zolvi
