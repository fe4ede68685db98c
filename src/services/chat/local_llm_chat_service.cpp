/*
 * Runs text generation on the device's host and turns its streamed text into separate answer and
 * reasoning callbacks. Each request gets one shared Generation record; a listener feeds it the
 * host's chunks by request id while the coroutine waits for the "generate" reply, whose full text
 * then fills in whatever the chunks left out. Both paths split the whole text at the think tags
 * and send only what extends the text already delivered, so nothing goes out twice. A Stop travels
 * as a separate host call and ends the stream as cancelled.
 */
#include "services/chat/local_llm_chat_service.h"

#include "models/device_readings.h"
#include "services/wire/finish_reasons.h"
#include "utils/exceptions.h"

#include <QRegularExpression>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

namespace zolvi {

namespace {

using channels::MethodReply;
using localllm::log;
using localllm::platformMessage;
using localllm::textForm;

// Both tags have to stay lower-case: trailingPossibleTagPrefixLength lowers the text before
// comparing it with them.
const QString kThinkOpen = QStringLiteral("<think>");
const QString kThinkClose = QStringLiteral("</think>");

std::optional<int> tokenCount(const QVariant &value)
{
    const auto count = deviceInteger(value);
    if (!count)
        return std::nullopt;
    // Clamping comes before the narrowing cast, so a count of 3000000000 becomes 2147483647
    // instead of wrapping to a negative number.
    return int(std::clamp<qint64>(*count, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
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
    // The sum stands in only when the host sent no usable total: 12 prompt and 30 completion
    // tokens give 42. With either part absent the total stays absent too.
    if (!report.totalTokens && report.promptTokens && report.completionTokens)
        report.totalTokens = *report.promptTokens + *report.completionTokens;
    return report;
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
    // Optional settings are left out of the map altogether when the request doesn't name them, so
    // the host can tell "not given" from a value.
    if (request.maxTokens)
        arguments.insert(QStringLiteral("maxTokens"), *request.maxTokens);
    if (request.reasoningEffort)
        arguments.insert(QStringLiteral("reasoningEffort"), *request.reasoningEffort);
    return arguments;
}

} // namespace

// One running generation: what has arrived and what has been delivered.
struct LocalLLMChatService::Generation : std::enable_shared_from_this<Generation> {
    QString requestId;
    // Everything the chunks have brought so far, tags included. It is split afresh on each chunk,
    // which is how a tag cut between two chunks is still found.
    QString raw;
    // What has already gone out, after tag removal and newline collapsing. New text is measured
    // against these two strings, so they may only grow by the delta being delivered.
    QString deliveredAnswer;
    QString deliveredReasoning;
    TextCallback onChunk;
    TextCallback onReasoningChunk;
    // The host confirmed the abort, or one is on its way.
    bool abortAcknowledged = false;
    bool abortInFlight = false;
    // Weak, because the service owns the running Generation through m_generation and a strong
    // pointer back would keep both alive.
    std::weak_ptr<ChatService> service;

    // A chunk the host streamed: what it adds to the answer and then to the reasoning goes out.
    void receive(const QString &chunk);
    // The host's final text: what the chunks left out of the reasoning and then of the answer
    // goes out.
    void deliverRest(const QString &text);

private:
    // Returns the part of the answer not yet delivered and records it as delivered in the same
    // step, so calling it twice with one split gives an empty delta the second time.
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
    // Without a reasoning callback the reasoning is neither sent nor recorded; it still stays out
    // of the answer, since the split has removed it.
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

// Works on the host's complete text without holding back a partial tag, so an answer that really
// ends in "<th" gets those characters here. If the chunks already delivered everything, both
// deltas are empty and no callback runs.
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

LocalLLMChatService::LocalLLMChatService(QString model, std::shared_ptr<LocalLLMHostClient> host)
    : ChatService(QString(), QString(), std::move(model))
    , m_host(std::move(host))
{
    // The methods below use m_host without checking it, so a missing host client is refused at
    // construction.
    if (!m_host)
        throw ArgumentError(QStringLiteral("The on-device client needs the host client."));
}

LocalLLMChatService::~LocalLLMChatService() = default;

QCoro::Task<StreamResult> LocalLLMChatService::streamChatCompletion(ChatStreamRequest request)
{
    // Keeps the service alive while the coroutine is suspended; it requires that the service is
    // owned by a shared_ptr.
    auto self = shared_from_this();
    // Reads and clears the early Stop in one step, so it cancels this request only and the next
    // one runs normally.
    const bool stopBeforeStart = std::exchange(m_stopBeforeStart, false);
    m_generationStarted = true;
    AbortableRequest scope(*this);
    if (stopBeforeStart) {
        log(QStringLiteral("Generation stopped before it started"));
        co_return StreamResult::cancelled();
    }

    const std::shared_ptr<LocalLLMHostClient> host = m_host;
    auto generation = std::make_shared<Generation>();
    generation->requestId = host->nextGenerationRequestId();
    generation->onChunk = request.onChunk;
    generation->onReasoningChunk = request.onReasoningChunk;
    generation->service = self;
    m_activeRequestId = generation->requestId;
    m_generation = generation;

    std::weak_ptr<Generation> weakGeneration = generation;
    // The listener holds the record weakly, so a chunk that arrives after the generation is gone
    // is ignored.
    host->addGenerationListener(generation->requestId, [weakGeneration](const QString &chunk) {
        if (auto g = weakGeneration.lock())
            g->receive(chunk);
    });
    // Clean-up on every way out: later chunks of this request id are dropped.
    struct Cleanup {
        LocalLLMChatService *service;
        QString requestId;
        // Locals are destroyed in reverse order, so this runs while self still holds the service
        // and the pointer is valid. Clearing the id and the record also makes a later abort() send
        // nothing to the host.
        ~Cleanup()
        {
            service->m_host->removeGenerationListener(requestId);
            service->m_activeRequestId.clear();
            service->m_generation.reset();
        }
    } cleanup{this, generation->requestId};

    // A named local, because the host call takes its address and the map has to live until the
    // awaited reply is in.
    const QVariantMap arguments = generateArguments(model(), request, generation->requestId);

    QVariant reply;
    std::exception_ptr failure;
    try {
        reply = co_await host->call("generate", &arguments);
    } catch (...) {
        failure = std::current_exception();
    }

    // A missing bridge is reported even after a Stop. A host error counts as cancelled once the
    // request was aborted, since stopping may itself make the host fail; other failures pass
    // through unchanged unless they are abort exceptions.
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

    // A reply that is not a map is read as an empty one: no remaining text, no usage, and a finish
    // reason looked up from an empty string.
    const QVariantMap map = reply.typeId() == QMetaType::QVariantMap ? reply.toMap() : QVariantMap();
    generation->deliverRest(textForm(map.value(QStringLiteral("text"))).value_or(QString()));
    if (const std::optional<UsageReport> usage = usageOfReply(map); usage && request.onUsage)
        request.onUsage(*usage);

    const QVariant aborted = map.value(QStringLiteral("aborted"));
    // Either side can mark the end as cancelled: the host with a real boolean "aborted", or the
    // local abort flag when the host finished normally before the Stop took effect.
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
    // Set before sending, so that a reply handled during the send can clear it. While it is set,
    // arriving chunks don't trigger another abort; after a refusal the next chunk sends one again,
    // until the host accepts.
    generation->abortInFlight = true;
    std::weak_ptr<Generation> weak = generation;
    const QVariantMap arguments{{QStringLiteral("requestId"), generation->requestId}};
    m_host->send(QStringLiteral("abortGeneration"), arguments, [weak](const MethodReply &r) {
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
        // The local copy keeps the host client alive across both awaits.
        const std::shared_ptr<LocalLLMHostClient> host = m_host;
        if (!co_await host->isRuntimeAvailable())
            co_return QStringLiteral("Local LLM is unavailable on this device/runtime.");
        const QString report = co_await host->diagnostics();
        // The diagnostics are free text, so the word in any letter case marks a failure, and the
        // whole report is returned as the reason.
        if (report.toLower().contains(QLatin1String("error")))
            co_return report;
        co_return std::nullopt;
    } catch (const std::exception &e) {
        co_return QStringLiteral("Local LLM probe failed: ") + errorText(e);
    }
}

// Walks the text from tag to tag, switching between answer and reasoning at each one:
// "a<think>b</think>c" gives answer "ac" and reasoning "b". A block that is never closed leaves
// the rest in the reasoning, and a closing tag outside a block stays in the answer as plain text.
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
        // With "Hi <th" the last 3 characters are held and only "Hi " is released. Had "<th" been
        // delivered, the finished tag would later vanish from the answer, which would then no
        // longer start with the delivered text, and missingStreamSuffix would return nothing more.
        const int held = holdBackPartialTagSuffix ? trailingPossibleTagPrefixLength(rest, tag) : 0;
        target += rest.left(rest.size() - held);
        break;
    }
    // Collapsing has to follow the joining, because removing a block can bring line breaks
    // together: "A\n\n<think>x</think>\n\nB" joins to four breaks in a row and ends as "A\n\nB".
    split.answer = collapseExcessNewlines(split.answer);
    split.reasoning = collapseExcessNewlines(split.reasoning);
    return split;
}

int LocalLLMChatService::trailingPossibleTagPrefixLength(const QString &text, const QString &tag)
{
    // Tries the longest suffix first and stops one short of the full tag, which the search in
    // extractThinking would already have found. For "Hi <TH" the lengths 6, 5 and 4 fail and "<th"
    // matches at 3.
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
    // The full text doesn't continue what was delivered, for example "Help" after "Hello".
    // Delivered text can't be taken back, so nothing is added.
    return {};
}

QString LocalLLMChatService::collapseExcessNewlines(const QString &text)
{
    // Runs of three or more become exactly two, so "a\n\n" grows to "a\n\nb" when "\nb" follows,
    // and the text already delivered remains a prefix.
    static const QRegularExpression runs(QStringLiteral("\n{3,}"));
    QString out = text;
    out.replace(runs, QStringLiteral("\n\n"));
    return out;
}

} // namespace zolvi
