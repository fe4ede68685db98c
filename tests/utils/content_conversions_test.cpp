// Content conversions (markdown, HTML, plain text, speech text) and the HTML sanitiser,
// including the GitHub-flavoured markdown examples that Debian's cmark-gfm package ships.

#include "support/qt_printers.h"

#include "utils/html_content_utils.h"
#include "utils/html_sanitizer.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <gumbo.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

using namespace zolvi;

namespace {

struct Case {
    const char *input;
    const char *format; // nullptr: none
    const char *expected;
};

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

QString formatOf(const Case &c)
{
    return c.format ? u8(c.format) : QString();
}

// --- Plain text

TEST(ContentToPlainText, FollowsTheFormatOrDetectsIt)
{
    const Case cases[] = {
        {"", "markdown", ""},
        {" \n\t ", nullptr, ""},
        {"   ", "html", ""},
        {"  Hello world \n", nullptr, "Hello world"},
        // "<" before a blank starts no tag; "<b" without ">" is no tag either.
        {"a < b", nullptr, "a < b"},
        {"a <b", nullptr, "a <b"},
        {"**bold** text", "  MarkDown ", "bold text"},
        {"1. first", nullptr, "first"},
        {"<p>a &amp; b</p>", "html", "a & b"},
        {"<!-- a comment -->", nullptr, ""},
        {"</lone>", nullptr, ""},
        {"# Title", "something-else", "Title"},
        // HTML is tested first: the markdown marks stay as text.
        {"**a** <b>c</b>", nullptr, "**a** c"},
        // Single-star emphasis is not among the markdown signs.
        {"plain *emphasis*", nullptr, "plain *emphasis*"},
        {"see [the docs](https://example.com)", nullptr, "see the docs"},
        {"run `make`", nullptr, "run make"},
        {"  ---  ", nullptr, ""},
        // Given as markdown, raw HTML in it is markdown's inline HTML.
        {"<b>x</b> and *y*", "markdown", "x and y"},
        // Given as HTML, markdown marks are text.
        {"**x**", "html", "**x**"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HtmlContentUtils::contentToPlainText(u8(c.input), formatOf(c)), u8(c.expected))
            << "input: " << c.input << "  format: " << (c.format ? c.format : "(none)");
    }
}

// Blocks glued together ("<p>a</p><p>b</p>" -> "ab") would corrupt what models, titles and
// speech get: block elements and <br> are separated by a line break, cells by a tab.
TEST(HtmlToPlainText, SeparatesBlocksAndLineBreaks)
{
    const Case cases[] = {
        {"<p>a</p><p>b</p>", nullptr, "a\nb"},
        {"<p>a</p>\n<p>b</p>", nullptr, "a\nb"},
        {"<p>a</p>\n\n\n  <p>b</p>", nullptr, "a\nb"},
        {"x<br>y", nullptr, "x\ny"},
        {"x<br />\ny", nullptr, "x\ny"}, // a hard break as the markdown converter writes it
        {"a<br><br>b", nullptr, "a\n\nb"},
        {"<p>a<br></p><p>b</p>", nullptr, "a\nb"},
        {"<h1>Title</h1>Body", nullptr, "Title\nBody"},
        {"<div><div><p>deep</p></div></div><div>next</div>", nullptr, "deep\nnext"},
        {"<ul>\n  <li>one</li>\n  <li>two</li>\n</ul>", nullptr, "one\ntwo"},
        {"<ul><li>x<ul><li>y</li></ul></li></ul>", nullptr, "x\ny"},
        {"<p>a</p><hr><p>b</p>", nullptr, "a\nb"},
        {"<table><tr><th>k</th><th>v</th></tr>\n<tr><td>a</td>\n<td>1</td></tr></table>", nullptr, "k\tv\na\t1"},
        // Inline markup adds nothing; spaces between inline elements stay.
        {"<b>bo</b><i>ld</i> <span>x</span>", nullptr, "bold x"},
        {"<p>x</p><pre><code>  two\n    four</code></pre>", nullptr, "x\n  two\n    four"},
        {"<p>a&nbsp;&lt;b&gt; &#x263A;</p>", nullptr, "a\u00A0<b> \u263A"},
        {"<html><head><title>t</title></head><body><p>only body</p></body></html>", nullptr, "only body"},
        {"<p>a</p><!-- gone --><p>b</p>", nullptr, "a\nb"},
        {"plain text", nullptr, "plain text"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HtmlContentUtils::htmlToPlainText(u8(c.input)), u8(c.expected)) << "input: " << c.input;
}

TEST(HtmlToPlainText, MarkdownOutputReadsAsLines)
{
    const QString markdown = QStringLiteral("# Plan\n\nFirst *step*.\nSame paragraph.\n\n- one\n- two\n\n"
                                            "| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```");
    EXPECT_EQ(HtmlContentUtils::contentToPlainText(markdown, QStringLiteral("markdown")),
              QStringLiteral("Plan\nFirst step.\nSame paragraph.\none\ntwo\na\tb\n1\t2\ncode"));
}

// --- Speech text

TEST(ContentToSpeechText, ReadsMarkdownByParagraphAndNormalisesWhiteSpace)
{
    const Case cases[] = {
        {"", nullptr, ""},
        {" \n\n ", "markdown", ""},
        {"# Heading\n\nA paragraph with *emphasis* and **bold**.", nullptr,
         "Heading\n\nA paragraph with emphasis and bold."},
        // No-break space, runs of blanks and tabs, blanks around line breaks.
        {"a\u00A0b   c\t\td \n  e", "markdown", "a b c d\ne"},
        // However many blank lines, at most one stays between paragraphs.
        {"one\n\n\n\n\ntwo\r\n\r\nthree", "markdown", "one\n\ntwo\n\nthree"},
        // A paragraph that converts to nothing leaves no extra blank line.
        {"before\n\n---\n\nafter", "markdown", "before\n\nafter"},
        {"- a\n- b\n\n1. c", nullptr, "a\nb\n\nc"},
        // HTML is converted whole and normalised.
        {"<p>x  y</p><p>z</p>", "html", "x y\nz"},
        {"<p>a</p>\n\n<p>**b**</p>", nullptr, "a\n**b**"},
        // Neither HTML nor markdown: only the white space changes.
        {"  just   words\u00A0here  ", nullptr, "just words here"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(HtmlContentUtils::contentToSpeechText(u8(c.input), formatOf(c)), u8(c.expected))
            << "input: " << c.input << "  format: " << (c.format ? c.format : "(none)");
    }
}

// --- Markdown to HTML

TEST(MarkdownToHtml, ConvertsTheGithubDialectWithOurPasses)
{
    const Case cases[] = {
        {"", nullptr, ""},
        {" \n\t\n", nullptr, ""},
        {"- [x] done\n- [ ] open", nullptr,
         "<ul>\n<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> done</li>\n"
         "<li><input type=\"checkbox\" disabled=\"\" /> open</li>\n</ul>"},
        // Headings get ids from their text; repeats are numbered.
        {"# Hello, World!\n\n## Hello, World!\n\nSetext Über\n===", nullptr,
         "<h1 id=\"hello-world\">Hello, World!</h1>\n<h2 id=\"hello-world-1\">Hello, World!</h2>\n"
         "<h1 id=\"setext-über\">Setext Über</h1>"},
        // Emoji shortcodes in text, not in code; unknown names stay.
        {":rocket: go :+1: :no_such_emoji: `:smile:` :white_check_mark:", nullptr,
         "<p>\U0001F680 go \U0001F44D :no_such_emoji: <code>:smile:</code> \u2705</p>"},
        {"at 10:30:45 sharp", nullptr, "<p>at 10:30:45 sharp</p>"},
        // Colour chips for code spans that hold only a colour code.
        {"`#0969DA` `rgb(9, 105, 218)` `hsl(212, 92%, 45%)` `#12345` `red`", nullptr,
         "<p><code>#0969DA<span class=\"color-swatch\" style=\"background-color: #0969DA;\"></span></code> "
         "<code>rgb(9, 105, 218)<span class=\"color-swatch\" style=\"background-color: rgb(9, 105, 218);\"></span></code> "
         "<code>hsl(212, 92%, 45%)<span class=\"color-swatch\" style=\"background-color: hsl(212, 92%, 45%);\"></span></code> "
         "<code>#12345</code> <code>red</code></p>"},
        // Table cells take only the standard inline kinds: the chip must still get there.
        {"| c |\n|---|\n| `#fff` |", nullptr,
         "<table>\n<thead>\n<tr>\n<th>c</th>\n</tr>\n</thead>\n<tbody>\n<tr>\n<td><code>#fff<span class=\"color-swatch\" "
         "style=\"background-color: #fff;\"></span></code></td>\n</tr>\n</tbody>\n</table>"},
        // Alerts: the marker alone on the quote's first line.
        {"> [!NOTE]\n> Useful *information*.\n>\n> More.", nullptr,
         "<div class=\"markdown-alert markdown-alert-note\">\n<p class=\"markdown-alert-title\">Note</p>\n"
         "<p>Useful <em>information</em>.</p>\n<p>More.</p>\n</div>"},
        {"> [!caution]", nullptr,
         "<div class=\"markdown-alert markdown-alert-caution\">\n<p class=\"markdown-alert-title\">Caution</p>\n</div>"},
        {"> [!NOTE] not alone\n> text", nullptr, "<blockquote>\n<p>[!NOTE] not alone\ntext</p>\n</blockquote>"},
        {"> [!UNKNOWN]\n> text", nullptr, "<blockquote>\n<p>[!UNKNOWN]\ntext</p>\n</blockquote>"},
        {"~~gone~~ and ~one~", nullptr, "<p><del>gone</del> and <del>one</del></p>"},
        {"www.example.com, ftp://files.example.org and me@example.com", nullptr,
         "<p><a href=\"http://www.example.com\">www.example.com</a>, "
         "<a href=\"ftp://files.example.org\">ftp://files.example.org</a> and "
         "<a href=\"mailto:me@example.com\">me@example.com</a></p>"},
        {"https://example.com/:smile:/", nullptr,
         "<p><a href=\"https://example.com/:smile:/\">https://example.com/:smile:/</a></p>"},
        {"Text[^1].\n\n[^1]: The note.", nullptr,
         "<p>Text<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref=\"\">1</a></sup>.</p>\n"
         "<section class=\"footnotes\" data-footnotes=\"\">\n<ol>\n<li id=\"fn-1\">\n<p>The note. "
         "<a href=\"#fnref-1\" class=\"footnote-backref\" data-footnote-backref=\"\" aria-label=\"Back to content\">\u21A9</a></p>\n"
         "</li>\n</ol>\n</section>"},
        {"```js\nlet a = 1 < 2;\n```", nullptr, "<pre><code class=\"language-js\">let a = 1 &lt; 2;\n</code></pre>"},
        {"| a | b |\n|:--|--:|\n| 1 | 2 |", nullptr,
         "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"right\">b</th>\n</tr>\n</thead>\n"
         "<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"right\">2</td>\n</tr>\n</tbody>\n</table>"},
        // Inline HTML passes through.
        {"press <kbd>Ctrl</kbd>+<kbd>C</kbd>", nullptr, "<p>press <kbd>Ctrl</kbd>+<kbd>C</kbd></p>"},
        // The input is trimmed first, so leading indentation makes no code block.
        {"    indented\n", nullptr, "<p>indented</p>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HtmlContentUtils::markdownToHtml(u8(c.input)), u8(c.expected)) << "input: " << c.input;
}

// Model answers may carry raw HTML; nothing that a browser or the app would run survives.
TEST(MarkdownToHtml, RemovesWhatABrowserWouldRun)
{
    const Case cases[] = {
        {"<img src=\"x.png\" onerror=\"alert(1)\">", nullptr, "<img src=\"x.png\" />"},
        {"[click](javascript:alert(1))", nullptr, "<p><a>click</a></p>"},
        {"[d](data:text/html;base64,PHNjcmlwdD4=)", nullptr, "<p><a>d</a></p>"},
        {"![p](data:image/png;base64,iVBORw0KGgo=)", nullptr,
         "<p><img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"p\" /></p>"},
        {"a <a href=\"JaVaScRiPt&#58;alert(1)\">x</a>", nullptr, "<p>a <a>x</a></p>"},
        {"a <a href=\"java&#9;script:alert(1)\">x</a>", nullptr, "<p>a <a>x</a></p>"},
        {"a <a href=\" vbscript:msgbox(1)\">v</a>", nullptr, "<p>a <a>v</a></p>"},
        {"a <a href=\"https://ok.example/\" target=\"_blank\" onclick=\"steal()\">ok</a>", nullptr,
         "<p>a <a href=\"https://ok.example/\">ok</a></p>"},
        // tagfilter turns these tags into text, as GitHub does.
        {"<script>alert(1)</script>", nullptr, "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"x <iframe src=\"https://evil.example\"></iframe>", nullptr,
         "<p>x &lt;iframe src=&quot;https://evil.example&quot;&gt;&lt;/iframe&gt;</p>"},
        {"<object data=\"x.swf\"><embed src=\"x.swf\"></object>", nullptr, "<p></p>"},
        {"<svg onload=\"alert(1)\"><circle r=\"4\"/></svg>after", nullptr, "<p>after</p>"},
        {"<div style=\"position:fixed;inset:0\">overlay</div>", nullptr, "<div>overlay</div>"},
        {"<form action=\"https://evil.example\"><input type=\"password\"><button>Go</button>text</form>", nullptr, "text"},
        // An attribute that looks like markup stays an attribute.
        {"<p title=\"</p><img src=x onerror=alert(1)>\">t</p>", nullptr,
         "<p title=\"&lt;/p&gt;&lt;img src=x onerror=alert(1)&gt;\">t</p>"},
        // With scripting on, a browser would end the noscript inside the attribute and make an
        // <img>; no noscript is written, so the markup stays an attribute.
        {"<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>", nullptr,
         "<p></p><p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
        {"<details open><summary>More</summary>\n\nHidden\n\n</details>", nullptr,
         "<details open=\"\"><summary>More</summary>\n<p>Hidden</p>\n</details>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HtmlContentUtils::markdownToHtml(u8(c.input)), u8(c.expected)) << "input: " << c.input;
}

// --- Sanitiser on its own (HTML from elsewhere than the markdown converter)

TEST(SanitizeHtml, KeepsOnlyListedElementsAttributesAndAddresses)
{
    const Case cases[] = {
        {"<p onclick=\"x()\" class=\"c\">a</p><script>alert(1)</script>", nullptr, "<p class=\"c\">a</p>"},
        {"<style>p{}</style><iframe src=\"https://x\"></iframe><template><p>t</p></template>b", nullptr, "b"},
        {"<custom-el id=\"i\">kept text</custom-el>", nullptr, "kept text"},
        {"<p data-role=\"x\" aria-label=\"y\" data-x\"y=\"1\">t</p>", nullptr,
         "<p data-role=\"x\" aria-label=\"y\">t</p>"},
        {"<input type=\"text\" value=\"v\"><input type=\"CheckBox\" checked onfocus=\"x\">", nullptr,
         "<input type=\"CheckBox\" checked=\"\" />"},
        {"<img src=\"data:image/svg+xml;base64,AAA\"><img src=\"data:image/webp;base64,AAA\" srcset=\"x.png 2x\">",
         nullptr, "<img /><img src=\"data:image/webp;base64,AAA\" />"},
        {"<a href=\"data:image/png;base64,AAA\">d</a>", nullptr, "<a>d</a>"},
        {"<a href=\"&#x6A;avascript:alert(1)\">x</a><a href=\"javascript&colon;alert(1)\">y</a>", nullptr, "<a>x</a><a>y</a>"},
        {"<a href=\"  mailto:a@b.example\">m</a><a href=\"/p?q=1&amp;r=2#f\">r</a><a href=\"x:y/z\">s</a>", nullptr,
         "<a href=\"  mailto:a@b.example\">m</a><a href=\"/p?q=1&amp;r=2#f\">r</a><a>s</a>"},
        {"<a href=\"a/b:c\">rel</a><blockquote cite=\"javascript:x\">q</blockquote>", nullptr,
         "<a href=\"a/b:c\">rel</a><blockquote>q</blockquote>"},
        {"<span style=\"background-color: #fff;\">c</span><span style=\"background-color: #fff; position: fixed;\">d</span>",
         nullptr, "<span style=\"background-color: #fff;\">c</span><span>d</span>"},
        {"<!DOCTYPE html><!-- hidden -->t", nullptr, "t"},
        {"<svg><a href=\"javascript:x\"><text>t</text></a></svg><math><mi>x</mi></math>after", nullptr, "after"},
        {"<pre>\n\nx</pre>", nullptr, "<pre>\n\nx</pre>"},
        {"<b>unclosed <i>both", nullptr, "<b>unclosed <i>both</i></b>"},
        {"<table><tr><td colspan=\"2\" onmouseover=\"x\">1</td></tr></table>", nullptr,
         "<table><tbody><tr><td colspan=\"2\">1</td></tr></tbody></table>"},
        {"Tom & \"Jerry\" <3", nullptr, "Tom &amp; &quot;Jerry&quot; &lt;3"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sanitizeHtml(u8(c.input)), u8(c.expected)) << "input: " << c.input;
}

TEST(SanitizeHtml, SwatchColourGrammar)
{
    for (const char *colour : {"#fff", "#A0b1C2", "rgb(1,2,3)", "RGB( 10% , 20%, 255 )", "hsl(0, 50%, 100%)"})
        EXPECT_TRUE(isSwatchColour(colour)) << colour;
    for (const char *colour : {"", "#ff", "#ffff", "#ggg", "rgb(1,2)", "rgb(1,2,3,4)", "rgb(1000,2,3)",
                               "hsl(1, 2, 3)", "rgb(1,2,3);x", "red", "#fff;"})
        EXPECT_FALSE(isSwatchColour(colour)) << colour;
}

// Thousands of nested elements are handled without recursion.
TEST(SanitizeHtml, DeepNestingNeitherCrashesNorLosesStructure)
{
    const int depth = 3000;
    QByteArray html;
    for (int i = 0; i < depth; ++i)
        html += "<div>";
    html += "x";
    const QByteArray out = sanitizeHtmlUtf8(html);
    EXPECT_EQ(out.count("<div>"), depth);
    EXPECT_EQ(out.count("</div>"), depth);
    EXPECT_EQ(HtmlContentUtils::htmlToPlainText(QString::fromUtf8(html)), QStringLiteral("x"));
}

// The converter's own output is already clean: sanitising it again changes nothing, so
// re-sanitising stored HTML before it leaves the application is harmless.
TEST(SanitizeHtml, LeavesConverterOutputUnchanged)
{
    const char *documents[] = {
        "# Title :tada:\n\nSome *em* **strong** ~~del~~ `code` [link](https://a.example/?x=1&y=\"2\") "
        "![img](https://a.example/i.png \"t\")\n\n> [!TIP]\n> tip\n\n- [ ] a\n- [x] b\n\n1. one\n2. two\n\n"
        "| h | i |\n|---|:-:|\n| 1 | 2 |\n\n```\n\nlead blank <&>\n```\n\nline  \nbreak\n\n***\n\nfoo[^n]\n\n[^n]: note",
        "<div align=\"center\">\n\n**raw block**\n\n</div>\n\n<details><summary>s</summary>body</details>",
        "`#abc` and www.example.com/path?q=\"x\" and a&amp;b &copy; &#x1F600;",
    };
    for (const char *document : documents) {
        const QString html = HtmlContentUtils::markdownToHtml(u8(document));
        EXPECT_EQ(sanitizeHtml(html), html) << "markdown: " << document;
    }
}

// --- The GitHub-flavoured markdown examples shipped with Debian's cmark-gfm package

struct GfmExample {
    int number;
    QString section;
    QString markdown;
    QString html;
};

const char *const kGfmExamplesFile = "/usr/share/doc/cmark-gfm/spec.txt.gz";

std::vector<GfmExample> loadGfmExamples(QString *error)
{
    if (!QFile::exists(QString::fromLatin1(kGfmExamplesFile))) {
        *error = QStringLiteral("%1 is missing: install the cmark-gfm package (scripts/setup)").arg(kGfmExamplesFile);
        return {};
    }
    QProcess gunzip;
    gunzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc"), QString::fromLatin1(kGfmExamplesFile)});
    if (!gunzip.waitForFinished(30000) || gunzip.exitCode() != 0) {
        *error = QStringLiteral("gzip could not read %1").arg(kGfmExamplesFile);
        return {};
    }
    const QStringList lines = QString::fromUtf8(gunzip.readAllStandardOutput()).split(QLatin1Char('\n'));
    const QString fence(32, QLatin1Char('`'));
    std::vector<GfmExample> examples;
    QString section;
    int number = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines[i];
        if (line.startsWith(QLatin1String("## ")))
            section = line.mid(3).trimmed();
        if (!line.startsWith(fence + QLatin1String(" example")))
            continue;
        ++number;
        GfmExample example{number, section, {}, {}};
        QString *target = &example.markdown;
        for (++i; i < lines.size() && lines[i] != fence; ++i) {
            if (lines[i] == QLatin1String(".")) {
                target = &example.html;
                continue;
            }
            // The examples write tabs as arrows.
            *target += QString(lines[i]).replace(QChar(0x2192), QLatin1Char('\t')) + QLatin1Char('\n');
        }
        examples.push_back(std::move(example));
    }
    return examples;
}

// HTML written out in one canonical way, so that equivalent markup compares equal: parsed,
// attributes sorted, white space runs collapsed and white-space-only text dropped.
std::string canonicalHtml(const QString &html)
{
    const QByteArray bytes = html.toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput *output = gumbo_parse_with_options(&options, bytes.constData(), size_t(bytes.size()));
    std::string out;
    auto walk = [&out](auto &self, const GumboNode *node) -> void {
        if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE) {
            std::string text;
            for (const char *p = node->v.text.text; *p; ++p) {
                const bool space = *p == ' ' || *p == '\n' || *p == '\t' || *p == '\r';
                if (!space)
                    text += *p;
                else if (text.empty() || text.back() != ' ')
                    text += ' ';
            }
            if (text != " ")
                out += text;
            return;
        }
        if (node->type != GUMBO_NODE_ELEMENT)
            return;
        const GumboElement &element = node->v.element;
        std::vector<std::pair<std::string, std::string>> attributes;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto *a = static_cast<const GumboAttribute *>(element.attributes.data[i]);
            attributes.emplace_back(a->name, a->value);
        }
        std::sort(attributes.begin(), attributes.end());
        out += '<';
        out += gumbo_normalized_tagname(element.tag);
        for (const auto &[name, value] : attributes)
            out += ' ' + name + "=\"" + value + '"';
        out += '>';
        for (unsigned i = 0; i < element.children.length; ++i)
            self(self, static_cast<const GumboNode *>(element.children.data[i]));
        out += "</";
        out += gumbo_normalized_tagname(element.tag);
        out += '>';
    };
    walk(walk, output->root);
    gumbo_destroy_output(&options, output);
    return out;
}

TEST(MarkdownToHtml, PassesTheGfmExtensionExamplesOfCmarkGfm)
{
    QString error;
    const std::vector<GfmExample> examples = loadGfmExamples(&error);
    ASSERT_FALSE(examples.empty()) << error.toStdString();

    // The sections of the extensions we use. Task lists are marked "disabled" in the file
    // (its own runner leaves them out) but they are ordinary examples.
    const QStringList sections = {
        QStringLiteral("Tables (extension)"), QStringLiteral("Task list items (extension)"),
        QStringLiteral("Strikethrough (extension)"), QStringLiteral("Autolinks (extension)"),
        QStringLiteral("Disallowed Raw HTML (extension)"),
    };
    std::map<QString, int> run;
    for (const GfmExample &example : examples) {
        if (!sections.contains(example.section))
            continue;
        ++run[example.section];
        EXPECT_EQ(canonicalHtml(HtmlContentUtils::markdownToHtml(example.markdown)), canonicalHtml(example.html))
            << "example " << example.number << " (" << example.section.toStdString() << "):\n"
            << example.markdown.toStdString();
    }
    for (const QString &section : sections)
        EXPECT_GT(run[section], 0) << "no example found in " << section.toStdString();
}

} // namespace
