#include "services/chat/local_llm_chat_service.h"

#include "channels/method_channel.h"
#include "models/device_readings.h"
#include "services/platform/channel_call.h"
#include "services/wire/finish_reasons.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QRegularExpression>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

namespace zolvi {

namespace {

using channels::MethodCall;
using channels::MethodChannel;
using channels::MethodReply;
using channels::MethodResult;
using channels::Side;

const QString kThinkOpen = QStringLiteral("<think>");
const QString kThinkClose = QStringLiteral("</think>");

void log(const QString &line)
{
    logLine(QStringLiteral("[LocalLLM] ") + line);
}

MethodChannel channel()
{
    return MethodChannel(QString::fromLatin1(kLocalLLMChannelName), Side::App);
}

// Replies to the calls of this service are delivered through this object's thread (the UI
// thread). It lives for the whole process, like the listener registries below.
QObject *replyContext()
{
    static auto *context = new QObject();
    return context;
}

using ChunkListener = std::function<void(const QString &chunk)>;
using ProgressCallback = LocalLLMChatService::ProgressCallback;

struct SpecListeners {
    QString spec;
    std::vector<std::pair<quint64, ProgressCallback>> listeners; // insertion order
};

// Process-wide state shared by every instance and the static operations. Touched only on the
// UI thread.
struct ProcessState {
    QHash<QString, ChunkListener> generationChunkListeners;
    std::vector<SpecListeners> downloadProgressListeners; // insertion order of the specs
    bool hostHandlerInstalled = false;
    quint64 requestCounter = 0;
    quint64 nextListenerId = 0;
};

ProcessState &state()
{
    static auto *s = new ProcessState();
    return *s;
}

// The text form of a channel value; none for none.
std::optional<QString> textForm(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    return value.toString();
}

void routeGenerateChunk(const QVariant &arguments)
{
    if (arguments.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = arguments.toMap();
    const QString requestId = textForm(map.value(QStringLiteral("requestId"))).value_or(QString()).trimmed();
    const QString chunk = textForm(map.value(QStringLiteral("chunk"))).value_or(QString());
    if (requestId.isEmpty() || chunk.isEmpty())
        return;
    const auto it = state().generationChunkListeners.constFind(requestId);
    if (it == state().generationChunkListeners.cend())
        return;
    const ChunkListener listener = *it; // the listener may remove itself
    listener(chunk);
}

void routeDownloadProgress(const QVariant &arguments)
{
    QString spec;
    std::optional<double> progress;
    if (arguments.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = arguments.toMap();
        spec = textForm(map.value(QStringLiteral("model"))).value_or(QString()).trimmed();
        progress = deviceDouble(map.value(QStringLiteral("progress")));
    } else {
        progress = deviceDouble(arguments);
    }
    if (!progress)
        return;
    const double clamped = std::clamp(*progress, 0.0, 1.0);

    // Snapshots: a listener may end its download, and so change the registry, while called.
    std::vector<ProgressCallback> targets;
    for (const SpecListeners &entry : state().downloadProgressListeners) {
        if (!spec.isEmpty() && entry.spec != spec)
            continue;
        for (const auto &listener : entry.listeners)
            targets.push_back(listener.second);
    }
    for (const ProgressCallback &listener : targets)
        listener(clamped);
}

// Calls from the host. Runs on the thread that made the host's call, the UI thread here.
void handleHostCall(const MethodCall &call, const MethodResult &result)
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
    result.success();
}

void ensureAppleMethodCallHandler()
{
    if (state().hostHandlerInstalled)
        return;
    state().hostHandlerInstalled = true;
    channel().setMethodCallHandler(handleHostCall);
}

QString nextAppleGenerationRequestId()
{
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const quint64 counter = ++state().requestCounter;
    return QStringLiteral("apple_local_llm_%1_%2").arg(qint64(micros)).arg(counter);
}

quint64 addDownloadProgressListener(const QString &spec, ProgressCallback listener)
{
    const quint64 id = ++state().nextListenerId;
    auto &registry = state().downloadProgressListeners;
    auto it = std::find_if(registry.begin(), registry.end(), [&](const SpecListeners &e) { return e.spec == spec; });
    if (it == registry.end()) {
        registry.push_back(SpecListeners{spec, {}});
        it = registry.end() - 1;
    }
    it->listeners.emplace_back(id, std::move(listener));
    return id;
}

void removeDownloadProgressListener(const QString &spec, quint64 id)
{
    auto &registry = state().downloadProgressListeners;
    auto it = std::find_if(registry.begin(), registry.end(), [&](const SpecListeners &e) { return e.spec == spec; });
    if (it == registry.end())
        return;
    auto &listeners = it->listeners;
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(), [id](const auto &l) { return l.first == id; }),
                    listeners.end());
    if (listeners.empty())
        registry.erase(it);
}

QString requireSpec(const QString &model)
{
    const QString spec = model.trimmed();
    if (spec.isEmpty())
        throw ArgumentError(QStringLiteral("Model spec cannot be empty."));
    return spec;
}

// A platform error's message, trimmed, or the fallback prefix and its code.
QString platformMessage(const PlatformException &e, const QString &fallbackPrefix)
{
    const QString message = e.platformMessage().trimmed();
    return message.isEmpty() ? fallbackPrefix + e.code() : message;
}

std::optional<int> tokenCount(const QVariant &value)
{
    const auto count = deviceInteger(value);
    if (!count)
        return std::nullopt;
    return int(std::clamp<qint64>(*count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

QString variantTypeName(const QVariant &value)
{
    return QString::fromLatin1(value.metaType().name() ? value.metaType().name() : "Null");
}

// The token counts of a "generate" reply, when it has a usage map.
std::optional<UsageReport> usageOfReply(const QVariantMap &reply)
{
    const QVariant usage = reply.value(QStringLiteral("usage"));
    if (usage.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap counts = usage.toMap();
    UsageReport report;
    report.promptTokens = tokenCount(counts.value(QStringLiteral("promptTokens")));
    report.completionTokens = tokenCount(counts.value(QStringLiteral("completionTokens")));
    report.totalTokens = tokenCount(counts.value(QStringLiteral("totalTokens")));
    if (!report.totalTokens && report.promptTokens && report.completionTokens)
        report.totalTokens = *report.promptTokens + *report.completionTokens;
    return report;
}

QVariantMap oneSpec(const QString &spec)
{
    return QVariantMap{{QStringLiteral("model"), spec}};
}

// The "generate" arguments. Built outside the coroutine, whose initializer lists GCC 12 can
// destroy twice. (A QVariantMap keeps its keys sorted; the host reads them by name.)
QVariantMap generateArguments(const QString &model, const ChatStreamRequest &request, const QString &requestId)
{
    QVariantList messages;
    for (const ChatMessage &m : request.messages)
        messages.append(QVariantMap{{QStringLiteral("role"), m.role}, {QStringLiteral("content"), m.content}});
    QVariantMap arguments{{QStringLiteral("model"), model},
                          {QStringLiteral("messages"), messages},
                          {QStringLiteral("requestId"), requestId}};
    if (request.maxTokens)
        arguments.insert(QStringLiteral("maxTokens"), *request.maxTokens);
    if (request.reasoningEffort)
        arguments.insert(QStringLiteral("reasoningEffort"), *request.reasoningEffort);
    return arguments;
}

// Callers inside coroutines pass named locals only.
QCoro::Task<QVariant> callHost(const char *method, const QVariantMap *arguments = nullptr)
{
    // Named locals: GCC 12 can destroy a temporary argument of a coroutine call twice.
    const MethodChannel target = channel();
    const QString name = QString::fromLatin1(method);
    const QVariant value = arguments ? QVariant(*arguments) : QVariant();
    return invokeChannelMethod(target, name, value, replyContext());
}

} // namespace

// One running generation: what has arrived and what has been delivered.
struct LocalLLMChatService::Generation : std::enable_shared_from_this<Generation> {
    QString requestId;
    QString raw;
    QString deliveredAnswer;
    QString deliveredReasoning;
    TextCallback onChunk;
    TextCallback onReasoningChunk;
    // The host confirmed the abort, or one is on its way.
    bool abortAcknowledged = false;
    bool abortInFlight = false;
    std::weak_ptr<ChatService> service;

    // A chunk the host streamed: what it adds to the answer and then to the reasoning goes out.
    void receive(const QString &chunk);
    // The host's final text: what the chunks left out of the reasoning and then of the answer
    // goes out.
    void deliverRest(const QString &text);

private:
    QString answerDelta(const ThinkingSplit &split)
    {
        QString delta = missingStreamSuffix(deliveredAnswer, split.answer);
        deliveredAnswer += delta;
        return delta;
    }
    QString reasoningDelta(const ThinkingSplit &split)
    {
        QString delta = missingStreamSuffix(deliveredReasoning, split.reasoning);
        deliveredReasoning += delta;
        return delta;
    }
};

void LocalLLMChatService::Generation::receive(const QString &chunk)
{
    raw += chunk;
    const ThinkingSplit split = extractThinking(raw, true);
    if (const QString delta = answerDelta(split); !delta.isEmpty() && onChunk)
        onChunk(delta);
    if (onReasoningChunk) {
        if (const QString delta = reasoningDelta(split); !delta.isEmpty())
            onReasoningChunk(delta);
    }
    // The host is running this generation: a Stop it has not confirmed is sent again.
    if (auto owner = std::static_pointer_cast<LocalLLMChatService>(service.lock())) {
        if (owner->isAborted() && !abortAcknowledged && !abortInFlight)
            owner->sendAbortGeneration(shared_from_this());
    }
}

void LocalLLMChatService::Generation::deliverRest(const QString &text)
{
    const ThinkingSplit split = extractThinking(text);
    if (onReasoningChunk) {
        if (const QString delta = reasoningDelta(split); !delta.isEmpty())
            onReasoningChunk(delta);
    }
    if (const QString delta = answerDelta(split); !delta.isEmpty() && onChunk)
        onChunk(delta);
}

LocalLLMChatService::LocalLLMChatService(QString model)
    : LocalLLMChatService(QString(), QString(), std::move(model))
{
}

LocalLLMChatService::LocalLLMChatService(QString baseUrl, QString apiKey, QString model)
    : ChatService(std::move(baseUrl), std::move(apiKey), std::move(model))
{
}

LocalLLMChatService::~LocalLLMChatService() = default;

QCoro::Task<StreamResult> LocalLLMChatService::streamChatCompletion(ChatStreamRequest request)
{
    auto self = shared_from_this();
    const bool stopBeforeStart = std::exchange(m_stopBeforeStart, false);
    m_generationStarted = true;
    AbortableRequest scope(*this);
    if (stopBeforeStart) {
        log(QStringLiteral("Generation stopped before it started"));
        co_return StreamResult::cancelled();
    }

    auto generation = std::make_shared<Generation>();
    generation->requestId = nextAppleGenerationRequestId();
    generation->onChunk = request.onChunk;
    generation->onReasoningChunk = request.onReasoningChunk;
    generation->service = self;
    m_activeRequestId = generation->requestId;
    m_generation = generation;

    ensureAppleMethodCallHandler();
    std::weak_ptr<Generation> weakGeneration = generation;
    state().generationChunkListeners.insert(generation->requestId, [weakGeneration](const QString &chunk) {
        if (auto g = weakGeneration.lock())
            g->receive(chunk);
    });
    // Clean-up on every way out: later chunks of this request id are dropped.
    struct Cleanup {
        LocalLLMChatService *service;
        QString requestId;
        ~Cleanup()
        {
            if (!requestId.isEmpty())
                state().generationChunkListeners.remove(requestId);
            service->m_activeRequestId.clear();
            service->m_generation.reset();
        }
    } cleanup{this, generation->requestId};

    const QVariantMap arguments = generateArguments(model(), request, generation->requestId);

    QVariant reply;
    std::exception_ptr failure;
    try {
        reply = co_await callHost("generate", &arguments);
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const MissingPluginException &) {
            throw UnsupportedError(QStringLiteral("Local LLM chat is unavailable. Native bridge is not registered."));
        } catch (const PlatformException &e) {
            if (isAborted())
                co_return StreamResult::cancelled();
            throw Exception(platformMessage(e, QStringLiteral("Local LLM error: ")));
        } catch (const std::exception &e) {
            if (isAbortException(e))
                co_return StreamResult::cancelled();
            throw;
        }
    }

    const QVariantMap map = reply.typeId() == QMetaType::QVariantMap ? reply.toMap() : QVariantMap();
    generation->deliverRest(textForm(map.value(QStringLiteral("text"))).value_or(QString()));
    if (const std::optional<UsageReport> usage = usageOfReply(map); usage && request.onUsage)
        request.onUsage(*usage);

    const QVariant aborted = map.value(QStringLiteral("aborted"));
    if ((aborted.typeId() == QMetaType::Bool && aborted.toBool()) || isAborted())
        co_return StreamResult::cancelled();
    co_return StreamResult(openAIFinishReason(textForm(map.value(QStringLiteral("finishReason"))).value_or(QString())));
}

void LocalLLMChatService::abort()
{
    ChatService::abort();
    if (!m_generationStarted && !isRequestRunning()) {
        // Stop pressed before the first generation began: remember it, or it would be lost.
        m_stopBeforeStart = true;
        return;
    }
    if (!m_activeRequestId.isEmpty() && m_generation)
        sendAbortGeneration(m_generation);
}

void LocalLLMChatService::sendAbortGeneration(const std::shared_ptr<Generation> &generation)
{
    generation->abortInFlight = true;
    std::weak_ptr<Generation> weak = generation;
    const QVariantMap arguments{{QStringLiteral("requestId"), generation->requestId}};
    channel().invokeMethod(QStringLiteral("abortGeneration"), arguments, replyContext(), [weak](const MethodReply &r) {
        auto g = weak.lock();
        if (!g)
            return;
        g->abortInFlight = false;
        if (r.kind == MethodReply::Kind::Success) {
            g->abortAcknowledged = true;
            return;
        }
        // A refused or unanswered abort is not an error of the stream; it is retried when the
        // host shows that it is still generating.
        log(QStringLiteral("abortGeneration was not accepted: ")
            + (r.kind == MethodReply::Kind::Error ? r.errorCode : QStringLiteral("no native bridge")));
    });
}

QCoro::Task<std::optional<QString>> LocalLLMChatService::testConnection()
{
    try {
        if (!co_await isRuntimeAvailable())
            co_return QStringLiteral("Local LLM is unavailable on this device/runtime.");
        const QString report = co_await diagnostics();
        if (report.toLower().contains(QLatin1String("error")))
            co_return report;
        co_return std::nullopt;
    } catch (const std::exception &e) {
        co_return QStringLiteral("Local LLM probe failed: ") + errorText(e);
    }
}

QCoro::Task<bool> LocalLLMChatService::isRuntimeAvailable()
{
    QVariant reply;
    try {
        reply = co_await callHost("isAvailable");
    } catch (const PlatformException &) {
        co_return false;
    } catch (const MissingPluginException &) {
        co_return false;
    }
    if (!reply.isValid() || reply.isNull())
        co_return false;
    if (reply.typeId() != QMetaType::Bool)
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'bool?'").arg(variantTypeName(reply)));
    co_return reply.toBool();
}

QCoro::Task<> LocalLLMChatService::downloadModel(QString model, ProgressCallback onProgress)
{
    const QString spec = requireSpec(model);
    ensureAppleMethodCallHandler();
    const quint64 listenerId = addDownloadProgressListener(spec, std::move(onProgress));
    const QVariantMap arguments = oneSpec(spec);
    std::exception_ptr failure;
    try {
        co_await callHost("downloadModel", &arguments);
    } catch (...) {
        failure = std::current_exception();
    }
    removeDownloadProgressListener(spec, listenerId);
    if (!failure)
        co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const MissingPluginException &) {
        throw UnsupportedError(QStringLiteral("Local LLM download is unavailable. Native bridge is not registered."));
    } catch (const PlatformException &e) {
        throw Exception(platformMessage(e, QStringLiteral("Local LLM download failed: ")));
    }
}

QCoro::Task<> LocalLLMChatService::deleteModel(QString model)
{
    const QString spec = requireSpec(model);
    const QVariantMap arguments = oneSpec(spec);
    try {
        co_await callHost("deleteModel", &arguments);
    } catch (const MissingPluginException &) {
        throw UnsupportedError(
            QStringLiteral("Local LLM model deletion is unavailable. Native bridge is not registered."));
    } catch (const PlatformException &e) {
        throw Exception(platformMessage(e, QStringLiteral("Local LLM delete failed: ")));
    }
}

QCoro::Task<LocalModelStorageStatus> LocalLLMChatService::inspectModelStorage(QString model)
{
    const QString spec = requireSpec(model);
    const QVariantMap arguments = oneSpec(spec);
    const QVariant reply = co_await callHost("inspectModelStorage", &arguments);
    if (!reply.isValid() || reply.isNull())
        co_return LocalModelStorageStatus::empty();
    if (reply.typeId() != QMetaType::QVariantMap)
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<Object?, Object?>?'")
                            .arg(variantTypeName(reply)));
    co_return LocalModelStorageStatus::fromMap(reply.toMap());
}

QCoro::Task<QMap<QString, LocalModelStorageStatus>> LocalLLMChatService::inspectModelStorageForMany(QStringList models)
{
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
LocalLLMChatService::reconcileManagedModelStorageForMany(QStringList models)
{
    QMap<QString, LocalModelStorageStatus> statuses = co_await inspectModelStorageForMany(models);
    QStringList broken;
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it) {
        if (isManagedDownloadedModelSpec(it.key()) && it->hasLocalData() && !it->isLikelyUsable())
            broken.append(it.key());
    }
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

QCoro::Task<QString> LocalLLMChatService::diagnostics()
{
    QVariant reply;
    try {
        reply = co_await callHost("getDiagnostics");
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

LocalLLMChatService::ThinkingSplit LocalLLMChatService::extractThinking(const QString &text,
                                                                        bool holdBackPartialTagSuffix)
{
    ThinkingSplit split;
    if (text.isEmpty())
        return split;
    bool inside = false;
    qsizetype position = 0;
    while (position < text.size()) {
        const QString &tag = inside ? kThinkClose : kThinkOpen;
        QString &target = inside ? split.reasoning : split.answer;
        const qsizetype found = text.indexOf(tag, position, Qt::CaseInsensitive);
        if (found >= 0) {
            target += text.mid(position, found - position);
            inside = !inside;
            position = found + tag.size();
            continue;
        }
        const QString rest = text.mid(position);
        const int held = holdBackPartialTagSuffix ? trailingPossibleTagPrefixLength(rest, tag) : 0;
        target += rest.left(rest.size() - held);
        break;
    }
    split.answer = collapseExcessNewlines(split.answer);
    split.reasoning = collapseExcessNewlines(split.reasoning);
    return split;
}

int LocalLLMChatService::trailingPossibleTagPrefixLength(const QString &text, const QString &tag)
{
    for (qsizetype n = std::min(text.size(), tag.size() - 1); n >= 1; --n) {
        if (tag.startsWith(text.right(n).toLower()))
            return int(n);
    }
    return 0;
}

QString LocalLLMChatService::missingStreamSuffix(const QString &delivered, const QString &full)
{
    if (full.isEmpty() || full == delivered)
        return {};
    if (delivered.isEmpty())
        return full;
    if (full.startsWith(delivered))
        return full.mid(delivered.size());
    return {};
}

QString LocalLLMChatService::collapseExcessNewlines(const QString &text)
{
    static const QRegularExpression runs(QStringLiteral("\n{3,}"));
    QString out = text;
    out.replace(runs, QStringLiteral("\n\n"));
    return out;
}

bool LocalLLMChatService::isManagedDownloadedModelSpec(const QString &spec)
{
    const QString trimmed = spec.trimmed();
    return !trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('/')) && !trimmed.startsWith(QLatin1String("file://"));
}

} // namespace zolvi
