/*
 * Parses an HTML fragment with Gumbo and writes a new one from the tree, so that no markup is
 * copied from the input text directly. One walk over the tree asks for a policy on each element,
 * filters the attributes of those it keeps, and escapes text and values on the way out. Headings
 * can get an id built from the text that survives the same policy, with one record of used ids per
 * call. The colour check decides which style values pass and is also available to other code.
 */
#include "utils/html_sanitizer.h"

#include "utils/gumbo_fragment.h"

#include <QChar>
#include <QList>

#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace zolvi {

namespace {

// Both the writer and the heading text collector go by this decision, which keeps generated ids in
// line with the visible text.
enum class Policy {
    Keep,   // the element with its allowed attributes
    Unwrap, // only its content
    Drop,   // neither the element nor its content
};

// An input without a type attribute is not a checkbox, so policyFor drops it.
bool isCheckbox(const GumboElement &element)
{
    const GumboAttribute *type = gumbo_get_attribute(&element.attributes, "type");
    return type && QByteArrayView(type->value).compare("checkbox", Qt::CaseInsensitive) == 0;
}

// The namespace is tested before the tag because foreign elements share tag values with HTML ones:
// an <a> inside <svg> also has GUMBO_TAG_A and would otherwise be kept.
Policy policyFor(const GumboElement &element)
{
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML)
        return Policy::Drop; // SVG and MathML: script, animation and namespace tricks live there
    switch (element.tag) {
    case GUMBO_TAG_A: case GUMBO_TAG_ABBR: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE: case GUMBO_TAG_B: case GUMBO_TAG_BDI: case GUMBO_TAG_BDO:
    case GUMBO_TAG_BIG: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_BR: case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_CENTER: case GUMBO_TAG_CITE: case GUMBO_TAG_CODE: case GUMBO_TAG_COL:
    case GUMBO_TAG_COLGROUP: case GUMBO_TAG_DD: case GUMBO_TAG_DEL: case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DFN: case GUMBO_TAG_DIV: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_EM: case GUMBO_TAG_FIGCAPTION: case GUMBO_TAG_FIGURE: case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_HEADER: case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HR: case GUMBO_TAG_I: case GUMBO_TAG_IMG: case GUMBO_TAG_INS:
    case GUMBO_TAG_KBD: case GUMBO_TAG_LI: case GUMBO_TAG_MAIN: case GUMBO_TAG_MARK:
    case GUMBO_TAG_NAV: case GUMBO_TAG_OL: case GUMBO_TAG_P: case GUMBO_TAG_PRE:
    case GUMBO_TAG_Q: case GUMBO_TAG_RP: case GUMBO_TAG_RT: case GUMBO_TAG_RUBY:
    case GUMBO_TAG_S: case GUMBO_TAG_SAMP: case GUMBO_TAG_SECTION: case GUMBO_TAG_SMALL:
    case GUMBO_TAG_SPAN: case GUMBO_TAG_STRIKE: case GUMBO_TAG_STRONG: case GUMBO_TAG_SUB:
    case GUMBO_TAG_SUMMARY: case GUMBO_TAG_SUP: case GUMBO_TAG_TABLE: case GUMBO_TAG_TBODY:
    case GUMBO_TAG_TD: case GUMBO_TAG_TFOOT: case GUMBO_TAG_TH: case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TIME: case GUMBO_TAG_TR: case GUMBO_TAG_TT: case GUMBO_TAG_U:
    case GUMBO_TAG_UL: case GUMBO_TAG_VAR: case GUMBO_TAG_WBR:
        return Policy::Keep;
    case GUMBO_TAG_INPUT:
        return isCheckbox(element) ? Policy::Keep : Policy::Drop;
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME: case GUMBO_TAG_FRAME: case GUMBO_TAG_FRAMESET: case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_OBJECT: case GUMBO_TAG_EMBED: case GUMBO_TAG_APPLET: case GUMBO_TAG_PARAM:
    case GUMBO_TAG_NOEMBED: case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_SELECT: case GUMBO_TAG_OPTION: case GUMBO_TAG_OPTGROUP: case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_BUTTON: case GUMBO_TAG_KEYGEN: case GUMBO_TAG_ISINDEX:
    case GUMBO_TAG_HEAD: case GUMBO_TAG_TITLE: case GUMBO_TAG_BASE: case GUMBO_TAG_LINK: case GUMBO_TAG_META:
    case GUMBO_TAG_VIDEO: case GUMBO_TAG_AUDIO: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK:
    case GUMBO_TAG_CANVAS: case GUMBO_TAG_MAP: case GUMBO_TAG_AREA: case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_MATH: case GUMBO_TAG_SVG:
        return Policy::Drop;
    // Reached by tags in neither list, such as <form>, <label>, <font> and custom elements: their
    // tags go, and their children are judged one by one.
    default:
        return Policy::Unwrap;
    }
}

// Must list every void element that policyFor can keep. One missing here would be written with a
// closing tag, which HTML does not allow for it.
bool isVoid(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_BR: case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT:
    case GUMBO_TAG_WBR: case GUMBO_TAG_COL:
        return true;
    default:
        return false;
    }
}

// Relies on Gumbo numbering h1 to h6 one after another.
bool isHeading(GumboTag tag)
{
    return tag >= GUMBO_TAG_H1 && tag <= GUMBO_TAG_H6;
}

bool isAsciiAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c)
{
    return c >= '0' && c <= '9';
}

char asciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Only text is folded to lower case, so prefix must already be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(text[i]) != prefix[i])
            return false;
    }
    return true;
}

// A browser ignores leading and trailing controls and spaces of an address and every tab
// and line break inside it ("java\tscript:" is "javascript:"), so the scheme is read the
// same way here.
bool isAllowedUrl(std::string_view value, bool allowDataImage)
{
    std::string url;
    url.reserve(value.size());
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r')
            url.push_back(c);
    }
    // The cast matters where char is signed: bytes of non-ASCII UTF-8 would be negative there and
    // count as controls. Trailing characters need no trimming, as only the start decides the
    // scheme.
    size_t begin = 0;
    while (begin < url.size() && static_cast<unsigned char>(url[begin]) <= 0x20)
        ++begin;
    std::string_view rest = std::string_view(url).substr(begin);
    if (rest.empty() || !isAsciiAlpha(rest.front()))
        return true; // relative: a path, "#fragment" or "?query"
    // Reads the longest run that can be a scheme: a letter, then letters, digits, "+", "-" or ".".
    // With "host:80/x" it stops at the colon with i = 4, so "host" counts as a scheme and the
    // address is refused.
    size_t i = 1;
    while (i < rest.size() && (isAsciiAlpha(rest[i]) || isAsciiDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.'))
        ++i;
    if (i == rest.size() || rest[i] != ':')
        return true; // no scheme: "a/b:c" or "file.html"
    std::string scheme;
    for (char c : rest.substr(0, i))
        scheme.push_back(asciiLower(c));
    // Compared as whole names after folding, so "HTTPS" passes and "httpx" does not.
    static constexpr std::string_view kSchemes[] = {"http", "https", "ftp", "ftps", "mailto", "tel", "sms", "xmpp"};
    for (std::string_view allowed : kSchemes) {
        if (scheme == allowed)
            return true;
    }
    // The type must be followed by ";" or ",". In "data:image/png;base64,..." the text after the
    // colon has ";" at position 9, right behind "image/png", and passes; "image/pngx" fails, and
    // so does "image/svg+xml", which is not listed.
    if (allowDataImage && scheme == "data") {
        std::string_view data = rest.substr(i + 1);
        for (std::string_view type : {"image/png", "image/gif", "image/jpeg", "image/webp"}) {
            if (startsWithNoCase(data, type) && data.size() > type.size()
                && (data[type.size()] == ';' || data[type.size()] == ','))
                return true;
        }
    }
    return false;
}

// writeOpenTag copies attribute names without escaping, so the free part of an aria- or data- name
// is held to these characters. A bare "data-" is refused.
bool isAttributeNameTail(std::string_view tail)
{
    if (tail.empty())
        return false;
    for (char c : tail) {
        if (!(c >= 'a' && c <= 'z') && !isAsciiDigit(c) && c != '-' && c != '_' && c != '.')
            return false;
    }
    return true;
}

// Names are compared in lower case, the form in which the parser delivers them for HTML elements.
// An attribute that no rule here names is refused.
bool keepAttribute(const GumboElement &element, const GumboAttribute &attribute)
{
    const std::string_view name(attribute.name);
    const std::string_view value(attribute.value);
    if (attribute.attr_namespace != GUMBO_ATTR_NAMESPACE_NONE)
        return false;
    if (name == "href" || name == "cite")
        return isAllowedUrl(value, false);
    if (name == "src")
        return isAllowedUrl(value, element.tag == GUMBO_TAG_IMG);
    if (name == "style") {
        // The prefix is 18 characters long. "background-color: #fff;" has 23, so the colour is the
        // 23 - 18 - 1 = 4 characters "#fff". The size test ensures at least one character between
        // prefix and semicolon; a second declaration or other spacing makes the value fail.
        constexpr std::string_view prefix = "background-color: ";
        return value.size() > prefix.size() + 1 && value.substr(0, prefix.size()) == prefix && value.back() == ';'
            && isSwatchColour(value.substr(prefix.size(), value.size() - prefix.size() - 1));
    }
    if (name.substr(0, 5) == "aria-" || name.substr(0, 5) == "data-")
        return isAttributeNameTail(name.substr(5));
    static constexpr std::string_view kNames[] = {
        "id", "class", "title", "lang", "dir", "role", "align", "valign", "width", "height",
        "colspan", "rowspan", "scope", "span", "start", "reversed", "type", "value", "checked",
        "disabled", "open", "datetime", "alt", "name", "rel",
    };
    for (std::string_view allowed : kNames) {
        if (name == allowed)
            return true;
    }
    return false;
}

// The parser has already decoded entities, so "&amp;" arrives as "&" and is written as "&amp;"
// again, not escaped twice. Quotes are escaped because values are written between double quotes.
// Bytes of multi-byte UTF-8 characters never equal these four and pass unchanged.
void appendEscaped(std::string &out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
}

// The node type tells which member of Gumbo's union is valid, so it has to be checked before v is
// read. Text and comments have no children and give null.
const GumboVector *childrenOf(const GumboNode *node)
{
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

// Comments also keep their content in v.text, so the type test is what leaves them out.
bool isTextNode(const GumboNode *node)
{
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

// The text that the sanitised copy of `node` will hold.
std::string keptText(const GumboNode *node)
{
    std::string text;
    std::vector<const GumboNode *> pending{node};
    while (!pending.empty()) {
        const GumboNode *current = pending.back();
        pending.pop_back();
        if (isTextNode(current)) {
            text += current->v.text.text;
            continue;
        }
        // Has to skip the same nodes as serialise, or an id would contain words that the output
        // lacks.
        if (current->type != GUMBO_NODE_ELEMENT || policyFor(current->v.element) == Policy::Drop)
            continue;
        const GumboVector &children = current->v.element.children;
        // Pushed in reverse so that they are popped in document order: "a<b>b</b>c" gives "abc".
        // Counting from length down to 1 keeps the unsigned index from wrapping when there are no
        // children.
        for (unsigned i = children.length; i > 0; --i)
            pending.push_back(static_cast<const GumboNode *>(children.data[i - 1]));
    }
    return text;
}

// Heading anchors as GitHub makes them: lower case; letters, marks, digits, "_" and "-"
// stay; each white-space character becomes "-"; anything else goes. Repeats get "-1", "-2"...
class Slugger {
public:
    std::string slug(const std::string &text)
    {
        const QString source = QString::fromUtf8(text);
        QString base;
        // Goes by code points, so a letter outside the basic plane is classified whole and not as
        // two surrogates.
        for (char32_t c : source.toUcs4()) {
            if (QChar::isSpace(c)) {
                base += QLatin1Char('-');
                continue;
            }
            const QChar::Category category = QChar::category(c);
            const bool mark = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
                || category == QChar::Mark_Enclosing;
            if (QChar::isLetterOrNumber(c) || mark || c == U'_' || c == U'-')
                base += QString::fromUcs4(&c, 1).toLower();
        }
        const std::string original = base.toStdString();
        // A heading of punctuation alone, such as "!!!", gives no slug, and the caller then writes
        // no id.
        if (original.empty())
            return {};
        std::string result = original;
        // Three headings "a" give "a", "a-1" and "a-2": the counter of the base name rises until a
        // free name turns up. Results are recorded too, so a later heading whose own text is "a-1"
        // finds that name taken and becomes "a-1-1".
        while (m_used.count(result)) {
            const int n = ++m_used[original];
            result = original + '-' + std::to_string(n);
        }
        m_used[result] = 0;
        return result;
    }

private:
    std::map<std::string, int> m_used;
};

// One element being written. The position of the next child lets the walk go on with the parent
// once a child's frame has been popped.
struct Frame {
    const GumboNode *node;
    unsigned next;
    const char *closeTag; // null when the element was unwrapped
};

// A null slugger means that no ids were asked for. node must be the node that holds element, as
// the heading text is collected from it.
void writeOpenTag(std::string &out, const GumboElement &element, const char *tagName, Slugger *slugger,
                  const GumboNode *node)
{
    out += '<';
    out += tagName;
    bool hasId = false;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto *attribute = static_cast<const GumboAttribute *>(element.attributes.data[i]);
        if (!keepAttribute(element, *attribute))
            continue;
        // An id that came with the heading, even an empty one, prevents a generated one.
        hasId = hasId || std::string_view(attribute->name) == "id";
        out += ' ';
        out += attribute->name;
        out += "=\"";
        appendEscaped(out, attribute->value);
        out += '"';
    }
    if (slugger && !hasId && isHeading(element.tag)) {
        const std::string id = slugger->slug(keptText(node));
        if (!id.empty()) {
            out += " id=\"";
            appendEscaped(out, id);
            out += '"';
        }
    }
    out += isVoid(element.tag) ? " />" : ">";
}

// Depth-first with an explicit stack: markup nested thousands deep must not exhaust the
// call stack.
std::string serialise(const GumboNode *root, const HtmlSanitizeOptions &options)
{
    std::string out;
    Slugger slugger;
    // The root has no closing tag and its own tag is never written, so only its content comes out.
    std::vector<Frame> stack{{root, 0, nullptr}};
    while (!stack.empty()) {
        const GumboNode *parent = stack.back().node;
        const GumboVector *children = childrenOf(parent);
        if (!children || stack.back().next >= children->length) {
            if (const char *closeTag = stack.back().closeTag) {
                out += "</";
                out += closeTag;
                out += '>';
            }
            stack.pop_back();
            continue;
        }
        // The index moves on before any push, because push_back may relocate the frames and a
        // child's frame then becomes the top of the stack.
        const auto *child = static_cast<const GumboNode *>(children->data[stack.back().next++]);
        if (isTextNode(child)) {
            appendEscaped(out, child->v.text.text);
            continue;
        }
        if (child->type != GUMBO_NODE_ELEMENT)
            continue; // comments, templates
        const GumboElement &element = child->v.element;
        switch (policyFor(element)) {
        case Policy::Drop:
            // With no frame pushed, the whole subtree is passed over.
            break;
        case Policy::Unwrap:
            stack.push_back({child, 0, nullptr});
            break;
        case Policy::Keep: {
            const char *tagName = gumbo_normalized_tagname(element.tag);
            writeOpenTag(out, element, tagName, options.headingIds ? &slugger : nullptr, child);
            // No frame is pushed for a void element, so no closing tag follows.
            if (isVoid(element.tag))
                break;
            // The parser drops a line break right after <pre>; write one more so that a
            // leading blank line of the content survives the next parse.
            if (element.tag == GUMBO_TAG_PRE && element.children.length > 0) {
                const auto *first = static_cast<const GumboNode *>(element.children.data[0]);
                if (isTextNode(first) && first->v.text.text[0] == '\n')
                    out += '\n';
            }
            stack.push_back({child, 0, tagName});
            break;
        }
        }
    }
    return out;
}

bool isCssSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A small reader for the colour grammar.
class ColourReader {
public:
    // Keeps a view only, so the text must outlive the reader. take and takeWord move on only when
    // they succeed and expect lower-case arguments; takeNumber and takeHexDigits consume what they
    // read even if the caller then rejects it.
    explicit ColourReader(std::string_view text)
        : m_text(text)
    {
    }
    bool atEnd() const { return m_pos == m_text.size(); }
    void skipSpaces()
    {
        while (m_pos < m_text.size() && isCssSpace(m_text[m_pos]))
            ++m_pos;
    }
    bool take(char c)
    {
        if (m_pos < m_text.size() && asciiLower(m_text[m_pos]) == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    bool takeWord(std::string_view word)
    {
        if (!startsWithNoCase(m_text.substr(m_pos), word))
            return false;
        m_pos += word.size();
        return true;
    }
    // One to three digits.
    bool takeNumber()
    {
        // Reads up to four digits so that a number that is too long is noticed: "255" gives n = 3
        // and passes, "2555" gives n = 4 and fails. Only the length is checked, not the value.
        size_t n = 0;
        while (m_pos < m_text.size() && isAsciiDigit(m_text[m_pos]) && n < 4) {
            ++m_pos;
            ++n;
        }
        return n >= 1 && n <= 3;
    }
    size_t takeHexDigits()
    {
        size_t n = 0;
        // The cast is required: isxdigit is undefined for negative values other than EOF.
        while (m_pos < m_text.size() && std::isxdigit(static_cast<unsigned char>(m_text[m_pos]))) {
            ++m_pos;
            ++n;
        }
        return n;
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// Starts behind the opening bracket. In "hsl(120, 50%, 40%)" the first number may have no "%", and
// the other two must have one; in rgb each "%" is optional. Anything after the closing bracket
// makes the result false.
bool readColourFunction(ColourReader &reader, bool hsl)
{
    reader.skipSpaces();
    if (!reader.takeNumber())
        return false;
    if (!hsl)
        reader.take('%');
    for (int i = 0; i < 2; ++i) {
        reader.skipSpaces();
        if (!reader.take(','))
            return false;
        reader.skipSpaces();
        if (!reader.takeNumber())
            return false;
        const bool percent = reader.take('%');
        if (hsl && !percent)
            return false;
    }
    reader.skipSpaces();
    return reader.take(')') && reader.atEnd();
}

} // namespace

bool isSwatchColour(std::string_view text)
{
    ColourReader reader(text);
    // "#ffff" has four digits and fails. No leading spaces are skipped, and the words below
    // include the bracket, so " #fff", "rgb (" and "rgba(" do not match.
    if (reader.take('#')) {
        const size_t digits = reader.takeHexDigits();
        return reader.atEnd() && (digits == 3 || digits == 6);
    }
    if (reader.takeWord("rgb("))
        return readColourFunction(reader, false);
    if (reader.takeWord("hsl("))
        return readColourFunction(reader, true);
    return false;
}

QByteArray sanitizeHtmlUtf8(QByteArrayView html, const HtmlSanitizeOptions &options)
{
    // Held in a variable so that the tree exists for the whole walk; the result is a string of its
    // own.
    const GumboFragment fragment(html);
    return QByteArray::fromStdString(serialise(fragment.root(), options));
}

QString sanitizeHtml(const QString &html, const HtmlSanitizeOptions &options)
{
    return QString::fromUtf8(sanitizeHtmlUtf8(html.toUtf8(), options));
}

} // namespace zolvi
