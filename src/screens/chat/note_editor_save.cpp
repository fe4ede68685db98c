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

// Each break character becomes one space, so "A\r\nB" comes out as "A  B" with two; breaks at
// either end are trimmed away, and a text of breaks alone gives an empty string.
QString oneLine(const QString &html)
{
    QString text = HtmlContentUtils::htmlToPlainText(html);
    text.replace(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]")), QStringLiteral(" "));
    return text.trimmed();
}

// The role is compared trimmed and in lower case, so " User " counts as a turn. A note does not,
// so editing one leaves the conversation memory alone in saveEdits.
bool isTurnRole(const Message &m)
{
    const QString role = m.role.trimmed().toLower();
    return role == kUser || role == kAssistant;
}

} // namespace

// An empty key records the error text without holding back a draft. noteFailed is sticky: one
// failure flagged as a note gives the whole message the note wording.
void NoteEditorState::SaveRun::fail(const QString &key, const QString &error, bool note)
{
    if (!key.isEmpty())
        failedKeys.insert(key);
    failures.append(error);
    noteFailed = noteFailed || note;
}

// The steps share one SaveRun: titles and body texts, then the open conversation's record if it is
// still unsaved, then the messages. Each step can suspend, and this object may be destroyed
// meanwhile, so self is checked before a member is touched again.
QCoro::Task<> NoteEditorState::saveEdits()
{
    // A second Save during a running one ends here and is not queued; the same flag makes
    // editMessage and cancel return early.
    if (m_saving)
        co_return;
    QPointer<NoteEditorState> self(this);
    // Must come before saveDrafts, which works on the drafts and would miss text still held only
    // by the controller.
    saveCurrentToDraft();
    m_saving = true;
    Q_EMIT savingChanged();
    SaveRun run;
    run.store = m_chat->store();
    run.current = m_chat->m_currentConversationId;

    if (!co_await saveDrafts(run) || !self)
        co_return;
    // A new note's conversation is stored first, so that its message has a record.
    bool currentStored = true;
    if (m_chat->m_records->isUnsaved(run.current)) {
        const std::optional<QString> failure = co_await m_chat->m_records->storeUnsaved(run.current);
        if (!self)
            co_return;
        if (failure) {
            currentStored = false;
            // Filed under the title's key, so a title draft of this conversation survives the
            // clean-up below.
            run.fail(QStringLiteral("title_") + run.current, *failure, true);
        }
    }
    if (!co_await writeMessages(run, currentStored) || !self)
        co_return;

    // One invalidation per conversation is enough: edited turns m1 and m2 of c1 and m3 of c2 give
    // two calls.
    QSet<QString> invalidated;
    for (const Message &m : std::as_const(run.edited)) {
        if (isTurnRole(m) && !invalidated.contains(m.conversationId)) {
            invalidated.insert(m.conversationId);
            m_chat->m_engine->invalidateConversationMemory(m.conversationId);
        }
    }

    m_saving = false;
    Q_EMIT savingChanged();
    // With drafts title_c1 and body_m2 and the failed key body_m2, title_c1 is dropped and body_m2
    // stays for the next Save.
    if (!run.failures.isEmpty()) {
        // What was written is done; what failed stays as a draft in the open editor.
        std::erase_if(m_drafts, [&run](const Draft &d) { return !run.failedKeys.contains(d.key); });
        ++m_draftsRevision;
        Q_EMIT draftsChanged();
        failed(run.failures.join(QStringLiteral("; ")), run.noteFailed);
        co_return;
    }
    m_drafts.clear();
    ++m_draftsRevision;
    Q_EMIT draftsChanged();
    completeInlineEdit();
}

// Titles are written (a new note's only relabelled on screen); bodies go into the messages on
// screen, and into `run.edited`. False when the state went away meanwhile.
QCoro::Task<bool> NoteEditorState::saveDrafts(SaveRun &run)
{
    QPointer<NoteEditorState> self(this);
    ChatScreenState *chat = m_chat;
    // A copy, because saveCurrentToDraft can still change m_drafts while a write below is
    // suspended, which would invalidate the loop.
    const std::vector<Draft> drafts = m_drafts;
    for (const Draft &d : drafts) {
        // The prefix selects the kind, and its length is the cut: "body_m7" loses 5 characters and
        // leaves "m7", "title_c1" loses 6 and leaves "c1".
        if (!d.key.startsWith(QLatin1String("title_"))) {
            const QString messageId = d.key.mid(5);
            std::optional<Message> message = chat->m_messages->find(messageId);
            if (!message)
                message = d.message;
            if (!message)
                continue;
            // The list has to carry the new text before writeMessages runs, because that takes the
            // open conversation's messages from it.
            message->content = d.html;
            message->contentFormat = QStringLiteral("html");
            chat->m_messages->replace(*message);
            run.edited.append(*message);
            continue;
        }
        const QString conversationId = d.key.mid(6);
        QString label = oneLine(d.html);
        if (label.isEmpty())
            label = chat->defaultLabelForConversation(conversationId);
        // The label is applied in memory before saveEdits stores the open conversation's unsaved
        // record, so this draft needs no write of its own.
        if (chat->m_records->isUnsaved(conversationId)) {
            chat->m_records->applyLabel(conversationId, label);
            continue;
        }
        // Starts from the existing record, so its other fields are written back unchanged and just
        // the label differs.
        OrderedJson value = chat->m_records->recordJson(conversationId).value_or(OrderedJson::object());
        value[json::toStd(cr::kLabel)] = json::toStd(label);
        try {
            // Thrown inside the try, so a missing store is reported like a failed write and the
            // draft is kept.
            if (!run.store)
                throw StateError(QStringLiteral("No storage"));
            co_await run.store->putConversation(conversationId, value);
            if (!self)
                co_return false;
            chat->m_records->applyLabel(conversationId, label);
        } catch (...) {
            if (!self)
                co_return false;
            run.fail(d.key, currentErrorText(), true);
        }
    }
    co_return true;
}

// The open conversation's new and edited messages in list order, then edits elsewhere.
QCoro::Task<bool> NoteEditorState::writeMessages(SaveRun &run, bool currentStored)
{
    QPointer<NoteEditorState> self(this);
    ChatScreenState *chat = m_chat;
    QList<Message> pending;
    QSet<QString> queued;
    for (const Message &m : chat->m_messages->messages()) {
        if (m.conversationId != run.current)
            continue;
        const bool unsaved = chat->m_unsavedMessageIds.contains(m.id);
        if (!unsaved && !draft(QStringLiteral("body_") + m.id))
            continue;
        // Without a stored conversation its new messages wait. Their ids stay in the unsaved set,
        // so a later Save with this conversation open takes them up again.
        if (unsaved && !currentStored)
            continue;
        // An empty new message is stored only as a note.
        if (unsaved && m.role.trimmed().toLower() != kNote
            && HtmlContentUtils::contentToPlainText(m.content, m.contentFormat.value_or(QString())).isEmpty())
            continue;
        pending.append(m);
        queued.insert(m.id);
    }
    // Ids already queued are passed over, so an edited message of the open conversation, present
    // in both lists, is written once.
    for (const Message &m : std::as_const(run.edited)) {
        if (!queued.contains(m.id) && !chat->m_unsavedMessageIds.contains(m.id)) {
            pending.append(m);
            queued.insert(m.id);
        }
    }
    for (const Message &message : std::as_const(pending)) {
        const bool unsaved = chat->m_unsavedMessageIds.contains(message.id);
        try {
            if (!run.store)
                throw StateError(QStringLiteral("No storage"));
            if (unsaved)
                co_await run.store->addMessage(message);
            else
                co_await run.store->updateMessage(message);
            if (!self)
                co_return false;
            // Removed only after the write succeeded: from then on a Save updates the message
            // instead of adding it, and discardIfEmptyNewNote leaves it alone.
            chat->m_unsavedMessageIds.remove(message.id);
        } catch (...) {
            if (!self)
                co_return false;
            // The loop goes on after a failure, so one bad message does not keep the others from
            // being written.
            run.fail(QStringLiteral("body_") + message.id, currentErrorText(),
                     message.role.trimmed().toLower() == kNote);
        }
    }
    co_return true;
}

} // namespace zolvi
