#pragma once

#include "utils/json_utils.h"

#include <QString>
#include <QVariantMap>

#include <variant>
#include <vector>

namespace zolvi {

// The rich-text editor's document: an ordered list of insert operations, each a text or an
// embed with an optional map of attributes. A document ends with a line break; the attributes
// of a whole line ("header", "list", "indent", "code-block", "blockquote") sit on the line
// break that ends it, inline ones ("bold", "italic", "code", "script", "link", ...) on the text.
namespace delta {

// Attribute keys.
inline constexpr char kBold[] = "bold";
inline constexpr char kItalic[] = "italic";
inline constexpr char kUnderline[] = "underline";
inline constexpr char kStrike[] = "strike";
inline constexpr char kCode[] = "code";
inline constexpr char kScript[] = "script";
inline constexpr char kLink[] = "link";
inline constexpr char kColor[] = "color";
inline constexpr char kBackground[] = "background";
inline constexpr char kFont[] = "font";
inline constexpr char kSize[] = "size";
inline constexpr char kHeader[] = "header";
inline constexpr char kList[] = "list";
inline constexpr char kIndent[] = "indent";
inline constexpr char kCodeBlock[] = "code-block";
inline constexpr char kBlockquote[] = "blockquote";

// Embed kinds.
inline constexpr char kHtmlTable[] = "htmlTable";
inline constexpr char kHtmlImage[] = "htmlImage";
inline constexpr char kHtmlTaskList[] = "htmlTaskList";
inline constexpr char kHr[] = "hr";

// The line attributes; every other key is inline.
bool isLineAttribute(const QString &key);

} // namespace delta

// An object the editor cannot express in text: a table, an image, a checkbox item or a rule,
// carried as the element's own HTML ("hr" holds none: its value is true).
struct DeltaEmbed {
    QString kind;
    QString text;

    bool operator==(const DeltaEmbed &) const = default;
};

// Values are true, a text or a whole number.
using DeltaAttributes = QVariantMap;

struct DeltaOp {
    std::variant<QString, DeltaEmbed> insert;
    DeltaAttributes attributes;

    const QString *text() const { return std::get_if<QString>(&insert); }
    const DeltaEmbed *embed() const { return std::get_if<DeltaEmbed>(&insert); }
    // UTF-16 code units of a text; 1 for an embed.
    qsizetype length() const;

    bool operator==(const DeltaOp &) const = default;
};

class EditorDocument {
public:
    EditorDocument() = default;
    explicit EditorDocument(std::vector<DeltaOp> ops);

    const std::vector<DeltaOp> &ops() const { return m_ops; }
    bool isEmpty() const { return m_ops.empty(); }

    // Appends an operation, merged into the previous one when both are text with equal
    // attributes. Empty text is dropped.
    void append(DeltaOp op);
    void insertText(const QString &text, const DeltaAttributes &attributes = {});
    void insertEmbed(const DeltaEmbed &embed);

    qsizetype length() const;
    // The text with each embed as U+FFFC.
    QString plainText() const;

    // The serialised form: [{"insert": text or {kind: value}, "attributes": {...}}, ...], the
    // attributes only when there are some; an "hr" embed's value is true.
    OrderedJson toJson() const;
    // Throws FormatException for a list that is not of that form.
    static EditorDocument fromJson(const OrderedJson &value);

    bool operator==(const EditorDocument &) const = default;

private:
    std::vector<DeltaOp> m_ops;
};

} // namespace zolvi
