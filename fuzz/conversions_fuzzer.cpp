// Feeds arbitrary bytes to the content conversions. Besides crashes and sanitizer reports it
// stops on converted HTML that a browser would run: the output of markdownToHtml,
// sanitizeHtml and the editor document's load and save is parsed again, as a browser would
// parse it, and checked here without using the sanitiser's own lists. It also stops when a
// second load and save of the editor's HTML makes it longer than the first.

#include "utils/html_content_utils.h"
#include "utils/html_sanitizer.h"

#include <QString>

#include <gumbo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Folds A to Z only, so the locale has no influence and the bytes of multi-byte UTF-8 characters
// stay as they are.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return out;
}

// Ends the process through abort, which the fuzzer records as a crash for the current input. As it
// cannot return, callers need no break or return after it.
[[noreturn]] void reject(const char *what, std::string_view detail, const QString &html)
{
    std::fprintf(stderr, "unsafe converted HTML: %s %.*s\n--- HTML ---\n%s\n", what, int(detail.size()),
                 detail.data(), html.toUtf8().constData());
    std::abort();
}

// The scheme a browser would see: tabs and line breaks removed, leading controls and spaces skipped.
std::string schemeOf(std::string_view url)
{
    std::string cleaned;
    for (char c : url) {
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned.push_back(c);
    }
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // skipped as if they were controls. With a leading space and a tab inside, " java\tscript:x"
    // gives "javascript".
    size_t i = 0;
    while (i < cleaned.size() && static_cast<unsigned char>(cleaned[i]) <= 0x20)
        ++i;
    const size_t colon = cleaned.find(':', i);
    if (colon == std::string::npos)
        return {};
    const std::string scheme = lower(std::string_view(cleaned).substr(i, colon - i));
    // A slash, question mark or hash before the first colon puts that colon inside a relative
    // address, so "/a:b" has no scheme and gives an empty string.
    return scheme.find_first_of("/?#") == std::string::npos ? scheme : std::string();
}

// Walks the tree with its own stack instead of recursion, so deeply nested input cannot exhaust
// the call stack. The visiting order is irrelevant, since the first finding aborts.
void checkSafe(const QString &html)
{
    // Gumbo's nodes point into this buffer, so it has to outlive the parse output.
    const QByteArray bytes = html.toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput *output = gumbo_parse_with_options(&options, bytes.constData(), size_t(bytes.size()));
    std::vector<const GumboNode *> pending{output->root};
    while (!pending.empty()) {
        const GumboNode *node = pending.back();
        pending.pop_back();
        // Gumbo gives template elements a node type of their own; without it here they would be
        // skipped before the switch could reject them.
        if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE)
            continue;
        const GumboElement &element = node->v.element;
        // Rejects SVG and MathML as a whole, so the tag cases below deal with HTML elements only.
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
            reject("foreign element", gumbo_normalized_tagname(element.tag), html);
        switch (element.tag) {
        case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_IFRAME: case GUMBO_TAG_FRAME:
        case GUMBO_TAG_FRAMESET: case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_APPLET:
        case GUMBO_TAG_BASE: case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_FORM:
        case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
            reject("element", gumbo_normalized_tagname(element.tag), html);
        default:
            break;
        }
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
            const std::string name = lower(attribute->name);
            if (name.size() > 2 && name.compare(0, 2, "on") == 0)
                reject("event handler", name, html);
            if (name == "srcset" || name == "formaction" || name == "action" || name == "xlink:href")
                reject("attribute", name, html);
            if (name == "href" || name == "src" || name == "cite" || name == "background" || name == "poster") {
                const std::string scheme = schemeOf(attribute->value);
                // A data address is accepted only in the src of an img and only if the value
                // contains "data:image/"; the same address in a link's href is rejected.
                const bool dataImage = scheme == "data" && element.tag == GUMBO_TAG_IMG && name == "src"
                    && lower(attribute->value).find("data:image/") != std::string::npos;
                if (scheme == "javascript" || scheme == "vbscript" || scheme == "file" || (scheme == "data" && !dataImage))
                    reject("address", attribute->value, html);
            }
            if (name == "style" && lower(attribute->value).find("url(") != std::string::npos)
                reject("style", attribute->value, html);
        }
        for (unsigned i = 0; i < element.children.length; ++i)
            pending.push_back(static_cast<const GumboNode *>(element.children.data[i]));
    }
    gumbo_destroy_output(&options, output);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkSafe(zolvi::HtmlContentUtils::markdownToHtml(input));
    checkSafe(zolvi::HtmlContentUtils::sanitizeHtml(input));
    // These three results are dropped: the calls are there to expose crashes and sanitizer
    // reports.
    zolvi::HtmlContentUtils::htmlToPlainText(input);
    zolvi::HtmlContentUtils::contentToPlainText(input);
    zolvi::HtmlContentUtils::contentToSpeechText(input);

    using zolvi::HtmlContentUtils;
    // The first pass may normalise arbitrary input and change its length, so growth is measured
    // between the second and third results.
    const QString first = HtmlContentUtils::deltaToHtml(HtmlContentUtils::htmlToDelta(input));
    checkSafe(first);
    const QString second = HtmlContentUtils::deltaToHtml(HtmlContentUtils::htmlToDelta(first));
    const QString third = HtmlContentUtils::deltaToHtml(HtmlContentUtils::htmlToDelta(second));
    // Only length counts: 40 characters becoming 41 aborts, while 40 or 39 passes.
    if (third.size() > second.size()) {
        std::fprintf(stderr, "editor round trip grew the HTML\n--- second ---\n%s\n--- third ---\n%s\n",
                     second.toUtf8().constData(), third.toUtf8().constData());
        std::abort();
    }
    return 0;
}
