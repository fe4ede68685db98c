#pragma once

#include "services/wire/http_stream_transport.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace zolvi {

class DataDirectoryService;
class TempFileManager;

// How the engines reach their services: one transport and the time limits, injectable so
// tests need not wait for the real ones.
struct STTHttpSettings {
    std::shared_ptr<const HttpStreamTransport> transport = std::make_shared<HttpStreamTransport>();
    // The longest time without a byte from the server, for every engine request: a server that
    // stops sending would otherwise hold a segment for ever.
    std::chrono::milliseconds idleLimit = std::chrono::seconds(60);
    // The whole OpenRouter request.
    std::chrono::milliseconds openRouterLimit = std::chrono::seconds(15);
    // Until the product cloud's answer starts to arrive, and its health probe.
    std::chrono::milliseconds vovovuzResponseLimit = std::chrono::seconds(120);
    std::chrono::milliseconds vovovuzHealthLimit = std::chrono::seconds(10);
    // AssemblyAI's polling.
    std::chrono::milliseconds assemblyAiPollInterval = std::chrono::seconds(2);
    int assemblyAiMaxPollAttempts = 30;
    // On-device Whisper: where its models live ("whisper_models" of the data directory), the
    // run's temporary files (padded copies of short segments) and the speech worker program
    // (empty: zolvi_speech_worker beside the executable).
    std::shared_ptr<DataDirectoryService> dataDirectory;
    std::shared_ptr<TempFileManager> tempFiles;
    QString speechWorkerProgram;
};

// The largest answer an engine reads: a transcript of a long segment is a few KiB.
inline constexpr qsizetype kSTTMaxAnswerBytes = 4 * 1024 * 1024;

namespace stt {

// The text with every trailing "/" removed.
QString withoutTrailingSlashes(QString text);
// Size in KB with two decimals ("12.34").
QString kilobytes(qint64 bytes);
// Whether a regular file exists at the path, checked off the UI thread.
QCoro::Task<bool> fileExists(QString path);
// The file's bytes, read off the UI thread; throws FileSystemException when it cannot be read.
QCoro::Task<QByteArray> readFile(QString path);
// "File exists: true" and, when it does, "File size: <KB> KB" (the provider engines' lines).
QCoro::Task<QStringList> fileLines(QString path);
// "Configured (<n> chars)" or "NOT configured": never the key itself.
QString apiKeyState(const std::optional<QString> &key);
// "Diagnostic error: <error>" and "Stack trace: " (this build keeps no trace to show).
QStringList diagnosticErrorLines(const std::exception &error);
// The last path component.
QString fileName(const QString &path);
// The API model name of the catalogue entry `id` of `provider`, logged as "<tag> Using
// configured model: <name>"; none when the catalogue has no such entry or it names no model.
std::optional<QString> configuredCatalogueModel(const QString &tag, const QString &provider, const QString &id);

} // namespace stt

} // namespace zolvi
