// Continue, regenerate and delete-following of the chat screen's state.

#include "screens/chat/chat_screen_state.h"
#include "screens/chat/chat_turn_rules.h"

#include "i18n/tr.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"
#include "utils/ids.h"

namespace zolvi {

namespace {

using namespace chat_turn;

// The nearest user message of the same conversation before `row`; none when there is none.
std::optional<std::pair<int, Message>> precedingUserMessage(const QList<Message> &messages, int row,
                                                            const QString &conversationId)
{
    // The search starts one row above, so row 0 finds nothing at once. Rows of other conversations
    // are stepped over: with user A, user B and assistant A in rows 0 to 2, a search from row 2
    // skips B and returns row 0.
    for (int i = row - 1; i >= 0; --i) {
        const Message &m = messages.at(i);
        if (m.conversationId == conversationId && m.role == kUser)
            return std::make_pair(i, m);
    }
    return std::nullopt;
}

// A count the stream did not report leaves the total untouched, so an answer without usage stays
// at none instead of turning into 0. For example 120 and 30 give 150, none and 30 give 30, none
// and none give none.
std::optional<qint64> addUsage(std::optional<qint64> a, std::optional<int> b)
{
    if (!b)
        return a;
    return a.value_or(0) + *b;
}

// Whether `message` is in a conversation the gateway lock keeps as it is; the refused
// `action` is logged.
bool refusedAsLocked(const ChatScreenState &state, const Message &message, const QString &action)
{
    if (!state.isOpenClawConversationMessageLocked(message))
        return false;
    log(QStringLiteral("Ignoring %1 for immutable OpenClaw conversation %2").arg(action, message.conversationId));
    return true;
}

} // namespace


// Extends an answer under its own id: the stream is seeded with the text already there, and the
// request shows the model that text followed by a fixed prompt to go on. The answer travels
// through the awaits as a copy and is written back with replace, so no row index has to stay
// valid.
QCoro::Task<> ChatScreenState::continueGenerationTurn(QString messageId)
{
    // The state can be destroyed while this coroutine is suspended, and the pointer then reads
    // null. Code that uses members after an await has to check it first.
    QPointer<ChatScreenState> self(this);
    const int row = m_messages->indexOf(messageId);
    if (row < 0) {
        // Without a row there is no message to take the conversation from, so the error goes to
        // the one currently open.
        co_await renderAssistantError(m_currentConversationId,
                                      QStringLiteral("**Message not found**\n\nUnable to continue this response."));
        co_return;
    }
    Message answer = m_messages->at(row);
    const QString conversationId = answer.conversationId;
    if (refusedAsLocked(*this, answer, QStringLiteral("continue-generation")))
        co_return;
    const auto user = precedingUserMessage(m_messages->messages(), row, conversationId);
    const QString userText =
        user ? HtmlContentUtils::contentToPlainText(user->second.content, user->second.contentFormat.value_or(QString()))
             : QString();
    // Covers both cases at once: no user message before the answer, and one whose plain text is
    // blank.
    if (userText.trimmed().isEmpty()) {
        co_await renderAssistantError(conversationId,
                                      QStringLiteral("**Unable to continue**\n\nNo preceding user message was found."),
                                      true, answer, true);
        co_return;
    }

    // The streaming mark and the cleared truncation flag are set before this path's first await,
    // so the answer already counts as streaming while the configuration is being resolved.
    setStreamingMessageId(answer.id);
    answer.isTruncated = false;
    m_messages->replace(answer);

    const ApiConfig config = co_await resolvedApiConfig();
    if (!self)
        co_return;
    if (!config.isUsable()) {
        // Takes back both steps from above. The flag has to be true again in the copy passed on,
        // or the answer would lose its continue button.
        clearStreamingMessageId(answer.id);
        answer.isTruncated = true;
        co_await renderAssistantError(conversationId, noModelSelectedMarkdown(), true, answer, true);
        if (self)
            finishTurn(nullptr, answer.id);
        co_return;
    }

    auto stream = std::make_shared<StreamState>();
    std::shared_ptr<ChatService> service;
    std::optional<StreamResult> result;
    // C++ does not allow co_await in a catch handler. The exception is kept here and dealt with
    // after the block, where writing the failure can be awaited.
    std::exception_ptr failure;
    try {
        const QString format = answer.contentFormat.value_or(QString());
        const QString existingPlain = HtmlContentUtils::contentToPlainText(answer.content, format);
        // The model reads the answer as plain text; the stored markdown stays the answer's start.
        const bool storedAsMarkdown = format.trimmed().toLower() == kMarkdown;
        const QString prefix = storedAsMarkdown ? answer.content : existingPlain;

        const QList<ChatMessage> turn = {ChatMessage{kUser, userText}, ChatMessage{kAssistant, existingPlain},
                                         ChatMessage{kUser, QStringLiteral("Please continue from where you left off.")}};
        OpenedTurn opened = co_await openTurn(config, conversationId, false, turn, userText);
        if (!self)
            co_return;
        service = opened.service;

        // Seeding the stream with the old text and reasoning is what lets the finished stream
        // simply overwrite both fields of the answer further down.
        stream->answer = prefix;
        stream->reasoning = answer.reasoningContent.value_or(QString()).trimmed();
        stream->separateReasoning = true;
        result = co_await runStream(service, stream, answer.id, std::move(opened.request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    // The service is still null here when opening the turn was what threw.
    if (failure) {
        // The answer keeps what it had (and its continue button) with the error below it.
        co_await writeTurnFailure(failure, QStringLiteral("_continueGeneration"), conversationId, answer, true, service);
        co_return;
    }

    answer.content = stream->answer;
    answer.contentFormat = kMarkdown;
    answer.reasoningContent = trimmedOrNone(stream->reasoning);
    // Must come after content and reasoning are set, since hasContent reads them. The old text
    // counts as content, so a Stop before anything new arrives still leaves the answer truncated
    // and able to continue.
    answer.isTruncated = truncatedFor(result->finishReason(), hasContent(answer));
    const UsageReport usage = stream->usage;
    // The answer adds up its runs: 100 prompt tokens from before and 40 from this stream are
    // stored as 140, while the usage record below gets 40.
    answer.promptTokens = addUsage(answer.promptTokens, usage.promptTokens);
    answer.completionTokens = addUsage(answer.completionTokens, usage.completionTokens);
    answer.totalTokens = addUsage(answer.totalTokens, usage.totalTokens);
    if (usage.actualTotalCost)
        answer.actualTotalCost = answer.actualTotalCost.value_or(0) + *usage.actualTotalCost;
    m_streamingBuffers.remove(answer.id);
    m_messages->replace(answer);
    co_await storeAnswer(answer, QStringLiteral("Failed to save continued message: "));
    if (!self)
        co_return;
    clearStreamingMessageId(answer.id);
    // Only what this stream used is counted, not the answer's running totals.
    recordUsage(answer, usage.promptTokens, usage.completionTokens);
    finishTurn(service, answer.id);
}

// Generates an answer again in its own place, keeping id and timestamp. The old answer is held as
// a snapshot, which goes back into the list when there is no usable model, the request fails, or
// it is cancelled while still empty.
QCoro::Task<> ChatScreenState::regenerateAssistantTurn(QString messageId)
{
    QPointer<ChatScreenState> self(this);
    const int row = m_messages->indexOf(messageId);
    if (row < 0) {
        co_await renderAssistantError(m_currentConversationId,
                                      QStringLiteral("**Message not found**\n\nUnable to regenerate this response."));
        co_return;
    }
    const Message answer = m_messages->at(row);
    const QString conversationId = answer.conversationId;
    if (refusedAsLocked(*this, answer, QStringLiteral("regenerate")))
        co_return;
    if (answer.role != kAssistant) {
        // Notes, usage rows and system texts are not answers: there is nothing to generate.
        log(QStringLiteral("Ignoring regenerate for a message of role ") + answer.role);
        co_return;
    }
    const auto user = precedingUserMessage(m_messages->messages(), row, conversationId);
    const QString userText = user ? HtmlContentUtils::htmlToPlainText(user->second.content) : QString();
    if (userText.trimmed().isEmpty()) {
        co_await renderAssistantError(conversationId,
                                      QStringLiteral("**Unable to regenerate**\n\nNo preceding user message was found."),
                                      false, answer);
        co_return;
    }
    // `user` has a value here, because none would have given empty text and returned above.
    const QString userMessageId = user->second.id;
    const Message snapshot = answer;

    const ApiConfig config = co_await resolvedApiConfig();
    if (!self)
        co_return;
    // Model and provider come from the configuration just resolved, not from the old answer, so a
    // regenerated answer names the model that is about to write it.
    Message fresh = emptyAnswer(answer.id, conversationId, answer.timestamp, config);
    m_messages->replace(fresh);
    setStreamingMessageId(fresh.id);
    if (!config.isUsable()) {
        clearStreamingMessageId(fresh.id);
        m_messages->replace(snapshot);
        co_await renderAssistantError(conversationId, noModelSelectedMarkdown(), false, snapshot);
        if (self)
            finishTurn(nullptr, fresh.id);
        co_return;
    }

    auto stream = std::make_shared<StreamState>();
    std::shared_ptr<ChatService> service;
    std::optional<StreamResult> result;
    std::exception_ptr failure;
    bool missing = false;
    try {
        // The list may have changed during the awaits, so the user message is looked up again by
        // id. Only rows before it are history, since its text is appended separately below: row 4
        // gives rows 0 to 3, and a row that is gone gives no history.
        const int userRow = m_messages->indexOf(userMessageId);
        const QList<Message> before = m_messages->messages().mid(0, userRow < 0 ? 0 : userRow);
        QList<ChatMessage> turn =
            co_await ConversationMemoryState::_conversationMemoryMessagesForRequest(conversationId, before);
        if (!self)
            co_return;
        turn.append(ChatMessage{kUser, userText});
        OpenedTurn opened = co_await openTurn(config, conversationId, true, turn, userText);
        if (!self)
            co_return;
        service = opened.service;
        // The answer may have been removed while the turn was being opened, and then no stream is
        // started. `result` stays empty in that case, so the `missing` branch has to return before
        // `result` is read.
        if (!m_messages->contains(fresh.id))
            missing = true;
        else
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
        m_messages->replace(snapshot);
        co_await writeTurnFailure(failure, QStringLiteral("_regenerateAssistant"), conversationId, snapshot, false,
                                  service);
        co_return;
    }

    // The fresh answer has no usage of its own: it takes the stream's.
    const bool withContent = takeStreamInto(fresh, *stream);

    if (result->finishReason() == StreamFinishReason::cancelled && !withContent) {
        // Stopped before anything came: the old answer is back, and the store never changed.
        m_messages->upsert(snapshot);
        clearStreamingMessageId(fresh.id);
        finishTurn(service, fresh.id);
        co_return;
    }

    // A cancelled stream that reaches this line has content, so it is marked truncated, as is one
    // that hit the output limit. Other finish reasons give false.
    fresh.isTruncated = truncatedFor(result->finishReason(), withContent);
    m_messages->setError(fresh.id, false);
    m_messages->replace(fresh);
    co_await storeAnswer(fresh, QStringLiteral("Failed to persist regenerated message: "));
    if (!self)
        co_return;
    clearStreamingMessageId(fresh.id);
    if (m_autoScrollEnabled)
        Q_EMIT scrollToEndRequested(true);
    recordUsage(fresh, fresh.promptTokens, fresh.completionTokens);
    finishTurn(service, fresh.id);
    // The conversation's memory may have been built with the replaced answer, so it is rebuilt
    // from this conversation's current rows. If that fails it is invalidated, rather than kept
    // with the old text.
    QList<Message> conversation;
    for (const Message &m : m_messages->messages()) {
        if (m.conversationId == conversationId)
            conversation.append(m);
    }
    try {
        co_await rebuildConversationMemoryFromMessages(conversationId, conversation);
    } catch (...) {
        if (self)
            invalidateConversationMemory(conversationId);
    }
}

// Looks for the answer that directly follows the user message and regenerates it, or creates an
// empty one first. Other roles are skipped: after user, usage, assistant the assistant is taken.
// With user, user the search stops at the second one, and the new answer goes between them.
QCoro::Task<> ChatScreenState::regenerateFromUserMessageTurn(QString messageId)
{
    QPointer<ChatScreenState> self(this);
    const int row = m_messages->indexOf(messageId);
    if (row < 0)
        co_return;
    const Message message = m_messages->at(row);
    if (refusedAsLocked(*this, message, QStringLiteral("regenerate")))
        co_return;
    std::optional<QString> answerId;
    for (int i = row + 1; i < m_messages->count(); ++i) {
        const Message &m = m_messages->at(i);
        if (m.conversationId != message.conversationId || (m.role != kUser && m.role != kAssistant))
            continue;
        if (m.role == kAssistant)
            answerId = m.id;
        break;
    }
    if (!answerId) {
        const ApiConfig config = co_await resolvedApiConfig();
        // Nothing has been added yet, so leaving here keeps the list as it was.
        if (!self || !config.isUsable())
            co_return;
        const Message answer = emptyAnswer(newUniqueItemId(activeUserIdForIds()), message.conversationId,
                                           QDateTime::fromMSecsSinceEpoch(now()), config);
        // Looked up again because the await may have moved the row. If the user message is gone,
        // the answer goes to the end.
        const int userRow = m_messages->indexOf(message.id);
        if (userRow < 0)
            m_messages->append(answer);
        else
            m_messages->insert(userRow + 1, answer);
        // A failed save does not stop the regeneration. The id is remembered as unstored, which
        // tells delete-following not to ask the store for it.
        try {
            auto store = storage();
            co_await store->addMessage(answer);
        } catch (...) {
            log(QStringLiteral("Failed to persist new assistant message: ") + currentErrorText());
            if (self)
                m_unstoredAnswerIds.insert(answer.id);
        }
        if (!self)
            co_return;
        answerId = answer.id;
    }
    // Passing the id lets the other turn find the row afresh; it then walks back to the user
    // message by itself.
    co_await regenerateAssistantTurn(*answerId);
}

QCoro::Task<> ChatScreenState::deleteThisAndFollowingTurn(QString messageId)
{
    QPointer<ChatScreenState> self(this);
    const int row = m_messages->indexOf(messageId);
    if (row < 0)
        co_return;
    const Message message = m_messages->at(row);
    if (refusedAsLocked(*this, message, QStringLiteral("delete-following")))
        co_return;
    // A copy of the chosen message and everything after it, so changes to the list during the
    // awaits below do not disturb the loop.
    const QList<Message> victims = m_messages->messages().mid(row);
    std::shared_ptr<SQLiteStorage> store;
    try {
        // Without a store nothing has been touched yet, so the whole deletion ends with a notice.
        store = storage();
    } catch (...) {
        Q_EMIT notify(i18n::tr(QStringLiteral("deleteFailed"), language()) + QStringLiteral(": ") + currentErrorText());
        co_return;
    }
    // Each row leaves the list only once the store has let it go; a row that stays is reported.
    QStringList deleted;
    // Usage rows are deleted but not counted for the user: removing a question, its answer and a
    // usage row reports 2, though three ids leave the list.
    int deletedShown = 0;
    int failedShown = 0;
    QString firstError;
    for (const Message &victim : victims) {
        QString error;
        if (m_unstoredAnswerIds.contains(victim.id) || m_unsavedMessageIds.contains(victim.id)) {
            // Never stored: nothing to delete.
        } else {
            // A failure is kept for this row only and the loop goes on with the next; the notice
            // shows just the first error.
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
        m_messages->remove(id);
        m_unstoredAnswerIds.remove(id);
        m_unsavedMessageIds.remove(id);
    }
    invalidateConversationMemory(message.conversationId);
    const QString lang = language();
    QString text = i18n::tr(QStringLiteral("deletedNMessages"), lang, {{QStringLiteral("count"), QString::number(deletedShown)}});
    if (!firstError.isEmpty()) {
        log(QStringLiteral("Delete-following left %1 messages: %2").arg(failedShown).arg(firstError));
        // If some rows went and some stayed, the notice has the count, a line break and the error.
        // If none went, the count is dropped and only the error is shown.
        text = (deleted.isEmpty() ? QString() : text + QStringLiteral("\n")) + i18n::tr(QStringLiteral("deleteFailed"), lang)
            + QStringLiteral(": ") + firstError;
    }
    Q_EMIT notify(text);
}

} // namespace zolvi
