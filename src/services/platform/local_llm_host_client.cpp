/*
 * Talks to the host's local language model over one method channel, in both directions. Outgoing
 * calls are awaited and their replies checked for type, with host errors turned into exceptions or
 * fallback values depending on the method. Incoming calls carry generated text and download
 * progress, which are routed to listeners registered by request id or by model spec. The handler
 * for them is installed once, when the first listener needs it. The client must be owned by a
 * shared_ptr, because its coroutines hold it alive while they wait and the handler refers to it
 * weakly.
 */
#include "services/platform/local_llm_host_client.h"

#include "models/device_readings.h"
#include "services/platform/channel_call.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QSet>

#include <algorithm>
#include <chrono>
#include <exception>

namespace zolvi {

namespace localllm {

void log(const QString &line)
{
    logLine(QStringLiteral("[LocalLLM] ") + line);
}

std::optional<QString> textForm(const QVariant &value)
{
    // Keeps a missing value apart from an empty string: an absent map key gives nothing, while ""
    // gives "".
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

// Prefers the host's own message. When that is blank, the prefix and code are joined: code "io"
// with "Local LLM delete failed: " gives "Local LLM delete failed: io".
QString platformMessage(const PlatformException &e, const QString &fallbackPrefix)
{
    const QString message = e.platformMessage().trimmed();
    return message.isEmpty() ? fallbackPrefix + e.code() : message;
}

} // namespace localllm

namespace {

using channels::MethodCall;
using channels::MethodChannel;
using channels::MethodResult;
using channels::Side;
using localllm::log;
using localllm::platformMessage;
using localllm::textForm;

MethodChannel channel()
{
    return MethodChannel(QString::fromLatin1(kLocalLLMChannelName), Side::App);
}

// Returns the trimmed spec, which callers must use from then on: listeners are registered and
// matched by the trimmed form, so " a " and "a" are the same model.
QString requireSpec(const QString &model)
{
    const QString spec = model.trimmed();
    if (spec.isEmpty())
        throw ArgumentError(QStringLiteral("Model spec cannot be empty."));
    return spec;
}

QString variantTypeName(const QVariant &value)
{
    // An invalid QVariant has no type name, so the null pointer is replaced by "Null".
    return QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "Null");
}

QVariantMap oneSpec(const QString &spec)
{
    return QVariantMap{{QStringLiteral("model"), spec}};
}

} // namespace

LocalLLMHostClient::LocalLLMHostClient() = default;

LocalLLMHostClient::~LocalLLMHostClient() = default;

// Not a coroutine itself: it copies the arguments into a QVariant and hands back the task, so the
// pointer needs to be valid only during this call. The reply context is a member, so a reply that
// comes after the client is gone is not delivered.
QCoro::Task<QVariant> LocalLLMHostClient::call(const char *method, const QVariantMap *arguments)
{
    // Named locals: GCC 12 can destroy a temporary argument of a coroutine call twice.
    const MethodChannel target = channel();
    const QString name = QString::fromLatin1(method);
    const QVariant value = arguments ? QVariant(*arguments) : QVariant();
    return invokeChannelMethod(target, name, value, &m_replyContext);
}

// The callback counterpart of call(): the caller gets the raw reply and must tell success from
// error itself.
void LocalLLMHostClient::send(const QString &method, const QVariantMap &arguments, channels::ReplyCallback onReply)
{
    channel().invokeMethod(method, arguments, &m_replyContext, std::move(onReply));
}

void LocalLLMHostClient::routeGenerateChunk(const QVariant &arguments)
{
    if (arguments.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = arguments.toMap();
    // The id is trimmed but the chunk is not, because spaces and line breaks at its ends belong to
    // the generated text.
    const QString requestId = textForm(map.value(QStringLiteral("requestId"))).value_or(QString()).trimmed();
    const QString chunk = textForm(map.value(QStringLiteral("chunk"))).value_or(QString());
    if (requestId.isEmpty() || chunk.isEmpty())
        return;
    // A chunk that arrives after its listener was removed finds no entry and is dropped.
    const auto it = m_generationChunkListeners.constFind(requestId);
    if (it == m_generationChunkListeners.cend())
        return;
    const ChunkListener listener = *it; // the listener may remove itself
    listener(chunk);
}

void LocalLLMHostClient::routeDownloadProgress(const QVariant &arguments)
{
    QString spec;
    std::optional<double> progress;
    if (arguments.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = arguments.toMap();
        spec = textForm(map.value(QStringLiteral("model"))).value_or(QString()).trimmed();
        progress = deviceDouble(map.value(QStringLiteral("progress")));
    } else {
        // The host may also send a bare number with no model; the spec then stays empty.
        progress = deviceDouble(arguments);
    }
    if (!progress)
        return;
    // Listeners get a value within 0 and 1: a reported 1.2 arrives as 1.0.
    const double clamped = std::clamp(*progress, 0.0, 1.0);

    // Snapshots: a listener may end its download, and so change the registry, while called.
    std::vector<ProgressCallback> targets;
    for (const SpecListeners &entry : m_downloadProgressListeners) {
        // An event without a spec goes to the listeners of all models; one with a spec goes only
        // to exact matches.
        if (!spec.isEmpty() && entry.spec != spec)
            continue;
        for (const auto &listener : entry.listeners)
            targets.push_back(listener.second);
    }
    for (const ProgressCallback &listener : targets)
        listener(clamped);
}

// Calls from the host. Runs on the thread that made the host's call, the UI thread here.
void LocalLLMHostClient::handleHostCall(const MethodCall &call, const MethodResult &result)
{
    try {
        if (call.method == QLatin1String("onGenerateChunk"))
            routeGenerateChunk(call.arguments);
        else if (call.method == QLatin1String("onDownloadProgress"))
            routeDownloadProgress(call.arguments);
    } catch (const std::exception &e) {
        // A failing callback of the caller must not reach the host.
        log(QStringLiteral("Listener failed for ") + call.method + QStringLiteral(": ") + errorText(e));
    }
    // Unknown methods and malformed arguments are answered with success as well, so the host is
    // not left waiting for a reply.
    result.success();
}

void LocalLLMHostClient::ensureHostHandler()
{
    if (m_hostHandlerInstalled)
        return;
    m_hostHandlerInstalled = true;
    // The weak pointer keeps the handler from prolonging the client's life. Once the client is
    // gone, host calls are still answered but do nothing.
    channel().setMethodCallHandler([weak = weak_from_this()](const MethodCall &call, const MethodResult &result) {
        if (const auto self = weak.lock())
            self->handleHostCall(call, result);
        else
            result.success();
    });
}

// Joins the wall-clock time in microseconds with a rising counter. Two ids made in the same
// microsecond still differ, as in "..._1" and "..._2".
QString LocalLLMHostClient::nextGenerationRequestId()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const quint64 counter = ++m_requestCounter;
    return QStringLiteral("apple_local_llm_%1_%2").arg(qint64(micros)).arg(counter);
}

void LocalLLMHostClient::addGenerationListener(const QString &requestId, ChunkListener listener)
{
    // Installed before the listener is stored and so before the caller can start a generation
    // under this id.
    ensureHostHandler();
    m_generationChunkListeners.insert(requestId, std::move(listener));
}

void LocalLLMHostClient::removeGenerationListener(const QString &requestId)
{
    m_generationChunkListeners.remove(requestId);
}

// Several downloads of one spec share an entry, and each gets its own id, so one can be removed
// without touching the others. The caller must keep the id for the removal.
quint64 LocalLLMHostClient::addDownloadProgressListener(const QString &spec, ProgressCallback listener)
{
    const quint64 id = ++m_nextListenerId;
    auto &registry = m_downloadProgressListeners;
    auto it = std::find_if(registry.begin(), registry.end(), [&](const SpecListeners &e) { return e.spec == spec; });
    if (it == registry.end()) {
        registry.push_back(SpecListeners{spec, {}});
        // Looked up anew because push_back may move the storage and invalidate the earlier
        // iterator.
        it = registry.end() - 1;
    }
    it->listeners.emplace_back(id, std::move(listener));
    return id;
}

// Does nothing for an unknown spec or id, so removing the same listener twice is harmless.
void LocalLLMHostClient::removeDownloadProgressListener(const QString &spec, quint64 id)
{
    auto &registry = m_downloadProgressListeners;
    auto it = std::find_if(registry.begin(), registry.end(), [&](const SpecListeners &e) { return e.spec == spec; });
    if (it == registry.end())
        return;
    auto &listeners = it->listeners;
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(), [id](const auto &l) { return l.first == id; }),
                    listeners.end());
    // An entry goes with its last listener, so the registry holds only specs that someone listens
    // to.
    if (listeners.empty())
        registry.erase(it);
}

QCoro::Task<bool> LocalLLMHostClient::isRuntimeAvailable()
{
    // Keeps the client, and with it the reply context, alive across the wait; if the context died,
    // this task would never resume.
    const auto self = shared_from_this();
    QVariant reply;
    try {
        reply = co_await call("isAvailable");
    } catch (const PlatformException &) {
        co_return false;
    } catch (const MissingPluginException &) {
        co_return false;
    }
    if (!reply.isValid() || reply.isNull())
        co_return false;
    // No conversion is attempted: a reply of the integer 1 throws instead of counting as true.
    if (reply.typeId() != QMetaType::Bool)
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'bool?'").arg(variantTypeName(reply)));
    co_return reply.toBool();
}

QCoro::Task<> LocalLLMHostClient::downloadModel(QString model, ProgressCallback onProgress)
{
    const auto self = shared_from_this();
    const QString spec = requireSpec(model);
    ensureHostHandler();
    // Registered before the call goes out, so the first progress event already finds its listener.
    // An empty spec has thrown by now and leaves nothing registered.
    const quint64 listenerId = addDownloadProgressListener(spec, std::move(onProgress));
    const QVariantMap arguments = oneSpec(spec);
    std::exception_ptr failure;
    try {
        co_await call("downloadModel", &arguments);
    } catch (...) {
        // Held back so that the listener is removed on success and on failure alike before the
        // error is translated.
        failure = std::current_exception();
    }
    removeDownloadProgressListener(spec, listenerId);
    if (!failure)
        co_return;
    try {
        // Rethrown only to sort it by type; an exception that is neither of the two kinds below
        // passes to the caller unchanged.
        std::rethrow_exception(failure);
    } catch (const MissingPluginException &) {
        throw UnsupportedError(QStringLiteral("Local LLM download is unavailable. Native bridge is not registered."));
    } catch (const PlatformException &e) {
        throw Exception(platformMessage(e, QStringLiteral("Local LLM download failed: ")));
    }
}

QCoro::Task<> LocalLLMHostClient::deleteModel(QString model)
{
    const auto self = shared_from_this();
    const QString spec = requireSpec(model);
    const QVariantMap arguments = oneSpec(spec);
    try {
        co_await call("deleteModel", &arguments);
    } catch (const MissingPluginException &) {
        throw UnsupportedError(
            QStringLiteral("Local LLM model deletion is unavailable. Native bridge is not registered."));
    } catch (const PlatformException &e) {
        throw Exception(platformMessage(e, QStringLiteral("Local LLM delete failed: ")));
    }
}

QCoro::Task<LocalModelStorageStatus> LocalLLMHostClient::inspectModelStorage(QString model)
{
    const auto self = shared_from_this();
    const QString spec = requireSpec(model);
    const QVariantMap arguments = oneSpec(spec);
    // Host errors are not translated here, unlike in downloadModel() and deleteModel(): the caller
    // sees the channel's own exceptions.
    const QVariant reply = co_await call("inspectModelStorage", &arguments);
    if (!reply.isValid() || reply.isNull())
        co_return LocalModelStorageStatus::empty();
    if (reply.typeId() != QMetaType::QVariantMap)
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<Object?, Object?>?'")
                            .arg(variantTypeName(reply)));
    co_return LocalModelStorageStatus::fromMap(reply.toMap());
}

QCoro::Task<QMap<QString, LocalModelStorageStatus>> LocalLLMHostClient::inspectModelStorageForMany(QStringList models)
{
    const auto self = shared_from_this();
    // Blank specs and duplicates are dropped after trimming: " b", "a", "b" and "" leave "a" and
    // "b".
    QSet<QString> seen;
    QStringList specs;
    for (const QString &model : models) {
        const QString spec = model.trimmed();
        if (spec.isEmpty() || seen.contains(spec))
            continue;
        seen.insert(spec);
        specs.append(spec);
    }
    std::sort(specs.begin(), specs.end());

    // All started before any is awaited, so the host works on them side by side.
    std::vector<QCoro::Task<LocalModelStorageStatus>> inspections;
    inspections.reserve(specs.size());
    for (const QString &spec : specs)
        inspections.push_back(inspectModelStorage(spec));

    QMap<QString, LocalModelStorageStatus> statuses;
    std::exception_ptr firstFailure;
    for (qsizetype i = 0; i < specs.size(); ++i) {
        // Each inspection is awaited even after one has failed, so none is still running when this
        // method ends. The failure rethrown is the first in sorted spec order, not the first in
        // time, and the statuses gathered are then discarded.
        try {
            statuses.insert(specs[i], co_await std::move(inspections[size_t(i)]));
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (firstFailure)
        std::rethrow_exception(firstFailure);
    co_return statuses;
}

QCoro::Task<QMap<QString, LocalModelStorageStatus>>
LocalLLMHostClient::reconcileManagedModelStorageForMany(QStringList models)
{
    const auto self = shared_from_this();
    // A failed inspection throws here, before anything has been deleted.
    QMap<QString, LocalModelStorageStatus> statuses = co_await inspectModelStorageForMany(models);
    QStringList broken;
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        // Deletion is limited to downloads the host manages: a model given by path is left alone
        // even when its data looks unusable. Specs without local data need no cleaning.
        if (isManagedDownloadedModelSpec(it.key()) && it->hasLocalData() && !it->isLikelyUsable())
            broken.append(it.key());
    }
    // The specs were collected first because this loop changes the map. Deletions run one after
    // another, and a failed one is logged and keeps its inspected status in the result.
    for (const QString &spec : broken) {
        bool deleted = false;
        try {
            co_await deleteModel(spec);
            deleted = true;
        } catch (const std::exception &e) {
            log(QStringLiteral("Could not remove the broken download ") + spec + QStringLiteral(": ") + errorText(e));
        }
        if (deleted)
            statuses.insert(spec, LocalModelStorageStatus::empty());
    }
    co_return statuses;
}

// Host errors become readable text instead of exceptions, so the result can be shown directly;
// only a reply of the wrong type throws a TypeError.
QCoro::Task<QString> LocalLLMHostClient::diagnostics()
{
    const auto self = shared_from_this();
    QVariant reply;
    try {
        reply = co_await call("getDiagnostics");
    } catch (const MissingPluginException &) {
        co_return QStringLiteral("Local LLM bridge is not registered.");
    } catch (const PlatformException &e) {
        co_return platformMessage(e, QStringLiteral("Diagnostics failed: "));
    }
    if (!reply.isValid() || reply.isNull())
        co_return QStringLiteral("No diagnostics available.");
    if (reply.typeId() != QMetaType::QString)
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'String?'").arg(variantTypeName(reply)));
    co_return reply.toString();
}

bool LocalLLMHostClient::isManagedDownloadedModelSpec(const QString &spec)
{
    const QString trimmed = spec.trimmed();
    return !trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('/')) && !trimmed.startsWith(QLatin1String("file://"));
}

} // namespace zolvi
