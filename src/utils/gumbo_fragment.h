#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <gumbo.h>

namespace zolvi {

// HTML parsed the way a browser parses content put inside <body>. The parse points into
// `html`: the bytes must outlive the fragment.
class GumboFragment {
public:
    explicit GumboFragment(QByteArrayView html)
    {
        m_options = kGumboDefaultOptions;
        m_options.fragment_context = GUMBO_TAG_BODY;
        m_options.fragment_namespace = GUMBO_NAMESPACE_HTML;
        // Gumbo keeps a copy of the open-element stack with every parse error: deeply nested
        // input would cost memory in the square of its depth.
        m_options.max_errors = 0;
        m_output = gumbo_parse_with_options(&m_options, html.data(), size_t(html.size()));
    }
    // A temporary would be gone before the parse is read.
    explicit GumboFragment(QByteArray &&) = delete;
    ~GumboFragment() { gumbo_destroy_output(&m_options, m_output); }
    GumboFragment(const GumboFragment &) = delete;
    GumboFragment &operator=(const GumboFragment &) = delete;

    // The implied root element, and its children: the fragment's top-level nodes.
    const GumboNode *root() const { return m_output->root; }
    const GumboVector &children() const { return m_output->root->v.element.children; }

private:
    GumboOptions m_options;
    GumboOutput *m_output = nullptr;
};

// The element's tag name in lower case, unknown tags included.
inline QString elementName(const GumboElement &element)
{
    if (element.tag != GUMBO_TAG_UNKNOWN)
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return QString::fromUtf8(piece.data, qsizetype(piece.length)).toLower();
}

inline bool isVoidElement(GumboTag tag)
{
    switch (tag) {
    case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_BR: case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED: case GUMBO_TAG_HR: case GUMBO_TAG_IMG: case GUMBO_TAG_INPUT:
    case GUMBO_TAG_LINK: case GUMBO_TAG_META: case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
        return true;
    default:
        return false;
    }
}

inline const GumboNode *childAt(const GumboVector &children, unsigned i)
{
    return static_cast<const GumboNode *>(children.data[i]);
}

} // namespace zolvi
