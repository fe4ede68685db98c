#pragma once

#include "models/api_config.h"
#include "models/conversation_record.h"
#include "models/message.h"
#include "screens/chat/chat_message_list_model.h"
#include "screens/chat/chat_turn_support.h"
#include "services/chat/chat_request_options.h"
#include "services/chat/chat_service.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class SQLiteStorage;

namespace registry {
class Container;
}

// A conversation, note or folder record as the chat screen keeps it: "label" (trimmed),
// "createdAt" (ISO-8601), "type" (only when set) and "parent" ("/" for the root), in this order.
using ChatConversationRecord = OrderedMap<QString, QString>;

// What the chat screen's state takes besides the registry. Every member has a working default.
struct ChatScreenDependencies {
    // Wall time in milliseconds since the epoch: the duplicate guard and the redraw throttle.
    std::function<qint64()> clock;
    // Read-aloud; none: NullReadAloudPlayer.
    std::shared_ptr<ReadAloudPlayer> readAloud;
    // Request shaping; none: RegistryChatTurnRequestOptions over the container.
    std::shared_ptr<ChatTurnRequestOptions> requestOptions;
    // Title generation after a conversation's first turn; none: no title is asked for.
    TitleGenerator generateTitle;
    // Quiet time before a conversations snapshot is applied, and the wait before a switched
    // workspace is shown.
    std::chrono::milliseconds conversationsDebounce{100};
    std::chrono::milliseconds workspaceSwitchDelay{300};
};

// The chat screen's state: the open conversation and its messages, the records of the
// workspace's conversations, notes and folders, and the turn engine (send, stream, stop,
// continue, regenerate, delete). The view binds to its properties and list model and calls its
// invokables; it holds no logic of its own. Lives as long as the screen; everything runs on
// the UI thread.
//
// A failed model request shows inside the conversation as an assistant message in markdown;
// other failures the user must know of (a message that could not be stored or deleted) come as
// `notify` texts for a snackbar.
class ChatScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")

    Q_PROPERTY(zolvi::ChatMessageListModel *messages READ messages CONSTANT FINAL)
    Q_PROPERTY(QString currentConversationId READ currentConversationId NOTIFY currentConversationChanged FINAL)
    Q_PROPERTY(QStringList conversationIds READ conversationIds NOTIFY conversationsChanged FINAL)
    Q_PROPERTY(bool isLoadingMessages READ isLoadingMessages NOTIFY loadingChanged FINAL)
    Q_PROPERTY(QString streamingMessageId READ streamingMessageId NOTIFY streamingChanged FINAL)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY streamingChanged FINAL)
    // The text of the message input box; send() without a text takes it and clears it.
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged FINAL)
    // New content keeps the list at its end while true (the list's scroll handling sets it).
    Q_PROPERTY(bool autoScrollEnabled READ autoScrollEnabled WRITE setAutoScrollEnabled NOTIFY autoScrollEnabledChanged FINAL)
    // The selected model endpoint's id ("" when none), as the model selector sets it.
    Q_PROPERTY(QString selectedEndpointId READ selectedEndpointId WRITE setSelectedEndpointId NOTIFY selectedEndpointIdChanged FINAL)
    // The folder new conversations and notes go into ("" for the root).
    Q_PROPERTY(QString selectedFolderId READ selectedFolderId WRITE setSelectedFolderId NOTIFY selectedFolderIdChanged FINAL)
    // The interface language setting of the screen's texts.
    Q_PROPERTY(QString language READ language NOTIFY languageChanged FINAL)

public:
    explicit ChatScreenState(std::shared_ptr<registry::Container> container,
                             ChatScreenDependencies dependencies = {}, QObject *parent = nullptr);
    ~ChatScreenState() override;

    // Subscribes to the store, takes the process-wide hooks and loads the newest conversation.
    // Call once; the load runs on (see loaded()).
    void start();
    // Aborts a running stream, gives up the hooks and the subscriptions and releases
    // read-aloud. After it nothing redraws; a turn in progress still stores its answer.
    void dispose();

    ChatMessageListModel *messages() const { return m_messages; }
    QString currentConversationId() const { return m_currentConversationId; }
    QStringList conversationIds() const { return m_conversationIds; }
    bool isLoadingMessages() const { return m_isLoadingMessages; }
    QString streamingMessageId() const { return m_streamingMessageId.value_or(QString()); }
    bool isStreaming() const { return m_streamingMessageId.has_value(); }
    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    bool autoScrollEnabled() const { return m_autoScrollEnabled; }
    void setAutoScrollEnabled(bool enabled);
    QString selectedEndpointId() const;
    void setSelectedEndpointId(const QString &id);
    QString selectedFolderId() const { return m_selectedFolderId.value_or(QString()); }
    void setSelectedFolderId(const QString &id);
    QString language() const;

    // The normalised record of a conversation, note or folder ({} when unknown): "label",
    // "createdAt", "type" (only when set) and "parent".
    Q_INVOKABLE QVariantMap conversationRecord(const QString &id) const;
    // Whether a conversation or note exists only on screen so far.
    Q_INVOKABLE bool isUnsavedConversation(const QString &id) const { return m_ephemeralConversationIds.contains(id); }

    // ---- Turns --------------------------------------------------------------------------------

    // Sends `text` (the input box's text when empty) from the send button. Runs on by itself.
    Q_INVOKABLE void send(const QString &text = QString());
    // Stops the running stream; it ends as a stopped answer.
    Q_INVOKABLE void stop();
    // Menu and button actions on a row of the list; each runs on by itself.
    Q_INVOKABLE void continueGeneration(const QString &messageId);
    Q_INVOKABLE void regenerate(const QString &messageId);
    Q_INVOKABLE void deleteThisAndFollowing(const QString &messageId);
    // What the menus offer for a row of the list.
    Q_INVOKABLE bool canContinue(int row) const;
    Q_INVOKABLE bool canRegenerate(int row) const;
    Q_INVOKABLE bool canDeleteFollowing(int row) const;
    Q_INVOKABLE bool isMessageLocked(int row) const;
    // How many messages a delete from this row removes, as the confirmation says it (usage
    // rows left out); 0 when the id is not shown.
    Q_INVOKABLE int deleteFollowingCount(const QString &messageId) const;
    // Opens another stored or unsaved conversation or note.
    Q_INVOKABLE void openConversation(const QString &id);
    // The menu bar's commands (also reachable through the process-wide hooks).
    Q_INVOKABLE void createNewConversation();
    Q_INVOKABLE void createNewNote();

    // The same operations as tasks that complete when the operation has ended.
    // `text` none: the input box's text. `source` "text" or "voice".
    QCoro::Task<> sendTurn(std::optional<QString> text, QString source = QStringLiteral("text"),
                           std::optional<QString> assistantTurnToken = std::nullopt);
    QCoro::Task<> abortActiveStream();
    QCoro::Task<> continueGenerationTurn(QString messageId);
    QCoro::Task<> regenerateAssistantTurn(QString messageId);
    QCoro::Task<> regenerateFromUserMessageTurn(QString messageId);
    QCoro::Task<> deleteThisAndFollowingTurn(QString messageId);
    QCoro::Task<> loadMessagesForCurrentConversation();
    QCoro::Task<> refreshMessagesFromStorage();

    // The gateway lock: no edit, regenerate, continue or delete for messages of a conversation
    // whose answers came from an OpenClaw gateway, which keeps the history itself.
    bool isOpenClawBackedConversation(const QString &conversationId) const;
    bool isOpenClawConversationMessageLocked(const Message &message) const;

    // The id every new conversation, note, folder and message is made from.
    QString activeUserIdForIds() const;
    // The records of the workspace's conversations, notes and folders (root "/" included).
    const QHash<QString, ChatConversationRecord> &conversationMeta() const { return m_conversationMeta; }

Q_SIGNALS:
    void currentConversationChanged();
    void conversationsChanged();
    void loadingChanged();
    void streamingChanged();
    void inputTextChanged();
    void autoScrollEnabledChanged();
    void selectedEndpointIdChanged();
    void selectedFolderIdChanged();
    void languageChanged();
    // A snackbar text.
    void notify(const QString &text);
    // The list should show its end (animated while an answer streams) or its start (notes).
    void scrollToEndRequested(bool animated);
    void scrollToStartRequested();
    // A new note was created and should open in its title editor.
    void noteCreated(const QString &conversationId, const QString &messageId);
    // A load or refresh of the open conversation has ended.
    void loaded();

private:
    // The buffers of one running stream.
    struct StreamState {
        QString answer;
        QString reasoning;
        // Continue writes a blank line between the earlier reasoning and the first new piece.
        bool separateReasoning = false;
        bool reasoningStarted = false;
        UsageReport usage;
        int chunks = 0;
        int redraws = 0;
        qint64 lastRedraw = 0;
    };
    enum class PendingLoad { None, Refresh, Load };
    // A request ready to stream.
    struct PreparedRequest {
        std::optional<int> maxTokens;
        QList<ChatMessage> messages;
        std::optional<QString> effort;
    };
    // The context's system messages followed by `turn`, with web search results and the local
    // no-think prompt where they apply, and the reasoning effort. Keeps nothing of the screen.
    static QCoro::Task<PreparedRequest> prepareRequest(std::shared_ptr<ChatTurnRequestOptions> options, bool voice,
                                                       bool withTimeAndPlace, QList<ChatMessage> turn,
                                                       QString provider, QString query, bool webSearch);
    // The client and the request of a continue or regenerate: the one-shot web search switch
    // is read once for both. Throws what making either throws (the client is not active yet).
    struct OpenedTurn {
        std::shared_ptr<ChatService> service;
        PreparedRequest request;
    };
    QCoro::Task<OpenedTurn> openTurn(ApiConfig config, QString conversationId, bool withTimeAndPlace,
                                     QList<ChatMessage> turn, QString query);

    std::shared_ptr<SQLiteStorage> storage() const;
    bool mounted() const { return !m_disposed; }
    qint64 now() const;
    void runDetached(QCoro::Task<> task, const QString &what);
    TitleGenerator defaultTitleGenerator();

    // Records.
    ChatConversationRecord normalizeRecord(const OrderedJson &value) const;
    QString nowText() const;
    void fillMetaFromSnapshot(const ConversationSnapshot &snapshot);
    void rebuildConversationIds();
    void onStorageConversationsChanged(ConversationSnapshot snapshot);
    void updateMetadataFromStorage(const ConversationSnapshot &snapshot);
    void onWorkspaceChanged();
    void handleWorkspaceChange();
    void ensureRootFolderLabel();
    ChatConversationRecord rootMetaForStorage();
    void setCurrentConversation(const QString &id);
    void putConversationDetached(const QString &key, const ChatConversationRecord &record);
    static OrderedJson recordToJson(const ChatConversationRecord &record);

    // Messages.
    QCoro::Task<> runLoads(PendingLoad first);
    QCoro::Task<> loadOnce();
    QCoro::Task<> refreshOnce();
    QList<Message> keepLocalRows(QList<Message> stored) const;
    void invalidateConversationMemory(const QString &conversationId);
    QCoro::Task<> rebuildConversationMemoryFromMessages(QString conversationId, QList<Message> messages);
    QCoro::Task<ApiConfig> resolvedApiConfig();
    std::optional<ApiConfig> currentApiConfig() const;
    void setStreamingMessageId(std::optional<QString> id);
    void clearStreamingMessageId(const QString &id);
    QString noModelSelectedMarkdown() const;

    // The shared pieces of the turns.
    QCoro::Task<bool> addMessage(Message message);
    QCoro::Task<> renderAssistantError(QString conversationId, QString text, bool append = false,
                                       std::optional<Message> assistantMessage = std::nullopt,
                                       bool keepTruncated = false);
    QCoro::Task<> removeAssistantMessage(Message message);
    // Writes a finished answer: an update of its row, or an insert when its placeholder never
    // reached the store. On failure the row is marked as not saved and the user told.
    QCoro::Task<bool> storeAnswer(Message answer, QString logPrefix);
    void clearActiveStreamingService(const std::shared_ptr<ChatService> &service);
    void attachBalanceCallbacks(ChatService &service);
    std::shared_ptr<ChatService> createChatService(const ApiConfig &config, const QString &conversationId,
                                                   bool webSearch);
    // Fills `stream` from one completion of `request`, redrawing `messageId` at most every
    // 250 ms from now on. The stream is `messageId`'s buffer (a fresh read keeps its row) and
    // the client the active one (Stop aborts it) while it runs.
    QCoro::Task<StreamResult> runStream(std::shared_ptr<ChatService> service, std::shared_ptr<StreamState> stream,
                                        QString messageId, PreparedRequest request);
    void onStreamChunk(StreamState &stream, const QString &messageId);
    // Puts a finished stream into its answer (text, reasoning, reported usage) and lets go of
    // the stream's buffer; whether the answer has content.
    bool takeStreamInto(Message &answer, const StreamState &stream);
    // The markdown text of a failed request; `insufficientBalance` tells whether the balance
    // must be refreshed.
    static QString errorTextFor(const std::exception_ptr &error, const QString &model, const QString &provider,
                                bool *insufficientBalance);
    QCoro::Task<> refreshCreditBalance();
    void recordUsage(const Message &answer, std::optional<qint64> promptTokens, std::optional<qint64> completionTokens);
    void notifyStoreFailure(const QString &error);
    void finishTurn(const std::shared_ptr<ChatService> &service, const QString &messageId);
    // Writes a failed request's text into `target` (below its content when `append`, which also
    // keeps it truncated), refreshes the balance when that was the cause, and ends the turn.
    QCoro::Task<> writeTurnFailure(std::exception_ptr failure, QString operation, QString conversationId,
                                   Message target, bool append, std::shared_ptr<ChatService> service);

    std::shared_ptr<registry::Container> m_container;
    ChatScreenDependencies m_deps;
    ChatMessageListModel *m_messages;
    bool m_started = false;
    bool m_disposed = false;
    QList<QMetaObject::Connection> m_connections;

    // Conversations.
    QHash<QString, ChatConversationRecord> m_conversationMeta;
    QStringList m_conversationIds;
    QString m_currentConversationId;
    // The conversation open before the current one was picked or started: where the screen goes
    // back to when a new, still empty conversation or note is discarded (nothing discards one yet).
    std::optional<QString> m_previousConversationId;
    std::optional<QString> m_selectedFolderId;
    QSet<QString> m_ephemeralConversationIds;
    QHash<QString, ChatConversationRecord> m_pendingConversationMeta;
    QSet<QString> m_unsavedMessageIds;
    QTimer m_conversationsDebounce;
    ConversationSnapshot m_pendingSnapshot;
    // The workspace last seen (none before the first), and its name: a change of id is a
    // switch, a change of name a rename.
    std::optional<QString> m_lastWorkspaceId;
    QString m_lastWorkspaceName;
    bool m_debugMode = false;

    // Messages.
    bool m_isLoadingMessages = false;
    PendingLoad m_pendingLoad = PendingLoad::None;
    ConversationMemoryState m_memory;
    bool m_autoScrollEnabled = true;
    QString m_inputText;

    // Turns.
    QHash<QString, std::shared_ptr<StreamState>> m_streamingBuffers;
    std::optional<QString> m_streamingMessageId;
    std::shared_ptr<ChatService> m_activeChatService;
    // Answers shown whose placeholder row could not be stored.
    QSet<QString> m_unstoredAnswerIds;
    QString m_lastSendSource = QStringLiteral("text");
    std::optional<QString> m_lastSendKey;
    std::optional<qint64> m_lastSendTime;
};

} // namespace zolvi
