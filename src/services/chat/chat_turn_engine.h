#pragma once

#include "models/api_config.h"
#include "models/message.h"
#include "services/chat/chat_request_options.h"
#include "services/chat/chat_request_shaper.h"
#include "services/chat/chat_service.h"
#include "services/chat/chat_service_factory.h"
#include "services/chat/conversation_memory.h"
#include "services/chat/title_generation_service.h"
#include "services/chat/voice_turn_relay.h"
#include "services/conversations/conversation_records_model.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class SQLiteStorage;
class UsageTrackingService;

// What a turn knows of the screen it was asked from, taken when it was asked.
struct ChatTurnContext {
    // The conversation open on the screen: a failure without a message of its own is written
    // into it, and a send goes to it.
    QString conversationId;
    // The rows the screen showed, oldest first.
    QList<Message> shown;
    // The screen's records: an unsaved conversation is stored from them before its first
    // message, and a new title goes into them. Null once the screen is gone.
    QPointer<ConversationRecordsModel> records;
};

// One message sent.
struct ChatSendRequest {
    ChatTurnContext context;
    // The trimmed text; not empty.
    QString text;
    // "text" or "voice".
    QString source = QStringLiteral("text");
    // The voice chat's token of the answer it waits for; none for typed messages.
    std::optional<QString> assistantTurnToken;
    // Where a spoken turn (one with a token) reports its answer.
    VoiceTurnHooks voiceHooks;
    // Called once the user message has been added (the send was not a duplicate). The caller
    // guards its own lifetime.
    std::function<void()> accepted;
};

// Names a conversation after its first turn, in the background. Never fails.
using TitleGenerator = std::function<QCoro::Task<>(TitleGenerationRequest request, TitleGenerationHooks hooks)>;

// What the turn engine is built from. The registry fills every member
// (chatTurnEngineDependencies, providers/chat_service_wiring.h); tests give their own.
struct ChatTurnEngineDependencies {
    // Where messages are stored.
    std::shared_ptr<SQLiteStorage> store;
    // Makes the chat client of a turn; none: createChatService.
    std::function<std::shared_ptr<ChatService>(const ChatServiceOptions &)> createChatService;
    // The account service handed to each client; may be null.
    std::shared_ptr<AuthService> authService;
    // Shapes each request; none: requests carry the turn alone.
    std::shared_ptr<ChatRequestShaper> shaper;
    // The short-term history of the conversation last shown; none: one of the engine's own.
    std::shared_ptr<LangchainMemory> memory;
    // The selected model resolved; a failure counts as no model.
    std::function<QCoro::Task<ApiConfig>()> resolveApiConfig;
    // Title generation after a conversation's first turn; none: no title is asked for.
    TitleGenerator generateTitle;
    // The credit balance: a deduction in dollars, and a refresh. Either may be empty.
    std::function<void(double dollars)> deductCost;
    std::function<QCoro::Task<>()> refreshBalance;
    // What counts each answer's tokens; may be empty or give null.
    std::function<std::shared_ptr<UsageTrackingService>()> usageTracking;
    // The interface language of the texts written into conversations and notices.
    std::function<QString()> language;
    // Wall time in milliseconds since the epoch: timestamps, the duplicate guard and the
    // redraw and save throttles. Default: now.
    std::function<qint64()> clock;
    // How often the text of a growing answer is stored while it streams (and at the latest this
    // long after it last grew), so that a crash keeps what was shown.
    std::chrono::milliseconds progressSaveInterval = std::chrono::seconds(2);
};

// The chat turns: send, continue, regenerate (an answer, or from a user message), delete a
// message and those after it, and stop. Each turn stores its messages and its answer (once it
// has ended, whether or not a screen still shows it; a sent or continued answer also every
// progressSaveInterval while it streams, marked as unfinished), asks for a title after
// a conversation's first answer, keeps the credit balance and the usage records, and keeps the
// conversation memory. The registry keeps one for the process; it outlives the screens.
//
// A screen shows a turn through the signals (connected with itself as context, so a closed
// screen hears nothing): rows to add, replace or remove, the text of the streaming answer at
// most every 250 ms, row marks, notices and scroll requests. A failed model request shows
// inside the conversation as an assistant message in markdown; a message that could not be
// stored or deleted comes as a `notify` text. Everything runs on the UI thread.
class ChatTurnEngine : public QObject {
    Q_OBJECT

public:
    using Dependencies = ChatTurnEngineDependencies;

    explicit ChatTurnEngine(Dependencies dependencies, QObject *parent = nullptr);
    ~ChatTurnEngine() override;

    QCoro::Task<> send(ChatSendRequest request);
    QCoro::Task<> continueGeneration(ChatTurnContext context, QString messageId);
    QCoro::Task<> regenerateAssistant(ChatTurnContext context, QString messageId);
    QCoro::Task<> regenerateFromUserMessage(ChatTurnContext context, QString messageId);
    // Deletes the message and every one shown after it; `neverStored` are rows the screen made
    // without storing them (a new note).
    QCoro::Task<> deleteThisAndFollowing(ChatTurnContext context, QString messageId, QSet<QString> neverStored);
    // Stops the running stream; it ends as a stopped answer.
    void stop();

    // The answer being generated now; none when no stream runs.
    std::optional<QString> streamingMessageId() const { return m_streamingMessageId; }
    // Whether the answer with this id is being streamed (its text so far is the screen's).
    bool isStreaming(const QString &messageId) const { return m_streams.contains(messageId); }

    // The conversation memory, as the screen's loads and new conversations call for it.
    void invalidateConversationMemory(const QString &conversationId);
    QCoro::Task<> rebuildConversationMemoryFromMessages(QString conversationId, QList<Message> messages);
    // A new conversation starts with an empty memory.
    void clearConversationMemory(const QString &conversationId);

Q_SIGNALS:
    // The answer being generated changed: its id, "" when none.
    void streamingChanged(const QString &messageId);
    // A row to show: it replaces the shown row with its id, else goes in directly after
    // `afterId` (at the end when that is "" or not shown).
    void rowUpserted(const zolvi::Message &message, const QString &afterId);
    // A row's new state; nothing when it is not shown.
    void rowReplaced(const zolvi::Message &message);
    void rowRemoved(const QString &messageId);
    // The text so far of the streaming answer.
    void rowStreamed(const QString &messageId, const QString &content);
    void rowErrorMarked(const QString &messageId, bool isError);
    void rowSaveFailedMarked(const QString &messageId, bool saveFailed);
    // A snackbar text.
    void notify(const QString &text);
    // The list should show its end: at once after a message was added, or animated while an
    // answer grows (the screen follows only while the user is at the end).
    void scrollToEndRequested(bool animated);

private:
    struct StreamState;
    struct OpenedTurn;
    struct SendTurn;

    qint64 now() const;
    QDateTime nowTime() const;
    QString language() const;
    void runDetached(QCoro::Task<> task, const QString &what);
    void setStreamingMessageId(std::optional<QString> id);
    void clearStreamingMessageId(const QString &id);
    QString noModelSelectedMarkdown() const;
    void notifyStoreFailure(const QString &error);
    QCoro::Task<ApiConfig> resolvedApiConfig();

    // The send, step by step (chat_turn_engine_send.cpp).
    bool acceptSend(const ChatSendRequest &request);
    QCoro::Task<> storeUnsavedConversation(QPointer<ConversationRecordsModel> records, QString conversationId);
    QCoro::Task<> startAnswer(std::shared_ptr<SendTurn> turn);
    QCoro::Task<> streamSend(std::shared_ptr<SendTurn> turn);
    QCoro::Task<> finishSend(std::shared_ptr<SendTurn> turn);
    void requestTitle(const SendTurn &turn, const QString &answerText);

    // The shared pieces of the turns.
    QCoro::Task<bool> addMessage(Message message);
    QCoro::Task<> renderAssistantError(QString conversationId, QString text, bool append = false,
                                       std::optional<Message> assistantMessage = std::nullopt,
                                       bool keepTruncated = false);
    QCoro::Task<> removeAssistantMessage(Message message);
    // Writes an answer's row: an update, or an insert when its placeholder never reached the
    // store. The failure's text; none when it was stored.
    QCoro::Task<std::optional<QString>> writeAnswerRow(Message answer);
    // Writes a finished answer's row. On failure the row is marked as not saved and the user told.
    QCoro::Task<bool> storeAnswer(Message answer, QString logPrefix);
    // Stores a new, empty answer, marked as streaming; remembered as not stored when that fails.
    QCoro::Task<> storePlaceholder(Message answer, QString logPrefix);
    // Marks a stored answer as streaming again (a continue); false when it was never stored or
    // the store refused.
    QCoro::Task<bool> markStreaming(QString messageId);
    // From now on the stream stores its text every progressSaveInterval, into `row` (stored,
    // and marked as streaming).
    void saveProgressOf(StreamState &stream, const Message &row);
    std::shared_ptr<ChatService> createChatService(const ApiConfig &config, const QString &conversationId,
                                                   bool webSearch);
    QCoro::Task<OpenedTurn> openTurn(ApiConfig config, QString conversationId, bool withTimeAndPlace,
                                     QList<ChatMessage> turn, QString query);
    // Fills `stream` from one completion of `request`, redrawing `messageId` at most every
    // 250 ms from now on. The stream is `messageId`'s buffer and the client the active one
    // (Stop aborts it) while it runs.
    QCoro::Task<StreamResult> runStream(std::shared_ptr<ChatService> service, std::shared_ptr<StreamState> stream,
                                        QString messageId, ShapedChatRequest request);
    void onStreamChunk(const std::shared_ptr<StreamState> &stream, const QString &messageId);
    // Stores the stream's text when the interval has passed since the last time, else makes
    // sure it is stored once it has.
    void saveProgressWhenDue(const std::shared_ptr<StreamState> &stream, const QString &messageId);
    // Stores the stream's text when it grew since it was last stored.
    void saveProgressNow(StreamState &stream, const QString &messageId);
    // Puts a finished stream into its answer (text, reasoning, reported usage) and lets go of
    // the stream's buffer; whether the answer has content.
    bool takeStreamInto(Message &answer, const StreamState &stream);
    QCoro::Task<> refreshCreditBalance();
    void recordUsage(const Message &answer, std::optional<qint64> promptTokens, std::optional<qint64> completionTokens);
    void finishTurn(const std::shared_ptr<ChatService> &service, const QString &messageId);
    // Writes a failed request's text into `target` (below its content when `append`, which also
    // keeps it truncated), refreshes the balance when that was the cause, and ends the turn.
    QCoro::Task<> writeTurnFailure(std::exception_ptr failure, QString operation, QString conversationId,
                                   Message target, bool append, std::shared_ptr<ChatService> service);

    // Continue and regenerate (chat_turn_engine_actions.cpp).
    QCoro::Task<> finishContinue(Message answer, std::shared_ptr<StreamState> stream, StreamResult result,
                                 std::shared_ptr<ChatService> service);
    QCoro::Task<> finishRegenerate(ChatTurnContext context, Message fresh, Message snapshot,
                                   std::shared_ptr<StreamState> stream, StreamResult result,
                                   std::shared_ptr<ChatService> service);

    Dependencies m_deps;
    ConversationMemoryState m_memory;
    QHash<QString, std::shared_ptr<StreamState>> m_streams;
    std::optional<QString> m_streamingMessageId;
    std::shared_ptr<ChatService> m_activeChatService;
    // Answers shown whose placeholder row could not be stored.
    QSet<QString> m_unstoredAnswerIds;
    // Answers of running turns that a delete took away meanwhile.
    QSet<QString> m_deletedIds;
    QString m_lastSendSource = QStringLiteral("text");
    std::optional<QString> m_lastSendKey;
    std::optional<qint64> m_lastSendTime;
};

} // namespace zolvi
