#pragma once

#include "channels/method_channel.h"

#include <QFuture>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <stdexcept>

namespace zolvi::host {

// What the storage walk found in a model's folder.
struct ModelStorageStatus {
    bool hasLocalData = false;
    bool isLikelyUsable = false;
    qint64 bytes = 0;
    qint64 fileCount = 0;

    // "hasLocalData", "isLikelyUsable", "bytes", "fileCount".
    QVariantMap toMap() const;
};

// A model spec that cannot be turned into a folder safely.
class ModelStorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The host's side of the local-model channel on a machine without an on-device generation
// engine: it answers storage inspections and diagnostics, and keeps the bookkeeping that
// dispose resets. One per window.
//
// A model spec is a model-hub repository id ("owner/name"), an absolute path or a "file://"
// URL. Repository ids live below `<caches folder>/models`; paths and file URLs name folders
// of the user's own.
class LocalLLMHandler {
public:
    static constexpr const char *kDefaultModelSpec = "mlx-community/Qwen3-0.6B-4bit";

    // `cachesFolder`: the folder below which downloaded models are kept; none when the
    // platform names none, in which case repository ids cannot be resolved.
    explicit LocalLLMHandler(std::optional<QString> cachesFolder);
    ~LocalLLMHandler();

    // The per-user caches folder of this application: $XDG_CACHE_HOME (else $HOME/.cache),
    // then the product folder. None when neither variable gives an absolute path.
    static std::optional<QString> platformCachesFolder();

    // Six lines: platform, runtime linked, runtime available, Apple silicon, loaded model, time.
    QString getDiagnostics() const;

    // Walks the model's folder on a pool thread and calls `completion` once, on the main
    // thread: success with the status map, or the "LOCAL_LLM_ERROR" error.
    void inspectModelStorage(const QString &modelSpec, std::function<void(const channels::MethodReply &)> completion) const;

    // The walk itself, on the calling thread. Throws ModelStorageError.
    QVariantMap inspectModelStoragePayload(const QString &modelSpec) const;

    // Absolute path of the model's folder, always inside the model store: a repository id must
    // match the id pattern, and an absolute path or "file://" URL must name a folder below the
    // store; when the folder exists it must also resolve (symbolic links followed) inside the
    // store, and the path returned is then the resolved one. Throws ModelStorageError.
    QString resolvedModelDirectory(const QString &modelSpec) const;

    // The trimmed model spec, or the default one when that is empty.
    static QString normalizedModelSpec(const QString &modelSpec);

    // True for "owner/name" or "name" made of letters, digits, '.', '_' and '-', each part
    // starting with a letter or digit, at most 96 characters, and no "..".
    static bool isValidRepositoryId(const QString &id);

    void cancelAllGenerationTasks();

    // Stops every generation and forgets the loaded model.
    void dispose();

private:
    std::optional<QString> m_loadedModelSpec;
    // Guarded by m_generationTasksLock. Nothing registers a generation here, since no engine
    // exists on this platform, but dispose still honours them.
    QHash<QString, QFuture<void>> m_generationTasks;
    QSet<QString> m_abortedGenerationRequestIds;
    QMutex m_generationTasksLock;
    const std::optional<QString> m_cachesFolder;
};

// Walks `directory` (symbolic links to files followed, to folders not descended) and sums its
// regular files. Reads only each entry's type and size.
ModelStorageStatus walkModelDirectory(const QString &directory);

} // namespace zolvi::host
