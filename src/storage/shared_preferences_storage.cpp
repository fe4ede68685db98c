#include "storage/shared_preferences_storage.h"

#include "config/platform_paths.h"
#include "storage/kept_aside_file.h"
#include "utils/exceptions.h"
#include "utils/log.h"
#include "utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringDecoder>

#include <algorithm>
#include <utility>
#include <vector>

namespace zolvi {

namespace {

// QSettings gives keys a structure that the store's keys do not have: '/' and the backslash separate
// groups (remove("a") also removes "a/b", "/a/" is the key "a"), and the empty key is ignored by
// setValue and means "every key" to remove. Every key is therefore stored escaped, so that each
// text is one key of its own: '%', '/' and the backslash become %25, %2F and %5C, and the empty key is "%"
// (which no escaped key can be). Keys without those characters, the bootstrap keys among them,
// are stored as they are.
QString settingsKey(const QString &key)
{
    if (key.isEmpty())
        return QStringLiteral("%");
    QString out;
    out.reserve(key.size());
    for (const QChar c : key) {
        switch (c.unicode()) {
        case u'%':
            out += QStringLiteral("%25");
            break;
        case u'/':
            out += QStringLiteral("%2F");
            break;
        case u'\\':
            out += QStringLiteral("%5C");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString keyFromSettings(const QString &stored)
{
    if (stored == QLatin1String("%"))
        return QString();
    if (!stored.contains(QLatin1Char('%')))
        return stored;
    QString out;
    out.reserve(stored.size());
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const QStringView escape = QStringView(stored).mid(i, 3);
        if (escape == QLatin1String("%25")) {
            out += QLatin1Char('%');
            i += 2;
        } else if (escape.compare(QLatin1String("%2F"), Qt::CaseInsensitive) == 0) {
            out += QLatin1Char('/');
            i += 2;
        } else if (escape.compare(QLatin1String("%5C"), Qt::CaseInsensitive) == 0) {
            out += QLatin1Char('\\');
            i += 2;
        } else {
            out += stored.at(i);
        }
    }
    return out;
}

// Whether the bytes can be a file QSettings wrote: UTF-8 text (it escapes control characters in
// values and everything but printable ASCII in keys) whose lines are blank, comments, section
// headers or "key=value". QSettings itself reads any bytes without an error, taking a line of
// random bytes for a key; such a file must never be read as settings.
bool looksLikeIniText(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(bytes);
    if (decoder.hasError())
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 && c != u'\n' && c != u'\r' && c != u'\t')
            return false;
        if (c.unicode() == 0x7f)
            return false;
    }
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']')))
            continue;
        if (line.indexOf(QLatin1Char('=')) <= 0)
            return false;
    }
    return true;
}

} // namespace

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
{
    // A damaged file is moved aside before QSettings reads it: nothing of it is adopted, and
    // QSettings' next write cannot replace the only copy.
    bool damaged = false;
    QFile file(filePath);
    if (file.open(QIODevice::ReadOnly)) {
        damaged = !looksLikeIniText(file.readAll());
        file.close();
    }
    bool keptAside = false;
    if (damaged) {
        const QString line = keepUnreadableFileAside(filePath, QStringLiteral("[SharedPreferencesStorage]"),
                                                     QStringLiteral("user defaults file"));
        logLine(line);
        keptAside = !QFileInfo::exists(filePath);
    }
    m_settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // Left where it was (a folder that cannot be written): its contents are still not settings.
    if (damaged && !keptAside)
        m_settings->clear();
}

SharedPreferencesStorage::~SharedPreferencesStorage() = default;

QString SharedPreferencesStorage::filePath() const
{
    return m_settings->fileName();
}

void SharedPreferencesStorage::flush()
{
    m_settings->sync();
    if (m_settings->status() == QSettings::NoError) {
        // The file names the data directory and may hold settings of older versions.
        QFile::setPermissions(m_settings->fileName(), kPrivateFileMode);
        return;
    }
    // QSettings keeps the first error it met for good: after one failed write every later one
    // would fail too, and a file that could not be parsed when loaded (FormatError) would hide
    // every later write error. A fresh object over the same file shares the pending changes
    // (QSettings keeps one in-memory copy per file), retries writing them in its first sync
    // and reports that attempt alone. Once the changes are written the file parses again, so
    // any error of the fresh object means they were not.
    const QString path = m_settings->fileName();
    m_settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (m_settings->status() != QSettings::NoError)
        throw FileSystemException(QStringLiteral("Cannot write the user defaults"), path);
}

QCoro::Task<std::optional<QString>> SharedPreferencesStorage::read(QString key)
{
    const QVariant value = m_settings->value(settingsKey(key));
    // Only text is ever written here; anything else is treated as absent.
    if (!value.isValid() || value.typeId() != QMetaType::QString)
        co_return std::nullopt;
    co_return value.toString();
}

QCoro::Task<> SharedPreferencesStorage::write(QString key, std::optional<QString> value)
{
    if (value)
        m_settings->setValue(settingsKey(key), *value);
    else
        m_settings->remove(settingsKey(key));
    flush();
    co_return;
}

QCoro::Task<> SharedPreferencesStorage::deleteKey(QString key)
{
    m_settings->remove(settingsKey(key));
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
    std::vector<std::pair<QString, QString>> entries;
    for (const QString &stored : m_settings->allKeys()) {
        QString key = keyFromSettings(stored);
        if (bootstrapKeys().contains(key))
            continue;
        const QVariant value = m_settings->value(stored);
        if (value.typeId() == QMetaType::QString)
            entries.emplace_back(std::move(key), value.toString());
    }
    // In the order of the keys themselves, not of their escaped forms.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    OrderedMap<QString, QString> out;
    for (auto &[key, value] : entries)
        out.insert(key, std::move(value));
    co_return out;
}

QCoro::Task<> SharedPreferencesStorage::deleteKeys(QStringList keys)
{
    for (const QString &key : keys)
        m_settings->remove(settingsKey(key));
    flush();
    co_return;
}

} // namespace zolvi
