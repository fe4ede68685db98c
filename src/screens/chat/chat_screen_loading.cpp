// Loading the open conversation's messages.

#include "screens/chat/chat_screen_state.h"

#include "providers/registry.h"
#include "providers/store_providers.h"
#include "services/chat/chat_turn_rules.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"

#include <algorithm>

namespace zolvi {

namespace {

using namespace chat_turn;

QList<Message> sortedByTime(QList<Message> messages)
{
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message &a, const Message &b) { return a.timestamp < b.timestamp; });
    return messages;
}

bool holdsNote(const QList<Message> &messages)
{
    return std::any_of(messages.cbegin(), messages.cend(), [](const Message &m) { return m.role == kNote; });
}

} // namespace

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
        auto store = m_container->read(storageProvider);
        loadedMessages = sortedByTime(co_await store->getMessagesForConversation(id));
        if (!self)
            co_return;
        log(QStringLiteral("Loaded %1 messages for conv %2").arg(loadedMessages.size()).arg(id));
        if (holdsNote(loadedMessages))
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
    co_await rebuildMemory(id, loadedMessages);
    if (!self)
        co_return;
    if (holdsNote(m_messages->messages()))
        Q_EMIT scrollToStartRequested();
    else
        Q_EMIT scrollToEndRequested(false);
}

QCoro::Task<> ChatScreenState::refreshOnce()
{
    QPointer<ChatScreenState> self(this);
    const QString id = m_currentConversationId;
    try {
        auto store = m_container->read(storageProvider);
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
        co_await rebuildMemory(id, stored);
        if (self && m_autoScrollEnabled && grew)
            Q_EMIT scrollToEndRequested(false);
    } catch (...) {
        log(QStringLiteral("_refreshMessagesFromStorage error: ") + currentErrorText());
    }
}

QCoro::Task<> ChatScreenState::rebuildMemory(QString conversationId, QList<Message> messages)
{
    auto engine = m_engine;
    try {
        co_await engine->rebuildConversationMemoryFromMessages(conversationId, messages);
    } catch (...) {
        engine->invalidateConversationMemory(conversationId);
    }
}

// What the screen holds that a fresh read must not take away: answers still streaming keep
// their text so far, and rows that could not be stored stay (marked) instead of vanishing.
QList<Message> ChatScreenState::keepLocalRows(QList<Message> stored) const
{
    QSet<QString> storedIds;
    for (Message &m : stored) {
        storedIds.insert(m.id);
        if (m_engine->isStreaming(m.id)) {
            // Stored as unfinished, and it is: it streams here, it was not cut off.
            m.isTruncated = false;
            if (const auto shown = m_messages->find(m.id))
                m = *shown;
        }
    }
    bool added = false;
    for (const Message &m : m_messages->messages()) {
        if (m.conversationId != m_currentConversationId || storedIds.contains(m.id))
            continue;
        if (m_engine->isStreaming(m.id) || m_messages->saveFailed(m.id) || m_unsavedMessageIds.contains(m.id)) {
            stored.append(m);
            added = true;
        }
    }
    return added ? sortedByTime(std::move(stored)) : stored;
}

} // namespace zolvi
