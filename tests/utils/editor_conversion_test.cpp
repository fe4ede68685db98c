// The editor document's conversions: stored HTML to the editor's delta and back, with the
// four kinds of element carried as embeds, and the stability of HTML the application writes.

#include "support/qt_printers.h"

#include "screens/content/content_samples.h"
#include "utils/delta_html_writer.h"
#include "utils/html_content_utils.h"
#include "utils/exceptions.h"
#include "utils/html_delta_reader.h"

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// Runs tables of HTML and delta pairs through HtmlContentUtils, one table for loading and one for
// saving, and compares whole strings, so that a change in how ops are split also shows. Loading
// dumps the resulting document as JSON; saving builds a document from JSON first, so each
// direction is tested without the other. The tables are not mirror images, because loading adds
// spacing lines and sanitises while saving drops such lines and writes inline styles. Later tests
// therefore chain both directions and check that the HTML settles. The last test works on the
// document model alone.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// The comparison is textual, so the order of keys counts as well: the expected strings have
// "insert" before "attributes" and "indent" before "list".
QString jsonOf(const EditorDocument &doc)
{
    return json::dump(doc.toJson());
}

EditorDocument fromJsonText(const char *text)
{
    return EditorDocument::fromJson(json::parse(u8(text)));
}

// One row of the loading table: the HTML goes in and the delta is the expected result.
struct LoadCase {
    const char *name;
    const char *html;
    const char *delta; // the serialised document
};

// Line breaks are the delicate part. A last paragraph that ends in text gets a second "\n" as its
// spacing line, so "Hello" becomes "Hello\n\n". One that ends in a break or in a closing inline
// tag gets a single "\n", but a blank after the break counts as text again. Each expected document
// ends in a newline, even the one for blank input.
TEST(HtmlToDelta, LoadsStoredHtml)
{
    // Block formats sit on the newline that closes the line, not on its text: "Title" is plain and
    // the "\n" after it carries the header level. Tables, images, rules and checkbox items each
    // become a single embed op. One nested in a table or checkbox item stays inside the outer
    // fragment's HTML, so an image in a table cell gives no op of its own. Fragments are sanitised
    // before they are stored, which removes the script and the onclick attribute and adds the
    // missing tbody.
    const LoadCase cases[] = {
        {"blank is one empty line", "  \n ", R"([{"insert":"\n"}])"},
        {"explicit empty line", "<p><br></p>", R"([{"insert":"\n"}])"},
        {"paragraph gets its spacing line", "<p>Hello</p>", R"([{"insert":"Hello\n\n"}])"},
        {"break then blank gets two", "<p>Hi<br> </p>", R"([{"insert":"Hi\n\n"}])"},
        {"closing break untouched", "<p>Hi<br></p>", R"([{"insert":"Hi\n"}])"},
        {"closing tag untouched", "<p><b>Hi</b></p>", R"([{"insert":"Hi","attributes":{"bold":true}},{"insert":"\n"}])"},
        {"empty paragraph", "<p></p>", R"([{"insert":"\n"}])"},
        {"heading", "<h2>Title</h2>", R"([{"insert":"Title"},{"insert":"\n","attributes":{"header":2}}])"},
        {"inline formats",
         "<p><em>i</em> <code>c</code><sub>2</sub><sup>3</sup><a href=\"https://x.org\">l</a><s>s</s><u>u</u><br></p>",
         R"([{"insert":"i","attributes":{"italic":true}},{"insert":" "},{"insert":"c","attributes":{"code":true}},)"
         R"({"insert":"2","attributes":{"script":"sub"}},{"insert":"3","attributes":{"script":"super"}},)"
         R"({"insert":"l","attributes":{"link":"https://x.org"}},{"insert":"s","attributes":{"strike":true}},)"
         R"({"insert":"u","attributes":{"underline":true}},{"insert":"\n"}])"},
        {"unsafe link keeps only its text", "<p><a href=\"javascript:alert(1)\">x</a><br></p>", R"([{"insert":"x\n"}])"},
        {"nested lists", "<ul><li>a<ol><li>b</li></ol></li><li>c</li></ul>",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b"},)"
         R"({"insert":"\n","attributes":{"indent":1,"list":"ordered"}},{"insert":"c"},{"insert":"\n","attributes":{"list":"bullet"}}])"},
        {"loose list item has no empty item", "<ul><li><p>a</p></li></ul>",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}}])"},
        {"code block lines", "<pre><code>x = 1\n\ny\n</code></pre>",
         R"([{"insert":"x = 1"},{"insert":"\n\n","attributes":{"code-block":true}},{"insert":"y"},)"
         R"({"insert":"\n","attributes":{"code-block":true}}])"},
        {"code blocks in a row stay apart", "<pre>a</pre><pre>b</pre>",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"code-block":true}},{"insert":"\nb"},)"
         R"({"insert":"\n","attributes":{"code-block":true}}])"},
        {"white space collapses", "<p>  a \n  <b>b </b> c<br></p>",
         R"([{"insert":"a "},{"insert":"b ","attributes":{"bold":true}},{"insert":"c\n"}])"},
        {"two tables in order, each with its line break",
         "<table><tr><td>1</td></tr></table><table><tr><td>2</td></tr></table>",
         R"([{"insert":{"htmlTable":"<table><tbody><tr><td>1</td></tr></tbody></table>"}},{"insert":"\n\n"},)"
         R"({"insert":{"htmlTable":"<table><tbody><tr><td>2</td></tr></tbody></table>"}},{"insert":"\n\n"}])"},
        {"image inside a paragraph keeps its neighbours' attributes",
         "<p><b>a<img src=\"https://x.org/i.png\">b</b><br></p>",
         R"([{"insert":"a","attributes":{"bold":true}},{"insert":{"htmlImage":"<img src=\"https://x.org/i.png\" />"}},)"
         R"({"insert":"b","attributes":{"bold":true}},{"insert":"\n"}])"},
        {"image and rule inside a table stay in its text",
         "<table><tr><td><img src=\"https://x.org/i.png\"><hr></td></tr></table>",
         R"([{"insert":{"htmlTable":"<table><tbody><tr><td><img src=\"https://x.org/i.png\" /><hr /></td></tr></tbody></table>"}},)"
         R"({"insert":"\n\n"}])"},
        {"rule between paragraphs", "<p>a</p><hr/><p>b</p>",
         R"([{"insert":"a\n"},{"insert":{"hr":true}},{"insert":"\nb\n\n"}])"},
        {"rule in upper case goes to the generic converter", "<p>a<br></p><HR><p>b<br></p>",
         R"([{"insert":"a\n"},{"insert":{"hr":true}},{"insert":"\nb\n"}])"},
        {"checkbox list loses its list element",
         "<ul><li><input type=\"checkbox\" checked> done</li><li><input type=\"checkbox\"> open</li></ul>",
         R"([{"insert":{"htmlTaskList":"<li><input type=\"checkbox\" checked=\"\" /> done</li>"}},{"insert":"\n"},)"
         R"({"insert":{"htmlTaskList":"<li><input type=\"checkbox\" /> open</li>"}},{"insert":"\n"}])"},
        {"mixed list keeps its list element",
         "<ul><li>plain</li><li><input type=\"checkbox\"> task</li></ul>",
         R"([{"insert":"plain"},{"insert":"\n","attributes":{"list":"bullet"}},)"
         R"({"insert":{"htmlTaskList":"<li><input type=\"checkbox\" /> task</li>"}},{"insert":"\n"}])"},
        {"embedded fragments are sanitised",
         "<table onclick=\"x()\"><tr><td><script>bad()</script>ok</td></tr></table>",
         R"([{"insert":{"htmlTable":"<table><tbody><tr><td>ok</td></tr></tbody></table>"}},{"insert":"\n\n"}])"},
        {"table inside a checkbox item survives in the item",
         "<ul><li><input type=\"checkbox\"> t<table><tr><td>1</td></tr></table><img src=\"https://x.org/i.png\"></li></ul>",
         R"([{"insert":{"htmlTaskList":"<li><input type=\"checkbox\" /> t<table><tbody><tr><td>1</td></tr></tbody></table>)"
         R"(<img src=\"https://x.org/i.png\" /></li>"}},{"insert":"\n"}])"},
    };
    for (const LoadCase &c : cases) {
        // Adds the row's name to a failure message. EXPECT does not stop the loop, so one run
        // reports every failing row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonOf(HtmlContentUtils::htmlToDelta(u8(c.html))), u8(c.delta));
    }
}

// Here the roles are reversed: the delta is the input and the HTML is the expected result.
struct SaveCase {
    const char *name;
    const char *delta;
    const char *html;
};

// Saving undoes the spacing that loading adds. "Hello\n\n" gives one paragraph, and four breaks
// between "a" and "b" leave two paragraphs with no empty one between them. In a code block the
// line breaks are content, so both are kept.
TEST(DeltaToHtml, WritesTheEmailPresetAndRestoresEmbeds)
{
    // The table fragment contains "$1" and "\1", which a regular expression replacement would take
    // for group references, so fragments must be put back as literal text. Tables, rules and task
    // items lose the paragraph around them, while an image stays inside its paragraph. Of two
    // spaces in a row only the first becomes a no-break space; the second stays ordinary, so the
    // line can still wrap there. Spaces at the start and end of the line become no-break spaces
    // too.
    const SaveCase cases[] = {
        {"paragraph spacing line disappears", R"([{"insert":"Hello\n\n"}])", "<p>Hello</p>"},
        {"four breaks become two", R"([{"insert":"a\n\n\n\nb\n"}])", "<p>a</p><p>b</p>"},
        {"formats inline",
         R"([{"insert":"b","attributes":{"bold":true,"italic":true}},{"insert":"c","attributes":{"color":"#ff0000","size":"18"}},)"
         R"({"insert":"l","attributes":{"link":"https://x.org/?a=1&b=2"}},{"insert":"\n"}])",
         "<p><strong><em>b</em></strong><span style=\"color: #ff0000; font-size: 18px\">c</span>"
         "<a href=\"https://x.org/?a=1&amp;b=2\" target=\"_blank\">l</a></p>"},
        {"quote in the preset's style", R"([{"insert":"q"},{"insert":"\n","attributes":{"blockquote":true}}])",
         "<blockquote style=\"border-left: 4px solid #ccc; padding-left: 16px\"><p>q</p></blockquote>"},
        {"nested lists",
         R"([{"insert":"a"},{"insert":"\n","attributes":{"list":"bullet"}},{"insert":"b"},)"
         R"({"insert":"\n","attributes":{"list":"ordered","indent":1}},{"insert":"c"},{"insert":"\n","attributes":{"list":"bullet"}}])",
         "<ul><li>a<ol><li>b</li></ol></li><li>c</li></ul>"},
        {"checklist lines", R"([{"insert":"t"},{"insert":"\n","attributes":{"list":"checked"}}])",
         "<ul><li><input type=\"checkbox\" checked=\"\" disabled=\"\"> t</li></ul>"},
        {"code block", R"([{"insert":"a<b"},{"insert":"\n\n","attributes":{"code-block":true}}])", "<pre>a&lt;b\n\n</pre>"},
        {"rules in any paragraph form", R"([{"insert":"a\n"},{"insert":{"hr":true}},{"insert":"\n\n"},{"insert":{"hr":true}},{"insert":"\n"}])",
         "<p>a</p><hr><hr>"},
        {"embeds come back verbatim",
         R"([{"insert":{"htmlTable":"<table><tr><td>$1 \\1</td></tr></table>"}},{"insert":"\nx"},)"
         R"({"insert":{"htmlImage":"<img src=\"a.png\">"}},{"insert":"\n"},{"insert":{"htmlTaskList":"<li><input type=\"checkbox\"> t</li>"}},{"insert":"\n"}])",
         "<table><tr><td>$1 \\1</td></tr></table><p>x<img src=\"a.png\"></p><li><input type=\"checkbox\"> t</li>"},
        {"spaces that HTML would collapse", R"([{"insert":" a  b \n"}])", "<p>\u00A0a\u00A0 b\u00A0</p>"},
    };
    for (const SaveCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The saved string is compared as it comes. Embeds written without " />" must keep that
        // form, since saving does not normalise them again.
        EXPECT_EQ(HtmlContentUtils::deltaToHtml(fromJsonText(c.delta)), u8(c.html));
    }
}

TEST(DeltaToHtml, ChecklistItemsComeBackAsTheirRecordedItems)
{
    // Loading stores each checkbox item as a fragment and drops the list around it, so the saved
    // items stand without a ul. The checked="" and " />" forms come from loading. A delta line
    // with the list value "checked" takes another path and is written with a ul and a disabled
    // box.
    const QString saved = HtmlContentUtils::deltaToHtml(HtmlContentUtils::htmlToDelta(
        u8("<ul><li><input type=\"checkbox\" checked> a</li><li><input type=\"checkbox\"> b</li></ul>")));
    EXPECT_EQ(saved, u8("<li><input type=\"checkbox\" checked=\"\" /> a</li><li><input type=\"checkbox\" /> b</li>"));
}

// HTML the application writes is unchanged by a load and save after its first one.
TEST(EditorConversion, HtmlTheAppWritesIsStable)
{
    // The first three samples come from the Markdown converter. The others are direct HTML with
    // cases that could drift: no-break spaces, leading empty lines in a code block, font and div
    // elements, and text with no block around it.
    QStringList samples{
        HtmlContentUtils::markdownToHtml(test::richMarkdownSample(QStringLiteral("https://example.com/red.png"))),
        HtmlContentUtils::markdownToHtml(u8("Plain *words*  with  spaces.\n\n* a\n\n  * b\n\n    ```\n    code\n    ```\n")),
        HtmlContentUtils::markdownToHtml(u8("1. one\n2. two\n\n> quote\n>\n> - in a list\n\n---\n\nend")),
        u8("<p>Typed\u00A0 by\u00A0 the editor</p><h3>Head</h3><ul><li>x<ul><li>y</li></ul></li></ul><pre>\n\nz\n</pre>"),
        u8("<p><span style=\"color: red\">colour</span> <font face=\"Serif\">font</font></p><div>loose <i>text</i></div>"),
        u8("text without a block<br><br><br><br>and breaks"),
    };
    for (const QString &html : samples) {
        SCOPED_TRACE(html.toStdString());
        // The first pass may rewrite the sample into the writer's own form, for example by
        // wrapping loose text, so its result is not compared with the input. From then on the HTML
        // must not change, or a stored text would alter each time it is opened and saved.
        const QString first = HtmlContentUtils::deltaToHtml(HtmlContentUtils::htmlToDelta(html));
        const QString second = HtmlContentUtils::deltaToHtml(HtmlContentUtils::htmlToDelta(first));
        EXPECT_EQ(second, first);
        // If the second pass already differs, this one tells whether the HTML settles one step
        // later or keeps changing.
        const QString third = HtmlContentUtils::deltaToHtml(HtmlContentUtils::htmlToDelta(second));
        EXPECT_EQ(third, second);
    }
}

TEST(EditorDocumentModel, AppendsMergeAndTheSerialisedFormRoundTrips)
{
    // Neighbouring inserts with equal attributes merge and an empty insert adds nothing, so five
    // calls leave three ops: the bold "ab", the rule, and the newline with its header attribute.
    EditorDocument doc;
    doc.insertText(u8("a"), {{QStringLiteral("bold"), true}});
    doc.insertText(u8("b"), {{QStringLiteral("bold"), true}});
    doc.insertText(QString());
    doc.insertEmbed(DeltaEmbed{QStringLiteral("hr"), {}});
    doc.insertText(u8("\n"), {{QStringLiteral("header"), 1}});
    // This has to be an ASSERT, because the next check reads the first op by index.
    ASSERT_EQ(doc.ops().size(), 3u);
    EXPECT_EQ(*doc.ops()[0].text(), u8("ab"));
    // An embed counts as one position: 2 + 1 + 1 = 4. The plain text holds U+FFFC in its place, so
    // offsets in the text and in the document agree.
    EXPECT_EQ(doc.length(), 4);
    EXPECT_EQ(doc.plainText(), u8("ab\uFFFC\n"));
    EXPECT_EQ(EditorDocument::fromJson(doc.toJson()), doc);
    // An op without an insert has no content to add to a document, so reading it fails with an
    // exception and the op is not skipped.
    EXPECT_THROW(EditorDocument::fromJson(json::parse(u8(R"([{"attributes":{}}])"))), FormatException);
}

} // namespace
