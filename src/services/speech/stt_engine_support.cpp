/*
 * Small helpers for the speech engines: file access, text for logs and diagnostics, and a model
 * lookup. The file coroutines hand a lambda to QtConcurrent::run and await its future, so the
 * calling thread is not held while the lambda works. Those lambdas capture the path by value
 * because they run on another thread.
 */
#include "services/speech/stt_engine_support.h"

#include "services/speech/stt_model_manager.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtConcurrent>

namespace zolvi::stt {

// "host//" becomes "host", and a text of slashes alone becomes empty.
QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString kilobytes(qint64 bytes)
{
    // Dividing as double keeps the fraction: 1536 bytes give "1.50".
    return QString::number(double(bytes) / 1024.0, 'f', 2);
}

QCoro::Task<bool> fileExists(QString path)
{
    // The work is a named local: GCC 12 destroys a temporary of a co_await expression twice,
    // and this one holds a copy of the path. Runs on a worker thread.
    const auto check = [path] { return QFileInfo(path).isFile(); };
    QFuture<bool> done = QtConcurrent::run(check);
    co_return co_await done;
}

QCoro::Task<QByteArray> readFile(QString path)
{
    // Runs on a worker thread.
    auto read = [path]() -> std::optional<QByteArray> {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    };
    QFuture<std::optional<QByteArray>> done = QtConcurrent::run(read);
    const std::optional<QByteArray> bytes = co_await done;
    // None means the file could not be opened; an empty file still gives an empty array and does
    // not throw.
    if (!bytes)
        throw FileSystemException(QStringLiteral("Cannot open file"), path);
    co_return *bytes;
}

QCoro::Task<QStringList> fileLines(QString path)
{
    const auto look = [path] { return QFileInfo(path); }; // runs on a worker thread
    QFuture<QFileInfo> done = QtConcurrent::run(look);
    const QFileInfo info = co_await done;
    // isFile() is false for a directory, which is therefore reported as not existing.
    QStringList lines{QStringLiteral("File exists: ") + (info.isFile() ? QStringLiteral("true") : QStringLiteral("false"))};
    if (info.isFile())
        lines.append(QStringLiteral("File size: ") + kilobytes(info.size()) + QStringLiteral(" KB"));
    co_return lines;
}

QString apiKeyState(const std::optional<QString> &key)
{
    // An empty key counts as no key.
    if (key && !key->isEmpty())
        return QStringLiteral("Configured (%1 chars)").arg(key->size());
    return QStringLiteral("NOT configured");
}

QStringList diagnosticErrorLines(const std::exception &error)
{
    return {QStringLiteral("Diagnostic error: ") + errorText(error), QStringLiteral("Stack trace: ")};
}

QString fileName(const QString &path)
{
    return QFileInfo(path).fileName();
}

std::optional<QString> configuredCatalogueModel(const QString &tag, const QString &provider, const QString &id)
{
    STTModelManager &catalogue = STTModelManager::instance();
    // The catalogue is a shared instance, initialized here before the lookup so that callers need
    // not do it.
    catalogue.initialize();
    const auto model = catalogue.findModelByIdInProvider(provider, id);
    if (!model || !model->modelId)
        return std::nullopt;
    logLine(tag + QStringLiteral(" Using configured model: ") + *model->modelId);
    return model->modelId;
}

} // namespace zolvi::stt
