/*
 * Keeps the settings as a map in memory and mirrors it to a JSON file in the current data
 * directory. Every public operation takes the mutex and then runs ensureReady, which loads the
 * file the first time, pulls in values found in the legacy store and moves to another file when
 * the data directory has changed. Only then does the operation touch the map, and changes are
 * saved before its task ends. File work happens in free functions on a worker thread, which return
 * failures as values for the coroutines to throw.
 */
#include "storage/app_preferences_storage.h"

#include "config/platform_paths.h"
#include "storage/data_directory_service.h"
#include "storage/kept_aside_file.h"
#include "storage/shared_preferences_storage.h"
#include "utils/atomic_file.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"
#include "utils/private_files.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

namespace zolvi {

namespace {

using Values = AppPreferencesStorage::Values;

struct ReadOutcome {
    Values values;
    // Logged by the caller on the UI thread.
    QStringList logLines;
};

// A file operation's failure, carried back from the worker thread.
struct FileFailure {
    std::optional<FileSystemException> error;
    bool failed() const { return error.has_value(); }
};

// Layers are given from weakest to strongest: a key present in several ends up with the value of
// the last one.
Values merged(std::initializer_list<const Values *> layers)
{
    Values out;
    for (const Values *layer : layers)
        for (const auto &[key, value] : *layer)
            out.insert(key, value);
    return out;
}

QStringList keysOf(const Values &values)
{
    QStringList keys;
    for (const auto &[key, value] : values)
        keys.append(key);
    return keys;
}

// Runs on a worker thread.
ReadOutcome readFile(const QString &path)
{
    ReadOutcome outcome;
    const QFileInfo info(path);
    // A missing file is the normal state before the first save, so it gives no values and no log
    // line.
    if (!info.exists())
        return outcome;

    QString failure;
    bool malformed = false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        failure = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            failure = file.errorString();
        } else {
            // Stateless: a sequence cut off at the end of the file is an error, not pending input.
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // The decoded text serves only to check the encoding and to spot a blank file; the
            // parser below reads the bytes themselves.
            const QString text = decoder(bytes);
            if (decoder.hasError()) {
                failure = QStringLiteral("the file is not valid UTF-8");
            } else if (text.trimmed().isEmpty()) {
                // An empty or blank file counts as having no settings: it is neither logged nor
                // put aside.
                return outcome;
            } else {
                try {
                    const OrderedJson json = OrderedJson::parse(bytes.constBegin(), bytes.constEnd());
                    if (!json.is_object()) {
                        malformed = true;
                    } else {
                        // Members that are not strings are skipped: {"a": "x", "b": 3} yields only
                        // a. The next save writes the map alone, so b is then gone from the file.
                        for (const auto &[key, value] : json.items())
                            if (value.is_string())
                                outcome.values.insert(QString::fromStdString(key),
                                                      QString::fromStdString(value.get<std::string>()));
                    }
                } catch (const nlohmann::json::exception &e) {
                    failure = QString::fromUtf8(e.what());
                }
            }
        }
    }
    // Closed before the file may be put aside below.
    file.close();

    // Here the JSON was valid but not an object, so there is no error text to show. Both this case
    // and a real failure go on to put the file aside, because the next save would otherwise
    // overwrite it.
    if (malformed)
        outcome.logLines.append(QStringLiteral("[AppPreferencesStorage] Ignoring malformed settings file: ") + path);
    else if (!failure.isEmpty())
        outcome.logLines.append(
            QStringLiteral("[AppPreferencesStorage] Failed to read settings file %1: %2").arg(path, failure));
    else
        return outcome;

    // Something other than a regular file at this path, such as a folder, is only logged and stays
    // where it is.
    if (info.isFile())
        outcome.logLines.append(
            keepUnreadableFileAside(path, QStringLiteral("[AppPreferencesStorage]"), QStringLiteral("settings file")));
    return outcome;
}

// Runs on a worker thread. Written through a temporary file renamed over the old one, so a
// crash or a full disk leaves either the old file or the new one, never a part of either. The
// settings say what the user does with the app: the file and its folder are the user's alone.
FileFailure writeFile(const QString &path, const Values &values)
{
    const QString directory = QFileInfo(path).absolutePath();
    if (!makePrivatePath(directory))
        return {FileSystemException(QStringLiteral("Creation failed"), directory)};

    OrderedJson json = OrderedJson::object();
    for (const auto &[key, value] : values)
        json[key.toStdString()] = value.toStdString();
    // Indents by two spaces and keeps non-ASCII text as it is. With the replace handler, invalid
    // UTF-8 becomes a replacement character; the default handler would throw.
    const std::string text = json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    try {
        writeFileAtomically(path, QByteArray::fromStdString(text), kPrivateFileMode);
    } catch (const FileSystemException &e) {
        return {e};
    }
    return {};
}

// Runs on a worker thread.
FileFailure removeFile(const QString &path)
{
    // A file that is already gone counts as removed.
    QFile file(path);
    if (!file.exists() || file.remove())
        return {};
    return {FileSystemException(QStringLiteral("Cannot delete file: ") + file.errorString(), path)};
}

} // namespace

QCoro::Task<std::shared_ptr<AppPreferencesStorage>>
AppPreferencesStorage::create(std::shared_ptr<SharedPreferencesStorage> legacy,
                              std::shared_ptr<DataDirectoryService> dataDirectory)
{
    // The constructor has to be public for make_shared, but its Token parameter is a private type,
    // which makes this function the way to get a store.
    auto store = std::make_shared<AppPreferencesStorage>(Token{}, std::move(legacy), std::move(dataDirectory));
    {
        // ensureReady expects the mutex to be held by its caller, here as in every other
        // operation.
        auto lock = co_await store->m_mutex.lock();
        co_await store->ensureReady();
    }
    co_return store;
}

AppPreferencesStorage::AppPreferencesStorage(Token, std::shared_ptr<SharedPreferencesStorage> legacy,
                                             std::shared_ptr<DataDirectoryService> dataDirectory)
    : m_legacy(std::move(legacy))
    , m_dataDirectory(std::move(dataDirectory))
{
}

AppPreferencesStorage::~AppPreferencesStorage() = default;

QString AppPreferencesStorage::settingsFilePathForDataDirectory(const QString &dataDirectory)
{
    return dataDirectory + QStringLiteral("/settings/app_preferences.json");
}

QString AppPreferencesStorage::bootstrapLocationDescription()
{
    const QString fileName = QLatin1String(platform::kUserDefaultsDomain) + QStringLiteral(".ini");
    QString path = SharedPreferencesStorage::standardFilePath().value_or(QStringLiteral("~/.config/") + fileName);
    if (const auto home = platform::homeDirectory()) {
        // The slash keeps a sibling folder from matching: with the home /home/a, /home/a/x becomes
        // ~/x but /home/ab/x stays whole.
        if (path == *home || path.startsWith(*home + QLatin1Char('/')))
            path = QLatin1Char('~') + path.mid(home->size());
    }
    return path + QStringLiteral(" (UserDefaults)");
}

QString AppPreferencesStorage::resolveCurrentFilePath() const
{
    QString directory = m_dataDirectory->dataDirectory();
    // Without a directory from the service, the settings go to the product folder under the
    // application support directory.
    if (directory.isEmpty()) {
        const auto support = platform::applicationSupportDirectory();
        if (!support)
            throw StateError(QStringLiteral("No data directory is available: HOME is not set"));
        directory = *support + QLatin1Char('/') + QLatin1String(platform::kProductFolderName);
    }
    return settingsFilePathForDataDirectory(directory);
}

// The path is taken by value so that the coroutine owns it while it waits for the worker.
QCoro::Task<Values> AppPreferencesStorage::readSettingsFile(QString path)
{
    const ReadOutcome outcome = co_await QtConcurrent::run(readFile, path);
    for (const QString &line : outcome.logLines)
        logLine(line);
    co_return outcome.values;
}

QCoro::Task<> AppPreferencesStorage::writeSettingsFile(QString path, Values values)
{
    const FileFailure failure = co_await QtConcurrent::run(writeFile, path, std::move(values));
    if (failure.failed())
        throw *failure.error;
}

// Deletes only the keys that were read, and must run after the merged values are on disk. If that
// write fails, the legacy store still has them and a later call adopts them again.
QCoro::Task<> AppPreferencesStorage::adoptLegacy(Values legacy)
{
    const QStringList keys = keysOf(legacy);
    co_await m_legacy->deleteKeys(keys);
}

// Brings memory and file in line with the current data directory; the caller holds the mutex.
// There are three cases: the first load, the same path as before, and a changed path.
QCoro::Task<> AppPreferencesStorage::ensureReady()
{
    const QString path = resolveCurrentFilePath();
    // Read on every call, not just the first, so legacy values that turn up later are adopted too.
    const Values legacy = co_await m_legacy->readAllStrings();

    if (!m_ready) {
        const Values file = co_await readSettingsFile(path);
        m_values = merged({&legacy, &file});
        // With nothing to store, no file is created.
        if (!m_values.isEmpty())
            co_await writeSettingsFile(path, m_values);
        if (!legacy.isEmpty())
            co_await adoptLegacy(legacy);
        // Set only after the steps above succeeded; an exception leaves m_ready false and the next
        // operation loads again.
        m_currentFilePath = path;
        m_ready = true;
        co_return;
    }

    if (path == m_currentFilePath) {
        // The usual case: nothing moved and nothing to adopt, so no settings file is read or
        // written.
        if (legacy.isEmpty())
            co_return;
        // Values in memory win over legacy ones of the same key.
        m_values = merged({&legacy, &m_values});
        co_await writeSettingsFile(path, m_values);
        co_await adoptLegacy(legacy);
        co_return;
    }

    // The data directory changed: a settings file may already be waiting there.
    const Values file = co_await readSettingsFile(path);
    // Memory is strongest, then the file at the new place, then the legacy store. If memory has
    // theme=dark and the new file theme=light and size=3, the result is theme=dark and size=3.
    m_values = merged({&legacy, &file, &m_values});
    co_await writeSettingsFile(path, m_values);
    if (!legacy.isEmpty())
        co_await adoptLegacy(legacy);
    // Changed last, so that a failed write leaves the old path here and the next operation tries
    // the move again.
    m_currentFilePath = path;
}

QCoro::Task<> AppPreferencesStorage::persistCurrentValues()
{
    if (!m_currentFilePath)
        m_currentFilePath = resolveCurrentFilePath();
    co_await writeSettingsFile(*m_currentFilePath, m_values);
}

QCoro::Task<std::optional<QString>> AppPreferencesStorage::read(QString key)
{
    // Holds a reference for as long as the coroutine is suspended, since the caller may drop its
    // own in the meantime.
    auto self = shared_from_this();
    auto lock = co_await m_mutex.lock();
    co_await ensureReady();
    co_return m_values.value(key);
}

QCoro::Task<> AppPreferencesStorage::write(QString key, std::optional<QString> value)
{
    auto self = shared_from_this();
    auto lock = co_await m_mutex.lock();
    co_await ensureReady();
    // No value means the key is removed, just as in deleteKey.
    if (value)
        m_values.insert(key, *value);
    else
        m_values.remove(key);
    co_await persistCurrentValues();
}

QCoro::Task<> AppPreferencesStorage::deleteKey(QString key)
{
    auto self = shared_from_this();
    auto lock = co_await m_mutex.lock();
    co_await ensureReady();
    m_values.remove(key);
    co_await persistCurrentValues();
}

QCoro::Task<> AppPreferencesStorage::deleteAll()
{
    auto self = shared_from_this();
    auto lock = co_await m_mutex.lock();
    co_await ensureReady();
    // Memory is cleared first, so it stays empty even when removing the file fails and the task
    // throws.
    m_values.clear();
    if (m_currentFilePath) {
        const FileFailure failure = co_await QtConcurrent::run(removeFile, *m_currentFilePath);
        if (failure.failed())
            throw *failure.error;
    }
}

QCoro::Task<> AppPreferencesStorage::refreshStorageLocation()
{
    auto self = shared_from_this();
    auto lock = co_await m_mutex.lock();
    // Nothing more is needed: ensureReady compares the paths and makes the move itself.
    co_await ensureReady();
}

} // namespace zolvi
