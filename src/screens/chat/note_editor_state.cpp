/*
 * Runs the inline editor of the chat screen, from opening a field to closing it. editMessage
 * builds a document from the field's draft or stored text and hands it to a new controller;
 * saveCurrentToDraft turns the controller's content back into HTML under the field's key. Closing
 * goes through completeInlineEdit, which also removes a new note left empty and may move the
 * screen to another conversation. Messages, records and the set of unsaved ids belong to the chat
 * state and are changed here directly. Text must be drafted before its controller is deleted, or
 * it is lost.
 */
#include "screens/chat/note_editor_state.h"

#include "i18n/tr.h"
#include "models/conversation_record.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/editor/inline_editor_controller.h"
#include "services/chat/chat_turn_rules.h"
#include "services/platform/rich_clipboard_service.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/html_content_utils.h"
#include "utils/log.h"

#include <QRegularExpression>

namespace zolvi {

namespace {

using namespace chat_turn;
namespace cr = conversation_record;

const QString kTitle = QStringLiteral("title");
const QString kBody = QStringLiteral("body");

// The prefixes are a contract with the save code, which tells titles from bodies by "title_" and
// cuts ids off by prefix length.
QString titleKey(const QString &conversationId)
{
    return QStringLiteral("title_") + conversationId;
}

QString bodyKey(const QString &messageId)
{
    return QStringLiteral("body_") + messageId;
}

QString role(const Message &m)
{
    return m.role.trimmed().toLower();
}

// A title as one line of plain text.
QString titleText(const QString &html)
{
    QString text = HtmlContentUtils::htmlToPlainText(html);
    text.replace(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]")), QStringLiteral(" "));
    return text.trimmed();
}

} // namespace

NoteEditorState::NoteEditorState(ChatScreenState *chat) : QObject(chat), m_chat(chat) {}

// Deleted here while the members still exist; as a child object it would otherwise go in the
// QObject destructor, after they are gone.
NoteEditorState::~NoteEditorState()
{
    delete m_controller;
}

std::optional<Message> NoteEditorState::shownMessage(const QString &id) const
{
    return m_chat->m_messages->find(id);
}

std::optional<QString> NoteEditorState::draft(const QString &key) const
{
    for (const Draft &d : m_drafts) {
        if (d.key == key)
            return d.html;
    }
    return std::nullopt;
}

// A draft with a known key is replaced in place, so it keeps its position: after title_c1 and
// body_m1, a new title_c1 is still first and is saved first.
void NoteEditorState::putDraft(Draft draft)
{
    for (Draft &d : m_drafts) {
        if (d.key == draft.key) {
            d = std::move(draft);
            ++m_draftsRevision;
            Q_EMIT draftsChanged();
            return;
        }
    }
    m_drafts.push_back(std::move(draft));
    ++m_draftsRevision;
    Q_EMIT draftsChanged();
}

void NoteEditorState::removeDraft(const QString &key)
{
    std::erase_if(m_drafts, [&key](const Draft &d) { return d.key == key; });
    ++m_draftsRevision;
    Q_EMIT draftsChanged();
}

// An invalid QVariant means there is no draft, while an empty string means the title was edited
// down to nothing; a view can tell the two apart.
QVariant NoteEditorState::titleDraftText(const QString &conversationId) const
{
    const std::optional<QString> html = draft(titleKey(conversationId));
    return html ? QVariant(titleText(*html)) : QVariant();
}

QVariant NoteEditorState::bodyDraftHtml(const QString &messageId) const
{
    const std::optional<QString> html = draft(bodyKey(messageId));
    return html ? QVariant(*html) : QVariant();
}

QString NoteEditorState::plainText(const QString &content, const QString &contentFormat) const
{
    return HtmlContentUtils::contentToPlainText(content, contentFormat);
}

QString NoteEditorState::tr(const QString &key) const
{
    return i18n::tr(key, m_chat->language());
}

QString NoteEditorState::labelOf(const QString &conversationId) const
{
    return m_chat->m_records->recordMap(conversationId).value(cr::kLabel).toString();
}

// ---- Opening --------------------------------------------------------------------------------

EditorDocument NoteEditorState::sanitizeDocument(const EditorDocument &document)
{
    EditorDocument out;
    // Each op is taken by value, so the attributes are stripped from a copy and the source
    // document stays as it was.
    for (DeltaOp op : document.ops()) {
        for (const char *key : {delta::kColor, delta::kBackground, delta::kSize, delta::kFont})
            op.attributes.remove(QLatin1String(key));
        out.append(std::move(op));
    }
    return out;
}

// Works from the last op backwards. For "Hi\n" followed by "\n\n", the last op shrinks to "\n" and
// is dropped because the one before already ends its line; "Hi\n" then stays. For "Item" followed
// by "\n\n", a single "\n" op is kept, since "Item" has no line end of its own.
EditorDocument NoteEditorState::trimTrailingNewlines(const EditorDocument &document)
{
    QString plain = document.plainText();
    // This copy serves just to detect a document of nothing but white space, which opens as an
    // empty one.
    while (!plain.isEmpty() && plain.back().isSpace())
        plain.chop(1);
    if (plain.isEmpty())
        return EditorDocument();
    std::vector<DeltaOp> ops = document.ops();
    static const QRegularExpression trailing(QStringLiteral("\n+$"));
    while (!ops.empty()) {
        QString *text = std::get_if<QString>(&ops.back().insert);
        // An op whose insert is not text, such as an embed, ends the trimming, as no trailing
        // break can lie behind it.
        if (!text)
            break;
        QString shortened = *text;
        shortened.replace(trailing, QStringLiteral("\n"));
        const bool previousEndsLine = ops.size() > 1 && ops[ops.size() - 2].text()
            && ops[ops.size() - 2].text()->endsWith(u'\n');
        if (shortened == QLatin1String("\n") && previousEndsLine) {
            ops.pop_back();
            continue;
        }
        *text = shortened;
        break;
    }
    return EditorDocument(std::move(ops));
}

// Source order is draft, then stored value: a title falls back to the record's label, a body to
// the message content, converted first if its format is markdown. The format is compared trimmed
// and in lower case.
EditorDocument NoteEditorState::openingDocument(const Message &message, const QString &field) const
{
    const std::optional<QString> saved
        = draft(field == kTitle ? titleKey(message.conversationId) : bodyKey(message.id));
    QString content;
    if (saved)
        content = *saved;
    else if (field == kTitle)
        content = labelOf(message.conversationId);
    else if (message.contentFormat.value_or(QString()).trimmed().toLower() == QLatin1String("markdown"))
        content = HtmlContentUtils::markdownToHtml(message.content);
    else
        content = message.content;

    EditorDocument document;
    if (field == kTitle) {
        // A stored label is plain text; a draft is the HTML the editor wrote.
        document.insertText(saved ? titleText(content) : QString(content).replace(u'\n', u' ').trimmed());
        document.insertText(QStringLiteral("\n"));
        return document;
    }
    try {
        return trimTrailingNewlines(sanitizeDocument(HtmlContentUtils::htmlToDelta(content)));
    } catch (...) {
        // If the conversion throws, the field still opens with the text, though without its
        // formatting.
        document.insertText(HtmlContentUtils::htmlToPlainText(content) + QStringLiteral("\n"));
        return document;
    }
}

// The order matters: refusals first, then the running edit is drafted, then it is ended, and only
// then is the message looked up again and the new controller built.
void NoteEditorState::editMessage(const QString &messageId, const QString &field)
{
    const std::optional<Message> message = shownMessage(messageId);
    if (!message || m_saving)
        return;
    // Any field name other than "title" opens the body.
    const QString f = field == kTitle ? kTitle : kBody;
    // The lock covers bodies alone; the title of such a conversation can still be edited.
    if (f != kTitle && m_chat->isOpenClawConversationMessageLocked(*message)) {
        log(QStringLiteral("[ChatScreen] Ignoring edit for immutable OpenClaw conversation message ") + messageId);
        return;
    }
    // Its empty text stands for ciphertext the key cannot open: written back it would be lost.
    if (f == kBody && message->isUndecryptable) {
        log(QStringLiteral("[ChatScreen] Ignoring edit for unreadable message ") + messageId);
        return;
    }
    // The field is open already: reopening it would end the edit and, for a new note still
    // empty, discard the note it is about to edit.
    if (isEditing() && m_editingMessageId == messageId && m_editingField == f)
        return;
    if (m_controller && isEditing())
        saveCurrentToDraft();
    // Title and body of one message count as one edit. Ending it through completeInlineEdit could
    // discard a new note in the middle of a switch from its title to its body.
    const bool otherField = isEditing() && m_editingMessageId == messageId && m_editingField != f;
    if (otherField) {
        // The running edit goes on in the other field: its completer is dropped, not completed.
        delete m_controller;
        m_completerMessage.reset();
    } else if (isEditing()) {
        completeInlineEdit();
    }
    // The earlier edit's end may have discarded the message.
    const std::optional<Message> current = shownMessage(messageId);
    if (!current)
        return;
    // Built after the drafting above, so going back to a field edited earlier shows its draft and
    // not the stored text.
    auto *controller = new InlineEditorController(openingDocument(*current, f), f == kTitle, this);
    m_controller = controller;
    m_editingMessage = current;
    m_editingMessageId = messageId;
    m_editingField = f;
    m_completerMessage = messageId;
    // Emitted once all editing fields are set, so a view reading them together sees one consistent
    // edit.
    Q_EMIT editingChanged();
}

// Does nothing without an open editor. An exception is logged and not passed on, and a draft taken
// earlier under the same key then stays in place.
void NoteEditorState::saveCurrentToDraft()
{
    if (!m_controller || !isEditing())
        return;
    try {
        const QString html = HtmlContentUtils::deltaToHtml(m_controller->toDelta()).trimmed();
        std::optional<Message> message = shownMessage(m_editingMessageId);
        // The copy from opening time stands in when the list has dropped the message, so its typed
        // text still gets a draft.
        if (!message)
            message = m_editingMessage;
        if (m_editingField == kTitle) {
            if (message)
                putDraft({titleKey(message->conversationId), html, std::nullopt});
        } else {
            putDraft({bodyKey(m_editingMessageId), html, message});
        }
    } catch (...) {
        log(QStringLiteral("[ChatScreen] Error saving draft: ") + currentErrorText());
    }
}

void NoteEditorState::completeInlineEdit()
{
    // Taken out first, so that a nested or repeated call finds no message and runs the discard no
    // second time.
    const std::optional<QString> ended = std::exchange(m_completerMessage, std::nullopt);
    delete m_controller;
    m_editingMessage.reset();
    m_editingMessageId.clear();
    m_editingField.clear();
    Q_EMIT editingChanged();
    // Last, because the discard can remove the message and switch conversations; by now nothing
    // here refers to it any more.
    if (ended)
        discardIfEmptyNewNote(*ended);
}

// ---- Closing ----------------------------------------------------------------------------------

void NoteEditorState::discardIfEmptyNewNote(const QString &messageId)
{
    // An id missing from the unsaved set belongs to a stored message, which is not discarded
    // however empty it is.
    if (m_chat->m_disposed || !m_chat->m_unsavedMessageIds.contains(messageId))
        return;
    const std::optional<Message> message = shownMessage(messageId);
    if (!message)
        return;
    const QString conversationId = message->conversationId;
    // Either a label or some visible text is enough to keep the note.
    if (!labelOf(conversationId).isEmpty()
        || !HtmlContentUtils::contentToPlainText(message->content, message->contentFormat.value_or(QString())).isEmpty())
        return;
    m_chat->m_messages->remove(messageId);
    m_chat->m_unsavedMessageIds.remove(messageId);
    // In a conversation that is already stored, only the empty message goes and the conversation
    // stays open.
    if (!m_chat->m_records->isUnsaved(conversationId))
        return;
    m_chat->m_records->discardUnsaved(conversationId);
    if (conversationId == m_chat->m_currentConversationId)
        moveAwayFrom(conversationId);
}

// Chooses the previous conversation if it still exists, otherwise the first in the list, and
// creates a new one when the list is empty. With previous c2 and ids c1, c2 it opens c2; had c2
// been deleted, it would open c1.
void NoteEditorState::moveAwayFrom(const QString &conversationId)
{
    // Read after discardUnsaved has run, so the list reflects the discard.
    const QStringList ids = m_chat->m_records->conversationIds();
    QString next;
    const QString previous = m_chat->m_previousConversationId.value_or(QString());
    if (!previous.isEmpty() && previous != conversationId && ids.contains(previous)) {
        next = previous;
        // Used up by this return, so a later discard does not come back to the same conversation
        // through it.
        m_chat->m_previousConversationId.reset();
    } else if (!ids.isEmpty()) {
        next = ids.first();
    }
    if (next.isEmpty()) {
        m_chat->createNewConversation();
        return;
    }
    m_chat->setCurrentConversation(next);
    m_chat->runDetached(m_chat->loadMessagesForCurrentConversation(), QStringLiteral("Load after discarded note"));
}

void NoteEditorState::cancel()
{
    if (m_saving)
        return;
    // Dropped before the editor closes, so views told of the change no longer show the abandoned
    // text.
    m_drafts.clear();
    ++m_draftsRevision;
    Q_EMIT draftsChanged();
    completeInlineEdit();
}

void NoteEditorState::save()
{
    m_chat->runDetached(saveEdits(), QStringLiteral("Save edits"));
}

void NoteEditorState::failed(const QString &what, bool note)
{
    log(QStringLiteral("[ChatScreen] Save failed: ") + what);
    Q_EMIT m_chat->notify(i18n::tr(note ? QStringLiteral("failedSaveNote") : QStringLiteral("failedSave"),
                                   m_chat->language())
                          + QStringLiteral(": ") + what);
}

void NoteEditorState::pasteHtml(int start, int end)
{
    // The lambda captures nothing and takes its values as parameters: those are copied into the
    // coroutine frame, while captures would die with the lambda when pasteHtml returns.
    auto run = [](QPointer<NoteEditorState> self, int start, int end) -> QCoro::Task<> {
        std::shared_ptr<RichClipboardService> clipboard = self->m_chat->clipboard();
        std::optional<QString> html;
        if (clipboard)
            html = co_await clipboard->getHtmlText();
        // The clipboard read can outlast the editor, so both this object and its controller are
        // checked again before use.
        if (!self || !self->m_controller)
            co_return;
        // A missing clipboard service ends up here too, so the view still gets to do a plain
        // paste.
        if (!html) {
            Q_EMIT self->plainPasteRequested();
            co_return;
        }
        Q_EMIT self->cursorRequested(self->m_controller->insertHtml(*html, start, end));
    };
    m_chat->runDetached(run(QPointer<NoteEditorState>(this), start, end), QStringLiteral("Paste"));
}

} // namespace zolvi
