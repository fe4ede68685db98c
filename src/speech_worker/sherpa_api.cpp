/*
 * Loads sherpa-onnx at run time and collects its C functions in one table of pointers. The version
 * function is resolved and checked before the others, because the structures declared in the
 * header fit a single release. The result is all or nothing: callers get a complete table, or null
 * with the reason in *error.
 */
#include "sherpa_api.h"

#include <QFileInfo>
#include <QLibrary>

#include <vector>

namespace zolvi::speechworker {

namespace {

// F is deduced from the SherpaApi field passed as target, so only the symbol name ties the field's
// signature to the real function; the compiler cannot notice a wrong pairing. *error is written on
// failure only.
template <typename F>
bool resolve(QLibrary &library, const char *name, F &target, QString *error)
{
    target = reinterpret_cast<F>(library.resolve(name));
    if (!target)
        *error = QStringLiteral("%1 lacks %2").arg(library.fileName(), QString::fromLatin1(name));
    return target != nullptr;
}

} // namespace

std::shared_ptr<const SherpaApi> loadSherpaApi(const QString &path, QString *error)
{
    if (!QFileInfo::exists(path)) {
        *error = QStringLiteral("%1 does not exist").arg(path);
        return nullptr;
    }
    // Never unloaded: engines made from it live until the process ends.
    static std::vector<std::unique_ptr<QLibrary>> libraries;
    auto owned = std::make_unique<QLibrary>(path);
    if (!owned->load()) {
        *error = owned->errorString();
        return nullptr;
    }
    QLibrary *library = owned.get();
    // The handle is kept before the version check, so a refused library stays loaded too. The raw
    // pointer taken above stays valid: moving the unique_ptr, or growing the vector, does not move
    // the QLibrary itself.
    libraries.push_back(std::move(owned));
    auto api = std::make_shared<SherpaApi>();
    if (!resolve(*library, "SherpaOnnxGetVersionStr", api->getVersionStr, error))
        return nullptr;
    const QString version = QString::fromUtf8(api->getVersionStr());
    // The match is exact: even "1.13.7" is refused.
    if (version != QLatin1String(kSherpaVersion)) {
        *error = QStringLiteral("sherpa-onnx %1 is not the supported %2").arg(version, QLatin1String(kSherpaVersion));
        return nullptr;
    }
    // The chain stops at the first missing function, so *error names that one.
    const bool ok = resolve(*library, "SherpaOnnxCreateOfflineTts", api->createOfflineTts, error)
        && resolve(*library, "SherpaOnnxDestroyOfflineTts", api->destroyOfflineTts, error)
        && resolve(*library, "SherpaOnnxOfflineTtsNumSpeakers", api->offlineTtsNumSpeakers, error)
        && resolve(*library, "SherpaOnnxOfflineTtsGenerateWithConfig", api->offlineTtsGenerateWithConfig, error)
        && resolve(*library, "SherpaOnnxDestroyOfflineTtsGeneratedAudio", api->destroyOfflineTtsGeneratedAudio, error)
        && resolve(*library, "SherpaOnnxCreateOfflineRecognizer", api->createOfflineRecognizer, error)
        && resolve(*library, "SherpaOnnxDestroyOfflineRecognizer", api->destroyOfflineRecognizer, error)
        && resolve(*library, "SherpaOnnxCreateOfflineStream", api->createOfflineStream, error)
        && resolve(*library, "SherpaOnnxDestroyOfflineStream", api->destroyOfflineStream, error)
        && resolve(*library, "SherpaOnnxAcceptWaveformOffline", api->acceptWaveformOffline, error)
        && resolve(*library, "SherpaOnnxDecodeOfflineStream", api->decodeOfflineStream, error)
        && resolve(*library, "SherpaOnnxGetOfflineStreamResult", api->getOfflineStreamResult, error)
        && resolve(*library, "SherpaOnnxDestroyOfflineRecognizerResult", api->destroyOfflineRecognizerResult, error)
        && resolve(*library, "SherpaOnnxReadWave", api->readWave, error)
        && resolve(*library, "SherpaOnnxFreeWave", api->freeWave, error);
    if (!ok)
        return nullptr;
    return api;
}

} // namespace zolvi::speechworker
