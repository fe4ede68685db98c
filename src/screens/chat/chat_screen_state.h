#pragma once

#include "models/api_config.h"
#include "models/message.h"
#include "screens/chat/chat_message_list_model.h"
#include "screens/chat/conversation_records_qml.h"
#include "screens/chat/note_editor_state.h"
#include "screens/chat/read_aloud_player.h"
#include "screens/dictation/dictation_bar_state.h"
#include "services/chat/chat_turn_engine.h"
#include "services/conversations/conversation_records_model.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

namespace registry {
class Container;
}

class RichClipboardService;
class SQLiteStorage;

// What the chat screen's state takes besides the registry. Every member has a working default.
struct ChatScreenDependencies {
    // Wall time in milliseconds since the epoch: "createdAt" of new records and notes.
    std::function<qint64()> clock;
    // Read-aloud; none: NullReadAloudPlayer.
    std::shared_ptr<ReadAloudPlayer> readAloud;
    // The turn engine; none: the registry's (chatTurnEngineProvider).
    std::shared_ptr<ChatTurnEngine> turns;
    // Quiet time before a conversations snapshot is applied, and the wait before a switched
    // workspace is shown.
    std::chrono::milliseconds conversationsDebounce{100};
    std::chrono::milliseconds workspaceSwitchDelay{300};
    // The clipboard the inline editor pastes HTML from; none: plain pastes only.
    std::shared_ptr<RichClipboardService> clipboard;
    // Dictation sessions; none: a DictationService over the registry's stores.
    std::function<std::unique_ptr<DictationService>()> makeDictationService;
};

// The chat screen's state, as the view binds to it: the open conversation and its messages,
// the workspace's records (a ConversationRecordsModel it owns), the message input's text, and
// the turns, which the turn engine runs (it outlives the screen). The view holds no logic of
// its own. Lives as long as the screen; everything runs on the UI thread.
//
// It decides what is shown: which conversation is open, loading its messages, what the menus
// offer (the gateway lock included); the engine decides what a turn does and stores.
class ChatScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")

    Q_PROPERTY(zolvi::ChatMessageListModel *messages READ messages CONSTANT FINAL)
    Q_PROPERTY(zolvi::ConversationRecordsModel *records READ records CONSTANT FINAL)
    Q_PROPERTY(QString currentConversationId READ currentConversationId NOTIFY currentConversationChanged FINAL)
    Q_PROPERTY(QStringList conversationIds READ conversationIds NOTIFY conversationsChanged FINAL)
    Q_PROPERTY(bool isLoadingMessages READ isLoadingMessages NOTIFY loadingChanged FINAL)
    Q_PROPERTY(QString streamingMessageId READ streamingMessageId NOTIFY streamingChanged FINAL)
    Q_PROPERTY(bool isStreaming READ isStreaming NOTIFY streamingChanged FINAL)
    // The text of the message input box, owned here: the box shows it and writes every edit
    // back; a send takes it and clears it.
    Q_PROPERTY(QString inputText READ inputText WRITE setInputText NOTIFY inputTextChanged FINAL)
    // New content keeps the list at its end while true (the list's scroll handling sets it).
    Q_PROPERTY(bool autoScrollEnabled READ autoScrollEnabled WRITE setAutoScrollEnabled NOTIFY autoScrollEnabledChanged FINAL)
    // The selected model endpoint's id ("" when none), as the model selector sets it.
    Q_PROPERTY(QString selectedEndpointId READ selectedEndpointId WRITE setSelectedEndpointId NOTIFY selectedEndpointIdChanged FINAL)
    // The folder new conversations and notes go into ("" for the root).
    Q_PROPERTY(QString selectedFolderId READ selectedFolderId WRITE setSelectedFolderId NOTIFY selectedFolderIdChanged FINAL)
    // The interface language setting of the screen's texts.
    Q_PROPERTY(QString language READ language NOTIFY languageChanged FINAL)
    // The inline editor of notes and messages.
    Q_PROPERTY(zolvi::NoteEditorState *editor READ editor CONSTANT FINAL)
    // How taps open the editor: "buttonsOnly", "singleTap" or "doubleTap".
    Q_PROPERTY(QString conversationEditMode READ conversationEditMode NOTIFY editModesChanged FINAL)
    Q_PROPERTY(QString noteEditMode READ noteEditMode NOTIFY editModesChanged FINAL)
    // Whether the conversations drawer is open, as the view reports it.
    Q_PROPERTY(bool drawerOpen READ drawerOpen WRITE setDrawerOpen NOTIFY drawerOpenChanged FINAL)
    // Read-aloud: whether Speak is offered, and the read-aloud bar's three flags (pause and
    // resume possible, paused; both false while the bar is hidden).
    Q_PROPERTY(bool speakAvailable READ speakAvailable CONSTANT FINAL)
    // The dictation bar is shown over the message input.
    Q_PROPERTY(bool isDictating READ isDictating NOTIFY dictatingChanged FINAL)
    Q_PROPERTY(bool speakPlaybackVisible READ speakPlaybackVisible NOTIFY speakPlaybackChanged FINAL)
    Q_PROPERTY(bool speakPlaybackPaused READ speakPlaybackPaused NOTIFY speakPlaybackChanged FINAL)
    Q_PROPERTY(bool speakPlaybackCanPause READ speakPlaybackCanPause NOTIFY speakPlaybackChanged FINAL)

public:
    explicit ChatScreenState(std::shared_ptr<registry::Container> container,
                             ChatScreenDependencies dependencies = {}, QObject *parent = nullptr);
    ~ChatScreenState() override;

    // Subscribes to the store and the engine, takes the process-wide hooks and loads the newest
    // conversation. Call once; the load runs on (see loaded()).
    void start();
    // Stops a running stream, gives up the hooks and the subscriptions and releases read-aloud.
    // After it nothing redraws; a turn in progress still stores its answer.
    void dispose();

    ChatMessageListModel *messages() const { return m_messages; }
    ConversationRecordsModel *records() const { return m_records; }
    QString currentConversationId() const { return m_currentConversationId; }
    QStringList conversationIds() const { return m_records->conversationIds(); }
    bool isLoadingMessages() const { return m_isLoadingMessages; }
    QString streamingMessageId() const { return m_messages->streamingId(); }
    bool isStreaming() const { return !m_messages->streamingId().isEmpty(); }
    QString inputText() const { return m_inputText; }
    void setInputText(const QString &text);
    bool autoScrollEnabled() const { return m_autoScrollEnabled; }
    void setAutoScrollEnabled(bool enabled);
    QString selectedEndpointId() const;
    void setSelectedEndpointId(const QString &id);
    QString selectedFolderId() const { return m_records->selectedFolderIdText(); }
    void setSelectedFolderId(const QString &id);
    QString language() const;
    NoteEditorState *editor() const { return m_editor; }
    QString conversationEditMode() const;
    QString noteEditMode() const;
    // Whether a row's content may open the editor (not a usage row, not gateway-kept, readable).
    Q_INVOKABLE bool canEdit(int row) const;

    // The normalised record of a conversation, note or folder ({} when unknown): "label",
    // "createdAt", "type" (only when set) and "parent".
    Q_INVOKABLE QVariantMap conversationRecord(const QString &id) const { return m_records->recordMap(id); }
    // Whether a conversation or note exists only on screen so far.
    Q_INVOKABLE bool isUnsavedConversation(const QString &id) const { return m_records->isUnsaved(id); }

    // ---- Read-aloud (chat_screen_read_aloud.cpp) --------------------------------------------------

    bool speakAvailable() const { return m_deps.readAloud->isAvailable(); }
    bool speakPlaybackVisible() const { return m_speakPlaybackVisible; }
    bool speakPlaybackPaused() const { return m_speakPlaybackPaused; }
    bool speakPlaybackCanPause() const { return m_speakPlaybackCanPause; }
    // Reads a shown message, or a selected text, aloud with the default engine and voice; a
    // new read-aloud replaces the one playing. Each runs on by itself.
    // ---- Dictation into the message input (chat_screen_dictation.cpp) ------------------------------
    bool isDictating() const { return m_isDictating; }
    // The input's dictation button: shows the bar, or removes it when shown.
    Q_INVOKABLE void startDictation();
    Q_INVOKABLE void stopDictation();
    // A bar with its own session, started; the view owns it and deletes it with the bar.
    Q_INVOKABLE zolvi::DictationBarState *createDictationBar();
    // The input's text after typing dictated text over the selection, and the caret:
    // {"text", "caret"}.
    Q_INVOKABLE QVariantMap dictationInsertion(const QString &current, int selectionStart, int selectionEnd,
                                               const QString &dictated) const;

    Q_INVOKABLE void speakMessage(const QString &messageId);
    Q_INVOKABLE void speakText(const QString &text);
    Q_INVOKABLE void stopSpeakPlayback();
    Q_INVOKABLE void toggleSpeakPlaybackPause();
    QCoro::Task<> speakMessageTask(QString messageId);
    QCoro::Task<> speakTextTask(QString text);
    QCoro::Task<> stopSpeakPlaybackTask();
    QCoro::Task<> toggleSpeakPlaybackPauseTask();

    // ---- Turns --------------------------------------------------------------------------------

    // Sends the input box's text from the send button. Runs on by itself.
    Q_INVOKABLE void send();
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
    // The question the confirmation asks before that delete, with the count.
    Q_INVOKABLE QString deleteFollowingQuestion(const QString &messageId) const;
    // Opens another stored or unsaved conversation or note.
    Q_INVOKABLE void openConversation(const QString &id);
    // A new, not yet stored conversation in the selected folder, shown empty (the app bar's
    // button and the menu bar's command: whatever covers the screen closes first).
    Q_INVOKABLE void createNewConversation();
    // A new, not yet stored note with its title open for editing: the app bar's button, and
    // (closing whatever covers the screen first) the menu bar's command.
    Q_INVOKABLE void createNewNote();
    void menuNewNote();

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

    // ---- Conversations and folders (chat_screen_folders.cpp) ------------------------------------
    // The drawer, the folder picker and the conversation menu report; these decide.

    // The item's "type" (the unsaved record first, then the stored one), "conversation" when
    // it has none.
    QString conversationTypeForId(const QString &id) const;
    // "New Note" for a note, "New Conversation" for anything else, in the screen's language.
    Q_INVOKABLE QString defaultLabelForConversation(const QString &id) const;
    // A folder named `name` (trimmed; blank creates nothing) under `parentId`, shown at once
    // and stored; a failed store takes it off again and is reported.
    Q_INVOKABLE void createFolder(const QString &parentId, const QString &name);
    // A new label for a conversation, note or folder, shown at once and stored. The root
    // refuses; a failed store is reported and the label stays on screen.
    Q_INVOKABLE void renameItem(const QString &id, const QString &label);
    // A conversation or note into a folder (the target is not checked: callers offer folders).
    Q_INVOKABLE void moveConversationToFolder(const QString &id, const QString &targetFolderId);
    // A folder under another folder or "/"; refused silently for the root, a missing folder, a
    // target that is no folder, the folder itself or a folder inside it.
    Q_INVOKABLE void moveFolderToFolder(const QString &folderId, const QString &targetFolderId);
    // Deletes an item and, for a folder, everything below it with their messages (no
    // confirmation here: the callers ask). `fromDrawer` chooses the failure's log line.
    Q_INVOKABLE void deleteItem(const QString &id, bool fromDrawer = true);
    // Opens a conversation or note chosen in the drawer (the open one is read again) and asks
    // the view to close the drawer.
    Q_INVOKABLE void selectConversationFromDrawer(const QString &id);
    // The settings sheet; when it closes the drawer opens again if it was open (or
    // `reopenDrawerOnClose`), unless a menu-bar command came meanwhile.
    Q_INVOKABLE void showSettingsSheet(bool reopenDrawerOnClose);
    // Closes the drawer, every dialog, menu and sheet over the screen, and the settings sheet.
    Q_INVOKABLE void dismissOverlays();
    bool drawerOpen() const { return m_drawerOpen; }
    void setDrawerOpen(bool open);

    QCoro::Task<> createFolderTask(QString parentId, QString name);
    QCoro::Task<> renameItemTask(QString id, QString label);
    QCoro::Task<> moveConversationToFolderTask(QString id, QString targetFolderId);
    QCoro::Task<> moveFolderToFolderTask(QString folderId, QString targetFolderId);
    QCoro::Task<> deleteItemTask(QString id, bool fromDrawer = true);
    QCoro::Task<> showSettingsSheetTask(bool reopenDrawerOnClose);

    // The gateway lock: no edit, regenerate, continue or delete for messages of a conversation
    // whose answers came from an OpenClaw gateway, which keeps the history itself.
    bool isOpenClawBackedConversation(const QString &conversationId) const;
    bool isOpenClawConversationMessageLocked(const Message &message) const;

    // The id every new conversation, note, folder and message is made from.
    QString activeUserIdForIds() const;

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
    void dictatingChanged();
    void editModesChanged();
    // A snackbar text.
    void notify(const QString &text);
    // The list should show its end (animated while an answer streams) or its start (notes).
    void scrollToEndRequested(bool animated);
    void scrollToStartRequested();
    // A new note was created and should open in its title editor.
    void noteCreated(const QString &conversationId, const QString &messageId);
    // A load or refresh of the open conversation has ended.
    void loaded();
    void drawerOpenChanged();
    void speakPlaybackChanged();
    // The view should open or close the conversations drawer.
    void drawerOpenRequested();
    void drawerCloseRequested();
    // The view should close the drawer and everything that covers the screen.
    void overlaysDismissRequested();

private:
    friend class NoteEditorState;
    enum class PendingLoad { None, Refresh, Load };

    std::shared_ptr<SQLiteStorage> store() const;
    const std::shared_ptr<RichClipboardService> &clipboard() const { return m_deps.clipboard; }

    qint64 now() const;
    void runDetached(QCoro::Task<> task, const QString &what);
    std::optional<ApiConfig> currentApiConfig() const;
    // What a turn asked for now takes from the screen.
    ChatTurnContext turnContext() const;
    // The refusal of a turn action for a message of a conversation the gateway keeps.
    bool refusedAsLocked(const QString &messageId, const QString &action) const;

    // Following the engine, the records and the registry (chat_screen_state.cpp).
    void followEngine();
    void followRegistry();
    void setCurrentConversation(const QString &id);
    void onStreamingChanged(const QString &messageId);
    void onRowUpserted(const Message &message, const QString &afterId);
    void onRecordsSnapshotApplied();
    void onWorkspaceSwitched();
    void onWorkspaceChanged();

    // Conversations and folders (chat_screen_folders.cpp).
    void startNewNote(const QString &logText);
    QString text(const QString &key) const;
    void reportFailure(const QString &key, const QString &error);

    // Read-aloud (chat_screen_read_aloud.cpp). `starter` yields true once playback has begun.
    QCoro::Task<> startSpeakPlayback(std::function<QCoro::Task<bool>()> starter);
    void setSpeakPlaybackUi(bool visible, bool paused = false, bool canPause = false);
    // Paused and can-pause as the read-aloud player says now.
    std::pair<bool, bool> speakPlaybackFlags() const;

    // Messages (chat_screen_loading.cpp).
    QCoro::Task<> runLoads(PendingLoad first);
    QCoro::Task<> loadOnce();
    QCoro::Task<> refreshOnce();
    QList<Message> keepLocalRows(QList<Message> stored) const;
    QCoro::Task<> rebuildMemory(QString conversationId, QList<Message> messages);

    bool m_isDictating = false;
    std::shared_ptr<registry::Container> m_container;
    ChatScreenDependencies m_deps;
    std::shared_ptr<ChatTurnEngine> m_engine;
    ChatMessageListModel *m_messages;
    ConversationRecordsModel *m_records;
    bool m_started = false;
    bool m_disposed = false;
    QList<QMetaObject::Connection> m_connections;
    NoteEditorState *m_editor;

    QString m_currentConversationId;
    // The conversation open before the current one was picked or started: where the screen goes
    // back to when a new, still empty note is discarded.
    std::optional<QString> m_previousConversationId;
    // Rows made on screen and never stored (a new note's first message).
    QSet<QString> m_unsavedMessageIds;
    bool m_debugMode = false;

    bool m_isLoadingMessages = false;
    PendingLoad m_pendingLoad = PendingLoad::None;
    bool m_autoScrollEnabled = true;
    QString m_inputText;
    bool m_drawerOpen = false;
    // A menu-bar command closed the overlays since the settings sheet opened.
    bool m_overlaysDismissed = false;
    bool m_speakPlaybackVisible = false;
    bool m_speakPlaybackPaused = false;
    bool m_speakPlaybackCanPause = false;
    // Every start and stop of read-aloud counts up; a run that finds it changed stops touching
    // the screen.
    int m_speakPlaybackToken = 0;
};

} // namespace zolvi
