#pragma once

#include "channels/method_channel.h"
#include "models/local_model_storage_status.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

class PlatformException;

inline constexpr const char *kLocalLLMChannelName = "rer.edivuzu.rurariz/local_llm";

// The application's end of the local-model channel: its calls to the host and the routing of
// the host's calls back, "onGenerateChunk" by request id and "onDownloadProgress" by model spec.
// One per process, made by the registry: every on-device chat client and every opening of the
// model sheet use the same one, so their listeners sit side by side. The handler for the host's
// calls is installed on the channel by the first generation or download, and stays; once this
// client is gone it drops what the host sends. Create it with std::make_shared; a call keeps
// it alive until the host has answered. UI thread only.
class LocalLLMHostClient : public std::enable_shared_from_this<LocalLLMHostClient> {
public:
    using ChunkListener = std::function<void(const QString &chunk)>;
    using ProgressCallback = std::function<void(double progress)>;

    LocalLLMHostClient();
    ~LocalLLMHostClient();
    LocalLLMHostClient(const LocalLLMHostClient &) = delete;
    LocalLLMHostClient &operator=(const LocalLLMHostClient &) = delete;

    // Calls `method` on the host (see invokeChannelMethod). Callers inside coroutines pass
    // named locals only.
    QCoro::Task<QVariant> call(const char *method, const QVariantMap *arguments = nullptr);
    // Sends `method` without waiting; `onReply` gets the answer unless this client is gone.
    void send(const QString &method, const QVariantMap &arguments, channels::ReplyCallback onReply);

    // A request id of its own for each generation.
    QString nextGenerationRequestId();
    // The host's chunks for `requestId` go to `listener` until it is removed. Installs the
    // handler for the host's calls first.
    void addGenerationListener(const QString &requestId, ChunkListener listener);
    void removeGenerationListener(const QString &requestId);

    // The host's model store. Each fails as the host reports; an empty spec fails with
    // "Invalid argument(s): Model spec cannot be empty." before anything is sent.
    QCoro::Task<bool> isRuntimeAvailable();
    // Completes when the host has stored the model; `onProgress` gets fractions from 0 to 1.
    QCoro::Task<> downloadModel(QString model, ProgressCallback onProgress);
    QCoro::Task<> deleteModel(QString model);
    QCoro::Task<LocalModelStorageStatus> inspectModelStorage(QString model);
    // The trimmed, distinct, non-empty specs inspected at once; the map iterates in ascending
    // code-unit order. Any failing inspection fails the whole call.
    QCoro::Task<QMap<QString, LocalModelStorageStatus>> inspectModelStorageForMany(QStringList models);
    // Inspects the specs and deletes the host-managed ones (repository ids, not paths) that hold
    // data but do not look usable: broken downloads. A failed deletion keeps its status.
    QCoro::Task<QMap<QString, LocalModelStorageStatus>> reconcileManagedModelStorageForMany(QStringList models);
    QCoro::Task<QString> diagnostics();

    // A model-hub repository id rather than a path or a "file://" URL.
    static bool isManagedDownloadedModelSpec(const QString &spec);

private:
    struct SpecListeners {
        QString spec;
        std::vector<std::pair<quint64, ProgressCallback>> listeners; // insertion order
    };

    void ensureHostHandler();
    void handleHostCall(const channels::MethodCall &call, const channels::MethodResult &result);
    void routeGenerateChunk(const QVariant &arguments);
    void routeDownloadProgress(const QVariant &arguments);
    quint64 addDownloadProgressListener(const QString &spec, ProgressCallback listener);
    void removeDownloadProgressListener(const QString &spec, quint64 id);

    // Replies to this client's calls arrive through it, on the UI thread.
    QObject m_replyContext;
    QHash<QString, ChunkListener> m_generationChunkListeners;
    std::vector<SpecListeners> m_downloadProgressListeners; // insertion order of the specs
    bool m_hostHandlerInstalled = false;
    quint64 m_requestCounter = 0;
    quint64 m_nextListenerId = 0;
};

namespace localllm {

// Logs with the "[LocalLLM] " prefix.
void log(const QString &line);
// The text form of a channel value; none for none.
std::optional<QString> textForm(const QVariant &value);
// A platform error's message, trimmed, or the fallback prefix and its code.
QString platformMessage(const PlatformException &e, const QString &fallbackPrefix);

} // namespace localllm

} // namespace zolvi
