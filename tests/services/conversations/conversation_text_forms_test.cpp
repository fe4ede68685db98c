// The two text forms of a whole conversation (share, copy, HTML export), byte for byte, and
// the export's file names.

#include "services/conversations/conversation_text_forms.h"

#include <gtest/gtest.h>

namespace zolvi::test {
namespace {

using namespace conversation_text;

// Turns short message lists into plain text and into an HTML page and compares the results with
// full expected texts, then checks the file name and path rules for the export. msg() builds one
// message and leaves the content format at its default when none is given. fixture() strings five
// of them together, and both text forms are run over that same list, so a change to it alters both
// expected texts. A message's role decides its heading and whether it appears at all.
Message msg(const char *role, const char *content, const char *format = nullptr)
{
    // The id and the conversation key are the same for each message; neither turns up in the
    // expected texts.
    Message m(QStringLiteral("m"), QString::fromLatin1(role), QString::fromUtf8(content), QStringLiteral("c"));
    if (format)
        m.contentFormat = QString::fromLatin1(format);
    return m;
}

// A user message in HTML, a markdown answer, a usage row, a note and a
// message of another role.
QList<Message> fixture()
{
    // The usage row must leave no trace in either form, and the tool message must come out under
    // the note heading. The last two messages therefore give two note blocks.
    return {
        msg("user", "<p>Hi <b>there</b></p>", "html"),
        msg("assistant", "**Bold** answer", "markdown"),
        msg("usage", "title generation"),
        msg("note", "<p>Remember</p>", "html"),
        msg("tool", "result"),
    };
}

TEST(ConversationTextForms, PlainTextOfAFixture)
{
    // The underline has one sign per character of the title, 14 here, with é counted once although
    // it takes two bytes in UTF-8. The label stays unescaped in this form, markup and markdown
    // signs are gone from the contents, and no line break follows the last message.
    const QString expected = QStringLiteral("Q&A <Plan's> é\n"
                                            "==============\n"
                                            "\n"
                                            "--- USER ---\n"
                                            "Hi there\n"
                                            "\n"
                                            "--- ASSISTANT ---\n"
                                            "Bold answer\n"
                                            "\n"
                                            "--- NOTE ---\n"
                                            "Remember\n"
                                            "\n"
                                            "--- NOTE ---\n"
                                            "result");
    EXPECT_EQ(plainText(fixture(), QStringLiteral("Q&A <Plan's> é")), expected);
}

TEST(ConversationTextForms, HtmlOfAFixture)
{
    // The label appears twice, in the page title and in the heading, with both kinds of quote
    // escaped as well as the ampersand and angle brackets. HTML content goes in as markup,
    // markdown is rendered first, and the tool message, which names no format, ends up in a
    // paragraph of its own.
    const QString expected = QStringLiteral(
        "<!DOCTYPE html>\n"
        "<html><head><meta charset=\"utf-8\">\n"
        "<title>Q&amp;A &lt;&quot;Plan&#39;s&quot;&gt;</title>\n"
        "<style>\n"
        "body { font-family: -apple-system, BlinkMacSystemFont, sans-serif; max-width: 800px; margin: 0 auto; "
        "padding: 20px; }\n"
        ".message { margin-bottom: 20px; padding: 12px; border-radius: 8px; }\n"
        ".user { background: #e3f2fd; }\n"
        ".assistant { background: #f5f5f5; }\n"
        ".note { background: #fff8e1; }\n"
        ".role { font-weight: bold; margin-bottom: 8px; color: #666; }\n"
        "</style></head><body>\n"
        "<h1>Q&amp;A &lt;&quot;Plan&#39;s&quot;&gt;</h1>\n"
        "<div class=\"message user\">\n"
        "<div class=\"role\">User</div>\n"
        "<div class=\"content\"><p>Hi <b>there</b></p></div>\n"
        "</div>\n"
        "<div class=\"message assistant\">\n"
        "<div class=\"role\">Assistant</div>\n"
        "<div class=\"content\"><p><strong>Bold</strong> answer</p></div>\n"
        "</div>\n"
        "<div class=\"message note\">\n"
        "<div class=\"role\">Note</div>\n"
        "<div class=\"content\"><p>Remember</p></div>\n"
        "</div>\n"
        "<div class=\"message note\">\n"
        "<div class=\"role\">Note</div>\n"
        "<div class=\"content\"><p>result</p></div>\n"
        "</div>\n"
        "</body></html>\n");
    EXPECT_EQ(html(fixture(), QStringLiteral("Q&A <\"Plan's\">")), expected);

    // Stored HTML leaves the application sanitised.
    const QString page = html({msg("user", "<p>Hi<script>alert(1)</script><img src=x onerror=alert(2)></p>", "html")},
                              std::nullopt);
    // The whole page is searched, which works because the page's fixed head and styles contain
    // neither word.
    EXPECT_FALSE(page.contains(QLatin1String("script")));
    EXPECT_FALSE(page.contains(QLatin1String("onerror")));
}

TEST(ConversationTextForms, NoTitleBlockWithoutALabel)
{
    // An absent label and a present but empty one are different values of the optional, and both
    // must count as no title.
    const QList<Message> one{msg("user", "Hi", "markdown")};
    for (const std::optional<QString> &label : {std::optional<QString>(), std::optional<QString>(QString())}) {
        EXPECT_EQ(plainText(one, label), QStringLiteral("--- USER ---\nHi"));
        const QString page = html(one, label);
        EXPECT_FALSE(page.contains(QLatin1String("<title>")));
        EXPECT_FALSE(page.contains(QLatin1String("<h1>")));
    }
    // With no messages and no label the result is empty, without a stray line break or underline.
    EXPECT_EQ(plainText({}, std::nullopt), QString());
}

TEST(ConversationTextForms, SuggestedFileNamesAndChosenPaths)
{
    // Serves both tables below: label is the input, a conversation label or a chosen path, and
    // name is the expected result.
    struct Case {
        const char *label;
        const char *name;
    };
    const Case names[] = {
        {"Plan", "Plan.html"},
        {"a<b>c:d\"e/f\\g|h?i*j", "abcdefghij.html"},
        {"  tab\there\x01  ", "tabhere.html"},
        {"???", "conversation.html"},
        {"", "conversation.html"},
        {" .. ", "conversation.html"},
        {"Ünïcode ✓", "Ünïcode ✓.html"},
    };
    for (const Case &c : names)
        EXPECT_EQ(suggestedHtmlFileName(QString::fromUtf8(c.label)), QString::fromUtf8(c.name)) << c.label;

    // The ending is compared without regard to case, and the user's spelling is kept. What counts
    // is the very end of the path: x.html.txt does not end in .html and so gets it appended.
    const Case paths[] = {
        {"/tmp/x", "/tmp/x.html"},
        {"/tmp/x.htm", "/tmp/x.htm.html"},
        {"/tmp/x.HTML", "/tmp/x.HTML"},
        {"/tmp/x.Html", "/tmp/x.Html"},
        {"/tmp/x.html.txt", "/tmp/x.html.txt.html"},
    };
    for (const Case &c : paths)
        EXPECT_EQ(htmlExportPath(QString::fromUtf8(c.label)), QString::fromUtf8(c.name)) << c.label;
}

} // namespace
} // namespace zolvi::test
