// The inline editor's state on the chat screen, over a real store: opening fields, drafts,
// Save and Cancel, the discard of an empty new note, and writes that fail.

#include "screens/chat/chat_screen_test_support.h"

#include "models/conversation_record.h"
#include "services/platform/rich_clipboard_service.h"
#include "screens/editor/inline_editor_controller.h"
#include "storage/sqlite_database.h"
#include "utils/html_content_utils.h"

#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace zolvi::test {
namespace {

namespace cr = conversation_record;

// A clipboard that offers the HTML it is given, or none.
class HeldClipboard : public RichClipboardService {
public:
    std::optional<QByteArray> html;

protected:
    QCoro::Task<> writeItem(QByteArray written, QString) override
    {
        html = written;
        co_return;
    }
    QCoro::Task<> writePlainText(QString) override
    {
        // Plain text replaces whatever was copied before, so HTML held from an earlier write must
        // go, or readHtml would still return it.
        html.reset();
        co_return;
    }
    QCoro::Task<bool> offersPlainText() override { co_return true; }
    QCoro::Task<std::optional<QByteArray>> readHtml() override { co_return html; }
    QCoro::Task<> writeSecretText(QString) override
    {
        html.reset();
        co_return;
    }
    QCoro::Task<std::optional<QString>> readPlainText() override { co_return std::nullopt; }
};

// Tests here write messages through the store, let the screen's state open them, and drive its
// editor without a view. editor() dereferences state, so a test has to call startState before it
// uses the editor.
class NoteEditorStateTest : public ChatScreenStateTest {
protected:
    NoteEditorState &editor() { return *state->editor(); }

    // Replaces the open editor's text, as typing would.
    void typeInEditor(const QString &text)
    {
        InlineEditorController *controller = editor().controller();
        ASSERT_NE(controller, nullptr);
        QTextCursor cursor(controller->document());
        // With the whole document selected, insertText replaces what was there, and an empty text
        // simply removes it. A newline in the text starts a new block.
        cursor.select(QTextCursor::Document);
        cursor.insertText(text);
    }

    // A stored conversation with one message; the screen opens it.
    Message storeMessage(const QString &role, const QString &content, const QString &format,
                         const QString &type = cr::kTypeConversation, const QString &provider = {})
    {
        const QString userId = store->getCurrentUser()->id();
        const QString conversation = newUniqueItemId(userId);
        OrderedJson record = {{"label", "Stored"}, {"createdAt", "2024-01-01T10:00:00.000"}, {"type", json::toStd(type)},
                              {"parent", "/"}};
        await(store->putConversation(conversation, record));
        // The fixed time lies in the past, so a save that stamped the message with the current
        // time would show up when timestamps are compared.
        Message m(newUniqueItemId(userId), role, content, conversation, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
        m.contentFormat = format;
        // An empty provider leaves the message's field as the constructor set it. The field
        // matters because a provider can lock a message against editing, as the locked-message
        // test shows.
        if (!provider.isEmpty())
            m.provider = provider;
        await(store->addMessage(m));
        return m;
    }

    void openStored(const Message &m)
    {
        // The records follow the store after their quiet time.
        ASSERT_TRUE(QTest::qWaitFor([&] { return state->conversationIds().contains(m.conversationId); }, 20000));
        // The spy is set up before the conversation opens because loaded may be emitted during the
        // call. wait() sees just later emissions, so the count is checked first; otherwise an
        // early signal would cost the full 20 seconds and then fail.
        QSignalSpy loaded(state.get(), &ChatScreenState::loaded);
        state->openConversation(m.conversationId);
        ASSERT_TRUE(loaded.count() > 0 || loaded.wait(20000));
        ASSERT_TRUE(state->messages()->contains(m.id));
    }

    void saveAndWait()
    {
        // Waits for the save coroutine to finish, whether the write worked or not. The outcome is
        // not returned; tests read it from isEditing, the notices and the store.
        await(editor().saveEdits());
    }

    QString storedLabel(const QString &conversationId)
    {
        // conversations() gives a snapshot, so it is refreshed first, or a label saved a moment
        // ago could be missed. The two marker strings keep a missing conversation apart from a
        // record without a label.
        await(store->refreshConversationsSnapshot());
        const auto conversations = store->conversations();
        if (!conversations || !conversations->contains(conversationId))
            return QStringLiteral("<absent>");
        return json::toQ(conversations->value(conversationId)->value("label", std::string("<none>")));
    }

    QString storedContent(const QString &conversationId)
    {
        const QList<Message> messages = stored(conversationId);
        return messages.isEmpty() ? QStringLiteral("<none>") : messages.first().content;
    }

    // Makes every later change of stored messages fail, as a broken database would.
    void breakMessageWrites(bool broken)
    {
        const QString path = workspacePath(store->getCurrentUser()->id(), store->getCurrentWorkspace()->id());
        // A second connection to the workspace's database adds the trigger. Triggers are part of
        // the schema, so the store's own connection meets it too, and it lasts after this
        // connection closes. It fires on UPDATE, leaving reads and inserts working. Calls must
        // alternate: creating the trigger twice, or dropping it when absent, is an SQL error.
        auto db = rawOpen(path);
        db->executeScript(broken ? QStringLiteral("CREATE TRIGGER no_update BEFORE UPDATE ON messages BEGIN "
                                                  "SELECT RAISE(ABORT, 'disk refused the write'); END;")
                                 : QStringLiteral("DROP TRIGGER no_update;"));
    }
};

TEST_F(NoteEditorStateTest, NewNoteSavedWithTitleCasesAndEmptyBody)
{
    struct Case {
        const char *typed;
        const char *label;
    };
    // Titles are trimmed and their line breaks become spaces, so a title typed on two lines is
    // saved as "Line one line two". When nothing is left, as with three spaces, the label falls
    // back to "New Note".
    const Case cases[] = {
        {"", "New Note"},
        {"   ", "New Note"},
        {"Line one\nline two", "Line one line two"},
        {"  Shopping  ", "Shopping"},
    };
    startState();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        state->createNewNote();
        const QString conversation = state->currentConversationId();
        const QString noteId = state->messages()->at(0).id;
        editor().editMessage(noteId, QStringLiteral("title"));
        ASSERT_TRUE(editor().isEditing());
        EXPECT_TRUE(editor().controller()->titleMode());
        typeInEditor(QString::fromUtf8(c.typed));
        saveAndWait();
        EXPECT_FALSE(editor().isEditing());
        EXPECT_FALSE(state->isUnsavedConversation(conversation));
        EXPECT_EQ(storedLabel(conversation), QString::fromUtf8(c.label));
        const QList<Message> messages = stored(conversation);
        ASSERT_EQ(messages.size(), 1);
        EXPECT_EQ(messages[0].role, QStringLiteral("note"));
        EXPECT_EQ(messages[0].content, QString());
    }
}

TEST_F(NoteEditorStateTest, CancelledEmptyNewNoteIsDiscardedAndThePreviousConversationComesBack)
{
    startState();
    const Message older = storeMessage(QStringLiteral("user"), QStringLiteral("<p>older</p>"), QStringLiteral("html"));
    // A second stored conversation that is never opened. Cancel has to return to the one shown
    // before the note, not merely to some other stored conversation.
    const Message kept = storeMessage(QStringLiteral("user"), QStringLiteral("<p>kept</p>"), QStringLiteral("html"));
    openStored(older);
    state->createNewNote();
    const QString note = state->currentConversationId();
    editor().editMessage(state->messages()->at(0).id, QStringLiteral("title"));
    // Created after openStored, so that load is not counted, and before cancel, so the reload it
    // causes is.
    QSignalSpy loaded(state.get(), &ChatScreenState::loaded);
    editor().cancel();
    EXPECT_FALSE(editor().isEditing());
    EXPECT_TRUE(state->conversationRecord(note).isEmpty());
    // Checked without waiting: the current conversation has switched back by the time cancel
    // returns, while its messages may arrive later, with loaded.
    EXPECT_EQ(state->currentConversationId(), older.conversationId);
    ASSERT_TRUE(loaded.count() > 0 || loaded.wait(20000));
    EXPECT_EQ(shownContents(), QStringList{QStringLiteral("<p>older</p>")});
    EXPECT_EQ(storedLabel(note), QStringLiteral("<absent>"));
    Q_UNUSED(kept)
}

TEST_F(NoteEditorStateTest, TitleAndBodyDraftsAreSavedTogether)
{
    startState();
    state->createNewNote();
    const QString conversation = state->currentConversationId();
    const QString noteId = state->messages()->at(0).id;
    editor().editMessage(noteId, QStringLiteral("title"));
    typeInEditor(QStringLiteral("Plans"));
    // Moving to the body keeps the title as a draft; the card shows it meanwhile.
    editor().editMessage(noteId, QStringLiteral("body"));
    // Title drafts are looked up by conversation id and body drafts by message id, because the
    // title belongs to the record and the body to the message.
    EXPECT_EQ(editor().titleDraftText(conversation).toString(), QStringLiteral("Plans"));
    EXPECT_EQ(editor().editingField(), QStringLiteral("body"));
    EXPECT_FALSE(editor().controller()->titleMode());
    typeInEditor(QStringLiteral("Buy milk"));
    saveAndWait();
    EXPECT_EQ(storedLabel(conversation), QStringLiteral("Plans"));
    const QList<Message> messages = stored(conversation);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].content, QStringLiteral("<p>Buy milk</p>"));
    EXPECT_EQ(messages[0].contentFormat.value_or(QString()), QStringLiteral("html"));
    EXPECT_EQ(state->messages()->at(0).content, QStringLiteral("<p>Buy milk</p>"));
}

TEST_F(NoteEditorStateTest, MarkdownOpensAsHtmlAndIsSavedAsHtmlKeepingItsTimestamp)
{
    startState();
    const Message answer = storeMessage(QStringLiteral("assistant"), QStringLiteral("Some **bold** text\n\n\n"),
                                        QStringLiteral("markdown"));
    openStored(answer);
    editor().editMessage(answer.id);
    ASSERT_TRUE(editor().isEditing());
    // The cursor goes after the last text, not after the empty lines.
    EXPECT_EQ(editor().controller()->initialCursorPosition(), QStringLiteral("Some bold text").size());
    QTextCursor cursor(editor().controller()->document());
    cursor.setPosition(editor().controller()->initialCursorPosition());
    cursor.insertText(QStringLiteral("!"));
    saveAndWait();
    const QList<Message> messages = stored(answer.conversationId);
    ASSERT_EQ(messages.size(), 1);
    // The exclamation mark went in after the plain word "text", so it stays outside the bold run,
    // and the trailing empty lines are not saved as paragraphs.
    EXPECT_EQ(messages[0].content, QStringLiteral("<p>Some <strong>bold</strong> text!</p>"));
    EXPECT_EQ(messages[0].contentFormat.value_or(QString()), QStringLiteral("html"));
    EXPECT_EQ(messages[0].timestamp, answer.timestamp);
}

TEST_F(NoteEditorStateTest, LockedAndUnreadableMessagesNeverOpenButNoteFieldsDo)
{
    startState();
    // The provider is what locks this message; one with the same role and format but no provider
    // opens for editing in the Markdown test.
    const Message gateway = storeMessage(QStringLiteral("assistant"), QStringLiteral("hi"), QStringLiteral("markdown"),
                                         cr::kTypeConversation, QStringLiteral("openclaw"));
    openStored(gateway);
    editor().editMessage(gateway.id);
    EXPECT_FALSE(editor().isEditing());
    EXPECT_FALSE(state->canEdit(0));

    Message unreadable = storeMessage(QStringLiteral("note"), QString(), QStringLiteral("html"), cr::kTypeNote);
    openStored(unreadable);
    // The copy in the shown list is marked unreadable, after loading; the stored message stays as
    // it was.
    unreadable.isUndecryptable = true;
    state->messages()->replace(unreadable);
    editor().editMessage(unreadable.id);
    EXPECT_FALSE(editor().isEditing());
    // Its title is the record's, and can be edited.
    editor().editMessage(unreadable.id, QStringLiteral("title"));
    EXPECT_TRUE(editor().isEditing());
    editor().cancel();
}

TEST_F(NoteEditorStateTest, LoadDropsColoursFontsAndSizes)
{
    startState();
    const Message note = storeMessage(
        QStringLiteral("note"),
        QStringLiteral("<p><span style=\"color: red; font-size: 30px; font-family: Serif\"><b>styled</b></span></p>"),
        QStringLiteral("html"), cr::kTypeNote);
    openStored(note);
    editor().editMessage(note.id);
    // The line's newline is an insert of its own, since it does not carry the bold attribute of
    // the text before it.
    const QString json = json::dump(editor().controller()->toDelta().toJson());
    EXPECT_EQ(json, QStringLiteral(R"([{"insert":"styled","attributes":{"bold":true}},{"insert":"\n"}])"));
    // Nothing was typed, yet saving writes the cleaned HTML: the span is gone and b comes back as
    // strong.
    saveAndWait();
    EXPECT_EQ(storedContent(note.conversationId), QStringLiteral("<p><strong>styled</strong></p>"));
}

TEST_F(NoteEditorStateTest, FailedWriteKeepsTheDraftAndTheEditorOpen)
{
    startState();
    const Message note = storeMessage(QStringLiteral("note"), QStringLiteral("<p>before</p>"), QStringLiteral("html"),
                                      cr::kTypeNote);
    openStored(note);
    editor().editMessage(note.id);
    typeInEditor(QStringLiteral("after"));
    QSignalSpy notices(state.get(), &ChatScreenState::notify);
    breakMessageWrites(true);
    saveAndWait();
    EXPECT_TRUE(editor().isEditing());
    EXPECT_EQ(editor().bodyDraftHtml(note.id).toString(), QStringLiteral("<p>after</p>"));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_TRUE(notices.at(0).at(0).toString().startsWith(QStringLiteral("Failed to save note: ")));
    EXPECT_TRUE(notices.at(0).at(0).toString().contains(QStringLiteral("disk refused the write")));
    EXPECT_EQ(storedContent(note.conversationId), QStringLiteral("<p>before</p>"));

    breakMessageWrites(false);
    // The same editor saves again with no new typing, which works because the failed attempt kept
    // the draft.
    saveAndWait();
    EXPECT_FALSE(editor().isEditing());
    EXPECT_EQ(storedContent(note.conversationId), QStringLiteral("<p>after</p>"));
}

TEST_F(NoteEditorStateTest, BodyDraftOfAMessageNoLongerShownIsStillWritten)
{
    startState();
    const Message first = storeMessage(QStringLiteral("user"), QStringLiteral("<p>one</p>"), QStringLiteral("html"));
    const Message other = storeMessage(QStringLiteral("user"), QStringLiteral("<p>two</p>"), QStringLiteral("html"));
    openStored(first);
    editor().editMessage(first.id);
    typeInEditor(QStringLiteral("edited one"));
    // Puts the text into the draft while the row still exists. Once the row is gone, Save can no
    // longer take the message from the shown list.
    editor().saveCurrentToDraft();
    // The list moves on (a refresh dropped the row) while the draft waits for Save.
    state->messages()->remove(first.id);
    saveAndWait();
    EXPECT_EQ(storedContent(first.conversationId), QStringLiteral("<p>edited one</p>"));
    EXPECT_EQ(storedContent(other.conversationId), QStringLiteral("<p>two</p>"));
}

TEST_F(NoteEditorStateTest, LoadCleanUpsTrimTrailingLinesAndKeepEmbeds)
{
    // The two empty paragraphs after "a" are dropped, but one newline stays, as it ends the last
    // line of text.
    const EditorDocument trimmed = NoteEditorState::trimTrailingNewlines(
        HtmlContentUtils::htmlToDelta(QStringLiteral("<p>a</p><p><br></p><p><br></p>")));
    EXPECT_EQ(json::dump(trimmed.toJson()), QStringLiteral(R"([{"insert":"a\n"}])"));
    const EditorDocument blank = NoteEditorState::trimTrailingNewlines(HtmlContentUtils::htmlToDelta(QString()));
    EXPECT_TRUE(blank.isEmpty());
    // The table is one embed with its HTML as the value, and trimming keeps both it and the
    // newline after it. The HTML gains a tbody that the source lacks.
    const EditorDocument table = NoteEditorState::trimTrailingNewlines(
        HtmlContentUtils::htmlToDelta(QStringLiteral("<p>x</p><table><tr><td>1</td></tr></table>")));
    EXPECT_EQ(json::dump(table.toJson()),
              QStringLiteral(R"([{"insert":"x\n\n"},{"insert":{"htmlTable":"<table><tbody><tr><td>1</td></tr></tbody></table>"}},{"insert":"\n"}])"));
}

// Paste takes the clipboard's HTML into the body with its formatting (what a browser would run
// left out) and puts the cursor after it; a clipboard without HTML asks the view for a plain
// paste and changes nothing.
TEST_F(NoteEditorStateTest, PasteTakesTheClipboardsHtmlElseAsksForAPlainPaste)
{
    auto clipboard = std::make_shared<HeldClipboard>();
    startState([&](ChatScreenDependencies &deps) { deps.clipboard = clipboard; });
    state->createNewNote();
    const QString conversation = state->currentConversationId();
    const QString noteId = state->messages()->at(0).id;
    editor().editMessage(noteId, QStringLiteral("body"));
    typeInEditor(QStringLiteral("Start "));

    clipboard->html = QByteArrayLiteral("<meta charset='utf-8'><p><b>bold</b> and <i>slanted</i>"
                                        "<script>alert(1)</script></p>");
    QSignalSpy cursor(&editor(), &NoteEditorState::cursorRequested);
    const int end = QStringLiteral("Start ").size();
    // Equal start and end make an empty range, so the paste inserts at position 6 without
    // replacing anything.
    editor().pasteHtml(end, end);
    ASSERT_TRUE(cursor.count() > 0 || cursor.wait(10000));
    // "bold and slanted" adds 16 characters to the 6 already there, so the cursor lands at 22.
    // Text taken from the script element would push it further.
    EXPECT_EQ(cursor.first().first().toInt(), QStringLiteral("Start bold and slanted").size());

    clipboard->html.reset();
    QSignalSpy plain(&editor(), &NoteEditorState::plainPasteRequested);
    editor().pasteHtml(0, 0);
    ASSERT_TRUE(plain.count() > 0 || plain.wait(10000));
    EXPECT_EQ(cursor.count(), 1);

    saveAndWait();
    const QString content = storedContent(conversation);
    EXPECT_EQ(content, QStringLiteral("<p>Start <strong>bold</strong> and <em>slanted</em></p>"));
}

} // namespace
} // namespace zolvi::test
