/*
 * Ties the chat screen together: conversation records, the message list, the turn engine and the
 * registry's settings. start() subscribes to them and opens the first conversation, and dispose()
 * cuts those subscriptions again. User actions become coroutines run detached, which take a turn
 * context from the current state and hand it to the engine; the engine answers with row signals
 * that are applied to the message list. The current conversation's id is the shared key: it
 * decides which rows are accepted and what is loaded, so it is set before a load is started.
 */
#include "screens/chat/chat_screen_state.h"
#include "screens/voice_chat_hooks.h"

#include "providers/chat_service_wiring.h"
#include "providers/model_resolution.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "screens/screen_hooks.h"
#include "services/chat/chat_turn_rules.h"
#include "storage/sqlite_storage.h"
#include "i18n/tr.h"
#include "models/conversation_record.h"
#include "models/edit_mode.h"
#include "utils/exceptions.h"
#include "utils/ids.h"

#include <QDateTime>

namespace zolvi {

namespace {

using namespace chat_turn;

// Trims and lowers the case, so " User " compares equal to "user". The lock, continue and
// regenerate rules go through this.
QString normalizedRole(const Message &m)
{
    return m.role.trimmed().toLower();
}

// Ends errors of every type here, because nobody awaits a detached task to receive them. `what`
// names the action in the log.
QCoro::Task<> guarded(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        log(what + QStringLiteral(" failed: ") + currentErrorText());
    }
}

// Null when the store cannot be read. The constructor passes the result on to the records model,
// so the screen can be built without a store.
std::shared_ptr<SQLiteStorage> storeOf(registry::Container &container)
{
    try {
        return container.read(storageProvider);
    } catch (...) {
        return nullptr;
    }
}

ConversationRecordsOptions recordsOptions(const ChatScreenDependencies &deps)
{
    ConversationRecordsOptions options;
    options.clock = deps.clock;
    options.debounce = deps.conversationsDebounce;
    options.workspaceSwitchDelay = deps.workspaceSwitchDelay;
    return options;
}

} // namespace

// The engine's initialiser reads `m_deps` and `m_container`, and the records model reads both as
// well, so those two members must stay declared ahead of them. The list, records and editor are
// children of this object and are deleted with it.
ChatScreenState::ChatScreenState(std::shared_ptr<registry::Container> container, ChatScreenDependencies dependencies,
                                 QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_deps(std::move(dependencies))
    , m_engine(m_deps.turns ? m_deps.turns : m_container->read(chatTurnEngineProvider))
    , m_messages(new ChatMessageListModel(this))
    , m_records(new ConversationRecordsModel(storeOf(*m_container), recordsOptions(m_deps), this))
    , m_editor(new NoteEditorState(this))
{
    // A silent player stands in when none is given, so the read-aloud code can dereference the
    // pointer without a null check.
    if (!m_deps.readAloud)
        m_deps.readAloud = std::make_shared<NullReadAloudPlayer>();
    connect(m_records, &ConversationRecordsModel::changed, this, &ChatScreenState::conversationsChanged);
    connect(m_records, &ConversationRecordsModel::selectedFolderIdChanged, this,
            &ChatScreenState::selectedFolderIdChanged);
    connect(m_records, &ConversationRecordsModel::snapshotApplied, this, &ChatScreenState::onRecordsSnapshotApplied);
    connect(m_records, &ConversationRecordsModel::workspaceSwitched, this, &ChatScreenState::onWorkspaceSwitched);
}

// dispose() does nothing the second time, so an owner may call it early and still destroy the
// object normally.
ChatScreenState::~ChatScreenState()
{
    dispose();
}

qint64 ChatScreenState::now() const
{
    return m_deps.clock ? m_deps.clock() : QDateTime::currentMSecsSinceEpoch();
}

// The returned task is dropped on purpose. A QCoro task starts at once and runs to its first real
// wait before this returns; the rest continues from the event loop.
void ChatScreenState::runDetached(QCoro::Task<> task, const QString &what)
{
    guarded(std::move(task), what);
}

// ---- Lifecycle --------------------------------------------------------------------------------

void ChatScreenState::start()
{
    // Runs once, and not after dispose(); a second run would connect everything twice and handle
    // each signal double.
    if (m_started || m_disposed)
        return;
    m_started = true;
    QPointer<ChatScreenState> self(this);
    newConversationHook().set(this, [self] {
        if (self)
            self->createNewConversation();
    });
    newNoteHook().set(this, [self] {
        if (self)
            self->menuNewNote();
    });
    // Registry and engine are followed before the first load, so changes made while it runs are
    // not missed.
    followRegistry();
    followEngine();

    std::optional<Workspace> workspace;
    try {
        const auto &value = m_container->read(currentWorkspaceProvider);
        // Two separate checks: the provider may have no value yet, and a value it has may still
        // hold no workspace. In both cases `workspace` stays empty.
        if (const auto *data = value.valueOrNull(); data && *data)
            workspace = **data;
        m_connections.append(m_container->listen(currentWorkspaceProvider, this, [this] { onWorkspaceChanged(); }));
    } catch (...) {
        log(QStringLiteral("Workspace listener unavailable: ") + currentErrorText());
    }

    try {
        auto store = m_container->read(storageProvider);
        // The messages in the signal are ignored and the open conversation is read again, so
        // sorting and the keeping of local rows happen in one place.
        m_connections.append(connect(store.get(), &SQLiteStorage::messagesStream, this, [this](const QList<Message> &) {
            runDetached(refreshMessagesFromStorage(), QStringLiteral("Refresh"));
        }));
        m_records->start(workspace);
        const QStringList ids = m_records->conversationIds();
        // Set directly instead of through setCurrentConversation(), which stays silent when the id
        // is unchanged. Here the signal goes out even if there is no conversation and the id
        // remains empty.
        m_currentConversationId = ids.isEmpty() ? QString() : ids.first();
        Q_EMIT currentConversationChanged();
        runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Initial load"));
    } catch (...) {
        log(QStringLiteral("initState error: ") + currentErrorText());
    }
}

void ChatScreenState::dispose()
{
    if (m_disposed)
        return;
    // Set first, so that whatever the steps below trigger already finds the screen disposed.
    m_disposed = true;
    // The turn goes on without the screen and stores what arrived.
    m_engine->stop();
    newConversationHook().clear(this);
    newNoteHook().clear(this);
    m_records->stop();
    // Engine, store and registry can live longer than the screen, and dispose() may come well
    // before the destructor, so their connections are cut explicitly.
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    // This also runs from the destructor, where an escaping exception would end the program.
    try {
        m_deps.readAloud->dispose();
    } catch (...) {
        log(QStringLiteral("Read-aloud dispose failed: ") + currentErrorText());
    }
}

void ChatScreenState::followRegistry()
{
    m_connections.append(m_container->listen(effectiveLocaleProvider, this, [this] {
        m_records->ensureRootRecord();
        Q_EMIT languageChanged();
    }));
    m_debugMode = m_container->read(chatShowInternalMessagesDebugModeProvider);
    m_connections.append(m_container->listen(chatShowInternalMessagesDebugModeProvider, this, [this] {
        const bool next = m_container->read(chatShowInternalMessagesDebugModeProvider);
        // Only a change from off to on reloads. Going from on to off stores the new value and
        // leaves the list as it is.
        const bool wasOn = m_debugMode;
        m_debugMode = next;
        // Internal rows become visible: read them.
        if (!wasOn && next)
            runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Reload"));
    }));
    m_connections.append(m_container->listen(selectedEndpointIdProvider, this, [this] { Q_EMIT selectedEndpointIdChanged(); }));
    // Without edit settings the screen still works: conversationEditMode() and noteEditMode() then
    // return their fixed defaults.
    try {
        m_connections.append(m_container->listen(editSettingsProvider, this, [this] { Q_EMIT editModesChanged(); }));
    } catch (...) {
        log(QStringLiteral("Edit settings unavailable: ") + currentErrorText());
    }
}

// The engine's turns, as far as they concern the open conversation.
void ChatScreenState::followEngine()
{
    ChatTurnEngine *engine = m_engine.get();
    auto follow = [this](QMetaObject::Connection c) { m_connections.append(c); };
    follow(connect(engine, &ChatTurnEngine::streamingChanged, this, &ChatScreenState::onStreamingChanged));
    follow(connect(engine, &ChatTurnEngine::rowUpserted, this, &ChatScreenState::onRowUpserted));
    follow(connect(engine, &ChatTurnEngine::rowReplaced, this, [this](const Message &m) { m_messages->replace(m); }));
    // The id also leaves the unsaved set, so that later deletions no longer count the removed
    // message as never stored.
    follow(connect(engine, &ChatTurnEngine::rowRemoved, this, [this](const QString &id) {
        m_messages->remove(id);
        m_unsavedMessageIds.remove(id);
    }));
    follow(connect(engine, &ChatTurnEngine::rowStreamed, this, [this](const QString &id, const QString &content) {
        m_messages->setContent(id, content, kMarkdown);
    }));
    follow(connect(engine, &ChatTurnEngine::rowErrorMarked, m_messages, &ChatMessageListModel::setError));
    follow(connect(engine, &ChatTurnEngine::rowSaveFailedMarked, m_messages, &ChatMessageListModel::setSaveFailed));
    follow(connect(engine, &ChatTurnEngine::notify, this, &ChatScreenState::notify));
    follow(connect(engine, &ChatTurnEngine::scrollToEndRequested, this, [this](bool animated) {
        // A growing answer is followed only while the user is at the end.
        if (!animated || m_autoScrollEnabled)
            Q_EMIT scrollToEndRequested(animated);
    }));
    // A turn may already be running when the screen starts, and it sends no change for that, so
    // the present state is taken over by hand.
    onStreamingChanged(m_engine->streamingMessageId().value_or(QString()));
}

// The list model holds the streaming id and this compares against it, so repeated reports of the
// same id send no signal. An empty id means that nothing streams.
void ChatScreenState::onStreamingChanged(const QString &messageId)
{
    if (messageId == m_messages->streamingId())
        return;
    m_messages->setStreamingId(messageId);
    Q_EMIT streamingChanged();
}

// Rows of other conversations are ignored. A known id is replaced in place. A new row goes right
// below `afterId`: if that is row 3, it becomes row 4. With an empty or unknown `afterId` it goes
// to the end.
void ChatScreenState::onRowUpserted(const Message &message, const QString &afterId)
{
    if (message.conversationId != m_currentConversationId || m_messages->replace(message))
        return;
    const int after = afterId.isEmpty() ? -1 : m_messages->indexOf(afterId);
    if (after < 0)
        m_messages->append(message);
    else
        m_messages->insert(after + 1, message);
}

// ---- Properties -------------------------------------------------------------------------------

void ChatScreenState::setInputText(const QString &text)
{
    if (text == m_inputText)
        return;
    m_inputText = text;
    Q_EMIT inputTextChanged();
}

void ChatScreenState::setAutoScrollEnabled(bool enabled)
{
    if (enabled == m_autoScrollEnabled)
        return;
    m_autoScrollEnabled = enabled;
    Q_EMIT autoScrollEnabledChanged();
}

QString ChatScreenState::selectedEndpointId() const
{
    return m_container->read(selectedEndpointIdProvider).value_or(QString());
}

// A blank id clears the selection. No signal is sent from here; it comes from the registry
// listener set up in followRegistry(), which also reports changes made elsewhere.
void ChatScreenState::setSelectedEndpointId(const QString &id)
{
    const QString trimmed = id.trimmed();
    if (trimmed == selectedEndpointId())
        return;
    m_container->setState(selectedEndpointIdProvider,
                          trimmed.isEmpty() ? std::optional<QString>() : std::optional<QString>(trimmed));
}

// QML passes an empty string for no folder, which the records model takes as an empty optional.
void ChatScreenState::setSelectedFolderId(const QString &id)
{
    m_records->setSelectedFolderId(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

QString ChatScreenState::language() const
{
    try {
        return m_container->read(effectiveLocaleProvider);
    } catch (...) {
        return QStringLiteral("system");
    }
}

std::shared_ptr<SQLiteStorage> ChatScreenState::store() const
{
    return storeOf(*m_container);
}

// Conversations fall back to double tap and notes to single tap when the settings cannot be read.
QString ChatScreenState::conversationEditMode() const
{
    try {
        return editModeName(m_container->read(editSettingsProvider).conversations);
    } catch (...) {
        return editModeName(EditMode::doubleTap);
    }
}

QString ChatScreenState::noteEditMode() const
{
    try {
        return editModeName(m_container->read(editSettingsProvider).notes);
    } catch (...) {
        return editModeName(EditMode::singleTap);
    }
}

// Refuses usage rows, content that could not be decrypted and locked messages. A row outside the
// list gives false, so a view holding an outdated row number may still ask.
bool ChatScreenState::canEdit(int row) const
{
    if (row < 0 || row >= m_messages->count())
        return false;
    const Message &m = m_messages->at(row);
    return m.role != kUsage && !m.isUndecryptable && !isOpenClawConversationMessageLocked(m);
}

QString ChatScreenState::activeUserIdForIds() const
{
    return chat_turn::activeUserIdForIds(storeOf(*m_container).get());
}

// Empty while the configuration is still unresolved and also when reading it fails; callers treat
// both as no configuration.
std::optional<ApiConfig> ChatScreenState::currentApiConfig() const
{
    try {
        const auto &value = m_container->read(resolvedApiConfigProvider);
        if (const ApiConfig *config = value.valueOrNull())
            return *config;
    } catch (...) {
    }
    return std::nullopt;
}

// ---- Conversations ------------------------------------------------------------------------------

void ChatScreenState::setCurrentConversation(const QString &id)
{
    if (id == m_currentConversationId)
        return;
    m_currentConversationId = id;
    Q_EMIT currentConversationChanged();
}

// Only passes the workspace on. The conversation changes later, when the records model reports the
// switch and onWorkspaceSwitched() runs.
void ChatScreenState::onWorkspaceChanged()
{
    if (m_disposed)
        return;
    std::optional<Workspace> workspace;
    const auto &value = m_container->read(currentWorkspaceProvider);
    if (const auto *data = value.valueOrNull(); data && *data)
        workspace = **data;
    m_records->followWorkspace(workspace);
}

// Acts only if the open conversation is no longer among the records. The first remaining one is
// opened; with none left, the id becomes empty and the list is cleared at once.
void ChatScreenState::onRecordsSnapshotApplied()
{
    if (m_currentConversationId.isEmpty() || m_records->find(m_currentConversationId))
        return;
    log(QStringLiteral("Current conversation %1 deleted remotely, switching view").arg(m_currentConversationId));
    const QStringList ids = m_records->conversationIds();
    const QString next = ids.isEmpty() ? QString() : ids.first();
    if (next.isEmpty())
        m_messages->reset({});
    setCurrentConversation(next);
    runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Load after remote delete"));
}

// Loads even if the id stays the same, since the records now come from another workspace.
void ChatScreenState::onWorkspaceSwitched()
{
    const QStringList ids = m_records->conversationIds();
    setCurrentConversation(ids.isEmpty() ? QString() : ids.first());
    runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Load after workspace change"));
}

// The rows of the previous conversation are left for the load to replace. Asking for the one
// already open does nothing, not even a reload.
void ChatScreenState::openConversation(const QString &id)
{
    if (id == m_currentConversationId)
        return;
    m_previousConversationId = m_currentConversationId;
    setCurrentConversation(id);
    runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Open conversation"));
}

// ---- Turns ------------------------------------------------------------------------------------------

ChatTurnContext ChatScreenState::turnContext() const
{
    // The records are held by a QPointer because a turn continues after the screen is gone; the
    // pointer then becomes null instead of dangling.
    return ChatTurnContext{m_currentConversationId, m_messages->messages(), QPointer<ConversationRecordsModel>(m_records)};
}

// The empty optional tells sendTurn() to take its text from the input field.
void ChatScreenState::send()
{
    const std::optional<QString> fromInput;
    runDetached(sendTurn(fromInput, QStringLiteral("text")), QStringLiteral("Send"));
}

void ChatScreenState::stop()
{
    runDetached(abortActiveStream(), QStringLiteral("Stop"));
}

// Contains no wait, so the engine has been told to stop by the time stop() returns.
QCoro::Task<> ChatScreenState::abortActiveStream()
{
    m_engine->stop();
    co_return;
}

// Sends either the given text or, without one, the input field's. Blank text sends nothing and
// creates no conversation.
QCoro::Task<> ChatScreenState::sendTurn(std::optional<QString> textArg, QString source,
                                        std::optional<QString> assistantTurnToken)
{
    const bool fromInput = !textArg.has_value();
    const QString text = (fromInput ? m_inputText : *textArg).trimmed();
    if (text.isEmpty())
        co_return;
    // A send with nothing open starts a conversation rather than storing messages that no
    // record would ever list.
    if (m_currentConversationId.isEmpty())
        createNewConversation();
    // The context is taken after a conversation may have been created above, so that it carries
    // the new id and the emptied list.
    ChatSendRequest request;
    request.context = turnContext();
    request.text = text;
    request.source = source;
    if (assistantTurnToken)
        request.voiceHooks = voiceTurnHooks();
    request.assistantTurnToken = std::move(assistantTurnToken);
    // The input is cleared by the callback and not here, so typed text stays in the field until
    // the engine calls it. Text passed in from elsewhere leaves the user's draft alone.
    if (fromInput) {
        QPointer<ChatScreenState> self(this);
        request.accepted = [self] {
            if (self)
                self->setInputText(QString());
        };
    }
    // The local pointer keeps the engine alive through the wait, even if the screen is destroyed
    // meanwhile.
    auto engine = m_engine;
    co_await engine->send(std::move(request));
}

// An unknown id is not refused here; it goes on to the engine like an unlocked one.
bool ChatScreenState::refusedAsLocked(const QString &messageId, const QString &action) const
{
    const std::optional<Message> message = m_messages->find(messageId);
    if (!message || !isOpenClawConversationMessageLocked(*message))
        return false;
    log(QStringLiteral("Ignoring %1 for immutable OpenClaw conversation %2").arg(action, message->conversationId));
    return true;
}

// The lock is checked here as well as in the menus, because the row can have become locked after
// the menu opened. The context is built before the wait and belongs to the conversation open at
// the call.
QCoro::Task<> ChatScreenState::continueGenerationTurn(QString messageId)
{
    if (refusedAsLocked(messageId, QStringLiteral("continue-generation")))
        co_return;
    auto engine = m_engine;
    const ChatTurnContext context = turnContext();
    co_await engine->continueGeneration(context, messageId);
}

QCoro::Task<> ChatScreenState::regenerateAssistantTurn(QString messageId)
{
    if (refusedAsLocked(messageId, QStringLiteral("regenerate")))
        co_return;
    auto engine = m_engine;
    const ChatTurnContext context = turnContext();
    co_await engine->regenerateAssistant(context, messageId);
}

QCoro::Task<> ChatScreenState::regenerateFromUserMessageTurn(QString messageId)
{
    if (refusedAsLocked(messageId, QStringLiteral("regenerate")))
        co_return;
    auto engine = m_engine;
    const ChatTurnContext context = turnContext();
    co_await engine->regenerateFromUserMessage(context, messageId);
}

QCoro::Task<> ChatScreenState::deleteThisAndFollowingTurn(QString messageId)
{
    if (refusedAsLocked(messageId, QStringLiteral("delete-following")))
        co_return;
    auto engine = m_engine;
    const ChatTurnContext context = turnContext();
    // Copied because the engine's rowRemoved signals take ids out of the member set while the
    // deletion is still running.
    const QSet<QString> neverStored = m_unsavedMessageIds;
    co_await engine->deleteThisAndFollowing(context, messageId, neverStored);
}

// ---- Menus -----------------------------------------------------------------------------------------

bool ChatScreenState::isOpenClawBackedConversation(const QString &conversationId) const
{
    for (const Message &m : m_messages->messages()) {
        if (m.conversationId == conversationId && _isOpenClawProviderName(m.provider))
            return true;
    }
    if (conversationId == m_currentConversationId) {
        if (const auto config = currentApiConfig())
            return _isOpenClawProviderName(config->provider);
    }
    return false;
}

// Only user and assistant messages can be locked; notes, usage rows and system texts stay free
// even in such a conversation.
bool ChatScreenState::isOpenClawConversationMessageLocked(const Message &message) const
{
    const QString role = normalizedRole(message);
    if (role != kUser && role != kAssistant)
        return false;
    return isOpenClawBackedConversation(message.conversationId);
}

bool ChatScreenState::isMessageLocked(int row) const
{
    if (row < 0 || row >= m_messages->count())
        return false;
    return isOpenClawConversationMessageLocked(m_messages->at(row));
}

// While any answer streams, no row offers to continue. Otherwise it takes an assistant answer
// marked as truncated that is not locked.
bool ChatScreenState::canContinue(int row) const
{
    if (row < 0 || row >= m_messages->count() || isStreaming())
        return false;
    const Message &m = m_messages->at(row);
    return normalizedRole(m) == kAssistant && m.isTruncated && !isOpenClawConversationMessageLocked(m);
}

bool ChatScreenState::canRegenerate(int row) const
{
    if (row < 0 || row >= m_messages->count())
        return false;
    const Message &m = m_messages->at(row);
    // Only a turn can be generated again: never a note, a usage row or an imported system text.
    const QString role = normalizedRole(m);
    return (role == kUser || role == kAssistant) && !isOpenClawConversationMessageLocked(m);
}

bool ChatScreenState::canDeleteFollowing(int row) const
{
    if (row < 0 || row >= m_messages->count())
        return false;
    return !isOpenClawConversationMessageLocked(m_messages->at(row));
}

// Counts the message itself and all after it, leaving out usage rows. For user, assistant, usage,
// user, starting at the assistant gives 2. An unknown id gives 0.
int ChatScreenState::deleteFollowingCount(const QString &messageId) const
{
    const int row = m_messages->indexOf(messageId);
    if (row < 0)
        return 0;
    int count = 0;
    for (int i = row; i < m_messages->count(); ++i) {
        if (m_messages->at(i).role != kUsage)
            ++count;
    }
    return count;
}

QString ChatScreenState::deleteFollowingQuestion(const QString &messageId) const
{
    return i18n::tr(QStringLiteral("deleteMessagesConfirm"), language(),
                    {{QStringLiteral("count"), QString::number(deleteFollowingCount(messageId))}});
}

void ChatScreenState::continueGeneration(const QString &messageId)
{
    runDetached(continueGenerationTurn(messageId), QStringLiteral("Continue"));
}

// A user message has its answer generated again from that message on; any other role, and an id no
// longer in the list, takes the assistant path.
void ChatScreenState::regenerate(const QString &messageId)
{
    const auto message = m_messages->find(messageId);
    if (message && normalizedRole(*message) == kUser)
        runDetached(regenerateFromUserMessageTurn(messageId), QStringLiteral("Regenerate"));
    else
        runDetached(regenerateAssistantTurn(messageId), QStringLiteral("Regenerate"));
}

void ChatScreenState::deleteThisAndFollowing(const QString &messageId)
{
    runDetached(deleteThisAndFollowingTurn(messageId), QStringLiteral("Delete"));
}

} // namespace zolvi
