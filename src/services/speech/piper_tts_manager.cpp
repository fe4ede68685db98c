/*
 * Downloads Piper voices over HTTP, keeps them as one folder per voice on disk, and tracks the
 * installed ones as a JSON object in the key-value store. An install first makes sure the shared
 * espeak-ng data is present, then streams the voice's files into its folder, and writes the store
 * record last, so a new voice counts as installed once its required files are in place. Lookups go
 * the other way: id check, then record, then file on disk. Record changes run under a mutex taken
 * from the platform, because each one rewrites the whole JSON object. Install, removal and preview
 * turn exceptions into a log line and a false or empty answer.
 */
#include "services/speech/piper_tts_manager.h"

#include "config/environment_config.h"
#include "services/cloud/hmac_auth_helper.h"
#include "services/platform/temp_file_manager.h"
#include "services/speech/piper_voice_archive.h"
#include "storage/data_directory_service.h"
#include "storage/key_value_storage.h"
#include "utils/async_mutex.h"
#include "utils/exceptions.h"
#include "utils/folder_names.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtConcurrent>

namespace zolvi {

namespace {

const QString kTag = QStringLiteral("[PiperTtsManager] ");
const QString kVoicesKey = QStringLiteral("piper_voices");
const QString kDefaultVoiceKey = QStringLiteral("piper_default_voice");
// Cap handed to the preview fetch: 16 * 1024 * 1024 = 16,777,216 bytes. The preview body is held
// in memory as a whole, unlike the voice files, which are written chunk by chunk.
constexpr qint64 kPreviewLimit = 16LL * 1024 * 1024;

// An empty object passes, since the loop finds nothing to reject.
bool isObjectOfStrings(const OrderedJson &value)
{
    if (!value.is_object())
        return false;
    for (const auto &item : value.items()) {
        if (!item.value().is_string())
            return false;
    }
    return true;
}

} // namespace

// The running totals of one voice download, shared by its files.
struct PiperTtsManager::FileDownload {
    Progress onProgress;
    // Sum of the announced lengths of the files opened so far. It grows as each file starts, so
    // the share is measured against those files and not against the whole voice.
    qint64 expected = 0;
    qint64 received = 0;
    QElapsedTimer sinceReport; // invalid until the first report

    void report(bool force)
    {
        // Without an announced length there is nothing to divide by, so no progress goes out, not
        // even for a forced report.
        if (expected <= 0)
            return;
        // Unforced reports are at least 200 ms apart: a chunk arriving 150 ms after the last
        // report is counted in received but not announced. The end of a file forces a report, so
        // its last chunk is not lost to this limit.
        if (!force && sinceReport.isValid() && sinceReport.elapsed() < 200)
            return;
        sinceReport.start();
        // The clamp covers bodies longer than announced: 250 of 1000 bytes gives 0.25, while 1200
        // of 1000 gives 1.0 and not 1.2.
        if (onProgress)
            onProgress(std::clamp(double(received) / double(expected), 0.0, 1.0));
    }
};

PiperTtsManager::PiperTtsManager(std::shared_ptr<KeyValueStorage> prefs, TTSPlatform platform)
    : m_prefs(std::move(prefs)), m_platform(std::move(platform))
{
}

// The gate for everything that builds a path or URL from an id. A new method that does so must
// call this first, or go through voiceMetadata, which does.
bool PiperTtsManager::isValidVoiceId(const QString &voiceId)
{
    return isPlainFolderName(voiceId);
}

QString PiperTtsManager::languageDirForVoice(const QString &voiceId)
{
    // The underscore is tried first because an id may hold both signs: en_GB-alan-low must give
    // "en", while cutting at the hyphen would give "en_GB".
    if (voiceId.contains(QLatin1Char('_')))
        return voiceId.section(QLatin1Char('_'), 0, 0);
    if (voiceId.contains(QLatin1Char('-')))
        return voiceId.section(QLatin1Char('-'), 0, 0);
    return voiceId;
}

// Falls back to a folder under the user's documents when there is no directory service, when it
// throws, or when its folder can't be made. All three arrive as exceptions in the one handler,
// which does no awaiting because C++ forbids co_await inside a catch block.
QCoro::Task<QString> PiperTtsManager::voicesBaseDir()
{
    QString dir;
    try {
        if (!m_platform.dataDirectory)
            throw StateError(QStringLiteral("DataDirectoryService not initialized"));
        dir = co_await m_platform.dataDirectory->getPiperVoicesDirectory();
        if (!QDir().mkpath(dir))
            throw FileSystemException(QStringLiteral("Creation failed"), dir);
    } catch (const std::exception &) {
        dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/piper_voices");
        QDir().mkpath(dir);
    }
    // removeVoice compares paths against this value plus "/", so it must carry no trailing or
    // doubled slash: "/data//piper_voices/" becomes "/data/piper_voices".
    co_return QDir::cleanPath(dir);
}

QCoro::Task<QString> PiperTtsManager::espeakDataPath()
{
    const QString base = co_await voicesBaseDir();
    co_return base + QStringLiteral("/espeak-ng-data");
}

QCoro::Task<OrderedJson> PiperTtsManager::readMetadata()
{
    try {
        const std::optional<QString> text = co_await m_prefs->read(kVoicesKey);
        if (!text || text->isEmpty())
            co_return OrderedJson::object();
        std::optional<OrderedJson> parsed = json::tryParse(*text);
        if (!parsed || !parsed->is_object())
            co_return OrderedJson::object();
        // One malformed entry discards the whole object: {"a":{"source":1}} reads as no voices at
        // all. In return, callers may take each entry as an object of strings without checking
        // again.
        for (const auto &item : parsed->items()) {
            if (!isObjectOfStrings(item.value()))
                co_return OrderedJson::object();
        }
        co_return std::move(*parsed);
    } catch (const std::exception &) {
        co_return OrderedJson::object();
    }
}

QCoro::Task<> PiperTtsManager::writeMetadata(OrderedJson records)
{
    try {
        co_await m_prefs->write(kVoicesKey, json::dump(records));
    } catch (const std::exception &) {
    }
}

// A given record replaces the voice's entry as a whole, with no merging of old fields; nullopt
// removes the entry.
QCoro::Task<bool> PiperTtsManager::updateRecord(QString voiceId, std::optional<VoiceRecord> record)
{
    // Read, change one entry, write back: one update at a time, so none is lost.
    std::shared_ptr<AsyncMutex> writes = m_platform.piperVoicesWrites;
    // Held across the awaits below until the coroutine ends. Releasing it before the write would
    // let a second update read the old object and then overwrite this one. The local pointer is
    // declared before the lock, so the mutex outlives it.
    auto lock = co_await writes->lock();
    OrderedJson records = co_await readMetadata();
    const std::string key = json::toStd(voiceId);
    if (record) {
        OrderedJson entry = OrderedJson::object();
        for (auto it = record->cbegin(); it != record->cend(); ++it)
            entry[json::toStd(it.key())] = json::toStd(it.value());
        records[key] = std::move(entry);
    } else {
        records.erase(key);
    }
    co_await writeMetadata(std::move(records));
    co_return true;
}

// Answers from the records alone, without looking at the disk, so a voice whose files have
// vanished is still listed.
QCoro::Task<QStringList> PiperTtsManager::listInstalledVoices()
{
    const OrderedJson records = co_await readMetadata();
    QStringList ids;
    for (const auto &item : records.items()) {
        const QString id = json::toQ(item.key());
        // The keys come from stored text that may have been edited, so an id such as ".." is
        // dropped here before a caller can use it as a folder name.
        if (isValidVoiceId(id))
            ids << id;
    }
    co_return ids;
}

QCoro::Task<std::optional<PiperTtsManager::VoiceRecord>> PiperTtsManager::voiceMetadata(QString voiceId)
{
    if (!isValidVoiceId(voiceId))
        co_return std::nullopt;
    const OrderedJson records = co_await readMetadata();
    const auto it = records.find(json::toStd(voiceId));
    if (it == records.end())
        co_return std::nullopt;
    VoiceRecord record;
    // get<std::string>() throws on any other type; readMetadata has already turned down records
    // with non-string values.
    for (const auto &item : it->items())
        record.insert(json::toQ(item.key()), json::toQ(item.value().get<std::string>()));
    co_return record;
}

QCoro::Task<std::optional<QString>> PiperTtsManager::voiceFilePath(QString voiceId, QString fileName)
{
    // This also checks the id, so the path below is not built from one that could leave the voices
    // folder.
    const std::optional<VoiceRecord> record = co_await voiceMetadata(voiceId);
    if (!record)
        co_return std::nullopt;
    const QString base = co_await voicesBaseDir();
    const QString path = base + QLatin1Char('/') + voiceId + QLatin1Char('/') + fileName;
    if (!QFileInfo(path).isFile())
        co_return std::nullopt;
    co_return path;
}

QCoro::Task<std::optional<QString>> PiperTtsManager::voiceModelPath(QString voiceId)
{
    co_return co_await voiceFilePath(std::move(voiceId), QStringLiteral("model.onnx"));
}

QCoro::Task<std::optional<QString>> PiperTtsManager::voiceTokensPath(QString voiceId)
{
    co_return co_await voiceFilePath(std::move(voiceId), QStringLiteral("tokens.txt"));
}

QCoro::Task<std::optional<QString>> PiperTtsManager::getDefaultVoice()
{
    co_return co_await m_prefs->read(kDefaultVoiceKey);
}

QCoro::Task<> PiperTtsManager::setDefaultVoice(QString voiceId)
{
    // A failed write is swallowed, so completion does not tell the caller that the default was
    // stored. The id is kept as given and is checked when it is used to find files.
    try {
        co_await m_prefs->write(kDefaultVoiceKey, voiceId);
    } catch (const std::exception &) {
    }
}

// Headers are generated anew for each request, so build a request right before sending it. Without
// a signing helper the request goes out unsigned.
HttpRequest PiperTtsManager::signedGet(const QString &url) const
{
    HttpRequest request;
    request.url = QUrl(url);
    if (m_platform.signing) {
        const QMap<QString, QString> headers = m_platform.signing->generateHeaders();
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            request.addSecretHeader(it.key().toUtf8(), it.value().toUtf8());
    }
    // The wait for the response and the pauses within the body share one limit.
    request.timeouts.response = m_platform.downloadIdleLimit;
    request.timeouts.idle = m_platform.downloadIdleLimit;
    return request;
}

// Answers whether the install may go on, not whether the file arrived: an optional file that is
// missing or fails still gives true. The state is a reference into the frame of downloadVoice,
// which stays alive because it awaits this call.
QCoro::Task<bool> PiperTtsManager::downloadFile(QString url, QString path, bool required, FileDownload &state)
{
    const QString name = QFileInfo(path).fileName();
    logLine(kTag + QStringLiteral("Downloading ") + name + QStringLiteral("..."));
    try {
        std::unique_ptr<HttpStream> stream = co_await m_platform.transport->open(signedGet(url));
        // Tested before the target is opened for truncation, so a refused request leaves a file
        // from an earlier install untouched.
        if (stream->statusCode() != 200) {
            if (required) {
                logLine(kTag + QStringLiteral("Failed to download required file %1: %2").arg(name).arg(stream->statusCode()));
                co_return false;
            }
            logLine(kTag + QStringLiteral("Optional file %1 not available: %2").arg(name).arg(stream->statusCode()));
            co_return true;
        }
        // A header that is not a number converts to 0 and adds nothing to the expected total.
        const qint64 length = stream->header("content-length").toLongLong();
        state.expected += length;
        logLine(kTag + QStringLiteral("%1 size: %2 bytes (total expected: %3 bytes)").arg(name).arg(length).arg(state.expected));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw FileSystemException(QStringLiteral("Cannot open file"), path);
        while (std::optional<QByteArray> chunk = co_await stream->read()) {
            if (file.write(*chunk) != chunk->size())
                throw FileSystemException(QStringLiteral("Write failed"), path);
            state.received += chunk->size();
            state.report(false);
        }
        // The read loop ends the same way for a complete body and a dropped connection; this check
        // tells them apart, so a cut-off model is not taken as finished.
        if (!stream->endedCleanly())
            throw HttpException(QStringLiteral("Connection closed while receiving data"));
        file.close();
        state.report(true);
        logLine(kTag + QStringLiteral("Downloaded %1 (%2 bytes)").arg(name).arg(length));
        co_return true;
    } catch (const std::exception &e) {
        logLine(kTag + (required ? QStringLiteral("Error downloading required file ") : QStringLiteral("Error downloading optional file "))
                + name + QStringLiteral(": ") + errorText(e));
        co_return !required;
    }
}

// Any failure before updateRecord leaves the store untouched, so a first install that breaks off
// is not listed. Files already written stay in the folder and are truncated by the next attempt.
QCoro::Task<bool> PiperTtsManager::downloadVoice(QString voiceId, Progress onProgress)
{
    try {
        if (!isValidVoiceId(voiceId)) {
            logLine(kTag + QStringLiteral("downloadVoice error: not a voice id: ") + voiceId);
            co_return false;
        }
        const QString voiceDir = (co_await voicesBaseDir()) + QLatin1Char('/') + voiceId;
        QDir().mkpath(voiceDir);
        const QString remote = EnvironmentConfig::voiceAssetsBaseUrl() + QStringLiteral("/voices/piper/")
            + languageDirForVoice(voiceId) + QLatin1Char('/') + voiceId;
        logLine(kTag + QStringLiteral("Downloading voice from ") + remote);
        // Done before the voice's own files, so a failure here ends the install before the model
        // is fetched.
        const std::optional<QString> espeak = co_await ensureEspeakData();
        if (!espeak) {
            logLine(kTag + QStringLiteral("Failed to ensure espeak-ng-data, aborting voice download"));
            co_return false;
        }
        // One state for all the files, so the byte counts carry on from file to file instead of
        // starting over.
        FileDownload state;
        state.onProgress = std::move(onProgress);
        const QStringList files{QStringLiteral("model.onnx"), QStringLiteral("tokens.txt"), QStringLiteral("config.json")};
        for (const QString &name : files) {
            const bool required = name != QLatin1String("config.json");
            const QString url = remote + QLatin1Char('/') + name;
            const QString path = voiceDir + QLatin1Char('/') + name;
            const bool ok = co_await downloadFile(url, path, required, state);
            if (!ok)
                co_return false;
        }
        // Looks at the disk again before recording: other calls, such as removeVoice, can run
        // while the downloads are suspended.
        if (!QFileInfo(voiceDir + QStringLiteral("/model.onnx")).isFile()
            || !QFileInfo(voiceDir + QStringLiteral("/tokens.txt")).isFile()) {
            logLine(kTag + QStringLiteral("Download incomplete: missing required files"));
            co_return false;
        }
        VoiceRecord record;
        record.insert(QStringLiteral("source"), QStringLiteral("assets_worker"));
        co_await updateRecord(voiceId, record);
        logLine(kTag + QStringLiteral("Successfully installed ") + voiceId + QStringLiteral(" from assets worker"));
        co_return true;
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("downloadVoice error: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
        co_return false;
    }
}

// The "voices" subfolder is the sign that the data is there; when it exists, nothing is fetched.
// The data is shared by all voices, so removeVoice leaves it alone.
QCoro::Task<std::optional<QString>> PiperTtsManager::ensureEspeakData()
{
    try {
        const QString base = co_await voicesBaseDir();
        const QString dataDir = base + QStringLiteral("/espeak-ng-data");
        if (QFileInfo(dataDir + QStringLiteral("/voices")).isDir()) {
            logLine(kTag + QStringLiteral("espeak-ng-data already exists, skipping download"));
            co_return dataDir;
        }
        logLine(kTag + QStringLiteral("Downloading espeak-ng-data from assets worker..."));
        const QString url = EnvironmentConfig::voiceAssetsBaseUrl() + QStringLiteral("/voices/piper/espeak-ng-data.tar.bz2");
        std::unique_ptr<HttpStream> stream = co_await m_platform.transport->open(signedGet(url));
        if (stream->statusCode() != 200) {
            logLine(kTag + QStringLiteral("Failed to download espeak-ng-data: %1").arg(stream->statusCode()));
            co_return std::nullopt;
        }
        const QByteArray archive = co_await stream->readAll(m_platform.espeakArchiveLimit);
        if (!stream->endedCleanly())
            throw HttpException(QStringLiteral("Connection closed while receiving data"));
        // Captures copies and not this, as the lambda runs on a pool thread and must not reach
        // into the manager. Unpacking there keeps the calling thread free.
        auto extract = [archive, base, limit = m_platform.espeakExtractedLimit] {
            return piper::extractTarBz2(archive, base, limit);
        };
        QFuture<piper::ArchiveExtraction> running = QtConcurrent::run(std::move(extract));
        const piper::ArchiveExtraction result = co_await running;
        logLine(kTag + QStringLiteral("Archive contains %1 entries").arg(result.entries));
        if (!result.firstNames.isEmpty())
            logLine(kTag + QStringLiteral("Sample files: ") + result.firstNames.join(QStringLiteral(", ")));
        // Skipped entries are logged and do not fail the install; a non-empty error does.
        for (const QString &skipped : result.skipped)
            logLine(kTag + QStringLiteral("Skipped archive entry: ") + skipped);
        if (!result.error.isEmpty())
            throw FormatException(result.error);
        logLine(kTag + QStringLiteral("Extracted %1 files from espeak-ng-data").arg(result.extracted));
        // The archive is unpacked into the base folder, so it must itself contain a top-level
        // "espeak-ng-data" with "voices" inside. Anything else ends in nullopt here.
        const bool dataExists = QFileInfo(dataDir).isDir();
        const bool voicesExist = QFileInfo(dataDir + QStringLiteral("/voices")).isDir();
        logLine(kTag + QStringLiteral("Verification: espeakDir=%1 exists=%2").arg(dataDir, dataExists ? QStringLiteral("true") : QStringLiteral("false")));
        logLine(kTag + QStringLiteral("Verification: voicesDir=%1/voices exists=%2").arg(dataDir, voicesExist ? QStringLiteral("true") : QStringLiteral("false")));
        if (dataExists && voicesExist) {
            logLine(kTag + QStringLiteral("espeak-ng-data downloaded and verified successfully"));
            co_return dataDir;
        }
        logLine(kTag + QStringLiteral("espeak-ng-data extraction failed: espeak-ng-data exists=%1, voices exists=%2")
                           .arg(dataExists ? QStringLiteral("true") : QStringLiteral("false"), voicesExist ? QStringLiteral("true") : QStringLiteral("false")));
        co_return std::nullopt;
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("Error downloading espeak-ng-data: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
        co_return std::nullopt;
    }
}

QCoro::Task<bool> PiperTtsManager::removeVoice(QString voiceId)
{
    try {
        if (!isValidVoiceId(voiceId))
            throw ArgumentError(QStringLiteral("not a voice id: \"") + voiceId + QLatin1Char('"'));
        const QString base = co_await voicesBaseDir();
        const QString voiceDir = QDir::cleanPath(base + QLatin1Char('/') + voiceId);
        // A second barrier after the id check: the cleaned path must still lie below the voices
        // folder before anything is deleted.
        if (!voiceDir.startsWith(base + QLatin1Char('/')))
            throw ArgumentError(QStringLiteral("not a voice id: \"") + voiceId + QLatin1Char('"'));
        // isDir() follows links, so a link to a folder counts as a folder. The extra link test
        // makes sure the link itself is removed and the contents of its target are not.
        if (QFileInfo(voiceDir).isDir() && !QFileInfo(voiceDir).isSymLink())
            QDir(voiceDir).removeRecursively();
        else if (QFileInfo(voiceDir).isSymLink())
            QFile::remove(voiceDir);
        // Also reached when the folder was already gone, so a leftover record can be cleared by
        // removing the voice again.
        co_await updateRecord(voiceId, std::nullopt);
        co_return true;
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("removeVoice error: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
        co_return false;
    }
}

// Needs no install: it reads no record and writes to the temporary folder, leaving the voices
// folder alone.
QCoro::Task<std::optional<QString>> PiperTtsManager::downloadPreview(QString voiceId)
{
    try {
        if (!isValidVoiceId(voiceId))
            throw ArgumentError(QStringLiteral("not a voice id: \"") + voiceId + QLatin1Char('"'));
        const QString url = EnvironmentConfig::voiceAssetsBaseUrl() + QStringLiteral("/voices/piper/")
            + languageDirForVoice(voiceId) + QLatin1Char('/') + voiceId + QStringLiteral("/preview.mp3");
        HttpResponse response = co_await m_platform.transport->fetch(signedGet(url), kPreviewLimit);
        if (response.statusCode != 200) {
            logLine(kTag + QStringLiteral("Failed to download preview: %1").arg(response.statusCode));
            co_return std::nullopt;
        }
        if (!m_platform.tempFiles)
            throw StateError(QStringLiteral("No temporary folder"));
        const QString dir = co_await m_platform.tempFiles->sessionDirectory(QStringLiteral("previews/piper/") + voiceId);
        const QString path = dir + QStringLiteral("/preview.mp3");
        QFile file(path);
        // The write is tried only if the open succeeded, and a short write counts as failure. The
        // file is a local, so it is flushed and closed before the awaiting caller resumes with the
        // path.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(response.body) != response.body.size())
            throw FileSystemException(QStringLiteral("Write failed"), path);
        co_return path;
    } catch (const std::exception &e) {
        logLine(kTag + QStringLiteral("downloadPreview error: ") + errorText(e) + QLatin1Char('\n') + tts::stackLines(5));
        co_return std::nullopt;
    }
}

} // namespace zolvi
