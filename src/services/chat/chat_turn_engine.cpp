// The turn engine's lifetime and the pieces its turns share: storing messages and answers,
// writing failures, the chat client and the stream.

#include "services/chat/chat_turn_engine.h"
#include "services/chat/chat_turn_engine_parts.h"

#include "i18n/tr.h"
#include "services/chat/streaming_error_message.h"
#include "services/cloud/usage_tracking_service.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/ids.h"

#include <QDateTime>
#include <QTimer>

namespace zolvi {

using namespace chat_turn;

namespace {

// The least time between two redraws of a streaming answer. If the last redraw was at 1000 ms, a
// chunk at 1100 only adds to the text, and one at 1260 redraws with everything so far.
constexpr qint64 kRedrawIntervalMs = 250;

// Catches everything, because the caller drops the returned task and nobody is left to receive an
// exception. `task` and `what` are taken by value so that they live in the coroutine's own frame
// after the caller has returned.
QCoro::Task<> guarded(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        log(what + QStringLiteral(" failed: ") + currentErrorText());
    }
}

} // namespace

ChatTurnEngine::ChatTurnEngine(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_memory(m_deps.memory ? m_deps.memory : std::make_shared<LangchainMemory>())
{
    // Guarantees a shaper, so the turn code can use m_deps.shaper without a null check. One made
    // from empty dependencies has no settings to read.
    if (!m_deps.shaper)
        m_deps.shaper = std::make_shared<ChatRequestShaper>(ChatRequestShaperDependencies{});
}

ChatTurnEngine::~ChatTurnEngine()
{
    // Aborts a request that is still running. Its coroutines may finish after the engine is gone,
    // which is why they hold a QPointer to it and test that after awaiting.
    stop();
}

qint64 ChatTurnEngine::now() const
{
    // Timings, redraw intervals and message times all come through here, so an injected clock
    // moves them together.
    return m_deps.clock ? m_deps.clock() : QDateTime::currentMSecsSinceEpoch();
}

QDateTime ChatTurnEngine::nowTime() const
{
    return QDateTime::fromMSecsSinceEpoch(now());
}

QString ChatTurnEngine::language() const
{
    return m_deps.language ? m_deps.language() : QStringLiteral("system");
}

void ChatTurnEngine::runDetached(QCoro::Task<> task, const QString &what)
{
    guarded(std::move(task), what);
}

QString ChatTurnEngine::noModelSelectedMarkdown() const
{
    return zolvi::noModelSelectedMarkdown(language());
}

void ChatTurnEngine::notifyStoreFailure(const QString &error)
{
    Q_EMIT notify(i18n::tr(QStringLiteral("failedSave"), language()) + QStringLiteral(": ") + error);
}

void ChatTurnEngine::setStreamingMessageId(std::optional<QString> id)
{
    // Setting the same id again emits nothing, so listeners hear of real changes. An empty string
    // in the signal stands for no streaming message.
    if (id == m_streamingMessageId)
        return;
    m_streamingMessageId = std::move(id);
    Q_EMIT streamingChanged(m_streamingMessageId.value_or(QString()));
}

void ChatTurnEngine::clearStreamingMessageId(const QString &id)
{
    // Clears the id only if it still belongs to this message; a newer answer that has begun to
    // stream keeps its own.
    if (m_streamingMessageId == id)
        setStreamingMessageId(std::nullopt);
}

void ChatTurnEngine::stop()
{
    // The client stays in m_activeChatService after the abort. finishTurn() lets go of it once the
    // turn has unwound.
    if (!m_activeChatService)
        return;
    try {
        m_activeChatService->abort();
    } catch (...) {
        log(QStringLiteral("Failed to abort active stream: ") + currentErrorText());
    }
}

QCoro::Task<ApiConfig> ChatTurnEngine::resolvedApiConfig()
{
    try {
        // An unset resolver and a failing one end the same way, in the empty config returned at
        // the bottom, so callers have one case to handle.
        if (m_deps.resolveApiConfig) {
            ApiConfig config = co_await m_deps.resolveApiConfig();
            co_return config;
        }
    } catch (...) {
        log(QStringLiteral("Model resolution failed: ") + currentErrorText());
    }
    co_return ApiConfig::empty();
}

// ---- Conversation memory ----------------------------------------------------------------------------

void ChatTurnEngine::invalidateConversationMemory(const QString &conversationId)
{
    m_memory._invalidateConversationMemory(conversationId);
}

QCoro::Task<> ChatTurnEngine::rebuildConversationMemoryFromMessages(QString conversationId, QList<Message> messages)
{
    // Completes without suspending: the memory buffer is in process.
    co_await m_memory._rebuildConversationMemoryFromMessages(std::move(conversationId), std::move(messages));
}

void ChatTurnEngine::clearConversationMemory(const QString &conversationId)
{
    // Completes at once.
    m_memory.memory().clear();
    // Clearing the buffer is not enough: the conversation is also marked invalid, as after an
    // error message.
    m_memory._invalidateConversationMemory(conversationId);
}

// ---- Storing --------------------------------------------------------------------------------------

QCoro::Task<bool> ChatTurnEngine::addMessage(Message message)
{
    // The engine may be destroyed while the store is being awaited. `self` turns null then, and no
    // member or signal may be touched afterwards.
    QPointer<ChatTurnEngine> self(this);
    const qint64 started = now();
    // Shown before it is stored, so the message appears at once, however slow the store is.
    Q_EMIT rowUpserted(message, QString());
    bool stored = true;
    QString error;
    try {
        // A local copy of the pointer keeps the store alive during the await, even if the engine
        // and its m_deps go away. The other storing methods do the same.
        auto store = m_deps.store;
        co_await store->addMessage(message);
    } catch (...) {
        stored = false;
        error = currentErrorText();
        log(QStringLiteral("_addMessage storage error: ") + error);
    }
    // `stored` and `error` are locals and remain usable here; the signals below need the engine.
    if (!self)
        co_return stored;
    if (!stored) {
        // The message stays on screen, marked as not saved.
        Q_EMIT rowSaveFailedMarked(message.id, true);
        notifyStoreFailure(error);
    }
    Q_EMIT scrollToEndRequested(false);
    log(QStringLiteral("_addMessage took %1 ms").arg(now() - started));
    co_return stored;
}

QCoro::Task<> ChatTurnEngine::storePlaceholder(Message answer, QString logPrefix)
{
    QPointer<ChatTurnEngine> self(this);
    try {
        auto store = m_deps.store;
        co_await store->addMessage(answer, true);
    } catch (...) {
        log(logPrefix + currentErrorText());
        // Remembers that the row does not exist yet. writeAnswerRow() then adds the answer instead
        // of updating it, and markStreaming(), saveProgressNow() and removeAssistantMessage() skip
        // their store calls.
        if (self)
            m_unstoredAnswerIds.insert(answer.id);
    }
}

// Writes the answer by whichever call fits the state of its row, and hands a failure back as text,
// so the caller decides whether to log it, mark the row or notify the user.
QCoro::Task<std::optional<QString>> ChatTurnEngine::writeAnswerRow(Message answer)
{
    QPointer<ChatTurnEngine> self(this);
    std::optional<QString> failure;
    try {
        auto store = m_deps.store;
        if (m_unstoredAnswerIds.contains(answer.id))
            co_await store->addMessage(answer);
        else
            co_await store->updateMessage(answer);
    } catch (...) {
        failure = currentErrorText();
    }
    // The id is dropped only after a successful write. After a failure it stays, and the next
    // attempt adds the row again instead of updating one that is not there.
    if (self && !failure)
        m_unstoredAnswerIds.remove(answer.id);
    co_return failure;
}

QCoro::Task<bool> ChatTurnEngine::storeAnswer(Message answer, QString logPrefix)
{
    QPointer<ChatTurnEngine> self(this);
    const std::optional<QString> failure = co_await writeAnswerRow(answer);
    if (failure)
        log(logPrefix + *failure);
    if (!self)
        co_return !failure;
    // Sent on success as well, with false, so a mark left by an earlier failed save disappears.
    Q_EMIT rowSaveFailedMarked(answer.id, failure.has_value());
    if (failure)
        notifyStoreFailure(*failure);
    co_return !failure;
}

// Shows a failure either inside the given answer or, without one, as a new assistant message. In
// both cases the row changes on screen before the store is awaited, and a failed write marks the
// row without a notification.
QCoro::Task<> ChatTurnEngine::renderAssistantError(QString conversationId, QString text, bool append,
                                                   std::optional<Message> assistantMessage, bool keepTruncated)
{
    QPointer<ChatTurnEngine> self(this);
    auto store = m_deps.store;
    // An answer deleted meanwhile gets no error text: the error becomes a message of its own.
    if (assistantMessage && m_deletedIds.contains(assistantMessage->id))
        assistantMessage.reset();
    if (!assistantMessage) {
        Message error(newUniqueItemId(activeUserIdForIds(store.get())), kAssistant, text, conversationId, nowTime());
        error.contentFormat = kMarkdown;
        Q_EMIT rowUpserted(error, QString());
        Q_EMIT rowErrorMarked(error.id, true);
        // Streaming ends and the memory is invalidated before the await, while the engine is
        // certain to exist. This also keeps the remembered conversation from being used without
        // the new text.
        setStreamingMessageId(std::nullopt);
        invalidateConversationMemory(conversationId);
        bool stored = true;
        try {
            co_await store->addMessage(error);
        } catch (...) {
            stored = false;
        }
        if (self && !stored)
            Q_EMIT rowSaveFailedMarked(error.id, true);
        co_return;
    }
    Message message = *assistantMessage;
    // With `append`, an answer "Hello" and an error "Failed" become "Hello", a blank line and
    // "Failed"; without it the error replaces the content.
    message.content = append ? message.content + QStringLiteral("\n\n") + text : text;
    message.contentFormat = kMarkdown;
    message.isTruncated = keepTruncated;
    Q_EMIT rowReplaced(message);
    Q_EMIT rowErrorMarked(message.id, true);
    setStreamingMessageId(std::nullopt);
    invalidateConversationMemory(conversationId);
    const std::optional<QString> failure = co_await writeAnswerRow(message);
    if (self)
        Q_EMIT rowSaveFailedMarked(message.id, failure.has_value());
}

QCoro::Task<> ChatTurnEngine::removeAssistantMessage(Message message)
{
    Q_EMIT rowRemoved(message.id);
    clearStreamingMessageId(message.id);
    // remove() returns true when the id was in the set. Such an answer has no stored row, so there
    // is nothing to delete.
    if (m_unstoredAnswerIds.remove(message.id))
        co_return;
    try {
        auto store = m_deps.store;
        co_await store->softDeleteMessage(message.id);
    } catch (...) {
        log(QStringLiteral("Failed to delete assistant message: ") + currentErrorText());
    }
}

// ---- Failures, balance, usage -------------------------------------------------------------------

QCoro::Task<> ChatTurnEngine::writeTurnFailure(std::exception_ptr failure, QString operation, QString conversationId,
                                               Message target, bool append, std::shared_ptr<ChatService> service)
{
    QPointer<ChatTurnEngine> self(this);
    QString errorText;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        errorText = currentErrorText();
    }
    log(QStringLiteral("Error in ") + operation + QStringLiteral(": ") + errorText);
    // Set by failureMarkdown() when the failure means too little credit; the balance is then
    // fetched again so that the display catches up.
    bool insufficient = false;
    const QString text = failureMarkdown(failure, target.modelName.value_or(QString()),
                                         target.provider.value_or(QString()), &insufficient);
    // Copied before `target` is moved from in the next statement.
    const QString streamId = target.id;
    const std::optional<Message> into = std::move(target);
    // `append` is passed twice: an answer that keeps its partial text also keeps the truncated
    // mark, and one replaced by the error loses it.
    co_await renderAssistantError(conversationId, text, append, into, append);
    if (self && insufficient)
        co_await refreshCreditBalance();
    // Tested again because refreshing the balance is another await during which the engine can go
    // away.
    if (self)
        finishTurn(service, streamId);
}

QCoro::Task<> ChatTurnEngine::refreshCreditBalance()
{
    if (!m_deps.refreshBalance)
        co_return;
    try {
        co_await m_deps.refreshBalance();
    } catch (...) {
        log(QStringLiteral("Credit balance refresh failed: ") + currentErrorText());
    }
}

void ChatTurnEngine::recordUsage(const Message &answer, std::optional<qint64> promptTokens,
                                 std::optional<qint64> completionTokens)
{
    // Nothing is recorded when neither count is known. With one known, the other counts as 0: a
    // prompt of 120 without a completion count is recorded as 120 and 0.
    if ((!promptTokens && !completionTokens) || !m_deps.usageTracking)
        return;
    const std::shared_ptr<UsageTrackingService> usage = m_deps.usageTracking();
    if (!usage)
        return;
    usage->recordUsage(answer.modelName.value_or(QStringLiteral("unknown")),
                       answer.provider.value_or(QStringLiteral("unknown")), m_lastSendSource,
                       int(promptTokens.value_or(0)), int(completionTokens.value_or(0)));
}

// Releases what a turn holds, and must run once the turn is over, whether it succeeded or failed.
void ChatTurnEngine::finishTurn(const std::shared_ptr<ChatService> &service, const QString &messageId)
{
    // A later turn may already have put its own client here. Resetting without the comparison
    // would leave that turn out of reach of stop().
    if (service && m_activeChatService == service)
        m_activeChatService.reset();
    // A progress timer still waiting for this message finds no entry and does nothing.
    m_streams.remove(messageId);
    m_deletedIds.remove(messageId);
    m_deps.shaper->resetWebSearchToggle();
}

// ---- The client and the stream ----------------------------------------------------------------------

std::shared_ptr<ChatService> ChatTurnEngine::createChatService(const ApiConfig &config, const QString &conversationId,
                                                               bool webSearch)
{
    ChatServiceOptions options;
    options.apiKey = config.apiKey;
    options.authService = m_deps.authService;
    options.baseUrl = config.baseUrl;
    options.model = config.model;
    options.provider = config.provider;
    options.originalProvider = config.originalProvider;
    options.sessionKey = m_deps.shaper->openClawSessionKey(config.provider, conversationId);
    options.openClawAgentId = config.openClawAgentId;
    options.webSearchEnabled = webSearch;
    // The zolvi:: prefix is required, since the member function of the same name hides the free
    // one. An injected factory takes precedence over it.
    std::shared_ptr<ChatService> service =
        m_deps.createChatService ? m_deps.createChatService(options) : zolvi::createChatService(options);
    // Turns a missing client into an ordinary failure here, before the callbacks below and
    // runStream() dereference it.
    if (!service)
        throw StateError(QStringLiteral("No chat client for provider ") + config.provider);
    if (m_deps.deductCost)
        service->setOnCost(m_deps.deductCost);
    if (m_deps.refreshBalance)
        service->setOnRefresh(m_deps.refreshBalance);
    return service;
}

QCoro::Task<ChatTurnEngine::OpenedTurn> ChatTurnEngine::openTurn(ApiConfig config, QString conversationId,
                                                                 bool withTimeAndPlace, QList<ChatMessage> turn,
                                                                 QString query)
{
    auto shaper = m_deps.shaper;
    // Read once and used for both the client and the request, so the two agree even if the user
    // flips the switch while the request is being shaped.
    const bool webSearch = shaper->webSearchEnabled();
    OpenedTurn opened;
    opened.service = createChatService(config, conversationId, webSearch);
    // Nothing of the engine is touched after this point.
    opened.request = co_await shaper->shape(false, withTimeAndPlace, std::move(turn), config.provider, std::move(query),
                                            webSearch);
    co_return opened;
}

// Connects one client to one StreamState and waits for the stream to end. A failure passes through
// to the caller, and the entry in m_streams stays until takeStreamInto() or finishTurn() removes
// it.
QCoro::Task<StreamResult> ChatTurnEngine::runStream(std::shared_ptr<ChatService> service,
                                                    std::shared_ptr<StreamState> stream, QString messageId,
                                                    ShapedChatRequest prepared)
{
    QPointer<ChatTurnEngine> self(this);
    m_streams.insert(messageId, stream);
    // Starts the redraw interval now, so the first redraw comes at the first chunk that arrives at
    // least 250 ms later.
    stream->lastRedraw = now();
    ChatStreamRequest request;
    request.maxTokens = prepared.maxTokens;
    request.messages = std::move(prepared.messages);
    request.reasoningEffort = std::move(prepared.effort);
    // The callbacks share ownership of the stream state but hold the engine weakly. Text goes on
    // being collected, and voice goes on being fed, if the engine disappears; drawing and saving
    // stop.
    request.onChunk = [self, stream, messageId](const QString &piece) {
        ++stream->chunks;
        stream->answer += piece;
        if (stream->voice)
            stream->voice->answerGrew(stream->answer);
        if (self)
            self->onStreamChunk(stream, messageId);
    };
    request.onReasoningChunk = [self, stream, messageId](const QString &piece) {
        if (piece.isEmpty())
            return;
        // Puts a blank line between reasoning already in the state and what this stream adds,
        // once. With "A" present, the pieces "B" and "C" give "A", a blank line, then "BC",
        // because reasoningStarted is set after the first piece.
        if (!stream->reasoningStarted && stream->separateReasoning && !stream->reasoning.isEmpty())
            stream->reasoning += QStringLiteral("\n\n");
        stream->reasoningStarted = true;
        stream->reasoning += piece;
        if (self)
            self->saveProgressWhenDue(stream, messageId);
    };
    // Merges partial reports as they come. A prompt count of 100 alone leaves the total unknown; a
    // later completion count of 20 makes it 120. A total the provider reported itself is kept.
    request.onUsage = [stream](const UsageReport &usage) {
        stream->usage.mergeLatest(usage);
        if (!stream->usage.totalTokens)
            stream->usage.totalTokens = stream->usage.effectiveTotalTokens();
    };
    // Registered before the stream starts, so that stop() can reach the client from the first
    // moment.
    m_activeChatService = service;
    StreamResult result = co_await service->streamChatCompletion(std::move(request));
    if (self)
        log(QStringLiteral("⏱ Stream completed, starting post-processing... (%1 chunks, %2 redraws)")
                .arg(stream->chunks)
                .arg(stream->redraws));
    co_return result;
}

void ChatTurnEngine::onStreamChunk(const std::shared_ptr<StreamState> &shared, const QString &messageId)
{
    // Comes before the redraw check because saving follows its own interval; below the return it
    // would be tried only on chunks that redraw.
    saveProgressWhenDue(shared, messageId);
    StreamState &stream = *shared;
    const qint64 t = now();
    if (t - stream.lastRedraw < kRedrawIntervalMs)
        return;
    stream.lastRedraw = t;
    ++stream.redraws;
    // Sends the whole answer so far, not the last piece, so chunks skipped by the interval are not
    // lost from the screen.
    Q_EMIT rowStreamed(messageId, stream.answer);
    log(QStringLiteral("🔄 Update #%1: %2 chars").arg(stream.redraws).arg(stream.answer.size()));
    Q_EMIT scrollToEndRequested(true);
}

QCoro::Task<bool> ChatTurnEngine::markStreaming(QString messageId)
{
    // An answer whose placeholder was not stored has no row to mark.
    if (m_unstoredAnswerIds.contains(messageId))
        co_return false;
    bool marked = true;
    try {
        auto store = m_deps.store;
        co_await store->markAnswerStreaming(messageId);
    } catch (...) {
        marked = false;
        log(QStringLiteral("Could not mark the answer as streaming: ") + currentErrorText());
    }
    co_return marked;
}

// Switches on progress saving for a stream: until progressRow is set, saveProgressWhenDue()
// returns at once. `row` is the template that later partial saves copy, with the text and
// reasoning replaced.
void ChatTurnEngine::saveProgressOf(StreamState &stream, const Message &row)
{
    stream.progressRow = row;
    stream.lastProgressSave = now();
    // What the row holds now; only growth is written.
    stream.savedAnswerSize = stream.answer.size();
    stream.savedReasoningSize = stream.reasoning.size();
}

void ChatTurnEngine::saveProgressWhenDue(const std::shared_ptr<StreamState> &stream, const QString &messageId)
{
    // With a timer already pending, new text needs no further one; the timer saves whatever has
    // been collected when it fires.
    if (!stream->progressRow || stream->progressSaveScheduled)
        return;
    const qint64 interval = m_deps.progressSaveInterval.count();
    // With an interval of 2000 ms and a last save at 10000, a chunk at 10500 gives 500 elapsed and
    // a timer of 1500, so the save falls at 12000. A chunk at 12300 would save directly.
    const qint64 elapsed = now() - stream->lastProgressSave;
    if (elapsed >= interval) {
        saveProgressNow(*stream, messageId);
        return;
    }
    // Text that came since is stored once the interval is over, even if no more comes.
    stream->progressSaveScheduled = true;
    // Weak, so a waiting timer does not keep a finished stream's text in memory. Passing `this` as
    // the context object cancels the callback when the engine is destroyed.
    const std::weak_ptr<StreamState> weak = stream;
    QTimer::singleShot(std::chrono::milliseconds(interval - elapsed), this, [this, weak, messageId] {
        const std::shared_ptr<StreamState> pending = weak.lock();
        // Compares the state itself and not just the id, since the entry may have been removed or
        // replaced by another stream for the same message.
        if (!pending || m_streams.value(messageId) != pending)
            return;
        pending->progressSaveScheduled = false;
        saveProgressNow(*pending, messageId);
    });
}

void ChatTurnEngine::saveProgressNow(StreamState &stream, const QString &messageId)
{
    // Comparing sizes is enough because the stream callbacks only append to these texts.
    if (stream.answer.size() == stream.savedAnswerSize && stream.reasoning.size() == stream.savedReasoningSize)
        return;
    stream.lastProgressSave = now();
    stream.savedAnswerSize = stream.answer.size();
    stream.savedReasoningSize = stream.reasoning.size();
    // A row that was not stored cannot be updated, and a deleted answer must not be written again.
    if (m_unstoredAnswerIds.contains(messageId) || m_deletedIds.contains(messageId))
        return;
    // progressRow is known to be set, as saveProgressWhenDue() returns early without it. The copy
    // leaves the template unchanged for the next save.
    Message partial = *stream.progressRow;
    partial.content = stream.answer;
    partial.contentFormat = kMarkdown;
    partial.reasoningContent = trimmedOrNone(stream.reasoning);
    auto store = m_deps.store;
    // Not awaited, so storing does not hold up the chunks; a failure is logged, and a later save
    // writes the full text again.
    runDetached(store->saveStreamingProgress(std::move(partial)), QStringLiteral("Saving the streaming answer"));
}

// Moves the outcome of a stream into its answer and reports whether the answer has content to
// keep. Counts and cost that were not reported leave the answer's values alone, while text and
// reasoning are overwritten.
bool ChatTurnEngine::takeStreamInto(Message &answer, const StreamState &stream)
{
    const UsageReport &usage = stream.usage;
    if (usage.promptTokens)
        answer.promptTokens = *usage.promptTokens;
    if (usage.completionTokens)
        answer.completionTokens = *usage.completionTokens;
    if (usage.totalTokens)
        answer.totalTokens = *usage.totalTokens;
    if (usage.actualTotalCost)
        answer.actualTotalCost = *usage.actualTotalCost;
    answer.content = stream.answer;
    answer.contentFormat = kMarkdown;
    answer.reasoningContent = trimmedOrNone(stream.reasoning);
    // Ends progress saving: a timer still pending finds no entry and cannot put a partial text
    // over the final one. The map may own a share of `stream`, so nothing reads it after this
    // line.
    m_streams.remove(answer.id);
    return hasContent(answer);
}

} // namespace zolvi
