#include "screens/chat/chat_screen_state.h"
#include "providers/chat_service_wiring.h"
#include "screens/chat/chat_turn_rules.h"

#include "i18n/tr.h"
#include "providers/cached_credit_balance_notifier.h"
#include "providers/model_resolution.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "screens/screen_hooks.h"
#include "services/chat/conversation_memory.h"
#include "services/chat/streaming_error_message.h"
#include "services/chat/title_generation_service.h"
#include "services/cloud/usage_tracking_service.h"
#include "services/chat/vovovuz_chat_service.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"
#include "utils/ids.h"

#include <QDateTime>

#include <algorithm>

namespace zolvi {

namespace {

using namespace chat_turn;

const QString kVoice = QStringLiteral("voice");
constexpr qint64 kDuplicateWindowMs = 1200;
constexpr qint64 kRedrawIntervalMs = 250;

QString normalizedRole(const Message &m)
{
    return m.role.trimmed().toLower();
}

QList<Message> sortedByTime(QList<Message> messages)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message &a, const Message &b) { return a.timestamp < b.timestamp; });
    return messages;
}

QCoro::Task<> awaitRefresh(std::shared_ptr<CachedCreditBalanceNotifier> notifier)
{
    co_await notifier->refresh();
}

QCoro::Task<> guarded(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        log(what + QStringLiteral(" failed: ") + currentErrorText());
    }
}

} // namespace


ChatScreenState::ChatScreenState(std::shared_ptr<registry::Container> container, ChatScreenDependencies dependencies,
                                 QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_deps(std::move(dependencies))
    , m_messages(new ChatMessageListModel(this))
{
    if (!m_deps.readAloud)
        m_deps.readAloud = std::make_shared<NullReadAloudPlayer>();
    if (!m_deps.requestOptions)
        m_deps.requestOptions = std::make_shared<RegistryChatTurnRequestOptions>(m_container);
    if (!m_deps.generateTitle)
        m_deps.generateTitle = defaultTitleGenerator();
    m_conversationsDebounce.setSingleShot(true);
    m_conversationsDebounce.setInterval(m_deps.conversationsDebounce);
    connect(&m_conversationsDebounce, &QTimer::timeout, this, [this] {
        if (mounted() && m_pendingSnapshot)
            updateMetadataFromStorage(m_pendingSnapshot);
    });
}

ChatScreenState::~ChatScreenState()
{
    dispose();
}

std::shared_ptr<SQLiteStorage> ChatScreenState::storage() const
{
    return m_container->read(storageProvider);
}

qint64 ChatScreenState::now() const
{
    return m_deps.clock ? m_deps.clock() : QDateTime::currentMSecsSinceEpoch();
}

QString ChatScreenState::nowText() const
{
    return conversation_record::formatTimestamp(QDateTime::fromMSecsSinceEpoch(now()));
}

void ChatScreenState::runDetached(QCoro::Task<> task, const QString &what)
{
    guarded(std::move(task), what);
}

TitleGenerator ChatScreenState::defaultTitleGenerator()
{
    QPointer<ChatScreenState> self(this);
    std::weak_ptr<registry::Container> weakContainer = m_container;
    return [self, weakContainer](TitleRequest request) -> QCoro::Task<> {
        auto container = weakContainer.lock();
        if (!container || !self)
            return []() -> QCoro::Task<> { co_return; }();
        TitleGenerationHooks hooks;
        hooks.conversationRecord = [self](const QString &id) -> std::optional<OrderedJson> {
            if (!self)
                return std::nullopt;
            if (const auto it = self->m_conversationMeta.constFind(id); it != self->m_conversationMeta.cend())
                return recordToJson(*it);
            if (const auto it = self->m_pendingConversationMeta.constFind(id); it != self->m_pendingConversationMeta.cend())
                return recordToJson(*it);
            return std::nullopt;
        };
        hooks.usageMessageAdded = [self](const Message &usage) {
            if (self && usage.conversationId == self->m_currentConversationId)
                self->m_messages->upsert(usage);
        };
        hooks.applyTitle = [self](const QString &id, const QString &title) -> std::optional<OrderedJson> {
            if (!self)
                return std::nullopt;
            std::optional<OrderedJson> toStore;
            for (auto *records : {&self->m_pendingConversationMeta, &self->m_conversationMeta}) {
                if (const auto it = records->find(id); it != records->end()) {
                    it->insert(conversation_record::kLabel, title);
                    toStore = recordToJson(*it);
                }
            }
            if (toStore)
                Q_EMIT self->conversationsChanged();
            return toStore;
        };
        const TitleGenerationService service(titleGenerationDependencies(*container));
        return service._generateTitleInBackground(std::move(request), std::move(hooks));
    };
}

// ---- Lifecycle --------------------------------------------------------------------------------

void ChatScreenState::start()
{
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
            self->createNewNote();
    });

    m_connections.append(m_container->listen(effectiveLocaleProvider, this, [this] {
        ensureRootFolderLabel();
        Q_EMIT languageChanged();
    }));
    m_debugMode = m_container->read(chatShowInternalMessagesDebugModeProvider);
    m_connections.append(m_container->listen(chatShowInternalMessagesDebugModeProvider, this, [this] {
        const bool next = m_container->read(chatShowInternalMessagesDebugModeProvider);
        const bool wasOn = m_debugMode;
        m_debugMode = next;
        // Internal rows become visible: read them.
        if (!wasOn && next)
            runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Reload"));
    }));
    m_connections.append(m_container->listen(selectedEndpointIdProvider, this, [this] { Q_EMIT selectedEndpointIdChanged(); }));

    try {
        const auto &workspace = m_container->read(currentWorkspaceProvider);
        if (const auto *value = workspace.valueOrNull(); value && *value) {
            m_lastWorkspaceId = (*value)->id();
            m_lastWorkspaceName = (*value)->name();
        }
        m_connections.append(m_container->listen(currentWorkspaceProvider, this, [this] { onWorkspaceChanged(); }));
    } catch (...) {
        log(QStringLiteral("Workspace listener unavailable: ") + currentErrorText());
    }

    try {
        auto store = storage();
        m_connections.append(connect(store.get(), &SQLiteStorage::conversationsStream, this,
                                     [this](const ConversationSnapshot &snapshot) { onStorageConversationsChanged(snapshot); }));
        m_connections.append(connect(store.get(), &SQLiteStorage::messagesStream, this, [this](const QList<Message> &) {
            runDetached(refreshMessagesFromStorage(), QStringLiteral("Refresh"));
        }));
        const ConversationSnapshot snapshot = store->conversations();
        if (snapshot) {
            for (const auto &[key, value] : *snapshot) {
                try {
                    m_conversationMeta.insert(key, normalizeRecord(value));
                } catch (...) {
                    // A value that is not a record ends the first read; what was read stays.
                    break;
                }
            }
        }
        rebuildConversationIds();
        m_currentConversationId = m_conversationIds.isEmpty() ? QString() : m_conversationIds.first();
        ensureRootFolderLabel();
        Q_EMIT conversationsChanged();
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
    m_disposed = true;
    if (m_activeChatService) {
        m_activeChatService->abort();
        m_activeChatService.reset();
    }
    newConversationHook().clear(this);
    newNoteHook().clear(this);
    m_conversationsDebounce.stop();
    for (const auto &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
    try {
        m_deps.readAloud->dispose();
    } catch (...) {
        log(QStringLiteral("Read-aloud dispose failed: ") + currentErrorText());
    }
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

void ChatScreenState::setSelectedEndpointId(const QString &id)
{
    const QString trimmed = id.trimmed();
    if (trimmed == selectedEndpointId())
        return;
    m_container->setState(selectedEndpointIdProvider,
                          trimmed.isEmpty() ? std::optional<QString>() : std::optional<QString>(trimmed));
}

void ChatScreenState::setSelectedFolderId(const QString &id)
{
    const std::optional<QString> next = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    if (next == m_selectedFolderId)
        return;
    m_selectedFolderId = next;
    Q_EMIT selectedFolderIdChanged();
}

QString ChatScreenState::language() const
{
    try {
        return m_container->read(effectiveLocaleProvider);
    } catch (...) {
        return QStringLiteral("system");
    }
}

QVariantMap ChatScreenState::conversationRecord(const QString &id) const
{
    const auto it = m_conversationMeta.constFind(id);
    const ChatConversationRecord *record = nullptr;
    if (it != m_conversationMeta.cend())
        record = &*it;
    else if (const auto pending = m_pendingConversationMeta.constFind(id); pending != m_pendingConversationMeta.cend())
        record = &*pending;
    QVariantMap out;
    if (record) {
        for (const auto &[key, value] : *record)
            out.insert(key, value);
    }
    return out;
}

QString ChatScreenState::activeUserIdForIds() const
{
    try {
        if (const auto user = storage()->getCurrentUser())
            return user->id();
    } catch (...) {
    }
    return QStringLiteral("default");
}

QString ChatScreenState::noModelSelectedMarkdown() const
{
    const QString lang = language();
    return QStringLiteral("**") + i18n::tr(QStringLiteral("noModel"), lang) + QStringLiteral("**\n\n")
        + i18n::tr(QStringLiteral("pleaseSelectModelFirst"), lang);
}

void ChatScreenState::notifyStoreFailure(const QString &error)
{
    Q_EMIT notify(i18n::tr(QStringLiteral("failedSave"), language()) + QStringLiteral(": ") + error);
}

// ---- Conversation records -----------------------------------------------------------------------

ChatConversationRecord ChatScreenState::normalizeRecord(const OrderedJson &value) const
{
    if (!value.is_object())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<dynamic, dynamic>'")
                            .arg(QString::fromUtf8(value.type_name())));
    auto text = [&value](const char *name) -> QString {
        const auto it = value.find(name);
        if (it == value.end() || it->is_null())
            return QString();
        return json::textForm(*it);
    };
    ChatConversationRecord record;
    record.insert(conversation_record::kLabel, text("label").trimmed());
    const QString createdAt = text("createdAt");
    record.insert(conversation_record::kCreatedAt, createdAt.isEmpty() ? nowText() : createdAt);
    const QString type = text("type");
    if (!type.isEmpty())
        record.insert(conversation_record::kType, type);
    const QString parent = text("parent");
    record.insert(conversation_record::kParent, parent.isEmpty() ? conversation_record::kRootKey : parent);
    return record;
}

OrderedJson ChatScreenState::recordToJson(const ChatConversationRecord &record)
{
    OrderedJson out = OrderedJson::object();
    for (const auto &[key, value] : record)
        out[json::toStd(key)] = json::toStd(value);
    return out;
}

void ChatScreenState::rebuildConversationIds()
{
    struct Item {
        QString id;
        qint64 created;
    };
    std::vector<Item> items;
    for (auto it = m_conversationMeta.cbegin(); it != m_conversationMeta.cend(); ++it) {
        if (it->value(conversation_record::kType) == conversation_record::kTypeFolder)
            continue;
        const auto parsed = conversation_record::parseTimestamp(it->value(conversation_record::kCreatedAt).value_or(QString()));
        items.push_back({it.key(), parsed ? parsed->toMSecsSinceEpoch() : 0});
    }
    // Newest first; equal times by id, so the order does not depend on the hash.
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        return a.created != b.created ? a.created > b.created : a.id < b.id;
    });
    m_conversationIds.clear();
    for (const Item &item : items)
        m_conversationIds.append(item.id);
}

void ChatScreenState::fillMetaFromSnapshot(const ConversationSnapshot &snapshot)
{
    QHash<QString, ChatConversationRecord> next;
    if (snapshot) {
        for (const auto &[key, value] : *snapshot) {
            try {
                next.insert(key, normalizeRecord(value));
            } catch (...) {
                // One unreadable record (raw text from an older or foreign writer) must not
                // stop the screen from following every other change.
                log(QStringLiteral("Skipping unreadable conversation record ") + key + QStringLiteral(": ")
                    + currentErrorText());
            }
        }
    }
    m_conversationMeta = std::move(next);
}

void ChatScreenState::onStorageConversationsChanged(ConversationSnapshot snapshot)
{
    if (!mounted())
        return;
    log(QStringLiteral("_onStorageConversationsChanged: Marking tree as dirty"));
    m_pendingSnapshot = std::move(snapshot);
    m_conversationsDebounce.start();
}

void ChatScreenState::updateMetadataFromStorage(const ConversationSnapshot &snapshot)
{
    if (!mounted())
        return;
    log(QStringLiteral("_updateMetadataFromStorage: Updating metadata from %1 entries").arg(snapshot ? snapshot->size() : 0));
    fillMetaFromSnapshot(snapshot);
    ensureRootFolderLabel();
    rebuildConversationIds();
    if (!m_currentConversationId.isEmpty() && !m_conversationMeta.contains(m_currentConversationId)
        && !m_ephemeralConversationIds.contains(m_currentConversationId)) {
        log(QStringLiteral("Current conversation %1 deleted remotely, switching view").arg(m_currentConversationId));
        const QString next = m_conversationIds.isEmpty() ? QString() : m_conversationIds.first();
        if (next.isEmpty())
            m_messages->reset({});
        setCurrentConversation(next);
        runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Load after remote delete"));
    }
    log(QStringLiteral("_updateMetadataFromStorage: Metadata updated, tree marked as dirty (drawer open: false)"));
    Q_EMIT conversationsChanged();
}

void ChatScreenState::onWorkspaceChanged()
{
    if (!mounted())
        return;
    std::optional<QString> nextId;
    QString nextName;
    bool hasNext = false;
    const auto &value = m_container->read(currentWorkspaceProvider);
    if (const auto *data = value.valueOrNull(); data && *data) {
        hasNext = true;
        nextId = (*data)->id();
        nextName = (*data)->name();
    }
    const std::optional<QString> previousId = m_lastWorkspaceId;
    const QString previousName = m_lastWorkspaceName;
    m_lastWorkspaceId = nextId;
    m_lastWorkspaceName = nextName;

    if (!previousId)
        return;
    if (previousId != nextId) {
        if (hasNext) {
            QPointer<ChatScreenState> self(this);
            QTimer::singleShot(m_deps.workspaceSwitchDelay, this, [self] {
                if (self && self->mounted())
                    self->handleWorkspaceChange();
            });
        }
        return;
    }
    if (hasNext && previousName.trimmed() != nextName.trimmed()) {
        try {
            if (!m_conversationMeta.contains(conversation_record::kRootKey)) {
                ChatConversationRecord root;
                root.insert(conversation_record::kCreatedAt, nowText());
                root.insert(conversation_record::kType, conversation_record::kTypeFolder);
                root.insert(conversation_record::kParent, conversation_record::kRootKey);
                m_conversationMeta.insert(conversation_record::kRootKey, root);
            }
            putConversationDetached(conversation_record::kRootKey, rootMetaForStorage());
            Q_EMIT conversationsChanged();
        } catch (...) {
            log(QStringLiteral("Failed to apply workspace rename UI update: ") + currentErrorText());
        }
    }
}

void ChatScreenState::handleWorkspaceChange()
{
    if (!mounted())
        return;
    log(QStringLiteral("Workspace changed, resetting conversation view"));
    m_conversationsDebounce.stop();
    try {
        m_conversationMeta.clear();
        fillMetaFromSnapshot(storage()->conversations());
        ensureRootFolderLabel();
        rebuildConversationIds();
        setCurrentConversation(m_conversationIds.isEmpty() ? QString() : m_conversationIds.first());
        runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Load after workspace change"));
        Q_EMIT conversationsChanged();
    } catch (...) {
        log(QStringLiteral("Error handling profile change: ") + currentErrorText());
    }
}

ChatConversationRecord ChatScreenState::rootMetaForStorage()
{
    ChatConversationRecord root = m_conversationMeta.value(conversation_record::kRootKey);
    QString name;
    try {
        if (const auto workspace = storage()->getCurrentWorkspace())
            name = workspace->name().trimmed();
    } catch (...) {
    }
    root.insert(conversation_record::kLabel, name);
    if (!root.contains(conversation_record::kCreatedAt))
        root.insert(conversation_record::kCreatedAt, nowText());
    if (!root.contains(conversation_record::kType))
        root.insert(conversation_record::kType, conversation_record::kTypeFolder);
    if (!root.contains(conversation_record::kParent))
        root.insert(conversation_record::kParent, conversation_record::kRootKey);
    m_conversationMeta.insert(conversation_record::kRootKey, root);
    return root;
}

void ChatScreenState::ensureRootFolderLabel()
{
    const auto old = m_conversationMeta.constFind(conversation_record::kRootKey);
    const bool hadRoot = old != m_conversationMeta.cend();
    const QString oldLabel = hadRoot ? old->value(conversation_record::kLabel).value_or(QString()) : QString();
    const bool incomplete = !hadRoot || !old->contains(conversation_record::kCreatedAt)
        || !old->contains(conversation_record::kParent) || !old->contains(conversation_record::kType);
    const ChatConversationRecord root = rootMetaForStorage();
    if (oldLabel != root.value(conversation_record::kLabel).value_or(QString()) || incomplete)
        putConversationDetached(conversation_record::kRootKey, root);
}

void ChatScreenState::putConversationDetached(const QString &key, const ChatConversationRecord &record)
{
    std::shared_ptr<SQLiteStorage> store;
    try {
        store = storage();
    } catch (...) {
        return;
    }
    auto write = [](std::shared_ptr<SQLiteStorage> store, QString key, OrderedJson value) -> QCoro::Task<> {
        try {
            co_await store->putConversation(key, value);
        } catch (...) {
            // The root record is written again on the next storage reaction.
        }
    };
    write(store, key, recordToJson(record));
}

void ChatScreenState::setCurrentConversation(const QString &id)
{
    if (id == m_currentConversationId)
        return;
    m_currentConversationId = id;
    Q_EMIT currentConversationChanged();
}

void ChatScreenState::openConversation(const QString &id)
{
    if (id == m_currentConversationId)
        return;
    m_previousConversationId = m_currentConversationId;
    setCurrentConversation(id);
    runDetached(loadMessagesForCurrentConversation(), QStringLiteral("Open conversation"));
}

void ChatScreenState::createNewConversation()
{
    const QString id = newUniqueItemId(activeUserIdForIds());
    ChatConversationRecord record;
    record.insert(conversation_record::kLabel, QString());
    record.insert(conversation_record::kCreatedAt, nowText());
    record.insert(conversation_record::kType, conversation_record::kTypeConversation);
    record.insert(conversation_record::kParent, m_selectedFolderId.value_or(conversation_record::kRootKey));
    m_ephemeralConversationIds.insert(id);
    m_pendingConversationMeta.insert(id, record);
    m_previousConversationId = m_currentConversationId;
    setCurrentConversation(id);
    m_messages->reset({});
    LangchainMemory::clear();
    m_memory._invalidateConversationMemory(id);
    Q_EMIT conversationsChanged();
}

void ChatScreenState::createNewNote()
{
    const QString userId = activeUserIdForIds();
    const QString id = newUniqueItemId(userId);
    ChatConversationRecord record;
    record.insert(conversation_record::kLabel, QString());
    record.insert(conversation_record::kCreatedAt, nowText());
    record.insert(conversation_record::kType, conversation_record::kTypeNote);
    record.insert(conversation_record::kParent, m_selectedFolderId.value_or(conversation_record::kRootKey));
    m_ephemeralConversationIds.insert(id);
    m_pendingConversationMeta.insert(id, record);
    Message note(newUniqueItemId(userId), kNote, QString(), id, QDateTime::fromMSecsSinceEpoch(now()));
    note.contentFormat = QStringLiteral("html");
    m_unsavedMessageIds.insert(note.id);
    m_previousConversationId = m_currentConversationId;
    setCurrentConversation(id);
    m_messages->reset({note});
    Q_EMIT conversationsChanged();
    Q_EMIT noteCreated(id, note.id);
}

// ---- Loading messages -----------------------------------------------------------------------------

QCoro::Task<> ChatScreenState::loadMessagesForCurrentConversation()
{
    return runLoads(PendingLoad::Load);
}

QCoro::Task<> ChatScreenState::refreshMessagesFromStorage()
{
    return runLoads(PendingLoad::Refresh);
}

// One load or refresh at a time. A request that comes while one runs is remembered (a load
// outranks a refresh) and run when it ends, so that the list then holds what is stored for the
// conversation current at that moment.
QCoro::Task<> ChatScreenState::runLoads(PendingLoad first)
{
    if (m_isLoadingMessages) {
        if (first == PendingLoad::Load || m_pendingLoad == PendingLoad::None)
            m_pendingLoad = first;
        co_return;
    }
    QPointer<ChatScreenState> self(this);
    m_isLoadingMessages = true;
    Q_EMIT loadingChanged();
    PendingLoad next = first;
    while (next != PendingLoad::None) {
        m_pendingLoad = PendingLoad::None;
        if (next == PendingLoad::Load)
            co_await loadOnce();
        else
            co_await refreshOnce();
        if (!self)
            co_return;
        next = m_pendingLoad;
    }
    m_isLoadingMessages = false;
    Q_EMIT loadingChanged();
    Q_EMIT loaded();
}

QCoro::Task<> ChatScreenState::loadOnce()
{
    QPointer<ChatScreenState> self(this);
    setAutoScrollEnabled(true);
    const QString id = m_currentConversationId;
    QList<Message> loadedMessages;
    try {
        auto store = storage();
        loadedMessages = sortedByTime(co_await store->getMessagesForConversation(id));
        if (!self)
            co_return;
        log(QStringLiteral("Loaded %1 messages for conv %2").arg(loadedMessages.size()).arg(id));
        if (std::any_of(loadedMessages.cbegin(), loadedMessages.cend(), [](const Message &m) { return m.role == kNote; }))
            log(QStringLiteral("Note detected in conversation"));
    } catch (...) {
        log(QStringLiteral("_loadMessagesForCurrentConversation error: ") + currentErrorText());
    }
    if (!self)
        co_return;
    if (id != m_currentConversationId) {
        // Another conversation opened meanwhile: read that one instead.
        m_pendingLoad = PendingLoad::Load;
        co_return;
    }
    m_messages->reset(keepLocalRows(loadedMessages));
    try {
        co_await rebuildConversationMemoryFromMessages(id, loadedMessages);
    } catch (...) {
        invalidateConversationMemory(id);
    }
    if (!self)
        co_return;
    const bool hasNote = std::any_of(m_messages->messages().cbegin(), m_messages->messages().cend(),
                                     [](const Message &m) { return m.role == kNote; });
    if (hasNote)
        Q_EMIT scrollToStartRequested();
    else
        Q_EMIT scrollToEndRequested(false);
}

QCoro::Task<> ChatScreenState::refreshOnce()
{
    QPointer<ChatScreenState> self(this);
    const QString id = m_currentConversationId;
    try {
        auto store = storage();
        QList<Message> stored = sortedByTime(co_await store->getMessagesForConversation(id));
        if (!self)
            co_return;
        if (id != m_currentConversationId) {
            m_pendingLoad = PendingLoad::Load;
            co_return;
        }
        const QList<Message> next = keepLocalRows(stored);
        const QList<Message> &current = m_messages->messages();
        bool unchanged = next.size() == current.size();
        for (int i = 0; unchanged && i < next.size(); ++i)
            unchanged = next.at(i).id == current.at(i).id && next.at(i).content == current.at(i).content;
        if (unchanged)
            co_return;
        const bool grew = next.size() > current.size();
        m_messages->sync(next);
        try {
            co_await rebuildConversationMemoryFromMessages(id, stored);
        } catch (...) {
            if (self)
                invalidateConversationMemory(id);
        }
        if (self && m_autoScrollEnabled && grew)
            Q_EMIT scrollToEndRequested(false);
    } catch (...) {
        log(QStringLiteral("_refreshMessagesFromStorage error: ") + currentErrorText());
    }
}

// What the screen holds that a fresh read must not take away: answers still streaming keep
// their text so far, and rows that could not be stored stay (marked) instead of vanishing.
QList<Message> ChatScreenState::keepLocalRows(QList<Message> stored) const
{
    QSet<QString> storedIds;
    for (Message &m : stored) {
        storedIds.insert(m.id);
        if (m_streamingBuffers.contains(m.id)) {
            if (const auto shown = m_messages->find(m.id))
                m = *shown;
        }
    }
    bool added = false;
    for (const Message &m : m_messages->messages()) {
        if (m.conversationId != m_currentConversationId || storedIds.contains(m.id))
            continue;
        if (m_streamingBuffers.contains(m.id) || m_messages->saveFailed(m.id) || m_unsavedMessageIds.contains(m.id)) {
            stored.append(m);
            added = true;
        }
    }
    return added ? sortedByTime(std::move(stored)) : stored;
}

// ---- Conversation memory ----------------------------------------------------------------------------

void ChatScreenState::invalidateConversationMemory(const QString &conversationId)
{
    m_memory._invalidateConversationMemory(conversationId);
}

QCoro::Task<> ChatScreenState::rebuildConversationMemoryFromMessages(QString conversationId, QList<Message> messages)
{
    // Completes without suspending: the memory buffer is in process.
    co_await m_memory._rebuildConversationMemoryFromMessages(std::move(conversationId), std::move(messages));
}

// ---- Shared pieces of the turns -------------------------------------------------------------------

QCoro::Task<ApiConfig> ChatScreenState::resolvedApiConfig()
{
    auto container = m_container;
    try {
        ApiConfig config = co_await container->future(resolvedApiConfigProvider);
        co_return config;
    } catch (...) {
        log(QStringLiteral("Model resolution failed: ") + currentErrorText());
    }
    co_return ApiConfig::empty();
}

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

void ChatScreenState::setStreamingMessageId(std::optional<QString> id)
{
    if (id == m_streamingMessageId)
        return;
    m_streamingMessageId = std::move(id);
    m_messages->setStreamingId(m_streamingMessageId.value_or(QString()));
    Q_EMIT streamingChanged();
}

void ChatScreenState::clearStreamingMessageId(const QString &id)
{
    if (m_streamingMessageId == id)
        setStreamingMessageId(std::nullopt);
}

QCoro::Task<bool> ChatScreenState::addMessage(Message message)
{
    QPointer<ChatScreenState> self(this);
    const qint64 started = now();
    m_messages->upsert(message);
    if (!m_conversationIds.contains(message.conversationId)) {
        m_conversationIds.append(message.conversationId);
        Q_EMIT conversationsChanged();
    }
    bool stored = true;
    QString error;
    try {
        auto store = storage();
        co_await store->addMessage(message);
    } catch (...) {
        stored = false;
        error = currentErrorText();
        log(QStringLiteral("_addMessage storage error: ") + error);
    }
    if (!self)
        co_return stored;
    if (!stored) {
        // The message stays on screen, marked as not saved.
        m_messages->setSaveFailed(message.id, true);
        notifyStoreFailure(error);
    }
    Q_EMIT scrollToEndRequested(false);
    log(QStringLiteral("_addMessage took %1 ms").arg(now() - started));
    co_return stored;
}

QCoro::Task<> ChatScreenState::renderAssistantError(QString conversationId, QString text, bool append,
                                                    std::optional<Message> assistantMessage, bool keepTruncated)
{
    QPointer<ChatScreenState> self(this);
    if (assistantMessage && !m_messages->contains(assistantMessage->id))
        assistantMessage.reset();
    std::shared_ptr<SQLiteStorage> store;
    try {
        store = storage();
    } catch (...) {
    }
    if (!assistantMessage) {
        Message error(newUniqueItemId(activeUserIdForIds()), kAssistant, text, conversationId,
                      QDateTime::fromMSecsSinceEpoch(now()));
        error.contentFormat = kMarkdown;
        m_messages->append(error);
        m_messages->setError(error.id, true);
        setStreamingMessageId(std::nullopt);
        invalidateConversationMemory(conversationId);
        bool stored = store != nullptr;
        try {
            if (store)
                co_await store->addMessage(error);
        } catch (...) {
            stored = false;
        }
        if (self && !stored)
            m_messages->setSaveFailed(error.id, true);
        co_return;
    }
    Message message = *assistantMessage;
    message.content = append ? message.content + QStringLiteral("\n\n") + text : text;
    message.contentFormat = kMarkdown;
    message.isTruncated = keepTruncated;
    m_messages->replace(message);
    m_messages->setError(message.id, true);
    setStreamingMessageId(std::nullopt);
    invalidateConversationMemory(conversationId);
    const bool wasUnstored = m_unstoredAnswerIds.contains(message.id);
    bool stored = store != nullptr;
    try {
        if (store) {
            if (wasUnstored)
                co_await store->addMessage(message);
            else
                co_await store->updateMessage(message);
        }
    } catch (...) {
        stored = false;
    }
    if (!self)
        co_return;
    if (stored)
        m_unstoredAnswerIds.remove(message.id);
    m_messages->setSaveFailed(message.id, !stored);
}

QCoro::Task<> ChatScreenState::removeAssistantMessage(Message message)
{
    QPointer<ChatScreenState> self(this);
    m_messages->remove(message.id);
    clearStreamingMessageId(message.id);
    const bool wasUnstored = m_unstoredAnswerIds.remove(message.id);
    if (wasUnstored)
        co_return;
    try {
        auto store = storage();
        co_await store->softDeleteMessage(message.id);
    } catch (...) {
        log(QStringLiteral("Failed to delete assistant message: ") + currentErrorText());
    }
}

QCoro::Task<bool> ChatScreenState::storeAnswer(Message answer, QString logPrefix)
{
    QPointer<ChatScreenState> self(this);
    const bool insert = m_unstoredAnswerIds.contains(answer.id);
    QString error;
    bool stored = true;
    try {
        auto store = storage();
        if (insert)
            co_await store->addMessage(answer);
        else
            co_await store->updateMessage(answer);
    } catch (...) {
        stored = false;
        error = currentErrorText();
        log(logPrefix + error);
    }
    if (!self)
        co_return stored;
    if (stored)
        m_unstoredAnswerIds.remove(answer.id);
    m_messages->setSaveFailed(answer.id, !stored);
    if (!stored)
        notifyStoreFailure(error);
    co_return stored;
}

void ChatScreenState::clearActiveStreamingService(const std::shared_ptr<ChatService> &service)
{
    if (m_activeChatService == service)
        m_activeChatService.reset();
}

void ChatScreenState::attachBalanceCallbacks(ChatService &service)
{
    std::shared_ptr<CachedCreditBalanceNotifier> notifier;
    try {
        notifier = m_container->notifier(cachedCreditBalanceProvider);
    } catch (...) {
        log(QStringLiteral("Credit balance unavailable: ") + currentErrorText());
        return;
    }
    std::weak_ptr<CachedCreditBalanceNotifier> weak = notifier;
    service.setOnCost([weak](double dollars) {
        if (auto n = weak.lock())
            n->deductCost(dollars);
    });
    service.setOnRefresh([weak]() -> QCoro::Task<> {
        if (auto n = weak.lock())
            return awaitRefresh(n);
        return []() -> QCoro::Task<> { co_return; }();
    });
}

QCoro::Task<> ChatScreenState::refreshCreditBalance()
{
    std::shared_ptr<CachedCreditBalanceNotifier> notifier;
    try {
        notifier = m_container->notifier(cachedCreditBalanceProvider);
    } catch (...) {
        co_return;
    }
    try {
        co_await notifier->refresh();
    } catch (...) {
        log(QStringLiteral("Credit balance refresh failed: ") + currentErrorText());
    }
}

std::shared_ptr<ChatService> ChatScreenState::createChatService(const ApiConfig &config, const QString &conversationId,
                                                                bool webSearch)
{
    ChatServiceOptions options;
    options.apiKey = config.apiKey;
    try {
        options.authService = m_container->read(authServiceProvider);
    } catch (...) {
    }
    options.baseUrl = config.baseUrl;
    options.model = config.model;
    options.provider = config.provider;
    options.originalProvider = config.originalProvider;
    options.sessionKey = m_deps.requestOptions->openClawSessionKey(config.provider, conversationId);
    options.webSearchEnabled = webSearch;
    const ChatServiceFactory factory = m_container->read(chatServiceFactoryProvider);
    std::shared_ptr<ChatService> service = factory ? factory(options) : zolvi::createChatService(options);
    if (!service)
        throw StateError(QStringLiteral("No chat client for provider ") + config.provider);
    attachBalanceCallbacks(*service);
    return service;
}

QCoro::Task<ChatScreenState::PreparedRequest>
ChatScreenState::prepareRequest(std::shared_ptr<ChatTurnRequestOptions> options, bool voice, bool withTimeAndPlace,
                                QList<ChatMessage> turn, QString provider, QString query, bool webSearch)
{
    const ChatRequestContext context = co_await options->buildRequestContext(voice, withTimeAndPlace, withTimeAndPlace);
    PreparedRequest request;
    request.maxTokens = context.maxTokens;
    request.effort = co_await options->resolveReasoningEffort();
    QList<ChatMessage> messages = context.messages;
    messages.append(turn);
    messages = co_await options->augmentWithWebSearch(messages, provider, query, webSearch);
    request.messages = options->applyLocalNoThinkPrompt(messages, provider, request.effort);
    co_return request;
}

QCoro::Task<ChatScreenState::OpenedTurn> ChatScreenState::openTurn(ApiConfig config, QString conversationId,
                                                                   bool withTimeAndPlace, QList<ChatMessage> turn,
                                                                   QString query)
{
    auto options = m_deps.requestOptions;
    const bool webSearch = options->webSearchEnabled();
    OpenedTurn opened;
    opened.service = createChatService(config, conversationId, webSearch);
    // Nothing of the screen is touched after this point: it may go while the request is shaped.
    opened.request = co_await prepareRequest(options, false, withTimeAndPlace, std::move(turn), config.provider,
                                             std::move(query), webSearch);
    co_return opened;
}

QCoro::Task<StreamResult> ChatScreenState::runStream(std::shared_ptr<ChatService> service,
                                                     std::shared_ptr<StreamState> stream, QString messageId,
                                                     PreparedRequest prepared)
{
    QPointer<ChatScreenState> self(this);
    m_streamingBuffers.insert(messageId, stream);
    stream->lastRedraw = now();
    ChatStreamRequest request;
    request.maxTokens = prepared.maxTokens;
    request.messages = std::move(prepared.messages);
    request.reasoningEffort = std::move(prepared.effort);
    request.onChunk = [self, stream, messageId](const QString &piece) {
        ++stream->chunks;
        stream->answer += piece;
        if (self)
            self->onStreamChunk(*stream, messageId);
    };
    request.onReasoningChunk = [stream](const QString &piece) {
        if (piece.isEmpty())
            return;
        if (!stream->reasoningStarted && stream->separateReasoning && !stream->reasoning.isEmpty())
            stream->reasoning += QStringLiteral("\n\n");
        stream->reasoningStarted = true;
        stream->reasoning += piece;
    };
    request.onUsage = [stream](const UsageReport &usage) {
        stream->usage.mergeLatest(usage);
        if (!stream->usage.totalTokens)
            stream->usage.totalTokens = stream->usage.effectiveTotalTokens();
    };
    m_activeChatService = service;
    StreamResult result = co_await service->streamChatCompletion(std::move(request));
    if (self)
        log(QStringLiteral("⏱ Stream completed, starting post-processing... (%1 chunks, %2 redraws)")
                .arg(stream->chunks)
                .arg(stream->redraws));
    co_return result;
}

bool ChatScreenState::takeStreamInto(Message &answer, const StreamState &stream)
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
    m_streamingBuffers.remove(answer.id);
    return hasContent(answer);
}

void ChatScreenState::onStreamChunk(StreamState &stream, const QString &messageId)
{
    const qint64 t = now();
    if (t - stream.lastRedraw < kRedrawIntervalMs)
        return;
    stream.lastRedraw = t;
    ++stream.redraws;
    if (!mounted())
        return;
    m_messages->setContent(messageId, stream.answer, kMarkdown);
    log(QStringLiteral("🔄 Update #%1: %2 chars").arg(stream.redraws).arg(stream.answer.size()));
    if (m_autoScrollEnabled)
        Q_EMIT scrollToEndRequested(true);
}

QString ChatScreenState::errorTextFor(const std::exception_ptr &error, const QString &model, const QString &provider,
                                      bool *insufficientBalance)
{
    *insufficientBalance = false;
    try {
        std::rethrow_exception(error);
    } catch (const InsufficientBalanceException &e) {
        *insufficientBalance = true;
        const double balance = e.balance();
        const QString amount = QStringLiteral("$") + QString::number(balance, 'f', balance >= 0.01 ? 2 : 4);
        return QStringLiteral("**Insufficient credit balance**\n\nYour current balance is ") + amount
            + QStringLiteral(". Please add credits to continue using the LLM proxy.");
    } catch (const std::exception &e) {
        return _formatStreamingErrorMessage(errorText(e), model, provider);
    } catch (...) {
        return _formatStreamingErrorMessage(QStringLiteral("Unknown error"), model, provider);
    }
}

void ChatScreenState::recordUsage(const Message &answer, std::optional<qint64> promptTokens,
                                  std::optional<qint64> completionTokens)
{
    if (!promptTokens && !completionTokens)
        return;
    std::shared_ptr<UsageTrackingService> usage;
    try {
        usage = m_container->read(usageTrackingServiceProvider);
    } catch (...) {
        log(QStringLiteral("Usage tracking unavailable: ") + currentErrorText());
        return;
    }
    if (!usage)
        return;
    usage->recordUsage(answer.modelName.value_or(QStringLiteral("unknown")),
                       answer.provider.value_or(QStringLiteral("unknown")), m_lastSendSource,
                       int(promptTokens.value_or(0)), int(completionTokens.value_or(0)));
}

QCoro::Task<> ChatScreenState::writeTurnFailure(std::exception_ptr failure, QString operation, QString conversationId,
                                                Message target, bool append, std::shared_ptr<ChatService> service)
{
    QPointer<ChatScreenState> self(this);
    QString errorText;
    try {
        std::rethrow_exception(failure);
    } catch (...) {
        errorText = currentErrorText();
    }
    log(QStringLiteral("Error in ") + operation + QStringLiteral(": ") + errorText);
    bool insufficient = false;
    const QString text = errorTextFor(failure, target.modelName.value_or(QString()), target.provider.value_or(QString()),
                                      &insufficient);
    const QString streamId = target.id;
    const std::optional<Message> into = std::move(target);
    co_await renderAssistantError(conversationId, text, append, into, append);
    if (self && insufficient)
        co_await refreshCreditBalance();
    if (self)
        finishTurn(service, streamId);
}

void ChatScreenState::finishTurn(const std::shared_ptr<ChatService> &service, const QString &messageId)
{
    if (service)
        clearActiveStreamingService(service);
    m_streamingBuffers.remove(messageId);
    m_deps.requestOptions->resetWebSearchToggle();
}

// ---- The send turn ------------------------------------------------------------------------------------

void ChatScreenState::send(const QString &text)
{
    std::optional<QString> given;
    if (!text.isEmpty())
        given = text;
    runDetached(sendTurn(given, QStringLiteral("text")), QStringLiteral("Send"));
}

void ChatScreenState::stop()
{
    runDetached(abortActiveStream(), QStringLiteral("Stop"));
}

QCoro::Task<> ChatScreenState::abortActiveStream()
{
    if (!m_activeChatService)
        co_return;
    try {
        m_activeChatService->abort();
    } catch (...) {
        log(QStringLiteral("Failed to abort active stream: ") + currentErrorText());
    }
}

QCoro::Task<> ChatScreenState::sendTurn(std::optional<QString> textArg, QString source,
                                        std::optional<QString> assistantTurnToken)
{
    Q_UNUSED(assistantTurnToken); // voice chat is not wired up on this platform yet
    QPointer<ChatScreenState> self(this);
    m_lastSendSource = source;
    const bool fromInput = !textArg.has_value();
    const QString text = (fromInput ? m_inputText : *textArg).trimmed();
    if (text.isEmpty())
        co_return;
    // A send with nothing open starts a conversation rather than storing messages that no
    // record would ever list.
    if (m_currentConversationId.isEmpty())
        createNewConversation();
    const QString conversationId = m_currentConversationId;

    const QString key = conversationId + QLatin1Char('|') + source + QLatin1Char('|') + text;
    const qint64 sentAt = now();
    if (m_lastSendKey == key && m_lastSendTime && sentAt - *m_lastSendTime <= kDuplicateWindowMs) {
        log(QStringLiteral("Ignored duplicate send within debounce window."));
        co_return;
    }
    m_lastSendKey = key;
    m_lastSendTime = sentAt;

    // An unsaved conversation is stored with its first message.
    if (m_ephemeralConversationIds.contains(conversationId)) {
        ChatConversationRecord record = m_pendingConversationMeta.value(conversationId);
        if (record.isEmpty()) {
            record.insert(conversation_record::kLabel, QString());
            record.insert(conversation_record::kCreatedAt, nowText());
            record.insert(conversation_record::kParent, conversation_record::kRootKey);
        }
        log(QStringLiteral("Persisting ephemeral conversation. selectedFolderId=%1 pendingMeta=%2 currentId=%3")
                .arg(m_selectedFolderId.value_or(QStringLiteral("null")), json::dump(recordToJson(record)), conversationId));
        QString failure;
        try {
            auto store = storage();
            co_await store->putConversation(conversationId, recordToJson(record));
        } catch (...) {
            failure = currentErrorText();
        }
        if (!self)
            co_return;
        if (failure.isEmpty()) {
            m_ephemeralConversationIds.remove(conversationId);
            m_pendingConversationMeta.remove(conversationId);
            if (!m_conversationIds.contains(conversationId)) {
                m_conversationIds.prepend(conversationId);
                m_conversationMeta.insert(conversationId, record);
            }
            Q_EMIT conversationsChanged();
        } else {
            log(QStringLiteral("Failed to persist ephemeral conversation before send: ") + failure);
            notifyStoreFailure(failure);
        }
    }

    Message userMessage(newUniqueItemId(activeUserIdForIds()), kUser, HtmlContentUtils::markdownToHtml(text),
                        conversationId, QDateTime::fromMSecsSinceEpoch(now()));
    co_await addMessage(userMessage);
    if (!self)
        co_return;
    if (fromInput)
        setInputText(QString());

    const ApiConfig config = co_await resolvedApiConfig();
    if (!self)
        co_return;
    if (!config.isUsable()) {
        co_await renderAssistantError(conversationId, noModelSelectedMarkdown());
        co_return;
    }

    const bool usesMemory = _usesLocalConversationMemory(config.provider);
    auto options = m_deps.requestOptions;
    const bool webSearch = options->webSearchEnabled();
    std::shared_ptr<ChatService> service;
    std::exception_ptr creationFailure;
    try {
        service = createChatService(config, conversationId, webSearch);
    } catch (...) {
        creationFailure = std::current_exception();
        log(QStringLiteral("Error in _send: ") + currentErrorText());
    }
    if (creationFailure) {
        // No client, no answer: the reason shows in the conversation and the turn ends cleanly.
        bool insufficient = false;
        const QString error = errorTextFor(creationFailure, config.model, config.provider, &insufficient);
        co_await renderAssistantError(conversationId, error);
        if (self)
            finishTurn(nullptr, QString());
        co_return;
    }

    Message answer = emptyAnswer(newUniqueItemId(activeUserIdForIds()), conversationId,
                                 QDateTime::fromMSecsSinceEpoch(now()), config);
    m_messages->append(answer);
    setStreamingMessageId(answer.id);
    auto stream = std::make_shared<StreamState>();
    m_streamingBuffers.insert(answer.id, stream);
    bool placeholderStored = true;
    try {
        auto store = storage();
        co_await store->addMessage(answer);
    } catch (...) {
        log(QStringLiteral("Failed to persist initial assistant message: ") + currentErrorText());
        placeholderStored = false;
        if (self)
            m_unstoredAnswerIds.insert(answer.id);
    }
    if (!self)
        co_return;

    // Kept by the turn itself: the answer is stored even when the screen goes while it streams.
    std::shared_ptr<SQLiteStorage> turnStore;
    try {
        turnStore = storage();
    } catch (...) {
    }
    std::exception_ptr failure;
    std::optional<StreamResult> result;
    try {
        QList<ChatMessage> history;
        if (usesMemory) {
            if (m_memory.needsRebuild(conversationId)) {
                QList<Message> earlier = m_messages->messages();
                earlier.erase(std::remove_if(earlier.begin(), earlier.end(),
                                             [&](const Message &m) { return m.id == userMessage.id || m.id == answer.id; }),
                              earlier.end());
                co_await rebuildConversationMemoryFromMessages(conversationId, earlier);
            }
            history = co_await LangchainMemory::getMessages();
        }
        if (!self)
            co_return;
        QList<ChatMessage> turn = history;
        turn.append(ChatMessage{kUser, text});
        const PreparedRequest request =
            co_await prepareRequest(options, source == kVoice, true, turn, config.provider, text, webSearch);
        if (!self)
            co_return;
        result = co_await runStream(service, stream, answer.id, request);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!self) {
        // The screen went while the answer streamed: store what arrived.
        if (result && !failure) {
            answer.content = stream->answer;
            answer.reasoningContent = trimmedOrNone(stream->reasoning);
            if (result->finishReason() != StreamFinishReason::cancelled || hasContent(answer)) {
                answer.isTruncated = truncatedFor(result->finishReason(), hasContent(answer));
                try {
                    if (!turnStore)
                        throw StateError(QStringLiteral("no store"));
                    if (placeholderStored)
                        co_await turnStore->updateMessage(answer);
                    else
                        co_await turnStore->addMessage(answer);
                } catch (...) {
                    log(QStringLiteral("Failed to persist assistant message: ") + currentErrorText());
                }
            }
        }
        co_return;
    }

    if (failure) {
        co_await writeTurnFailure(failure, QStringLiteral("_send"), conversationId, answer, false, service);
        co_return;
    }

    const UsageReport usage = stream->usage;
    const bool withContent = takeStreamInto(answer, *stream);

    if (result->finishReason() == StreamFinishReason::cancelled && !withContent) {
        co_await removeAssistantMessage(answer);
        if (self)
            finishTurn(service, answer.id);
        co_return;
    }

    answer.isTruncated = truncatedFor(result->finishReason(), withContent);
    co_await storeAnswer(answer, QStringLiteral("Failed to persist assistant message: "));
    if (!self)
        co_return;
    m_messages->replace(answer);
    clearStreamingMessageId(answer.id);

    recordUsage(answer, usage.promptTokens, usage.completionTokens);
    const QString plain = HtmlContentUtils::contentToPlainText(answer.content, kMarkdown);
    if (usesMemory)
        LangchainMemory::saveTurn(text, plain);

    int userMessages = 0;
    for (const Message &m : m_messages->messages()) {
        if (m.role == kUser && m.conversationId == conversationId)
            ++userMessages;
    }
    if (userMessages <= 1 && m_deps.generateTitle) {
        TitleRequest request{conversationId, text, plain, config.apiKey, config.baseUrl, config.model,
                             config.originalProvider, config.provider};
        runDetached(m_deps.generateTitle(request), QStringLiteral("Title generation"));
    }
    finishTurn(service, answer.id);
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

bool ChatScreenState::canContinue(int row) const
{
    if (row < 0 || row >= m_messages->count() || m_streamingMessageId)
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

void ChatScreenState::continueGeneration(const QString &messageId)
{
    runDetached(continueGenerationTurn(messageId), QStringLiteral("Continue"));
}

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
