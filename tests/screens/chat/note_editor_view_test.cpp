// The note editor as the user sees and drives it on the chat screen: the note card, the editor
// opened by a tap, keys and toolbar buttons and what they make of the document, undo and redo,
// list markers by depth, embeds drawn, the toolbar inert for a title; PNGs in light, dark and
// Arabic go to screens_png in the build tree.

#include "screens/chat/chat_screen_test_support.h"

#include "models/conversation_record.h"
#include "screens/bubble/message_display_context.h"
#include "screens/chat_view/chat_screen_view.h"
#include "screens/editor/inline_editor_controller.h"
#include "support/loopback_http_server.h"
#include "screens/content/test_images.h"
#include "support/view_capture.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>

namespace zolvi::test {
namespace {

namespace cr = conversation_record;

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// A note with every kind of block the editor draws.
QString richNote(const QString &imageUrl, bool arabic)
{
    // The heading alone changes in Arabic. The blocks below stay the same, so one set of expected
    // markers and embeds fits each look.
    const QString words = arabic ? u8("ملاحظة عن الخطة") : u8("Plan for the week");
    // arg() with two values fills both places in one pass, so a percent sign in the image address
    // is not taken for a placeholder.
    return u8("<h2>%1</h2><p>Some <strong>bold</strong> and <em>italic</em> text.</p>"
              "<ul><li>Dot<ul><li>Ring<ul><li>Triangle</li></ul></li></ul></li></ul>"
              "<ol><li>First</li><li>Second<ol><li>Inner one</li></ol></li><li>Third</li></ol>"
              "<table><thead><tr><th>Name</th><th>Value</th></tr></thead>"
              "<tbody><tr><td>alpha</td><td>1</td></tr><tr><td>beta</td><td>22</td></tr></tbody></table>"
              "<ul><li><input type=\"checkbox\" checked> Done, checked off</li>"
              "<li><input type=\"checkbox\"> Still open</li></ul>"
              "<hr><p>Image: <img src=\"%2\" alt=\"square\"> end.</p>")
        .arg(words, imageUrl);
}

// Shows the chat screen in a window over the state of the base fixture and drives it by mouse and
// key events. Notes go into the store first; open() then starts the state if needed and shows the
// view, openNote() brings up the card and openBodyEditor() the editor.
class NoteEditorView : public ChatScreenStateTest {
protected:
    void TearDown() override
    {
        // A test that stops before open() has no view. The view closes before the screen object it
        // was given, and both go before the base teardown, as screen was built on a raw pointer to
        // the state.
        if (view)
            closeTestView(view, warnings);
        screen.reset();
        ChatScreenStateTest::TearDown();
    }

    Message storeNote(const QString &html)
    {
        const QString userId = store->getCurrentUser()->id();
        const QString conversation = newUniqueItemId(userId);
        OrderedJson record = {{"label", "Weekly"}, {"createdAt", "2024-01-01T10:00:00.000"}, {"type", "note"},
                              {"parent", "/"}};
        await(store->putConversation(conversation, record));
        Message m(newUniqueItemId(userId), QStringLiteral("note"), html, conversation, QDateTime::currentDateTime());
        m.contentFormat = QStringLiteral("html");
        await(store->addMessage(m));
        return m;
    }

    void open(const char *theme = "light-blue", bool rtl = false, QSize size = QSize(720, 900))
    {
        // A test that had to prepare the state itself, or an earlier pass of a loop, has already
        // started it, and that one is kept.
        if (!state)
            startState();
        screen = std::make_unique<ChatScreenView>(container, state.get());
        view = makeTestView(warnings, QString::fromLatin1(theme));
        MessageDisplayContext::of(view->engine())->setLanguage(rtl ? QStringLiteral("ar") : QStringLiteral("en"));
        showTestView(*view, QUrl::fromLocalFile(QStringLiteral(ZOLVI_SCREEN_TESTS_DIR "/chat/ChatScreenHarness.qml")),
                     {{u8("view"), QVariant::fromValue(screen.get())}, {u8("rightToLeft"), rtl}}, size);
    }

    void closeView()
    {
        closeTestView(view, warnings);
        screen.reset();
        warnings.clear();
    }

    // Gives null when no item has the name; tests poll for that to see items come and go.
    QQuickItem *item(const char *name) const { return findItem(view->contentItem(), u8(name)); }
    QList<QQuickItem *> items(const char *name) const { return findItems(view->contentItem(), u8(name)); }
    QPoint centre(QQuickItem *i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    void click(QQuickItem *i)
    {
        ASSERT_TRUE(i);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(i));
    }
    void key(int k, Qt::KeyboardModifiers modifiers = {}) { QTest::keyClick(view.get(), Qt::Key(k), modifiers); }
    void typeText(const QString &text)
    {
        // Sends one key event per character. toLatin1 turns characters beyond Latin-1 into 0, so
        // this cannot type Arabic, for instance.
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    InlineEditorController *controller() const { return state->editor()->controller(); }
    QString delta() const { return json::dump(controller()->toDelta().toJson()); }

    // Opens the note and waits until its card shows the body.
    void openNote(const Message &note)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return state->conversationIds().contains(note.conversationId); }, 20000));
        // For a conversation that is already current nothing is opened here, so waiting for loaded
        // could time out.
        if (state->currentConversationId() != note.conversationId) {
            QSignalSpy loaded(state.get(), &ChatScreenState::loaded);
            state->openConversation(note.conversationId);
            ASSERT_TRUE(loaded.count() > 0 || loaded.wait(20000));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return item("noteCard") != nullptr; }, 10000));
    }

    void openBodyEditor()
    {
        // An empty note shows a placeholder in place of the body, and a click on either one opens
        // the editor.
        click(item("noteBody") ? item("noteBody") : item("noteBodyPlaceholder"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return item("noteBodyEditor") != nullptr; }, 5000));
        // Runs the event loop a little longer, so work queued when the editor item appeared can be
        // done before a test sends keys.
        QTest::qWait(50);
    }

    // The scene rectangle of the block holding document position `position`.
    QRectF blockRect(int position)
    {
        QQuickItem *text = item("inlineEditorText");
        const QTextBlock block = controller()->document()->findBlock(position);
        // The layout gives the rectangle in document coordinates, which are taken as the text
        // item's own. The corner alone is mapped and the size kept, which holds as long as the
        // item is not scaled.
        const QRectF r = controller()->document()->documentLayout()->blockBoundingRect(block);
        return QRectF(text->mapToScene(r.topLeft()), r.size());
    }

    void savePng(const QString &name) { saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT "/note_editor"), name); }

    QStringList warnings;
    // Members are destroyed in reverse order, which would free screen before view; hence the
    // explicit close in TearDown and closeView. warnings is declared first and so outlives the
    // view made with it.
    std::unique_ptr<QQuickView> view;
    std::unique_ptr<ChatScreenView> screen;
};

TEST_F(NoteEditorView, NoteWithEveryEmbedInLightDarkAndArabic)
{
    LoopbackHttpServer images;
    ASSERT_TRUE(images.listen());
    images.route("GET", "/square.png", ScriptedResponse::text(200, pngBytes(QColor(220, 40, 40), {60, 40}), "image/png"));
    struct Look {
        const char *theme;
        bool rtl;
        const char *name;
    };
    for (const Look &look : {Look{"light-blue", false, "light"}, Look{"dark-graphite", false, "dark"},
                             Look{"light-blue", true, "arabic"}}) {
        SCOPED_TRACE(look.name);
        const Message note = storeNote(richNote(images.url("/square.png").toString(), look.rtl));
        open(look.theme, look.rtl);
        openNote(note);
        savePng(QStringLiteral("note_card_%1.png").arg(QLatin1String(look.name)));
        openBodyEditor();
        ASSERT_NE(controller(), nullptr);

        // Markers by depth: dot, ring, triangle; numbers 1, 2, 1, 3; checkboxes are embeds here.
        QStringList kinds;
        QStringList numbers;
        for (const QVariant &m : controller()->markers()) {
            kinds << m.toMap().value(u8("kind")).toString();
            if (!m.toMap().value(u8("text")).toString().isEmpty())
                numbers << m.toMap().value(u8("text")).toString();
        }
        EXPECT_EQ(kinds, (QStringList{u8("dot"), u8("ring"), u8("triangle"), u8("number"), u8("number"), u8("number"),
                                      u8("number")}));
        // The nested list counts from 1 and takes no number from the outer one, so the outer item
        // after it is 3.
        EXPECT_EQ(numbers, (QStringList{u8("1."), u8("2."), u8("1."), u8("3.")}));
        EXPECT_EQ(items("listMarker_dot").size(), 1);

        // Every embed is there, and the table and the rule are drawn where they stand.
        QStringList embeds;
        // An embed takes one character in the document and toPlainText keeps one character per
        // position, so an index into this text is also a document position.
        const QString text = controller()->document()->toPlainText();
        int tablePosition = -1;
        int rulePosition = -1;
        for (int i = 0; i < text.size(); ++i) {
            const QString kind = controller()->embedAt(i).value(u8("kind")).toString();
            if (kind.isEmpty())
                continue;
            embeds << kind;
            if (kind == u8("htmlTable"))
                tablePosition = i;
            if (kind == u8("hr"))
                rulePosition = i;
        }
        EXPECT_EQ(embeds, (QStringList{u8("htmlTable"), u8("htmlTaskList"), u8("htmlTaskList"), u8("hr"), u8("htmlImage")}));
        // The image arrives over HTTP, possibly after the editor has opened. It stands in the last
        // block, whose height reaches 40 once the 40-pixel image is laid out. The result is
        // asserted after the PNG is saved, so a failure still leaves a picture.
        const bool imageShown = QTest::qWaitFor([&] { return blockRect(text.size() - 1).height() >= 40; }, 10000);
        savePng(QStringLiteral("note_editor_%1.png").arg(QLatin1String(look.name)));
        ASSERT_TRUE(imageShown) << "image laid out " << blockRect(text.size() - 1).height();
        const QImage shot = view->grabWindow();
        const QRectF table = blockRect(tablePosition);
        EXPECT_GT(table.height(), 60);
        int inked = 0;
        // Takes a pixel just inside the table's corner as the background and counts the samples
        // that differ, looking at each third column of each second row. More than 40 means
        // something is drawn there, not just an empty area.
        const QColor background = shot.pixelColor(table.topLeft().toPoint() + QPoint(2, 2));
        for (int y = int(table.top()); y < int(table.bottom()); y += 2)
            for (int x = int(table.left()); x < int(table.right()); x += 3)
                inked += shot.pixelColor(x, y) != background ? 1 : 0;
        EXPECT_GT(inked, 40) << "table text drawn";
        const QRectF rule = blockRect(rulePosition);
        // The rule's line is sampled 8 pixels below the top of its block. Red may be 237 to 243
        // (0xF0 is 240), in the light and the dark theme alike.
        const QColor line = shot.pixelColor(int(rule.center().x()), int(rule.top() + 8));
        EXPECT_NEAR(line.red(), 0xF0, 3) << "rule drawn";
        state->editor()->cancel();
        closeView();
    }
}

TEST_F(NoteEditorView, KeysAndToolbarSetTheDocumentsAttributesAndUndoTakesThemBack)
{
    const Message note = storeNote(u8("<p>hello world</p>"));
    open();
    openNote(note);
    openBodyEditor();
    ASSERT_EQ(delta(), u8(R"([{"insert":"hello world\n"}])"));

    // The selection made here lasts through the format steps that follow, including the click on
    // the toolbar, so each one changes the whole line.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(delta(), u8(R"([{"insert":"hello world","attributes":{"bold":true}},{"insert":"\n"}])"));
    click(item("toolItalic"));
    EXPECT_EQ(delta(), u8(R"([{"insert":"hello world","attributes":{"bold":true,"italic":true}},{"insert":"\n"}])"));
    EXPECT_TRUE(item("toolBold")->property("on").toBool());
    key(Qt::Key_I, Qt::ControlModifier);
    key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(delta(), u8(R"([{"insert":"hello world\n"}])"));
    EXPECT_FALSE(item("toolBold")->property("on").toBool());

    // Undo and redo, by keys and by the buttons.
    key(Qt::Key_Z, Qt::ControlModifier);
    // One undo takes back one step, the last being bold switched off; italic, removed a step
    // earlier, stays off.
    EXPECT_EQ(delta(), u8(R"([{"insert":"hello world","attributes":{"bold":true}},{"insert":"\n"}])"));
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(delta(), u8(R"([{"insert":"hello world\n"}])"));
    click(item("editorUndo"));
    EXPECT_EQ(delta(), u8(R"([{"insert":"hello world","attributes":{"bold":true}},{"insert":"\n"}])"));
    click(item("editorRedo"));
    EXPECT_EQ(delta(), u8(R"([{"insert":"hello world\n"}])"));

    // Enter adds a line; nothing saves. Then line formats on the new line.
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Return);
    typeText(u8("next"));
    EXPECT_TRUE(state->editor()->isEditing());
    click(item("toolBulletList"));
    // With nothing selected, superscript applies to what is typed next: "2" gets it and "next"
    // does not. List formats belong to the line and sit on its closing newline.
    click(item("toolSuperscript"));
    typeText(u8("2"));
    EXPECT_EQ(delta(), u8(R"([{"insert":"hello world\nnext"},{"insert":"2","attributes":{"script":"super"}},)"
                          R"({"insert":"\n","attributes":{"list":"bullet"}}])"));
    // A line has one list kind, so the numbered list replaces the bullet, while the quote is a
    // separate attribute and stands beside it.
    click(item("toolNumberedList"));
    click(item("toolQuote"));
    EXPECT_EQ(delta(), u8(R"([{"insert":"hello world\nnext"},{"insert":"2","attributes":{"script":"super"}},)"
                          R"({"insert":"\n","attributes":{"blockquote":true,"list":"ordered"}}])"));
    click(item("toolChecklist"));
    // The first line is not in a list, so marker 0 belongs to the second. value() gives an empty
    // result when there is no marker, which fails the comparison instead of crashing.
    EXPECT_EQ(controller()->markers().value(0).toMap().value(u8("kind")).toString(), u8("unchecked"));
    click(item("checklistBox"));
    EXPECT_EQ(controller()->markers().value(0).toMap().value(u8("kind")).toString(), u8("checked"));

    // The find bar (Ctrl+F) selects the next match.
    key(Qt::Key_F, Qt::ControlModifier);
    // Focus has to be in the find field, or the word and the Enter below would be typed into the
    // note.
    ASSERT_TRUE(item("findField")->hasActiveFocus());
    typeText(u8("world"));
    key(Qt::Key_Return);
    QQuickItem *text = item("inlineEditorText");
    EXPECT_EQ(text->property("selectedText").toString(), u8("world"));
    savePng(QStringLiteral("note_editor_toolbar.png"));

    click(item("editorSave"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->editor()->isEditing(); }, 10000));
    EXPECT_EQ(stored(note.conversationId).first().content,
              u8("<p>hello world</p><blockquote style=\"border-left: 4px solid #ccc; padding-left: 16px\"><ul><li>"
                 "<input type=\"checkbox\" checked=\"\" disabled=\"\"> next<sup>2</sup></li></ul></blockquote>"));
}

TEST_F(NoteEditorView, TitleToolbarIsInertAndANewNoteOpensOnItsTitle)
{
    open();
    state->createNewNote();
    const QString noteId = state->messages()->at(0).id;
    const QString conversation = state->currentConversationId();
    // The screen opens a new note's title editor (as the app bar's button does).
    state->editor()->editMessage(noteId, u8("title"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("noteTitleEditor") != nullptr; }, 5000));
    QQuickItem *toolbar = item("formattingToolbar");
    ASSERT_TRUE(toolbar);
    EXPECT_FALSE(toolbar->isEnabled());
    EXPECT_NEAR(toolbar->opacity(), 0.4, 0.01);
    typeText(u8("Groceries"));
    // Selects the title so that bold would have text to act on; the unchanged document then shows
    // that both the button and the shortcut are ignored.
    key(Qt::Key_A, Qt::ControlModifier);
    click(item("toolBold"));
    key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(delta(), u8(R"([{"insert":"Groceries\n"}])"));
    EXPECT_FALSE(item("messageInput")->isVisible());
    savePng(QStringLiteral("note_title_editor.png"));

    // The body placeholder opens the body; the toolbar works there.
    click(item("noteBodyPlaceholder"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("noteBodyEditor") != nullptr; }, 5000));
    EXPECT_TRUE(item("formattingToolbar")->isEnabled());
    EXPECT_EQ(state->editor()->titleDraftText(state->currentConversationId()).toString(), u8("Groceries"));
    // Cancel throws the title's draft away: the note, still empty, is discarded.
    click(item("editorCancel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->editor()->isEditing() && item("noteCard") == nullptr; }, 5000));
    EXPECT_TRUE(state->conversationRecord(conversation).isEmpty());
}

TEST_F(NoteEditorView, MessagesOpenByTheirEditModeAndOthersDim)
{
    // The answer is queued before the question is sent, so it is ready when the turn asks for it.
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"An **answer**"})));
    startState();
    state->createNewConversation();
    await(state->sendTurn(u8("A question")), kTurnTimeout);
    open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return items("messageBubble").size() >= 2; }, 10000));
    // Double tap is the default for conversation messages: one tap opens nothing.
    QQuickItem *answer = findItem(items("messageBubble").at(1), u8("chatContentView"));
    ASSERT_TRUE(answer);
    click(answer);
    // A single tap may be acted on late, once the time for a second tap has passed, so the check
    // waits. The pause also keeps this click apart from the double click that follows.
    QTest::qWait(400);
    EXPECT_FALSE(state->editor()->isEditing());
    QTest::mouseDClick(view.get(), Qt::LeftButton, {}, centre(answer));
    ASSERT_TRUE(QTest::qWaitFor([&] { return item("messageEditor") != nullptr; }, 5000));
    EXPECT_EQ(state->editor()->editingMessageId(), state->messages()->at(1).id);
    // The dimming sits on the bubble's parent item, not on the bubble itself. Bubble 0 is the
    // question, which is not being edited.
    EXPECT_NEAR(items("messageBubble").at(0)->parentItem()->opacity(), 0.4, 0.01);
    EXPECT_FALSE(item("chatAppBar")->isEnabled());
    savePng(QStringLiteral("message_editor.png"));
    click(item("editorCancel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->editor()->isEditing(); }, 5000));
}

} // namespace
} // namespace zolvi::test
