#include "utils/markdown_converter.h"

#include "utils/emoji_shortcodes.h"
#include "utils/html_sanitizer.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zolvi {

namespace {

constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES;

// Without registration cmark_find_syntax_extension finds nothing and tables come out as
// paragraphs. The registry is global, so register once for every thread.
void ensureExtensionsRegistered()
{
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

struct ParserDeleter {
    void operator()(cmark_parser *parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node *node) const { cmark_node_free(node); }
};
using ParserPtr = std::unique_ptr<cmark_parser, ParserDeleter>;
using NodePtr = std::unique_ptr<cmark_node, NodeDeleter>;

// Nodes taken out of the tree. They are freed only after rendering: the text of inline nodes
// can point into the buffer of the block they were parsed from.
using Detached = std::vector<NodePtr>;

void detach(cmark_node *node, Detached &detached)
{
    cmark_node_unlink(node);
    detached.emplace_back(node);
}

bool isShortcodeChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '-';
}

// ":name:" -> emoji for known names; unknown names stay as written.
bool replaceShortcodes(std::string_view text, std::string &out)
{
    bool changed = false;
    size_t pos = 0;
    while (true) {
        const size_t open = text.find(':', pos);
        const size_t close = open == std::string_view::npos ? open : text.find(':', open + 1);
        if (close == std::string_view::npos) {
            out.append(text.substr(pos));
            return changed;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        bool valid = !name.empty();
        for (char c : name)
            valid = valid && isShortcodeChar(c);
        const char *emoji = valid ? emojiForShortcode(name) : nullptr;
        if (emoji) {
            out.append(text.substr(pos, open - pos));
            out.append(emoji);
            pos = close + 1;
            changed = true;
        } else {
            // The closing colon may open the next shortcode.
            out.append(text.substr(pos, close - pos));
            pos = close;
        }
    }
}

// The text of an autolink repeats its address; its colons are not shortcodes.
bool isAutolinkText(cmark_node *text)
{
    cmark_node *parent = cmark_node_parent(text);
    if (!parent || cmark_node_get_type(parent) != CMARK_NODE_LINK)
        return false;
    const std::string_view url(cmark_node_get_url(parent) ? cmark_node_get_url(parent) : "");
    const std::string_view literal(cmark_node_get_literal(text) ? cmark_node_get_literal(text) : "");
    return !literal.empty() && url.size() >= literal.size() && url.substr(url.size() - literal.size()) == literal;
}

void applyEmoji(cmark_node *text)
{
    const char *literal = cmark_node_get_literal(text);
    if (!literal || isAutolinkText(text))
        return;
    std::string replaced;
    if (replaceShortcodes(literal, replaced))
        cmark_node_set_literal(text, replaced.c_str());
}

void applyColourSwatch(cmark_node *code, Detached &detached)
{
    const char *literal = cmark_node_get_literal(code);
    if (!literal || !isSwatchColour(literal))
        return;
    // Inline HTML rather than a custom node: table cells accept only the standard inline
    // kinds. The colour grammar admits no character that needs escaping.
    const std::string colour(literal);
    const std::string html = "<code>" + colour + "<span class=\"color-swatch\" style=\"background-color: " + colour
        + ";\"></span></code>";
    cmark_node *chip = cmark_node_new(CMARK_NODE_HTML_INLINE);
    cmark_node_set_literal(chip, html.c_str());
    if (!cmark_node_replace(code, chip)) {
        cmark_node_free(chip);
        return;
    }
    detached.emplace_back(code);
}

struct AlertKind {
    std::string_view marker; // lower case, without "[!" and "]"
    const char *title;
};
constexpr AlertKind kAlertKinds[] = {
    {"note", "Note"}, {"tip", "Tip"}, {"important", "Important"}, {"warning", "Warning"}, {"caution", "Caution"},
};

const AlertKind *alertMarker(std::string_view line)
{
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.size() < 4 || line.substr(0, 2) != "[!" || line.back() != ']')
        return nullptr;
    const std::string_view word = line.substr(2, line.size() - 3);
    for (const AlertKind &kind : kAlertKinds) {
        if (word.size() != kind.marker.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < word.size() && same; ++i)
            same = (word[i] | 0x20) == kind.marker[i];
        if (same)
            return &kind;
    }
    return nullptr;
}

void applyAlert(cmark_node *quote, Detached &detached)
{
    cmark_node *paragraph = cmark_node_first_child(quote);
    if (!paragraph || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH)
        return;
    cmark_node *first = cmark_node_first_child(paragraph);
    if (!first || cmark_node_get_type(first) != CMARK_NODE_TEXT)
        return;
    const AlertKind *kind = alertMarker(cmark_node_get_literal(first) ? cmark_node_get_literal(first) : "");
    cmark_node *after = cmark_node_next(first);
    // The marker must be alone on the quote's first line.
    if (!kind
        || (after && cmark_node_get_type(after) != CMARK_NODE_SOFTBREAK && cmark_node_get_type(after) != CMARK_NODE_LINEBREAK))
        return;

    const std::string marker(kind->marker);
    const std::string enter = "<div class=\"markdown-alert markdown-alert-" + marker
        + "\">\n<p class=\"markdown-alert-title\">" + kind->title + "</p>";
    cmark_node *alert = cmark_node_new(CMARK_NODE_CUSTOM_BLOCK);
    cmark_node_set_on_enter(alert, enter.c_str());
    cmark_node_set_on_exit(alert, "</div>");
    if (!cmark_node_insert_before(quote, alert)) {
        cmark_node_free(alert);
        return;
    }
    if (after)
        detach(after, detached);
    detach(first, detached);
    if (!cmark_node_first_child(paragraph))
        detach(paragraph, detached);
    while (cmark_node *child = cmark_node_first_child(quote)) {
        if (!cmark_node_append_child(alert, child))
            return; // the rest stays in the quote, after the alert
    }
    detach(quote, detached);
}

void applyPasses(cmark_node *document, Detached &detached)
{
    cmark_consolidate_text_nodes(document);
    // Collect first: the tree must not change under the iterator.
    std::vector<cmark_node *> texts, codes, quotes;
    cmark_iter *iter = cmark_iter_new(document);
    for (cmark_event_type event; (event = cmark_iter_next(iter)) != CMARK_EVENT_DONE;) {
        if (event != CMARK_EVENT_ENTER)
            continue;
        cmark_node *node = cmark_iter_get_node(iter);
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT: texts.push_back(node); break;
        case CMARK_NODE_CODE: codes.push_back(node); break;
        case CMARK_NODE_BLOCK_QUOTE: quotes.push_back(node); break;
        default: break;
        }
    }
    cmark_iter_free(iter);
    for (cmark_node *text : texts)
        applyEmoji(text);
    for (cmark_node *code : codes)
        applyColourSwatch(code, detached);
    for (cmark_node *quote : quotes)
        applyAlert(quote, detached);
}

} // namespace

QByteArray renderMarkdownHtml(QByteArrayView markdown)
{
    ensureExtensionsRegistered();
    ParserPtr parser(cmark_parser_new(kOptions));
    for (const char *name : {"table", "strikethrough", "autolink", "tasklist", "tagfilter"}) {
        if (cmark_syntax_extension *extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    cmark_parser_feed(parser.get(), markdown.data(), size_t(markdown.size()));
    NodePtr document(cmark_parser_finish(parser.get()));
    Detached detached;
    applyPasses(document.get(), detached);
    // The extension list must go to the renderer too, or tagfilter does nothing.
    char *rendered = cmark_render_html(document.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get()));
    const QByteArray html(rendered);
    cmark_get_default_mem_allocator()->free(rendered);
    HtmlSanitizeOptions sanitize;
    sanitize.headingIds = true;
    return sanitizeHtmlUtf8(html, sanitize);
}

} // namespace zolvi
