// Continue, regenerate and delete-following.

#include "services/chat/chat_turn_engine.h"
#include "services/chat/chat_turn_engine_parts.h"

#include "i18n/tr.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"
#include "utils/ids.h"

namespace zolvi {

namespace {

using namespace chat_turn;

// Gives the index of the message with this id, or -1 when it is not among the rows, which callers
// must check before they index the list.
int rowOf(const QList<Message> &messages, const QString &id)
{
    for (int i = 0; i < messages.size(); ++i) {
        if (messages.at(i).id == id)
            return i;
    }
    return -1;
}

// The nearest user message of the same conversation before `row`; none when there is none.
std::optional<std::pair<int, Message>> precedingUserMessage(const QList<Message> &messages, int row,
                                                            const QString &conversationId)
{
    // Starts one row above the given one, so row 0 finds nothing. The index is returned with the
    // message because regenerate cuts the history at it.
    for (int i = row - 1; i >= 0; --i) {
        const Message &m = messages.at(i);
        if (m.conversationId == conversationId && m.role == kUser)
            return std::make_pair(i, m);
    }
    return std::nullopt;
}

// Adds newly reported usage to a running total. A missing report leaves the total as it was, even
// when that is none, so unknown usage never turns into 0: none and 40 give 40, 100 and 40 give
// 140, 100 and none give 100.
std::optional<qint64> addUsage(std::optional<qint64> a, std::optional<int> b)
{
    if (!b)
        return a;
    return a.value_or(0) + *b;
}

} // namespace

// Extends an existing answer in place: the stream is seeded with the text so far, the model is
// asked to go on from it, and finishContinue writes old and new text back as one message under the
// same id.
QCoro::Task<> ChatTurnEngine::continueGeneration(ChatTurnContext context, QString messageId)
{
    // The engine can be destroyed while this coroutine is suspended, so the pointer is tested
    // after a wait before any member is touched again.
    QPointer<ChatTurnEngine> self(this);
    const int row = rowOf(context.shown, messageId);
    if (row < 0) {
        co_await renderAssistantError(context.conversationId,
                                      QStringLiteral("**Message not found**\n\nUnable to continue this response."));
        co_return;
    }
    Message answer = context.shown.at(row);
    const QString conversationId = answer.conversationId;
    const auto user = precedingUserMessage(context.shown, row, conversationId);
    const QString userText =
        user ? HtmlContentUtils::contentToPlainText(user->second.content, user->second.contentFormat.value_or(QString()))
             : QString();
    // Checked before the turn claims the streaming id, so this exit has nothing to undo. The error
    // goes below the answer's text and the answer stays truncated.
    if (userText.trimmed().isEmpty()) {
        co_await renderAssistantError(conversationId,
                                      QStringLiteral("**Unable to continue**\n\nNo preceding user message was found."),
                                      true, answer, true);
        co_return;
    }

    // Claimed before the first wait, so the answer already counts as the one being generated while
    // the model is being resolved.
    setStreamingMessageId(answer.id);
    answer.isTruncated = false;
    Q_EMIT rowReplaced(answer);

    const ApiConfig config = co_await resolvedApiConfig();
    if (!self)
        co_return;
    if (!config.isUsable()) {
        clearStreamingMessageId(answer.id);
        // Takes back the change made above: without a model nothing was added, so the answer is
        // still incomplete.
        answer.isTruncated = true;
        co_await renderAssistantError(conversationId, noModelSelectedMarkdown(), true, answer, true);
        if (self)
            finishTurn(nullptr, answer.id);
        co_return;
    }

    auto stream = std::make_shared<StreamState>();
    std::shared_ptr<ChatService> service;
    std::optional<StreamResult> result;
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and dealt
    // with after the try block.
    std::exception_ptr failure;
    try {
        const QString format = answer.contentFormat.value_or(QString());
        const QString existingPlain = HtmlContentUtils::contentToPlainText(answer.content, format);
        // The model reads the answer as plain text; the stored markdown stays the answer's start.
        const bool storedAsMarkdown = format.trimmed().toLower() == kMarkdown;
        // The finished answer is saved as markdown, so the prefix must be readable as such:
        // markdown content is kept untouched with its formatting, and any other format is reduced
        // to its plain text first.
        const QString prefix = storedAsMarkdown ? answer.content : existingPlain;

        // The request is built around this one exchange: the question, the answer so far and the
        // instruction to go on. Earlier turns are not put into the list here.
        const QList<ChatMessage> turn = {ChatMessage{kUser, userText}, ChatMessage{kAssistant, existingPlain},
                                         ChatMessage{kUser, QStringLiteral("Please continue from where you left off.")}};
        OpenedTurn opened = co_await openTurn(config, conversationId, false, turn, userText);
        if (!self)
            co_return;
        service = opened.service;

        // finishContinue takes the stream's text as the whole content, so without this seed the
        // continued answer would lose everything written before.
        stream->answer = prefix;
        stream->reasoning = answer.reasoningContent.value_or(QString()).trimmed();
        stream->separateReasoning = true;
        // Progress is saved only when the row was marked as streaming in the store, because those
        // saves write into that row. If the marking fails, the answer still streams and is stored
        // at its end.
        if (co_await markStreaming(answer.id))
            saveProgressOf(*stream, answer);
        if (!self)
            co_return;
        result = co_await runStream(service, stream, answer.id, std::move(opened.request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // The answer keeps what it had (and its continue button) with the error below it.
        co_await writeTurnFailure(failure, QStringLiteral("_continueGeneration"), conversationId, answer, true, service);
        co_return;
    }
    // With no exception kept, runStream has returned, so the result is set and can be
    // dereferenced.
    co_await finishContinue(answer, stream, *result, service);
}

// Completes a continue. The stream's text replaces the content because it already begins with the
// old text, while the usage is added to what the answer had before.
QCoro::Task<> ChatTurnEngine::finishContinue(Message answer, std::shared_ptr<StreamState> stream, StreamResult result,
                                             std::shared_ptr<ChatService> service)
{
    QPointer<ChatTurnEngine> self(this);
    answer.content = stream->answer;
    answer.contentFormat = kMarkdown;
    answer.reasoningContent = trimmedOrNone(stream->reasoning);
    answer.isTruncated = truncatedFor(result.finishReason(), hasContent(answer));
    const UsageReport usage = stream->usage;
    // An answer with 900 completion tokens whose continuation reports 300 is stored with 1200.
    answer.promptTokens = addUsage(answer.promptTokens, usage.promptTokens);
    answer.completionTokens = addUsage(answer.completionTokens, usage.completionTokens);
    answer.totalTokens = addUsage(answer.totalTokens, usage.totalTokens);
    if (usage.actualTotalCost)
        answer.actualTotalCost = answer.actualTotalCost.value_or(0) + *usage.actualTotalCost;
    // Removed before the row is announced, so isStreaming is already false when a screen receives
    // the final content.
    m_streams.remove(answer.id);
    Q_EMIT rowReplaced(answer);
    co_await storeAnswer(answer, QStringLiteral("Failed to save continued message: "));
    if (!self)
        co_return;
    clearStreamingMessageId(answer.id);
    // Only what this stream used is counted, not the answer's running totals.
    recordUsage(answer, usage.promptTokens, usage.completionTokens);
    finishTurn(service, answer.id);
}

// Generates an answer anew under its old id and timestamp, so it keeps its identity and place. The
// old version is held in `answer` and goes back on the screen when no model is usable, the request
// fails or the stream is stopped before any content.
QCoro::Task<> ChatTurnEngine::regenerateAssistant(ChatTurnContext context, QString messageId)
{
    QPointer<ChatTurnEngine> self(this);
    const int row = rowOf(context.shown, messageId);
    if (row < 0) {
        co_await renderAssistantError(context.conversationId,
                                      QStringLiteral("**Message not found**\n\nUnable to regenerate this response."));
        co_return;
    }
    const Message answer = context.shown.at(row);
    const QString conversationId = answer.conversationId;
    if (answer.role != kAssistant) {
        // Notes, usage rows and system texts are not answers: there is nothing to generate.
        log(QStringLiteral("Ignoring regenerate for a message of role ") + answer.role);
        co_return;
    }
    const auto user = precedingUserMessage(context.shown, row, conversationId);
    const QString userText = user ? HtmlContentUtils::htmlToPlainText(user->second.content) : QString();
    if (userText.trimmed().isEmpty()) {
        co_await renderAssistantError(conversationId,
                                      QStringLiteral("**Unable to regenerate**\n\nNo preceding user message was found."),
                                      false, answer);
        co_return;
    }

    const ApiConfig config = co_await resolvedApiConfig();
    if (!self)
        co_return;
    Message fresh = emptyAnswer(answer.id, conversationId, answer.timestamp, config);
    Q_EMIT rowReplaced(fresh);
    setStreamingMessageId(fresh.id);
    auto stream = std::make_shared<StreamState>();
    // Registered before the history and the request are prepared, because deleteThisAndFollowing
    // notes a deletion in m_deletedIds only for ids found in m_streams.
    m_streams.insert(fresh.id, stream);
    if (!config.isUsable()) {
        clearStreamingMessageId(fresh.id);
        Q_EMIT rowReplaced(answer);
        co_await renderAssistantError(conversationId, noModelSelectedMarkdown(), false, answer);
        if (self)
            finishTurn(nullptr, fresh.id);
        co_return;
    }

    std::shared_ptr<ChatService> service;
    std::optional<StreamResult> result;
    std::exception_ptr failure;
    bool missing = false;
    try {
        // Ends just before the user message, which is appended separately below. With rows user,
        // answer, user, answer and the last one regenerated, the index is 2 and the history is
        // rows 0 and 1; including row 2 would send the question twice.
        const QList<Message> before = context.shown.mid(0, user->first);
        QList<ChatMessage> turn =
            co_await ConversationMemoryState::_conversationMemoryMessagesForRequest(conversationId, before);
        if (!self)
            co_return;
        turn.append(ChatMessage{kUser, userText});
        OpenedTurn opened = co_await openTurn(config, conversationId, true, turn, userText);
        if (!self)
            co_return;
        service = opened.service;
        // Looked up after the last wait before streaming, so an answer deleted during the
        // preparation does not start a stream.
        missing = m_deletedIds.contains(fresh.id);
        if (!missing)
            result = co_await runStream(service, stream, fresh.id, std::move(opened.request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (missing) {
        co_await renderAssistantError(conversationId,
                                      QStringLiteral("**Message missing**\n\nThe assistant message was not found."),
                                      false, answer);
        if (self)
            finishTurn(service, fresh.id);
        co_return;
    }
    if (failure) {
        // The error goes into the answer as it was before the request.
        Q_EMIT rowReplaced(answer);
        co_await writeTurnFailure(failure, QStringLiteral("_regenerateAssistant"), conversationId, answer, false,
                                  service);
        co_return;
    }
    co_await finishRegenerate(std::move(context), fresh, answer, stream, *result, service);
}

// Completes a regenerate. `snapshot` is the answer as it was before, needed only when the stream
// was stopped without content; a stop after some text has come keeps the new text instead.
QCoro::Task<> ChatTurnEngine::finishRegenerate(ChatTurnContext context, Message fresh, Message snapshot,
                                               std::shared_ptr<StreamState> stream, StreamResult result,
                                               std::shared_ptr<ChatService> service)
{
    QPointer<ChatTurnEngine> self(this);
    // The fresh answer has no usage of its own: it takes the stream's.
    const bool withContent = takeStreamInto(fresh, *stream);
    if (result.finishReason() == StreamFinishReason::cancelled && !withContent) {
        // Stopped before anything came: the old answer is back, and the store never changed.
        Q_EMIT rowUpserted(snapshot, QString());
        clearStreamingMessageId(fresh.id);
        finishTurn(service, fresh.id);
        co_return;
    }

    fresh.isTruncated = truncatedFor(result.finishReason(), withContent);
    // The old answer may have been marked as an error, and that mark must not stay on the new one.
    Q_EMIT rowErrorMarked(fresh.id, false);
    Q_EMIT rowReplaced(fresh);
    co_await storeAnswer(fresh, QStringLiteral("Failed to persist regenerated message: "));
    if (!self)
        co_return;
    clearStreamingMessageId(fresh.id);
    Q_EMIT scrollToEndRequested(true);
    recordUsage(fresh, fresh.promptTokens, fresh.completionTokens);
    finishTurn(service, fresh.id);
    QList<Message> conversation;
    // The shown rows were captured before the request and still hold the old answer, so the new
    // one is put in its place before the memory is rebuilt. Rows of other conversations are left
    // out.
    for (const Message &m : std::as_const(context.shown)) {
        if (m.conversationId == fresh.conversationId)
            conversation.append(m.id == fresh.id ? fresh : m);
    }
    try {
        co_await rebuildConversationMemoryFromMessages(fresh.conversationId, conversation);
    } catch (...) {
        // The answer is already stored and the turn ended, so a failed rebuild is not reported;
        // the memory is invalidated because it may still reflect the replaced answer.
        if (self)
            invalidateConversationMemory(fresh.conversationId);
    }
}

// Regenerates the answer that belongs to a user message, or first creates an empty one when there
// is none, and then hands over to regenerateAssistant.
QCoro::Task<> ChatTurnEngine::regenerateFromUserMessage(ChatTurnContext context, QString messageId)
{
    QPointer<ChatTurnEngine> self(this);
    const int row = rowOf(context.shown, messageId);
    if (row < 0)
        co_return;
    const Message message = context.shown.at(row);
    std::optional<QString> answerId;
    // The first user or assistant row of the same conversation decides; other roles and
    // conversations are passed over. User, note, answer finds that answer, while user, user,
    // answer finds none, since that answer belongs to the second question.
    for (int i = row + 1; i < context.shown.size(); ++i) {
        const Message &m = context.shown.at(i);
        if (m.conversationId != message.conversationId || (m.role != kUser && m.role != kAssistant))
            continue;
        if (m.role == kAssistant)
            answerId = m.id;
        break;
    }
    if (!answerId) {
        const ApiConfig config = co_await resolvedApiConfig();
        if (!self || !config.isUsable())
            co_return;
        const Message answer =
            emptyAnswer(newUniqueItemId(activeUserIdForIds(m_deps.store.get())), message.conversationId, nowTime(), config);
        Q_EMIT rowUpserted(answer, message.id);
        // regenerateAssistant looks the answer up in these rows and searches upwards for its
        // question, so the new row must be in the list too, directly below the message.
        context.shown.insert(row + 1, answer);
        co_await storePlaceholder(answer, QStringLiteral("Failed to persist new assistant message: "));
        if (!self)
            co_return;
        answerId = answer.id;
    }
    co_await regenerateAssistant(std::move(context), *answerId);
}

// Soft-deletes the message and the rows shown after it one by one. A failure does not end the
// loop: the remaining rows are still tried, and the notice reports the first error.
QCoro::Task<> ChatTurnEngine::deleteThisAndFollowing(ChatTurnContext context, QString messageId,
                                                     QSet<QString> neverStored)
{
    QPointer<ChatTurnEngine> self(this);
    const int row = rowOf(context.shown, messageId);
    if (row < 0)
        co_return;
    const Message message = context.shown.at(row);
    const QList<Message> victims = context.shown.mid(row);
    // A shared copy held by the coroutine keeps the store alive across the waits, even if the
    // engine goes away.
    auto store = m_deps.store;
    // Each row leaves the list only once the store has let it go; a row that stays is reported.
    QStringList deleted;
    int deletedShown = 0;
    int failedShown = 0;
    QString firstError;
    for (const Message &victim : victims) {
        QString error;
        // Rows that never reached the store have nothing to delete there. Their error stays empty,
        // so they count as deleted and leave the list like the others.
        if (!m_unstoredAnswerIds.contains(victim.id) && !neverStored.contains(victim.id)) {
            try {
                co_await store->softDeleteMessage(victim.id);
            } catch (...) {
                error = currentErrorText();
            }
        }
        if (!self)
            co_return;
        if (error.isEmpty()) {
            deleted.append(victim.id);
            // Usage rows are removed as well but not counted: deleting a question, its answer and
            // a usage row reports 2 messages.
            if (victim.role != kUsage)
                ++deletedShown;
        } else {
            if (victim.role != kUsage)
                ++failedShown;
            if (firstError.isEmpty())
                firstError = error;
        }
    }
    for (const QString &id : std::as_const(deleted)) {
        // A turn may still be working on this answer; the note lets regenerateAssistant find out
        // that it was taken away.
        if (m_streams.contains(id))
            m_deletedIds.insert(id);
        m_unstoredAnswerIds.remove(id);
        Q_EMIT rowRemoved(id);
    }
    // The memory may contain the deleted messages, so it is invalidated even when only some of the
    // rows could be removed.
    invalidateConversationMemory(message.conversationId);
    const QString lang = language();
    QString text = i18n::tr(QStringLiteral("deletedNMessages"), lang, {{QStringLiteral("count"), QString::number(deletedShown)}});
    // With some rows deleted the notice has the count on one line and the error on the next; with
    // none deleted it has the error alone.
    if (!firstError.isEmpty()) {
        log(QStringLiteral("Delete-following left %1 messages: %2").arg(failedShown).arg(firstError));
        text = (deleted.isEmpty() ? QString() : text + QStringLiteral("\n")) + i18n::tr(QStringLiteral("deleteFailed"), lang)
            + QStringLiteral(": ") + firstError;
    }
    Q_EMIT notify(text);
}

} // namespace zolvi
