// The send turn: the user's message, its answer streamed and stored, the title hand-off.

#include "services/chat/chat_turn_engine.h"
#include "services/chat/chat_turn_engine_parts.h"

#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"
#include "utils/ids.h"

namespace zolvi {

using namespace chat_turn;

namespace {

// The request source that streamSend passes to the shaper as a spoken turn; it is separate from
// assistantTurnToken, which decides whether a voice relay exists.
const QString kVoice = QStringLiteral("voice");
constexpr qint64 kDuplicateWindowMs = 1200;

} // namespace

// Runs one turn in a fixed order: drop duplicates, store the conversation and the user's message,
// resolve the model, create the client, then startAnswer, streamSend and finishSend. The last
// three share one SendTurn, so none of them can be moved without the fields the earlier steps fill
// in.
QCoro::Task<> ChatTurnEngine::send(ChatSendRequest request)
{
    // The engine can be destroyed while the coroutine is suspended, so self is checked after each
    // co_await before a member is touched again.
    QPointer<ChatTurnEngine> self(this);
    m_lastSendSource = request.source;
    if (!acceptSend(request))
        co_return;
    // Shared ownership keeps the turn's state alive for every step's coroutine frame, whatever
    // happens to the engine meanwhile.
    auto turn = std::make_shared<SendTurn>();
    turn->request = std::move(request);
    if (turn->request.assistantTurnToken)
        turn->voice = std::make_shared<VoiceTurnRelay>(turn->request.voiceHooks, *turn->request.assistantTurnToken);
    const QString conversationId = turn->conversationId();

    co_await storeUnsavedConversation(turn->request.context.records, conversationId);
    if (!self)
        co_return;
    turn->userMessage = Message(newUniqueItemId(activeUserIdForIds(m_deps.store.get())), kUser,
                                HtmlContentUtils::markdownToHtml(turn->request.text), conversationId, nowTime());
    co_await addMessage(turn->userMessage);
    if (!self)
        co_return;
    // Called once addMessage is done and before a model is looked up, so the caller also hears it
    // for a turn that then fails for want of a model.
    if (turn->request.accepted)
        turn->request.accepted();

    turn->config = co_await resolvedApiConfig();
    if (!self)
        co_return;
    if (!turn->config.isUsable()) {
        if (turn->voice)
            turn->voice->notifyError(localizedNoModelSelectedMessage(language()));
        co_await renderAssistantError(conversationId, noModelSelectedMarkdown());
        co_return;
    }
    turn->usesMemory = _usesLocalConversationMemory(turn->config.provider);
    // Read once and kept, so the client and the shaped request work with the same setting.
    turn->webSearch = m_deps.shaper->webSearchEnabled();
    // C++ forbids co_await inside a catch handler, so the exception is kept here and the error is
    // rendered after the block.
    std::exception_ptr creationFailure;
    try {
        turn->service = createChatService(turn->config, conversationId, turn->webSearch);
    } catch (...) {
        creationFailure = std::current_exception();
        log(QStringLiteral("Error in _send: ") + currentErrorText());
    }
    if (creationFailure) {
        // No client, no answer: the reason shows in the conversation and the turn ends cleanly.
        bool insufficient = false;
        const QString error = failureMarkdown(creationFailure, turn->config.model, turn->config.provider, &insufficient);
        if (turn->voice)
            turn->voice->notifyError(
                voiceChatErrorFor(creationFailure, turn->config.model, turn->config.provider, language()));
        co_await renderAssistantError(conversationId, error);
        if (self)
            finishTurn(nullptr, QString());
        co_return;
    }

    co_await startAnswer(turn);
    if (!self)
        co_return;
    co_await streamSend(turn);
    if (!self)
        co_return;
    co_await finishSend(turn);
}

// The same text to the same conversation from the same source within 1.2 s is dropped.
bool ChatTurnEngine::acceptSend(const ChatSendRequest &request)
{
    // A change in conversation, source or text gives another key, so the same text typed and then
    // spoken counts as two sends.
    const QString key = request.context.conversationId + QLatin1Char('|') + request.source + QLatin1Char('|')
        + request.text;
    const qint64 sentAt = now();
    // The limit is inclusive and counts from the last accepted send, since a dropped one does not
    // move it: of equal sends at 0, 800 and 1600 ms, the second is dropped (800 <= 1200) and the
    // third passes (1600 > 1200).
    if (m_lastSendKey == key && m_lastSendTime && sentAt - *m_lastSendTime <= kDuplicateWindowMs) {
        log(QStringLiteral("Ignored duplicate send within debounce window."));
        return false;
    }
    // Recorded before anything is sent, so a quick repeat is dropped even when the first attempt
    // ends in an error.
    m_lastSendKey = key;
    m_lastSendTime = sentAt;
    return true;
}

// An unsaved conversation is stored with its first message; a failure is told and the send
// goes on.
QCoro::Task<> ChatTurnEngine::storeUnsavedConversation(QPointer<ConversationRecordsModel> records,
                                                       QString conversationId)
{
    if (!records || !records->isUnsaved(conversationId))
        co_return;
    QPointer<ChatTurnEngine> self(this);
    const std::optional<QString> failure = co_await records->storeUnsaved(conversationId);
    if (self && failure)
        notifyStoreFailure(*failure);
}

// The empty answer that the stream fills: shown, streaming, and stored as it is.
QCoro::Task<> ChatTurnEngine::startAnswer(std::shared_ptr<SendTurn> turn)
{
    turn->answer = emptyAnswer(newUniqueItemId(activeUserIdForIds(m_deps.store.get())), turn->conversationId(),
                               nowTime(), turn->config);
    // The row is shown before it is stored, so the user sees the answer begin without waiting for
    // the database.
    Q_EMIT rowUpserted(turn->answer, QString());
    setStreamingMessageId(turn->answer.id);
    // The map and the turn share one StreamState: what the stream gathers under this id is what
    // finishSend later reads.
    m_streams.insert(turn->answer.id, turn->stream);
    QPointer<ChatTurnEngine> self(this);
    co_await storePlaceholder(turn->answer, QStringLiteral("Failed to persist initial assistant message: "));
    // Progress is saved only into a row that exists; an answer listed as unstored streams without
    // it and is stored at the end.
    if (self && !m_unstoredAnswerIds.contains(turn->answer.id))
        saveProgressOf(*turn->stream, turn->answer);
}

// Leaves its outcome in the turn instead of throwing: result after a completed stream, failure
// after an exception. Both stay unset only when the engine is gone, and send() then stops before
// finishSend.
QCoro::Task<> ChatTurnEngine::streamSend(std::shared_ptr<SendTurn> turn)
{
    QPointer<ChatTurnEngine> self(this);
    const QString conversationId = turn->conversationId();
    try {
        QList<ChatMessage> history;
        if (turn->usesMemory) {
            // The rows shown before this turn are the conversation so far.
            if (m_memory.needsRebuild(conversationId))
                co_await rebuildConversationMemoryFromMessages(conversationId, turn->request.context.shown);
            if (!self)
                co_return;
            history = co_await m_memory.memory().getMessages();
        }
        if (!self)
            co_return;
        // Memory holds finished turns only, so the new text is appended here: at most 20
        // remembered entries plus this one. Without memory the list is just the new message.
        QList<ChatMessage> messages = history;
        messages.append(ChatMessage{kUser, turn->request.text});
        auto shaper = m_deps.shaper;
        const ShapedChatRequest request = co_await shaper->shape(turn->request.source == kVoice, true, messages,
                                                                 turn->config.provider, turn->request.text,
                                                                 turn->webSearch);
        if (!self)
            co_return;
        if (turn->voice) {
            auto voice = turn->voice;
            co_await voice->start();
            if (!self)
                co_return;
            // Attached only once start() has completed and before runStream begins, so the relay
            // follows the answer from its first piece.
            turn->stream->voice = voice;
        }
        turn->result = co_await runStream(turn->service, turn->stream, turn->answer.id, request);
    } catch (...) {
        turn->failure = std::current_exception();
    }
}

// Ends the turn in one of three ways: the failure is written into the answer, an answer stopped
// before any content is removed, or the answer is stored and then feeds usage, memory and title.
QCoro::Task<> ChatTurnEngine::finishSend(std::shared_ptr<SendTurn> turn)
{
    QPointer<ChatTurnEngine> self(this);
    // A reference into the turn, valid across the awaits because this coroutine holds its own
    // shared pointer to it.
    Message &answer = turn->answer;
    if (turn->failure) {
        if (turn->voice)
            turn->voice->notifyError(voiceChatErrorFor(turn->failure, answer.modelName.value_or(QString()),
                                                       answer.provider.value_or(QString()), language()));
        co_await writeTurnFailure(turn->failure, QStringLiteral("_send"), turn->conversationId(), answer, false,
                                  turn->service);
        co_return;
    }
    const UsageReport usage = turn->stream->usage;
    const bool withContent = takeStreamInto(answer, *turn->stream);
    // With no failure recorded, streamSend has set result, so it can be dereferenced.
    const StreamFinishReason reason = turn->result->finishReason();
    if (reason == StreamFinishReason::cancelled && !withContent) {
        co_await removeAssistantMessage(answer);
        if (self)
            finishTurn(turn->service, answer.id);
        co_return;
    }

    // Set before storing so that the flag is saved with the row: a stopped answer with some text
    // becomes truncated, a normally finished one does not.
    answer.isTruncated = truncatedFor(reason, withContent);
    co_await storeAnswer(answer, QStringLiteral("Failed to persist assistant message: "));
    if (!self)
        co_return;
    Q_EMIT rowReplaced(answer);
    clearStreamingMessageId(answer.id);

    recordUsage(answer, usage.promptTokens, usage.completionTokens);
    // Memory keeps plain text, the same form messagesFromMessageList gives when the history is
    // rebuilt from stored rows.
    const QString plain = HtmlContentUtils::contentToPlainText(answer.content, kMarkdown);
    // Not awaited: saveTurn never suspends, so the buffer already holds the turn when the call
    // returns.
    if (turn->usesMemory)
        m_memory.memory().saveTurn(turn->request.text, plain);
    requestTitle(*turn, plain);
    finishTurn(turn->service, answer.id);
    // Comes after finishTurn, so the engine's turn is over before the voice chat finishes; nothing
    // after this await touches the engine, hence no self check.
    if (turn->voice) {
        auto voice = turn->voice;
        co_await voice->finish(answer.content);
    }
}

// A conversation's first answer names it, in the background.
void ChatTurnEngine::requestTitle(const SendTurn &turn, const QString &answerText)
{
    if (!m_deps.generateTitle)
        return;
    const QString &conversationId = turn.conversationId();
    // The shown rows date from before this send, so the current message is not among them; an
    // earlier user message in this conversation means it is not the first turn, while rows of
    // other conversations do not count.
    for (const Message &m : turn.request.context.shown) {
        if (m.role == kUser && m.conversationId == conversationId)
            return;
    }
    const ApiConfig &config = turn.config;
    TitleGenerationRequest request{conversationId, turn.request.text, answerText, config.apiKey, config.baseUrl,
                                   config.model, config.originalProvider, config.provider};
    TitleGenerationHooks hooks;
    // Title generation runs detached and may outlast the model and the engine, so the hooks hold
    // guarded pointers and give nothing once their target is gone.
    const QPointer<ConversationRecordsModel> records = turn.request.context.records;
    hooks.conversationRecord = [records](const QString &id) -> std::optional<OrderedJson> {
        return records ? records->recordJson(id) : std::nullopt;
    };
    QPointer<ChatTurnEngine> self(this);
    hooks.usageMessageAdded = [self](const Message &usage) {
        if (self)
            Q_EMIT self->rowUpserted(usage, QString());
    };
    hooks.applyTitle = [records](const QString &id, const QString &title) -> std::optional<OrderedJson> {
        return records ? records->applyLabel(id, title) : std::nullopt;
    };
    runDetached(m_deps.generateTitle(std::move(request), std::move(hooks)), QStringLiteral("Title generation"));
}

} // namespace zolvi
