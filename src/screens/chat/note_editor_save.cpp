// Save of the inline editor: every draft is written, in the order the drafts were taken; what
// could not be written keeps its draft and the editor stays open.

#include "screens/chat/chat_screen_state.h"
#include "screens/chat/note_editor_state.h"

#include "models/conversation_record.h"
#include "services/chat/chat_turn_rules.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"
#include "utils/log.h"

#include <QRegularExpression>
#include <QSet>

namespace zolvi {

namespace {

using namespace chat_turn;
namespace cr = conversation_record;

QString oneLine(const QString &html)
{
    QString text = HtmlContentUtils::htmlToPlainText(html);
    text.replace(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]")), QStringLiteral(" "));
    return text.trimmed();
}

bool isTurnRole(const Message &m)
{
    const QString role = m.role.trimmed().toLower();
    return role == kUser || role == kAssistant;
}

} // namespace

QCoro::Task<> NoteEditorState::saveEdits()
{
    if (m_saving)
        co_return;
    QPointer<NoteEditorState> self(this);
    saveCurrentToDraft();
    m_saving = true;
    Q_EMIT savingChanged();
    ChatScreenState *chat = m_chat;
    const std::shared_ptr<SQLiteStorage> store = chat->store();
    const QString current = chat->m_currentConversationId;
    const std::vector<Draft> drafts = m_drafts;
    QSet<QString> failedKeys;
    QStringList failures;
    bool noteFailed = false;
    auto fail = [&](const QString &key, const QString &error, bool note) {
        if (!key.isEmpty())
            failedKeys.insert(key);
        failures.append(error);
        noteFailed = noteFailed || note;
    };

    // Titles, and the edited content into the messages on screen.
    QList<Message> edited;
    for (const Draft &d : drafts) {
        if (d.key.startsWith(QLatin1String("title_"))) {
            const QString conversationId = d.key.mid(6);
            QString label = oneLine(d.html);
            if (label.isEmpty())
                label = chat->defaultLabelForConversation(conversationId);
            if (chat->m_records->isUnsaved(conversationId)) {
                chat->m_records->applyLabel(conversationId, label);
                continue;
            }
            std::optional<OrderedJson> record = chat->m_records->recordJson(conversationId);
            OrderedJson value = record.value_or(OrderedJson::object());
            value[json::toStd(cr::kLabel)] = json::toStd(label);
            try {
                if (!store)
                    throw StateError(QStringLiteral("No storage"));
                co_await store->putConversation(conversationId, value);
                if (!self)
                    co_return;
                chat->m_records->applyLabel(conversationId, label);
            } catch (...) {
                if (!self)
                    co_return;
                fail(d.key, currentErrorText(), true);
            }
            continue;
        }
        const QString messageId = d.key.mid(5);
        std::optional<Message> message = chat->m_messages->find(messageId);
        if (!message)
            message = d.message;
        if (!message)
            continue;
        message->content = d.html;
        message->contentFormat = QStringLiteral("html");
        chat->m_messages->replace(*message);
        edited.append(*message);
    }

    // A new note's conversation is stored first, so that its message has a record.
    bool currentStored = true;
    if (chat->m_records->isUnsaved(current)) {
        const std::optional<QString> failure = co_await chat->m_records->storeUnsaved(current);
        if (!self)
            co_return;
        if (failure) {
            currentStored = false;
            fail(QStringLiteral("title_") + current, *failure, true);
        }
    }

    // The open conversation's new and edited messages in list order, then edits elsewhere.
    QSet<QString> written;
    auto write = [&](Message message) -> QCoro::Task<> {
        const bool unsaved = chat->m_unsavedMessageIds.contains(message.id);
        const bool note = message.role.trimmed().toLower() == kNote;
        try {
            if (!store)
                throw StateError(QStringLiteral("No storage"));
            if (unsaved)
                co_await store->addMessage(message);
            else
                co_await store->updateMessage(message);
            if (!self)
                co_return;
            chat->m_unsavedMessageIds.remove(message.id);
        } catch (...) {
            if (!self)
                co_return;
            fail(QStringLiteral("body_") + message.id, currentErrorText(), note);
        }
    };
    const QList<Message> shown = chat->m_messages->messages();
    for (const Message &m : shown) {
        if (m.conversationId != current)
            continue;
        const bool unsaved = chat->m_unsavedMessageIds.contains(m.id);
        const bool hasDraft = draft(QStringLiteral("body_") + m.id).has_value();
        if (!unsaved && !hasDraft)
            continue;
        if (unsaved && !currentStored)
            continue;
        if (unsaved && m.role.trimmed().toLower() != kNote
            && HtmlContentUtils::contentToPlainText(m.content, m.contentFormat.value_or(QString())).isEmpty())
            continue;
        written.insert(m.id);
        co_await write(m);
        if (!self)
            co_return;
    }
    for (const Message &m : std::as_const(edited)) {
        if (written.contains(m.id) || chat->m_unsavedMessageIds.contains(m.id))
            continue;
        written.insert(m.id);
        co_await write(m);
        if (!self)
            co_return;
    }

    QSet<QString> invalidated;
    for (const Message &m : std::as_const(edited)) {
        if (isTurnRole(m) && !invalidated.contains(m.conversationId)) {
            invalidated.insert(m.conversationId);
            chat->m_engine->invalidateConversationMemory(m.conversationId);
        }
    }

    m_saving = false;
    Q_EMIT savingChanged();
    if (!failures.isEmpty()) {
        // What was written is done; what failed stays as a draft in the open editor.
        std::erase_if(m_drafts, [&failedKeys](const Draft &d) { return !failedKeys.contains(d.key); });
        ++m_draftsRevision;
        Q_EMIT draftsChanged();
        failed(failures.join(QStringLiteral("; ")), noteFailed);
        co_return;
    }
    m_drafts.clear();
    ++m_draftsRevision;
    Q_EMIT draftsChanged();
    completeInlineEdit();
}

} // namespace zolvi
