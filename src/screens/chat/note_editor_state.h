#pragma once

#include "models/message.h"
#include "screens/editor/inline_editor_controller.h"
#include "utils/editor_delta.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQmlIntegration/qqmlintegration.h>

#include <QCoro/QCoroTask>

#include <QSet>

#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

class ChatScreenState;
class SQLiteStorage;

// The chat screen's inline editor: which message or note field is open, the drafts of every
// field edited since the last Save or Cancel, and Save and Cancel themselves. One editor is
// open at a time; switching fields keeps what was typed as a draft ("title_" + conversation id
// holds a title's HTML, "body_" + message id a body's). Save writes every draft at once and
// closes the editor; a write that fails keeps its draft, leaves the editor open and says so.
// Part of the chat screen's state, which it reads and changes (messages, records, the open
// conversation). UI thread only.
class NoteEditorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of the chat screen's state")
    Q_PROPERTY(QString editingMessageId READ editingMessageId NOTIFY editingChanged FINAL)
    Q_PROPERTY(QString editingField READ editingField NOTIFY editingChanged FINAL)
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY editingChanged FINAL)
    Q_PROPERTY(zolvi::InlineEditorController *controller READ controller NOTIFY editingChanged FINAL)
    // Bumped when a draft changes, for the note cards that show drafts.
    Q_PROPERTY(int draftsRevision READ draftsRevision NOTIFY draftsChanged FINAL)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY savingChanged FINAL)

public:
    explicit NoteEditorState(ChatScreenState *chat);
    ~NoteEditorState() override;

    QString editingMessageId() const { return m_editingMessageId; }
    QString editingField() const { return m_editingField; }
    bool isEditing() const { return !m_editingMessageId.isEmpty(); }
    InlineEditorController *controller() const { return m_controller; }
    int draftsRevision() const { return m_draftsRevision; }
    bool isSaving() const { return m_saving; }

    // Opens the editor on a field ("title" or "body") of a message in the list. Refused for a
    // user or assistant message of a gateway-kept conversation, and for content the key cannot
    // open.
    Q_INVOKABLE void editMessage(const QString &messageId, const QString &field = QStringLiteral("body"));
    // Stores the open editor's content as the field's draft.
    Q_INVOKABLE void saveCurrentToDraft();
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();
    // Pastes the clipboard's HTML over the open editor's selection when it offers some; else
    // asks the view for a plain paste (plainPasteRequested).
    Q_INVOKABLE void pasteHtml(int start, int end);

    // The plain text of content in its format (a note card shows a placeholder for none).
    Q_INVOKABLE QString plainText(const QString &content, const QString &contentFormat) const;
    // A text of the editor's toolbar in the interface language.
    Q_INVOKABLE QString tr(const QString &key) const;

    // What a note card shows for a field: the draft as plain text, or none.
    Q_INVOKABLE QVariant titleDraftText(const QString &conversationId) const;
    Q_INVOKABLE QVariant bodyDraftHtml(const QString &messageId) const;

    QCoro::Task<> saveEdits();
    // The draft under a key ("title_<conversation id>" or "body_<message id>"); none when absent.
    std::optional<QString> draft(const QString &key) const;
    // Closes the editor without storing anything.
    void completeInlineEdit();

    // The load clean-ups of a body document: colours, backgrounds, fonts and sizes go; line
    // breaks after the last text go but one.
    static EditorDocument sanitizeDocument(const EditorDocument &document);
    static EditorDocument trimTrailingNewlines(const EditorDocument &document);

Q_SIGNALS:
    void editingChanged();
    void draftsChanged();
    void savingChanged();
    // The view puts the cursor here after a paste.
    void cursorRequested(int position);
    void plainPasteRequested();

private:
    struct Draft {
        QString key;
        QString html;
        // For a body: the message as it was when the draft was taken, written even when the
        // list no longer shows it.
        std::optional<Message> message;
    };

    // What one Save has done so far.
    struct SaveRun {
        std::shared_ptr<SQLiteStorage> store;
        QString current;
        // The messages whose content a body draft replaced.
        QList<Message> edited;
        QSet<QString> failedKeys;
        QStringList failures;
        bool noteFailed = false;

        void fail(const QString &key, const QString &error, bool note);
    };
    QCoro::Task<bool> saveDrafts(SaveRun &run);
    QCoro::Task<bool> writeMessages(SaveRun &run, bool currentStored);

    std::optional<Message> shownMessage(const QString &id) const;
    void putDraft(Draft draft);
    void removeDraft(const QString &key);
    EditorDocument openingDocument(const Message &message, const QString &field) const;
    QString labelOf(const QString &conversationId) const;
    void discardIfEmptyNewNote(const QString &messageId);
    void moveAwayFrom(const QString &conversationId);
    void failed(const QString &what, bool note);

    ChatScreenState *m_chat;
    QString m_editingMessageId;
    QString m_editingField;
    QPointer<InlineEditorController> m_controller;
    // The open message as it was when its editor opened.
    std::optional<Message> m_editingMessage;
    // The message whose edit the running completer ends (see completeInlineEdit).
    std::optional<QString> m_completerMessage;
    std::vector<Draft> m_drafts;
    int m_draftsRevision = 0;
    bool m_saving = false;
};

} // namespace zolvi
