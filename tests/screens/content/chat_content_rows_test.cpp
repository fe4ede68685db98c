// Conversion of chat content into rows: markdown and HTML lists and task items, stored HTML
// prepared for display, the code highlighter, the streaming block splitter and the refusal of
// unsafe image and link addresses.

#include "screens/content/content_samples.h"

#include "screens/content/chat_content_document.h"
#include "screens/content/chat_content_model.h"
#include "screens/content/code_highlighter.h"
#include "screens/content/prepare_chat_html.h"
#include "services/platform/url_launcher.h"
#include "utils/html_content_utils.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::content;
using test::RecordingLauncher;

// Converts in one go with the streaming flag off. The document is new on each call, so nothing is
// carried over from earlier text; the streaming tests below rely on that and use the result as
// their reference.
QList<ContentRow> markdownRows(const QString &markdown)
{
    ChatContentDocument document;
    document.update(markdown, SourceFormat::Markdown, false);
    return document.rows();
}

// The HTML counterpart, also with a new document per call. The format has to be passed explicitly
// because the two sources follow different rules: nested ordered lists and task items give
// different rows in HTML and in markdown.
QList<ContentRow> htmlRows(const QString &html)
{
    ChatContentDocument document;
    document.update(html, SourceFormat::Html, false);
    return document.rows();
}

// Reduces a row's marker to a short string that a test table can hold. A row without a marker
// gives "-", so it can't be mistaken for a text marker that happens to be empty.
QString markerOf(const ContentRow &row)
{
    if (!row.hasMarker)
        return QStringLiteral("-");
    switch (row.markerKind) {
    case ListMarkerKind::Text: return row.markerText;
    case ListMarkerKind::Dot: return QStringLiteral("dot");
    case ListMarkerKind::Ring: return QStringLiteral("ring");
    case ListMarkerKind::Triangle: return QStringLiteral("triangle");
    case ListMarkerKind::Checked: return QStringLiteral("[x]");
    case ListMarkerKind::Unchecked: return QStringLiteral("[ ]");
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new kind is added without a string here.
    return {};
}

// Joins marker and depth for each row, so the second level of an ordered markdown list reads
// "a.@2". Rows without a marker are included as "-@" and their depth, which makes an unexpected
// extra row fail the comparison too.
QStringList markers(const QList<ContentRow> &rows)
{
    QStringList out;
    for (const ContentRow &row : rows)
        out << markerOf(row) + QLatin1Char('@') + QString::number(row.listDepth);
    return out;
}

// Markdown numbers change style with depth: decimal, letters, roman, then decimal again, while
// HTML lists stay decimal. Bullets go from dot to ring to triangle and remain a triangle at the
// fourth level. The upper-case CHECKBOX case pins that the type is compared case-sensitively, so
// that item keeps its dot.
TEST(ChatContentRows, ListMarkersOfMarkdownAndHtml)
{
    struct Case {
        const char *name;
        QString content;
        SourceFormat format;
        QStringList expected;
    };
    // The inner items are indented by three spaces, the width of "1. ", which makes them children
    // of the outer item. With less indent they would join the outer list and all the depths would
    // be 1.
    QString longList = QStringLiteral("1. outer\n");
    for (int i = 1; i <= 27; ++i)
        longList += QStringLiteral("   %1. item\n").arg(i);
    QStringList longExpected{QStringLiteral("1.@1")};
    // Item 1 is "a" and item 26 is "z", from 'a' + i - 1. Item 27 has passed the alphabet, so it
    // is spelled out as "aa" instead of being computed.
    for (int i = 1; i <= 27; ++i)
        longExpected << (i == 27 ? QStringLiteral("aa.@2") : QStringLiteral("%1.@2").arg(QChar(char16_t(u'a' + i - 1))));
    const QList<Case> cases = {
        {"nested ordered", QStringLiteral("1. a\n   1. b\n      1. c\n         1. d\n         2. e\n      2. f\n      3. g\n      4. h\n"),
         SourceFormat::Markdown,
         {"1.@1", "a.@2", "i.@3", "1.@4", "2.@4", "ii.@3", "iii.@3", "iv.@3"}},
        {"27th second-level item", longList, SourceFormat::Markdown, longExpected},
        {"ordered start kept", QStringLiteral("3. three\n4. four\n"), SourceFormat::Markdown, {"3.@1", "4.@1"}},
        {"bullets", QStringLiteral("- a\n  - b\n    - c\n      - d\n"), SourceFormat::Markdown,
         {"dot@1", "ring@2", "triangle@3", "triangle@4"}},
        {"task items", QStringLiteral("- [x] done\n- [ ] open **bold**\n"), SourceFormat::Markdown, {"[x]@1", "[ ]@1"}},
        {"html ordered is decimal at every depth",
         QStringLiteral("<ol start=\"5\"><li>a<ol><li>b</li><li>c</li></ol></li></ol>"), SourceFormat::Html,
         {"5.@1", "1.@2", "2.@2"}},
        {"html bullets", QStringLiteral("<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li></ul>"), SourceFormat::Html,
         {"dot@1", "ring@2", "triangle@3"}},
        {"html task item", QStringLiteral("<ul><li><input type=\"checkbox\" checked> <b>done</b></li><li><input type=\"checkbox\">open</li></ul>"),
         SourceFormat::Html, {"[x]@1", "[ ]@1"}},
        {"html checkbox type in upper case is an ordinary item",
         QStringLiteral("<ul><li><input type=\"CHECKBOX\" checked> done</li></ul>"), SourceFormat::Html, {"dot@1"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<ContentRow> rows = c.format == SourceFormat::Markdown ? markdownRows(c.content) : htmlRows(c.content);
        EXPECT_EQ(markers(rows), c.expected);
    }
}

// A row's direction comes from its text's first letter of a strong direction, so that an
// Arabic or Hebrew item keeps its marker, indent and quote bar on its right.
TEST(ChatContentRows, RowsReadRightToLeftByTheirFirstStrongLetter)
{
    struct Case {
        const char *markdown;
        QList<bool> rightToLeft;
    };
    // Digits have no strong direction, so in "1. 42" followed by Arabic the Arabic decides,
    // whereas the Latin word "bold" settles its row as left to right. The ampersand case shows
    // that an entity counts as the character it stands for: the letters of "amp" must not make the
    // row left to right. Japanese letters are strong left to right.
    const QList<Case> cases = {
        {"- \u0639\u0646\u0635\u0631 one\n- two", {true, false}},
        {"> \u05e9\u05dc\u05d5\u05dd", {true}},
        {"1. 42 \u0645\u062b\u0627\u0644", {true}},
        {"**bold** \u0639\u0631\u0628\u064a", {false}},
        {"&amp; \u0639\u0631\u0628\u064a", {true}},
        {"\u65e5\u672c\u8a9e", {false}},
    };
    for (const Case &c : cases) {
        const QString markdown = QString::fromUtf8(c.markdown);
        SCOPED_TRACE(markdown.toStdString());
        QList<bool> got;
        // The check gets the row's HTML, not its plain text, so tag names and attributes must be
        // skipped as well. Otherwise the Latin letters in the markup would decide the direction of
        // an Arabic row.
        for (const ContentRow &row : markdownRows(markdown))
            got << readsRightToLeft(row.html);
        EXPECT_EQ(got, c.rightToLeft);
    }
}

// An HTML task item keeps only its words: the link and the bold style are dropped, and "done" and
// "here" stay separated by a single space. The same item in markdown is checked afterwards to pin
// the difference between the two formats.
TEST(ChatContentRows, HtmlTaskItemShowsItsTextFlattened)
{
    const QList<ContentRow> rows = htmlRows(QStringLiteral("<ul><li><input type=\"checkbox\" checked> <b>done</b> <a href=\"https://e.com\">here</a></li></ul>"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows[0].html.contains(QLatin1String("done here")));
    EXPECT_FALSE(rows[0].html.contains(QLatin1String("<a ")));
    EXPECT_FALSE(rows[0].html.contains(QLatin1String("font-weight:700")));
    // In markdown the item keeps its formatting.
    const QList<ContentRow> md = markdownRows(QStringLiteral("- [x] **done** [here](https://e.com)\n"));
    ASSERT_EQ(md.size(), 1);
    EXPECT_TRUE(md[0].html.contains(QLatin1String("font-weight:700")));
    EXPECT_TRUE(md[0].html.contains(QLatin1String("<a href=\"https://e.com\"")));
}

// One sample with six different blocks, each giving exactly one row, so the row indexes below
// follow the order of the source: heading, paragraph, code, table, quote, rule.
TEST(ChatContentRows, BlocksBecomeRowsOfTheirKind)
{
    const QList<ContentRow> rows = markdownRows(QStringLiteral(
        "# Title\n\ntext\n\n```py\nx = 1\n```\n\n| a | b |\n|---|--:|\n| 1 | 2 |\n\n> quoted\n\n---\n"));
    // Asserted rather than expected, because the lines below index up to row 5 and would read past
    // the end of a shorter list.
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0].kind, RowKind::Text);
    // The size is held twice, as a field and inside the HTML, and the two have to agree.
    EXPECT_EQ(rows[0].fontSize, 27);
    EXPECT_TRUE(rows[0].html.contains(QLatin1String("font-size:27px")));
    EXPECT_EQ(rows[1].kind, RowKind::Text);
    EXPECT_EQ(rows[2].kind, RowKind::Code);
    EXPECT_EQ(rows[2].language, QStringLiteral("py"));
    // The newline before the closing fence is not part of the code.
    EXPECT_EQ(rows[2].code, QStringLiteral("x = 1"));
    EXPECT_EQ(rows[3].kind, RowKind::Table);
    // The header and one body row. The delimiter line gives no row of its own but sets the
    // alignment: "--:" makes the second column right-aligned, which is read below from cell
    // [1][1].
    ASSERT_EQ(rows[3].table.size(), 2);
    EXPECT_TRUE(rows[3].table[0][0].header);
    EXPECT_EQ(rows[3].table[1][1].align, QStringLiteral("right"));
    EXPECT_EQ(rows[3].columnWidths.size(), 2);
    EXPECT_EQ(rows[4].quoteDepth, 1);
    EXPECT_EQ(rows[5].kind, RowKind::Rule);
    // Spaces between rows: the larger of the two spacings, none above the first.
    EXPECT_EQ(rows[0].gapAbove, 0);
    EXPECT_EQ(rows[1].gapAbove, 8);
    EXPECT_EQ(rows[4].barsFromAbove, 0);
}

// An alert gives two rows: the marker line turns into the title and the quoted text follows. Both
// carry the quote depth and the kind, but only the title has the colour, so the body must not
// contain it.
TEST(ChatContentRows, AlertQuotesCarryTheirKindAndColourTheirTitle)
{
    struct Case {
        const char *marker;
        const char *kind;
        QRgb colour;
    };
    for (const Case &c : {Case{"NOTE", "note", 0xFF0969DA}, Case{"TIP", "tip", 0xFF1A7F37},
                          Case{"IMPORTANT", "important", 0xFF8250DF}, Case{"WARNING", "warning", 0xFF9A6700},
                          Case{"CAUTION", "caution", 0xFFD1242F}}) {
        SCOPED_TRACE(c.kind);
        const QList<ContentRow> rows = markdownRows(QStringLiteral("> [!%1]\n> Careful\n").arg(QLatin1String(c.marker)));
        ASSERT_EQ(rows.size(), 2);
        for (const ContentRow &row : rows) {
            EXPECT_EQ(row.quoteDepth, 1);
            EXPECT_EQ(row.alert, QLatin1String(c.kind));
        }
        // HexArgb writes the alpha first and in lower case, so 0xFF0969DA becomes "#ff0969da". The
        // search in the HTML works only if the converter writes its colours in that same form.
        const QString colour = QColor::fromRgba(c.colour).name(QColor::HexArgb);
        EXPECT_TRUE(rows[0].html.contains(colour)) << rows[0].html.toStdString();
        EXPECT_FALSE(rows[1].html.contains(colour));
        EXPECT_EQ(alertColor(QLatin1String(c.kind)), QColor::fromRgba(c.colour));
    }
    // A plain quote is no alert.
    const QList<ContentRow> plain = markdownRows(QStringLiteral("> [!SOMETHING]\n> text\n"));
    ASSERT_FALSE(plain.isEmpty());
    // An unknown marker leaves an ordinary quote, whose alert is empty. The lookup likewise
    // returns no colour instead of a fallback, so a caller has to handle the missing value.
    EXPECT_EQ(plain[0].alert, QString());
    EXPECT_EQ(alertColor(QStringLiteral("something")), std::nullopt);
}

TEST(ChatContentRows, UnsafeImagesAreRefusedAndLinksKeptAsText)
{
    struct Case {
        const char *src;
        bool allowed;
    };
    for (const Case &c : {Case{"https://example.com/a.png", true}, Case{"http://127.0.0.1:8080/a.png", true},
                          Case{"HTTPS://example.com/a.png", true}, Case{"file:///etc/passwd", false},
                          Case{"data:image/png;base64,iVBORw0KGgo=", false}, Case{"javascript:alert(1)", false},
                          Case{"/relative.png", false}, Case{"https://", false}, Case{"qrc:/zolvi/assets/themes.json", false},
                          Case{"ftp://example.com/a.png", false}}) {
        SCOPED_TRACE(c.src);
        // The rule is checked twice, first on the function itself and then through a whole
        // conversion, so a converter that stopped applying it would fail even though the function
        // still answers correctly.
        EXPECT_EQ(allowedImageUrl(QString::fromLatin1(c.src)).has_value(), c.allowed);
        const QList<ContentRow> rows = htmlRows(QStringLiteral("<p><img src=\"%1\" alt=\"pic\"></p>").arg(QString::fromLatin1(c.src)));
        bool image = false;
        // An image can appear as a row of its own or as a tag inside a text row. Either counts, so
        // a refused address must produce neither.
        for (const ContentRow &row : rows)
            image = image || row.kind == RowKind::Image || row.html.contains(QLatin1String("<img"));
        EXPECT_EQ(image, c.allowed);
    }
    const QList<ContentRow> inlineImage = markdownRows(QStringLiteral("see ![pic](file:///etc/passwd) here"));
    ASSERT_EQ(inlineImage.size(), 1);
    EXPECT_FALSE(inlineImage[0].html.contains(QLatin1String("<img")));
    // The alternative text takes the image's place, with the spaces on both sides kept.
    EXPECT_TRUE(inlineImage[0].html.contains(QLatin1String("see pic here")));
    const QList<ContentRow> allowed = markdownRows(QStringLiteral("![pic](https://example.com/a.png)"));
    ASSERT_EQ(allowed.size(), 1);
    // The address is percent-encoded into the id of the "chatimage" provider: "://" becomes
    // "%3A%2F%2F" and later slashes become "%2F". Encoded this way the whole address stays one
    // path segment.
    EXPECT_EQ(allowed[0].imageSource, QStringLiteral("image://chatimage/https%3A%2F%2Fexample.com%2Fa.png"));
    // An image inside text follows the text as a row of its own.
    const QList<ContentRow> inText = markdownRows(QStringLiteral("see ![pic](https://example.com/a.png) here"));
    ASSERT_EQ(inText.size(), 2);
    // Two spaces remain, one from each side of the image that was moved out of the text.
    EXPECT_TRUE(inText[0].html.contains(QLatin1String("see  here")));
    EXPECT_EQ(inText[1].kind, RowKind::Image);
    EXPECT_EQ(inText[1].imageAlt, QStringLiteral("pic"));
}

TEST(ChatContentRows, OnlyWebAndMailLinksAreOpened)
{
    struct Case {
        const char *url;
        bool opened;
    };
    RecordingLauncher launcher;
    for (const Case &c : {Case{"https://example.com/x?y=1", true}, Case{"http://example.com", true},
                          Case{"mailto:someone@example.com", true}, Case{"file:///etc/passwd", false},
                          Case{"javascript:alert(1)", false}, Case{"ftp://example.com/f", false},
                          Case{"zolvi://settings", false}, Case{"mailto:", false}, Case{"http://", false},
                          Case{"#fn-1", false}, Case{"/relative", false}}) {
        SCOPED_TRACE(c.url);
        // The launcher is shared by all the cases and its list keeps growing, so each case
        // compares the growth: 1 for an opened link, 0 for a refused one. This also catches a call
        // that returns false but opens the link anyway.
        const qsizetype before = launcher.opened.size();
        EXPECT_EQ(launcher.openLink(QString::fromLatin1(c.url)), c.opened);
        EXPECT_EQ(launcher.opened.size() - before, c.opened ? 1 : 0);
    }
}

// HTML collapses a run of spaces into one, so the run is rewritten as alternating no-break and
// ordinary spaces, starting with a no-break one. Three spaces become "&nbsp; &nbsp;" and two
// become "&nbsp; ". The ordinary spaces in between still let a line wrap there.
TEST(ChatContentRows, PrepareHtmlKeepsRunsOfSpacesVisible)
{
    struct Case {
        const char *name;
        QString html;
        QString expected;
    };
    const QString nbsp(QChar(0x00A0));
    // Text in pre and code is left alone, and single spaces and tabs are not touched. Markup has
    // to come through byte for byte: if "&lt;y&gt;" were decoded on the way, it would turn into a
    // tag, and "&amp;" in a link must stay as it is.
    const QList<Case> cases = {
        {"three spaces", QStringLiteral("<p>a   b</p>"), QStringLiteral("<p>a&nbsp; &nbsp;b</p>")},
        {"two spaces", QStringLiteral("<p>a  b</p>"), QStringLiteral("<p>a&nbsp; b</p>")},
        {"inside pre", QStringLiteral("<pre>a   b</pre>"), QStringLiteral("<pre>a   b</pre>")},
        {"inside code", QStringLiteral("<p><code>a   b</code></p>"), QStringLiteral("<p><code>a   b</code></p>")},
        {"single spaces", QStringLiteral("<p>a b c</p>"), QStringLiteral("<p>a b c</p>")},
        {"escaped brackets at the top", QStringLiteral("x  &lt;y&gt;"), QStringLiteral("x&nbsp; &lt;y&gt;")},
        {"attributes and comments kept", QStringLiteral("<p class=\"a\">a  <!--c--><a href=\"x?a=1&amp;b\">l</a></p>"),
         QStringLiteral("<p class=\"a\">a&nbsp; <!--c--><a href=\"x?a=1&amp;b\">l</a></p>")},
        {"empty", QString(), QString()},
        {"tabs are not spaces", QStringLiteral("<p>a\t\tb</p>"), QStringLiteral("<p>a\t\tb</p>")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(prepareChatHtmlForDisplay(c.html), c.expected);
    }
    // The prepared paragraph reads as a, no-break space, space, no-break space, b.
    EXPECT_EQ(HtmlContentUtils::htmlToPlainText(prepareChatHtmlForDisplay(QStringLiteral("<p>a   b</p>"))),
              QStringLiteral("a") + nbsp + QStringLiteral(" ") + nbsp + QStringLiteral("b"));
}

// The expected tokens are a selection, not the full list: a highlighter may report more, but each
// listed text must have the listed class. Several languages are given by alias, such as "py",
// "c++" and "sh", so the lookup of aliases is covered as well.
TEST(ChatContentRows, HighlighterClassifiesTokens)
{
    struct Expect {
        const char *text;
        const char *cls;
    };
    struct Case {
        const char *language;
        const char *code;
        QList<Expect> expected;
    };
    const QList<Case> cases = {
        {"python", "def greet(name):\n    # hi\n    return f\"x\" * 2 if True else None\n",
         {{"def", "keyword"}, {"greet", "title"}, {"# hi", "comment"}, {"return", "keyword"}, {"\"x\"", "string"},
          {"2", "number"}, {"True", "literal"}, {"None", "literal"}}},
        {"py", "@cache\nclass A: pass", {{"@cache", "meta"}, {"class", "keyword"}, {"A", "title"}}},
        {"c++", "#include <vector>\nint main() { return 42; } // done\n/* block */",
         {{"#include <vector>", "meta"}, {"int", "type"}, {"return", "keyword"}, {"42", "number"},
          {"// done", "comment"}, {"/* block */", "comment"}}},
        {"sh", "echo \"$HOME\" 'a b' ${X} # note", {{"echo", "built_in"}, {"\"$HOME\"", "string"}, {"'a b'", "string"},
                                                    {"${X}", "variable"}, {"# note", "comment"}}},
        {"json", "{\"key\": true, \"n\": 1.5, \"s\": \"v\"}",
         {{"\"key\"", "attribute"}, {"true", "literal"}, {"1.5", "number"}, {"\"v\"", "string"}}},
        {"html", "<div class=\"x\"><!-- c --></div>",
         {{"div", "name"}, {"class", "attribute"}, {"\"x\"", "string"}, {"<!-- c -->", "comment"}}},
        {"sql", "SELECT name FROM users -- all", {{"SELECT", "keyword"}, {"FROM", "keyword"}, {"-- all", "comment"}}},
        {"javascript", "const s = `a\nb`; function f() {}", {{"const", "keyword"}, {"`a\nb`", "string"},
                                                           {"function", "keyword"}, {"f", "title"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.language);
        const QString code = QString::fromUtf8(c.code);
        const QList<HighlightToken> tokens = highlightCode(code, QString::fromLatin1(c.language));
        QList<QPair<QString, QString>> found;
        // The text is cut out of the source by the token's start and length, so a wrong offset
        // shows up as a pair that is not found.
        for (const HighlightToken &token : tokens)
            found.append({code.mid(token.start, token.length), token.cls});
        for (const Expect &e : c.expected)
            EXPECT_TRUE(found.contains(QPair<QString, QString>(QString::fromUtf8(e.text), QString::fromLatin1(e.cls))))
                << e.text << " as " << e.cls;
        // Tokens are in order and do not overlap.
        for (qsizetype i = 1; i < tokens.size(); ++i)
            EXPECT_GE(tokens[i].start, tokens[i - 1].start + tokens[i - 1].length);
    }
    // A fence without a known language is plain text: nothing is coloured.
    EXPECT_TRUE(highlightCode(QStringLiteral("def x(): return 1"), QString()).isEmpty());
    EXPECT_TRUE(highlightCode(QStringLiteral("def x(): return 1"), QStringLiteral("klingon")).isEmpty());
    // The highlighted text is escaped and keeps its layout.
    const QString html = highlightedHtml(QStringLiteral("a < b &&\n  c"), QStringLiteral("c"), HighlightPalette::light());
    EXPECT_TRUE(html.contains(QLatin1String("&lt;")));
    EXPECT_TRUE(html.contains(QLatin1String("&amp;&amp;")));
    // Rich text treats a newline as a space, so the line break has to become a tag.
    EXPECT_TRUE(html.contains(QLatin1String("<br/>")));
    EXPECT_EQ(HighlightPalette::light().colorFor(QStringLiteral("keyword")), QColor::fromRgba(0xFF7928A1));
    EXPECT_EQ(HighlightPalette::light().colorFor(QStringLiteral("string")), QColor::fromRgba(0xFF008000));
}

// Feeds `text` in pieces of `step` characters as a streaming answer, then finished.
struct StreamRun {
    // Taken after the last update, the one that is not streaming.
    QList<ContentRow> rows;
    // Conversions counted by the document over the whole run, the last update included.
    int renders = 0;
    // Streaming updates plus the final one.
    int updates = 0;
    // The highest count seen while streaming; the final update is not looked at.
    qsizetype finishedBlocks = 0;
    // Turns false, and stays so, once an update reports a first changed row that lies among the
    // rows already finished before it.
    bool finishedRowsUntouched = true;
};

// Passes ever longer prefixes of the text to one document, as a growing answer would, and then the
// full text with the streaming flag off. The document has to be the same throughout, since the
// finished blocks it keeps between updates are what the tests measure.
StreamRun stream(const QString &text, int step)
{
    ChatContentDocument document;
    StreamRun run;
    // The bound lets the last piece overshoot, and left() clips it. With 10 characters and a step
    // of 7 the ends are 7 and 14, and the second takes all 10; with 14 characters the loop stops
    // after 14, without a repeated update. An empty text skips the loop and gets only the final
    // update.
    for (qsizetype end = step; end < text.size() + step; end += step) {
        // Read before the update, which may itself finish more rows. Compared with the new count,
        // a row that was still open and has just been completed would look like a finished row
        // that changed.
        const qsizetype finishedBefore = document.finishedRowCount();
        const qsizetype first = document.update(text.left(end), SourceFormat::Markdown, true);
        run.finishedRowsUntouched = run.finishedRowsUntouched && first >= finishedBefore;
        run.finishedBlocks = std::max(run.finishedBlocks, document.finishedBlockCount());
        ++run.updates;
    }
    document.update(text, SourceFormat::Markdown, false);
    ++run.updates;
    run.rows = document.rows();
    run.renders = document.renderCount();
    return run;
}

// However the text is cut, the rows must equal those of a conversion in one go. Otherwise an
// answer would look different after streaming than when it is loaded again.
TEST(ChatContentRows, StreamingGivesTheRowsOfTheFinalText)
{
    struct Case {
        QString text;
        bool blocksStayFinished; // definitions change text above them: all is converted again
    };
    const QList<Case> cases = {
        {test::richMarkdownSample(QStringLiteral("https://example.com/a.png")), true},
        // Constructs that later lines change: a table under a paragraph, setext headings,
        // lists continued after blank lines, lazy quote lines, an unclosed fence.
        {QStringLiteral("Intro\n| a | b |\n|---|---|\n| 1 | 2 |\n\nTitle\n=====\n\n- a\n- b\n\n  more of b\n\n1. x\n\n2. y\n\n"
                       "> quote\nlazy line\n\n```\ncode\n\nstill code\n```\n\nend"), true},
        // Definitions change text above them: such content is converted whole.
        {QStringLiteral("See [the docs][d] and a note[^1].\n\nMore text.\n\n[d]: https://example.com\n[^1]: The note.\n"), false},
        {QStringLiteral("line one\r\nline two\r\n\r\n# Heading\r\n"), true},
        // Streamed one UTF-16 unit at a time, a pair is cut in half.
        {QStringLiteral("Smile \U0001F600 and **more** \U0001F680.\n\nNext \U0001F600\n"), true},
    };
    for (const auto &[text, blocksStayFinished] : cases) {
        const QList<ContentRow> expected = markdownRows(text);
        // A step of 1 visits each prefix, including those that end between "\r" and "\n" or inside
        // a surrogate pair. Larger steps let several lines or blocks arrive in one update.
        for (int step : {1, 7, 64}) {
            SCOPED_TRACE(text.left(20).toStdString() + " step " + std::to_string(step));
            const StreamRun run = stream(text, step);
            // Asserted first, because the loop below indexes both lists by the expected size.
            ASSERT_EQ(run.rows.size(), expected.size());
            for (qsizetype i = 0; i < expected.size(); ++i)
                EXPECT_EQ(run.rows[i], expected[i]) << "row " << i << ": " << run.rows[i].html.toStdString();
            // With definitions, rows already shown may change when the definition arrives: "[the
            // docs][d]" becomes a link only at the end. The final rows must still match; only the
            // promise that finished rows stay untouched is left out.
            if (blocksStayFinished) {
                EXPECT_TRUE(run.finishedRowsUntouched);
            }
        }
    }
}

// Guards the cost of streaming: a finished block must not be converted again on later updates, or
// a long answer would get slower with each piece that arrives.
TEST(ChatContentRows, FinishedBlocksAreConvertedOnce)
{
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("Paragraph %1 with some **bold** words and `code`.\n\n").arg(i);
    // The text has 10 paragraphs of 50 characters and 30 of 51, so 2030 in total. Steps of 10 make
    // 203 streaming updates and one final, 204. With 39 finished blocks that allows 243
    // conversions, against roughly 4080 if everything were converted each time.
    const StreamRun run = stream(text, 10);
    // One less than the 40 paragraphs, as the last may still count as open.
    EXPECT_GE(run.finishedBlocks, 39);
    // At most one conversion of the open tail per update, plus one per finished block;
    // converting everything on every update would take about updates x blocks / 2.
    EXPECT_LE(run.renders, run.updates + run.finishedBlocks);
}

// A delegate is told which of its row's roles changed: a growing paragraph changes its text,
// not its spacing or size.
TEST(ChatContentRows, AGrowingParagraphChangesOnlyItsText)
{
    ChatContentModel model;
    model.setStreaming(true);
    model.setContent(QStringLiteral("First paragraph.\n\nSecond par"));
    // Attached after the first content is set, so only the signals of the later changes are
    // counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.setContent(QStringLiteral("First paragraph.\n\nSecond paragraph"));
    ASSERT_EQ(changed.size(), 1);
    // The range starts and ends at row 1: the finished first paragraph is not reported.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 1);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 1);
    // List equality also compares the order of the roles. The direction is reported along with the
    // HTML because it is derived from the text, although both versions here read left to right.
    EXPECT_EQ(changed[0][2].value<QList<int>>(), (QList<int>{ChatContentModel::HtmlRole, ChatContentModel::RightToLeftRole}));
    EXPECT_TRUE(model.index(1).data(ChatContentModel::HtmlRole).toString().contains(QStringLiteral("Second paragraph")));

    // A paragraph that becomes a heading changes its size too.
    changed.clear();
    model.setContent(QStringLiteral("First paragraph.\n\n# Second paragraph"));
    // The row is changed in place: it remains a text row at the same position, so one change
    // signal is enough.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_TRUE(changed[0][2].value<QList<int>>().contains(ChatContentModel::FontSizeRole));
}

// An update normally extends the text before it, which is what allows finished blocks to be kept.
// Text that does not start with the earlier text must drop them all.
TEST(ChatContentRows, ContentThatIsNotAnExtensionStartsAgain)
{
    ChatContentDocument document;
    document.update(QStringLiteral("First answer.\n\nSecond paragraph.\n\nThird\n"), SourceFormat::Markdown, true);
    // "Third" is not counted even though its line has ended, since the next line could still
    // continue the paragraph.
    EXPECT_EQ(document.finishedBlockCount(), 2);
    // A regenerated answer shares nothing with the old one.
    const qsizetype first = document.update(QStringLiteral("Other answer."), SourceFormat::Markdown, true);
    // The return value is the first row that may have changed, so 0 tells the caller to replace
    // everything.
    EXPECT_EQ(first, 0);
    // Compared with a new document's rows, which shows that nothing of the first answer is left
    // behind.
    EXPECT_EQ(document.rows(), markdownRows(QStringLiteral("Other answer.")));
    // Continuing a finished answer extends its last block.
    document.update(QStringLiteral("Other answer."), SourceFormat::Markdown, false);
    // The earlier update closed the paragraph with the streaming flag off. It has to be opened
    // again here, because the added words belong to the same paragraph and must not start a second
    // row.
    document.update(QStringLiteral("Other answer. And more"), SourceFormat::Markdown, true);
    EXPECT_EQ(document.rows(), markdownRows(QStringLiteral("Other answer. And more")));
}

} // namespace
