#include "services/speech/stt_engine_support.h"

#include "utils/exceptions.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtConcurrent>

namespace zolvi::stt {

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

QString kilobytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1024.0, 'f', 2);
}

QCoro::Task<bool> fileExists(QString path)
{
    co_return co_await QtConcurrent::run([path] { return QFileInfo(path).isFile(); });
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
    const std::optional<QByteArray> bytes = co_await QtConcurrent::run(read);
    if (!bytes)
        throw FileSystemException(QStringLiteral("Cannot open file"), path);
    co_return *bytes;
}

QCoro::Task<QStringList> fileLines(QString path)
{
    const QFileInfo info = co_await QtConcurrent::run([path] { return QFileInfo(path); });
    QStringList lines{QStringLiteral("File exists: ") + (info.isFile() ? QStringLiteral("true") : QStringLiteral("false"))};
    if (info.isFile())
        lines.append(QStringLiteral("File size: ") + kilobytes(info.size()) + QStringLiteral(" KB"));
    co_return lines;
}

QString apiKeyState(const std::optional<QString> &key)
{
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

} // namespace zolvi::stt
