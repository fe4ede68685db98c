// Copying and sharing a message: the real clipboard (offscreen), a real file, and the mail
// draft handed to a recording opener.

#include "support/await.h"
#include "support/test_environment.h"
#include "support/test_files.h"

#include "app/rich_clipboard_service_qt.h"
#include "screens/bubble/message_actions.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <QSignalSpy>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// The tests drive one MessageActions object per test, built over a Qt clipboard service and a
// lambda that records the URLs it is asked to open. Clipboard results are read back from the
// application's clipboard, file results from the test home folder and mail results from the
// recorded URL. Success and failure messages arrive through the notice signal, which the fixture
// collects around an awaited operation. The clipboard is shared by the whole process, so it is
// emptied before and after each test.
Message message(const char *role, const QString &content, std::optional<QString> format)
{
    Message m(QStringLiteral("u_1"), QString::fromLatin1(role), content, QStringLiteral("c1"));
    m.contentFormat = std::move(format);
    return m;
}

class MessageActionsTest : public ::testing::Test {
protected:
    void SetUp() override { QGuiApplication::clipboard()->clear(); }
    void TearDown() override { QGuiApplication::clipboard()->clear(); }

    // Runs one operation and answers the notices it gave. The operation starts only once the
    // notices are listened to: a task runs up to its first suspension when it is made.
    QList<QPair<QString, bool>> notices(MessageActions &actions, const std::function<QCoro::Task<>()> &start)
    {
        QList<QPair<QString, bool>> out;
        auto c = QObject::connect(&actions, &MessageActions::notice,
                                  [&out](const QString &text, bool isError) { out.append({text, isError}); });
        await(start());
        // The lambda holds a reference to the local list, while the actions object lives on for
        // further calls. Without this disconnect, a later notice would append to a list that no
        // longer exists.
        QObject::disconnect(c);
        return out;
    }

    // The clipboard owns the returned object and may replace it at the next copy, so the checks
    // fetch it anew and do not keep the pointer.
    const QMimeData *held() const { return QGuiApplication::clipboard()->mimeData(); }
    QString heldHtml() const
    {
        // The charset tag is cut out if present, so the cases can state the bare markup.
        return QString::fromUtf8(held()->data(QStringLiteral("text/html")))
            .remove(QStringLiteral("<meta charset='utf-8'>"));
    }

    // Must stay declared before actions: members are built in declaration order, and actions takes
    // this pointer in its initializer.
    std::shared_ptr<QtRichClipboardService> clipboard = std::make_shared<QtRichClipboardService>();
    QList<QUrl> opened;
    // Read at each call through the captured this, so a test can switch it midway. The URL is
    // recorded even when the answer is false.
    bool openerWorks = true;
    MessageActions actions{clipboard, [this](const QUrl &url) {
                               opened << url;
                               return openerWorks;
                           }};
};

TEST_F(MessageActionsTest, CopyPutsHtmlAndPlainTextAndConvertsOnlyMarkdown)
{
    struct Case {
        const char *name;
        Message m;
        const char *html;
        const char *plain;
    };
    // The two flavours are derived separately: in the last two cases the HTML keeps **x**
    // unconverted, while the plain text is still reduced to x.
    const Case cases[] = {
        {"markdown", message("assistant", QStringLiteral("**bold** and `code`"), QStringLiteral("markdown")),
         "<p><strong>bold</strong> and <code>code</code></p>", "bold and code"},
        {"html stays", message("user", QStringLiteral("<p>a &amp; b</p>"), QStringLiteral("html")), "<p>a &amp; b</p>",
         "a & b"},
        // Only the exact format converts; anything else is taken as it is.
        {"Markdown with a capital stays", message("assistant", QStringLiteral("**x**"), QStringLiteral("Markdown")),
         "**x**", "x"},
        {"no format stays", message("user", QStringLiteral("**x**"), std::nullopt), "**x**", "x"},
    };
    for (const Case &c : cases) {
        const auto got = notices(actions, [&] { return actions.copyMessage(c.m); });
        // Comparing the whole list also catches a missing or a second notice.
        EXPECT_EQ(got, (QList<QPair<QString, bool>>{{QStringLiteral("Copied to clipboard"), false}})) << c.name;
        ASSERT_NE(held(), nullptr);
        EXPECT_EQ(heldHtml(), QString::fromUtf8(c.html)) << c.name;
        EXPECT_EQ(held()->text(), QString::fromUtf8(c.plain)) << c.name;
    }
}

TEST_F(MessageActionsTest, CopyRawTakesTheStoredTextAndANoteTitle)
{
    const QString html = QStringLiteral("<p>body</p>");
    // Named locals: GCC 12 can destroy a temporary of a coroutine call's arguments twice.
    const Message note = message("note", html, QStringLiteral("html"));
    const Message answer = message("assistant", QStringLiteral("# md"), QStringLiteral("markdown"));
    const QString title = QStringLiteral("Groceries");
    const QString none;
    const QString conversation = QStringLiteral("Conversation");
    notices(actions, [&] { return actions.copyMessageRaw(note, title); });
    EXPECT_EQ(held()->text(), QStringLiteral("# Groceries\n\n<p>body</p>"));
    // The note's content is markup, but a raw copy must offer it as text only, so that a paste
    // shows the tags themselves.
    EXPECT_FALSE(held()->hasHtml());
    // An unsaved or untitled note copies the bare content; other roles never get a title.
    notices(actions, [&] { return actions.copyMessageRaw(note, none); });
    EXPECT_EQ(held()->text(), html);
    notices(actions, [&] { return actions.copyMessageRaw(answer, conversation); });
    EXPECT_EQ(held()->text(), QStringLiteral("# md"));
}

TEST_F(MessageActionsTest, SelectionIsPlainTextWithoutNotice)
{
    // Puts an HTML flavour on the clipboard first, so the formats check below proves that the
    // selection replaced everything and not just the text.
    test::await(clipboard->copyHtml(QStringLiteral("<p>old</p>"), QStringLiteral("old")));
    const QString picked = QStringLiteral("picked <b>words</b>");
    EXPECT_TRUE(notices(actions, [&] { return actions.copySelection(picked); }).isEmpty());
    EXPECT_EQ(held()->formats(), QStringList{"text/plain"});
    EXPECT_EQ(held()->text(), picked);
}

TEST_F(MessageActionsTest, ClipboardFailuresAreTold)
{
    // With a null clipboard service, each of the three operations below must answer with an error
    // notice.
    MessageActions without(nullptr, {});
    const Message m = message("user", QStringLiteral("x"), std::nullopt);
    const QString x = QStringLiteral("x");
    const auto copy = notices(without, [&] { return without.copyMessage(m); });
    ASSERT_EQ(copy.size(), 1);
    EXPECT_TRUE(copy[0].second);
    EXPECT_TRUE(copy[0].first.startsWith(QStringLiteral("Copy failed: "))) << copy[0].first.toStdString();
    // A selection copy is silent when it works, but its failure still has to be told.
    const auto selection = notices(without, [&] { return without.copySelection(x); });
    ASSERT_EQ(selection.size(), 1);
    EXPECT_TRUE(selection[0].second);
    // The same missing clipboard is reported here as a failed share: the prefix follows the
    // operation, not the cause.
    const auto share = notices(without, [&] { return without.shareByCopy(x); });
    ASSERT_EQ(share.size(), 1);
    EXPECT_TRUE(share[0].first.startsWith(QStringLiteral("Share failed: "))) << share[0].first.toStdString();
}

TEST_F(MessageActionsTest, ShareToFileWritesTheWholeTextOrReportsWhy)
{
    const QString path = testHome() + QStringLiteral("/shared.txt");
    // The old content is 46 bytes and the new text 29 in UTF-8, so a write that did not truncate
    // would leave a visible tail.
    writeBytes(path, QByteArray("older and longer content that must not survive"));
    const QString text = QStringLiteral("Answer: caf\u00e9 \u2615\nsecond line");
    const auto saved = notices(actions, [&] { return actions.shareToFile(path, text); });
    EXPECT_EQ(saved, (QList<QPair<QString, bool>>{{QStringLiteral("Export saved to ") + path, false}}));
    EXPECT_EQ(readBytes(path), text.toUtf8());
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(testHome()).entryList(QDir::Files), QStringList{"shared.txt"});

    // The parent folders do not exist; the operation must report that and not create them.
    const QString missing = testHome() + QStringLiteral("/no/such/folder/x.txt");
    const auto failed = notices(actions, [&] { return actions.shareToFile(missing, text); });
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed[0].second);
    EXPECT_TRUE(failed[0].first.startsWith(QStringLiteral("Share failed: "))) << failed[0].first.toStdString();
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(MessageActionsTest, MailDraftCarriesTheTextAsItsOnlyField)
{
    // The text is full of characters that have a meaning in a URL. Left unencoded, & would start
    // new fields such as cc and subject, and # would cut the body off as a fragment.
    const QString text = QStringLiteral("a & b?\nline two #3 &cc=someone@example.com&subject=x 100% caf\u00e9");
    QSignalSpy spy(&actions, &MessageActions::notice);
    actions.shareByMail(text);
    EXPECT_EQ(spy.count(), 0);
    ASSERT_EQ(opened.size(), 1);
    const QUrl url = opened[0];
    EXPECT_EQ(url.scheme(), QStringLiteral("mailto"));
    // The path of a mailto URL is the recipient, which the draft leaves for the user to fill in.
    EXPECT_TRUE(url.path().isEmpty());
    EXPECT_FALSE(url.hasFragment());
    const QUrlQuery query(url);
    ASSERT_EQ(query.queryItems().size(), 1);
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded)[0].first, QStringLiteral("body"));
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded)[0].second, text);

    // From here the opener refuses, and the second signal argument, the error flag, must be true.
    openerWorks = false;
    actions.shareByMail(text);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_TRUE(spy[0][1].toBool());
}

TEST_F(MessageActionsTest, RowsFromQmlBecomeMessages)
{
    // Covers the value forms a row can hold: the double 12.0 must become the integer 12, while an
    // empty provider and an invalid variant both become an absent value.
    const QVariantMap row{
        {"messageId", "u_9"}, {"role", "assistant"}, {"content", "**hi**"}, {"contentFormat", "markdown"},
        {"conversationId", "c9"}, {"modelName", "m"}, {"provider", ""}, {"promptTokens", 12.0},
        {"completionTokens", QVariant()}, {"actualTotalCost", 0.5},
    };
    const Message m = bubble::messageFromMap(row);
    EXPECT_EQ(m.id, QStringLiteral("u_9"));
    EXPECT_EQ(m.contentFormat, std::optional<QString>(QStringLiteral("markdown")));
    EXPECT_EQ(m.provider, std::nullopt);
    EXPECT_EQ(m.promptTokens, std::optional<qint64>(12));
    EXPECT_EQ(m.completionTokens, std::nullopt);
    EXPECT_EQ(m.actualTotalCost, std::optional<double>(0.5));
    EXPECT_EQ(actions.shareText(row), QStringLiteral("hi"));
}

} // namespace
