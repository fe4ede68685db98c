/*
 * Keeps Whisper models on disk and has a separate worker process run them. loadModel resolves the
 * model's folder, downloads the files if the set is incomplete, and asks the worker to load them;
 * only then does it remember the folder, which transcribe needs. Files and worker are addressed by
 * path, so the fixed local file names tie the download, the completeness check and the requests
 * together. Network, file and data directory failures are thrown, while a bad id or a worker
 * failure gives an empty result.
 */
#include "services/speech/whisper_recognition_package.h"

#include "services/speech/speech_worker_client.h"
#include "storage/data_directory_service.h"
#include "utils/exceptions.h"
#include "utils/folder_names.h"
#include "utils/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

namespace zolvi {

namespace {

#ifndef ZOLVI_WHISPER_MODELS_URL
// A build may define its own address; the environment variable of the same name overrides either
// at run time.
#define ZOLVI_WHISPER_MODELS_URL "https://huggingface.co/csukuangfj"
#endif

struct ModelFile {
    QString local;
    QString remoteSuffix;
};

// The local names carry no model name, so each model folder looks the same. filesOf spells these
// names out again, so a change here must be made there too.
const QList<ModelFile> &modelFiles()
{
    static const QList<ModelFile> files{{QStringLiteral("encoder.onnx"), QStringLiteral("-encoder.int8.onnx")},
                                        {QStringLiteral("decoder.onnx"), QStringLiteral("-decoder.int8.onnx")},
                                        {QStringLiteral("tokens.txt"), QStringLiteral("-tokens.txt")}};
    return files;
}

// Checks presence only, not size or content. That is enough to tell an interrupted download,
// because fetchFile gives a file its final name only once it is complete.
bool hasAllFiles(const QString &folder)
{
    for (const ModelFile &f : modelFiles()) {
        if (!QFileInfo(folder + QLatin1Char('/') + f.local).isFile())
            return false;
    }
    return true;
}

QJsonObject filesOf(const QString &folder)
{
    return {{QStringLiteral("encoder"), folder + QStringLiteral("/encoder.onnx")},
            {QStringLiteral("decoder"), folder + QStringLiteral("/decoder.onnx")},
            {QStringLiteral("tokens"), folder + QStringLiteral("/tokens.txt")}};
}

} // namespace

WhisperRecognitionPackage::WhisperRecognitionPackage(STTHttpSettings settings)
    : m_settings(std::move(settings)), m_worker(std::make_unique<SpeechWorkerClient>(QStringLiteral("[STTWhisperKitService]")))
{
    if (!m_settings.speechWorkerProgram.isEmpty())
        m_worker->setProgram(m_settings.speechWorkerProgram);
}

// Defined here because the header only declares SpeechWorkerClient, and std::unique_ptr needs the
// complete type to delete it.
WhisperRecognitionPackage::~WhisperRecognitionPackage() = default;

QString WhisperRecognitionPackage::standardRepository()
{
    QString base = qEnvironmentVariableIsEmpty("ZOLVI_WHISPER_MODELS_URL") ? QStringLiteral(ZOLVI_WHISPER_MODELS_URL)
                                                                           : qEnvironmentVariable("ZOLVI_WHISPER_MODELS_URL");
    // downloadModel adds its own slash after the repository, so trailing ones are removed to avoid
    // a double slash in the address.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

bool WhisperRecognitionPackage::isValidModelId(const QString &modelId)
{
    return isPlainFolderName(modelId);
}

QString WhisperRecognitionPackage::exportName(const QString &modelId)
{
    // Must come before the general prefix, which matches these ids too. Whatever follows
    // "large-v3" in the id is dropped.
    if (modelId.startsWith(QLatin1String("openai_whisper-large-v3")))
        return QStringLiteral("large-v3");
    // 15 is the length of "openai_whisper-", so "openai_whisper-base.en" gives "base.en". An id
    // without the prefix is used as it is.
    if (modelId.startsWith(QLatin1String("openai_whisper-")))
        return modelId.mid(15);
    return modelId;
}

QCoro::Task<QString> WhisperRecognitionPackage::modelsRoot()
{
    if (!m_settings.dataDirectory)
        throw StateError(QStringLiteral("DataDirectoryService not initialized"));
    const QString dataDir = m_settings.dataDirectory->dataDirectory();
    if (dataDir.isEmpty())
        throw StateError(QStringLiteral("DataDirectoryService not initialized"));
    co_return QDir::cleanPath(dataDir + QStringLiteral("/whisper_models"));
}

QCoro::Task<std::optional<QString>> WhisperRecognitionPackage::modelFolder(QString modelId)
{
    // Checked before the id is joined to a path, and before modelsRoot can throw: a bad id gives
    // none even when there is no data directory.
    if (!isValidModelId(modelId))
        co_return std::nullopt;
    const QString root = co_await modelsRoot();
    co_return root + QLatin1Char('/') + modelId;
}

// The two counters live in downloadModel's coroutine frame and run across all its files. The
// references stay valid because downloadModel awaits each call before going on.
QCoro::Task<> WhisperRecognitionPackage::fetchFile(QString url, QString path, qint64 &expected, qint64 &received,
                                                  Progress progress)
{
    HttpRequest request;
    request.url = QUrl(url);
    request.timeouts.response = m_settings.idleLimit;
    request.timeouts.idle = m_settings.idleLimit;
    std::unique_ptr<HttpStream> stream = co_await m_settings.transport->open(request);
    // Checked before the file is opened, so the body of an error answer is never written to disk.
    if (!stream->isSuccess())
        throw HttpException(QStringLiteral("Model download failed with HTTP status %1").arg(stream->statusCode()));
    // Each file adds its announced size when it opens. After 100 of 100 bytes, a next file
    // announcing 300 makes the total 400, and the following reports count from 100 / 400. Without
    // a content-length nothing is added.
    expected += stream->header("content-length").toLongLong();
    // Data goes to a side file, so a failed download leaves an existing model file untouched. The
    // leftover is truncated by the next attempt.
    const QString partial = path + QStringLiteral(".part");
    QFile file(partial);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemException(QStringLiteral("Cannot open file"), partial);
    while (std::optional<QByteArray> chunk = co_await stream->read()) {
        if (file.write(*chunk) != chunk->size())
            throw FileSystemException(QStringLiteral("No space left on device"), partial);
        received += chunk->size();
        // With no announced size yet, a fraction would divide by zero, so nothing is reported. The
        // clamp covers a body longer than announced.
        if (progress && expected > 0)
            progress(std::clamp(double(received) / double(expected), 0.0, 1.0));
    }
    // The read loop also ends when the connection breaks; without this check a cut-off file would
    // be moved into place as complete.
    if (!stream->endedCleanly())
        throw HttpException(QStringLiteral("Connection closed while receiving data"));
    file.close();
    // QFile::rename does not overwrite, so the old file has to go first.
    QFile::remove(path);
    if (!QFile::rename(partial, path))
        throw FileSystemException(QStringLiteral("Cannot move the downloaded file into place"), path);
}

QCoro::Task<std::optional<QString>> WhisperRecognitionPackage::downloadModel(QString modelId, QString repository,
                                                                           Progress progress)
{
    const std::optional<QString> folder = co_await modelFolder(modelId);
    if (!folder)
        co_return std::nullopt;
    if (!QDir().mkpath(*folder))
        throw FileSystemException(QStringLiteral("Creation failed"), *folder);
    const QString name = exportName(modelId);
    // For "small" the first file is sherpa-onnx-whisper-small/resolve/main/small-encoder.int8.onnx
    // under the repository.
    const QString base = repository + QStringLiteral("/sherpa-onnx-whisper-") + name + QStringLiteral("/resolve/main/") + name;
    qint64 expected = 0;
    qint64 received = 0;
    for (const ModelFile &f : modelFiles()) {
        const QString url = base + f.remoteSuffix;
        const QString path = *folder + QLatin1Char('/') + f.local;
        co_await fetchFile(url, path, expected, received, progress);
    }
    // Reports the end even when no sizes were announced and the loop reported nothing.
    if (progress)
        progress(1.0);
    co_return folder;
}

QCoro::Task<std::optional<QString>> WhisperRecognitionPackage::loadModel(QString modelId, QString repository,
                                                                       Progress progress)
{
    std::optional<QString> folder = co_await modelFolder(modelId);
    if (!folder)
        co_return std::nullopt;
    // One missing file is enough to fetch all three again. A complete folder needs no network.
    if (!hasAllFiles(*folder)) {
        folder = co_await downloadModel(modelId, repository, progress);
        if (!folder)
            co_return std::nullopt;
    }
    QJsonObject request = filesOf(*folder);
    request.insert(QStringLiteral("op"), QStringLiteral("loadWhisper"));
    const std::optional<QJsonObject> reply = co_await m_worker->request(request);
    // No reply means the worker ended, an "error" entry that it refused; both are logged and give
    // none instead of throwing.
    if (!reply || reply->contains(QStringLiteral("error"))) {
        logLine(QStringLiteral("[STTWhisperKitService] Recognizer: ")
                + (reply ? reply->value(QStringLiteral("error")).toString() : QStringLiteral("the speech worker ended")));
        co_return std::nullopt;
    }
    m_loadedFolder = folder;
    co_return folder;
}

QCoro::Task<std::optional<WhisperRecognitionPackage::Result>> WhisperRecognitionPackage::transcribe(
    QString path, std::optional<QString> language)
{
    if (!m_loadedFolder)
        co_return std::nullopt;
    // The request names the model files again, taken from the folder that the last successful load
    // stored.
    QJsonObject request = filesOf(*m_loadedFolder);
    request.insert(QStringLiteral("op"), QStringLiteral("transcribe"));
    request.insert(QStringLiteral("audioPath"), path);
    request.insert(QStringLiteral("language"), language.value_or(QString()));
    const std::optional<QJsonObject> reply = co_await m_worker->request(request);
    if (!reply || reply->contains(QStringLiteral("error"))) {
        logLine(QStringLiteral("[STTWhisperKitService] Recognizer: ")
                + (reply ? reply->value(QStringLiteral("error")).toString() : QStringLiteral("the speech worker ended")));
        co_return std::nullopt;
    }
    co_return Result{reply->value(QStringLiteral("text")).toString(), reply->value(QStringLiteral("audioSeconds")).toDouble()};
}

void WhisperRecognitionPackage::dispose()
{
    m_worker->dispose();
    // Makes a later transcribe return none at once instead of asking the ended worker.
    m_loadedFolder.reset();
}

} // namespace zolvi
