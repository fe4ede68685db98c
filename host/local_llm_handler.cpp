#include "local_llm_handler.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMetaObject>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

namespace zolvi::host {

namespace {

// The application's own folder below the user's caches folder. The same product folder name
// the application library uses below the data folder.
constexpr const char *kProductFolderName = "VovovUZ";

QString modelStoreRoot(const QString &cachesFolder)
{
    return cachesFolder + QStringLiteral("/models");
}

// True when `path` lies below `root` (not when it is `root` itself).
bool isBelow(const QString &path, const QString &root)
{
    return path.startsWith(root + QLatin1Char('/'));
}

// The local path a "file://" model spec names, when it is a URL of a local file.
std::optional<QString> localFileOf(const QString &modelSpec)
{
    const QUrl url(modelSpec, QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile())
        return std::nullopt;
    // A file URL naming another machine is not a folder of this one.
    if (!url.host().isEmpty() && url.host() != QLatin1String("localhost"))
        return std::nullopt;
    const QString path = url.toLocalFile();
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    return path;
}

// The folder itself when it lies inside the model store, by its name and, once it exists, by
// where its links lead; a ModelStorageError otherwise. The walk reads every file below what it
// is given, so it is never given anything outside the store ("/" would be the whole disk).
QString insideModelStore(const std::optional<QString> &cachesFolder, const QString &directory, const QString &modelSpec)
{
    if (!cachesFolder)
        throw ModelStorageError("no caches folder is known (neither XDG_CACHE_HOME nor HOME is set)");
    const QString root = QDir::cleanPath(modelStoreRoot(*cachesFolder));
    const QString outside = QStringLiteral("the folder of model \"%1\" lies outside the model store").arg(modelSpec);
    const QString clean = QDir::cleanPath(directory);
    if (!isBelow(clean, root))
        throw ModelStorageError(outside.toStdString());
    const QFileInfo info(clean);
    if (!info.exists())
        return clean;
    const QString resolved = info.canonicalFilePath();
    const QString resolvedRoot = QFileInfo(root).canonicalFilePath();
    if (resolved.isEmpty() || resolvedRoot.isEmpty() || !isBelow(resolved, resolvedRoot))
        throw ModelStorageError(outside.toStdString());
    return resolved;
}

QString resolveModelDirectory(const std::optional<QString> &cachesFolder, const QString &modelSpec)
{
    if (modelSpec.startsWith(QLatin1String("file://"))) {
        if (auto path = localFileOf(modelSpec))
            return insideModelStore(cachesFolder, *path, modelSpec);
    } else if (modelSpec.startsWith(QLatin1Char('/'))) {
        return insideModelStore(cachesFolder, modelSpec, modelSpec);
    }

    // A repository id: it becomes a path below the model store, so it must be a plain id.
    if (!LocalLLMHandler::isValidRepositoryId(modelSpec))
        throw ModelStorageError(QStringLiteral("\"%1\" is not a valid model repository id").arg(modelSpec).toStdString());
    if (!cachesFolder)
        throw ModelStorageError("no caches folder is known (neither XDG_CACHE_HOME nor HOME is set)");
    return insideModelStore(cachesFolder, modelStoreRoot(*cachesFolder) + QLatin1Char('/') + modelSpec, modelSpec);
}

QVariantMap inspect(const std::optional<QString> &cachesFolder, const QString &modelSpec)
{
    return walkModelDirectory(resolveModelDirectory(cachesFolder, modelSpec)).toMap();
}

bool isConfigurationFile(const QString &name)
{
    return name == QLatin1String("config.json") || name == QLatin1String("model_config.json");
}

bool isTokenizerFile(const QString &name)
{
    return name == QLatin1String("tokenizer.json") || name == QLatin1String("tokenizer.model")
           || name == QLatin1String("tokenizer_config.json") || name == QLatin1String("vocab.json");
}

bool isWeightsFile(const QString &name)
{
    return name.endsWith(QLatin1String(".safetensors")) || name.endsWith(QLatin1String(".gguf"))
           || name.endsWith(QLatin1String(".bin"));
}

} // namespace

QVariantMap ModelStorageStatus::toMap() const
{
    return {
        {QStringLiteral("hasLocalData"), hasLocalData},
        {QStringLiteral("isLikelyUsable"), isLikelyUsable},
        {QStringLiteral("bytes"), bytes},
        {QStringLiteral("fileCount"), fileCount},
    };
}

ModelStorageStatus walkModelDirectory(const QString &directory)
{
    ModelStorageStatus status;
    if (!QFileInfo(directory).isDir())
        return status;
    status.hasLocalData = true;

    bool configuration = false;
    bool tokenizer = false;
    bool weights = false;
    // Without FollowSymlinks the iterator does not descend into linked folders, and it passes
    // over folders it cannot open, so one unreadable entry never stops the walk.
    QDirIterator it(directory, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString resolved = QFileInfo(it.next()).canonicalFilePath();
        if (resolved.isEmpty()) // a dangling link or an entry gone meanwhile
            continue;
        const QFileInfo target(resolved);
        if (!target.isFile()) // regular files only: not folders, devices or pipes
            continue;
        ++status.fileCount;
        status.bytes += target.size();
        const QString name = target.fileName().toLower();
        configuration = configuration || isConfigurationFile(name);
        tokenizer = tokenizer || isTokenizerFile(name);
        weights = weights || isWeightsFile(name);
    }
    status.isLikelyUsable = (configuration || tokenizer) && weights;
    return status;
}

LocalLLMHandler::LocalLLMHandler(std::optional<QString> cachesFolder)
    : m_cachesFolder(std::move(cachesFolder))
{
}

LocalLLMHandler::~LocalLLMHandler()
{
    cancelAllGenerationTasks();
}

std::optional<QString> LocalLLMHandler::platformCachesFolder()
{
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        const QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty() || !QDir::isAbsolutePath(home))
            return std::nullopt;
        base = home + QStringLiteral("/.cache");
    }
    return QDir::cleanPath(base + QLatin1Char('/') + QLatin1String(kProductFolderName));
}

QString LocalLLMHandler::getDiagnostics() const
{
    // This build links no generation runtime at all, hence "linked: false".
    const QStringList lines{
        QStringLiteral("LocalLLMHandler Diagnostics (Linux)"),
        QStringLiteral("Runtime linked: false"),
        QStringLiteral("Runtime available: false"),
        QStringLiteral("Apple silicon: false"),
        QStringLiteral("Loaded model: ") + m_loadedModelSpec.value_or(QStringLiteral("<none>")),
        QStringLiteral("Timestamp: ") + QDateTime::currentDateTimeUtc().toString(Qt::ISODate),
    };
    return lines.join(QLatin1Char('\n'));
}

void LocalLLMHandler::inspectModelStorage(const QString &modelSpec,
                                          std::function<void(const channels::MethodReply &)> completion) const
{
    // Runs on a pool thread. It works on copies only: the handler may go with its window
    // while the walk runs.
    QThreadPool::globalInstance()->start([cachesFolder = m_cachesFolder, modelSpec, completion = std::move(completion)] {
        channels::MethodReply reply;
        try {
            reply = channels::MethodReply::success(inspect(cachesFolder, modelSpec));
        } catch (const std::exception &e) {
            reply = channels::MethodReply::error(QStringLiteral("LOCAL_LLM_ERROR"),
                                                 QStringLiteral("Failed to inspect local model storage: ")
                                                     + QString::fromUtf8(e.what()));
        }
        // Posted from this thread, so the answer always comes on a later turn of the main
        // thread's loop, however fast the walk was.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [completion, reply] { completion(reply); }, Qt::QueuedConnection);
    });
}

QVariantMap LocalLLMHandler::inspectModelStoragePayload(const QString &modelSpec) const
{
    return inspect(m_cachesFolder, modelSpec);
}

QString LocalLLMHandler::resolvedModelDirectory(const QString &modelSpec) const
{
    return resolveModelDirectory(m_cachesFolder, modelSpec);
}

QString LocalLLMHandler::normalizedModelSpec(const QString &modelSpec)
{
    const QString trimmed = modelSpec.trimmed();
    return trimmed.isEmpty() ? QString::fromLatin1(kDefaultModelSpec) : trimmed;
}

bool LocalLLMHandler::isValidRepositoryId(const QString &id)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[A-Za-z0-9][A-Za-z0-9._-]{0,95}(/[A-Za-z0-9][A-Za-z0-9._-]{0,95})?")));
    return pattern.match(id).hasMatch() && !id.contains(QLatin1String(".."));
}

void LocalLLMHandler::cancelAllGenerationTasks()
{
    QList<QFuture<void>> tasks;
    {
        QMutexLocker lock(&m_generationTasksLock);
        tasks = m_generationTasks.values();
        m_generationTasks.clear();
        m_abortedGenerationRequestIds.clear();
    }
    // Outside the lock: a task that finishes on cancellation may want it.
    for (QFuture<void> &task : tasks)
        task.cancel();
}

void LocalLLMHandler::dispose()
{
    cancelAllGenerationTasks();
    m_loadedModelSpec.reset();
}

} // namespace zolvi::host
