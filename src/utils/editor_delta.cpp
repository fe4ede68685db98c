/*
 * Builds an editor document and converts it to and from its JSON form. The constructor,
 * insertText, insertEmbed and fromJson add operations only through append, which drops empty texts
 * and joins neighbouring texts with equal attributes. Comparing two documents therefore does not
 * depend on how their text was cut up when it was added. length() and plainText() both count an
 * embed as one character, so offsets agree between them.
 */
#include "utils/editor_delta.h"

#include "utils/exceptions.h"

namespace zolvi {

namespace delta {

bool isLineAttribute(const QString &key)
{
    return key == QLatin1String(kHeader) || key == QLatin1String(kList) || key == QLatin1String(kIndent)
        || key == QLatin1String(kCodeBlock) || key == QLatin1String(kBlockquote);
}

} // namespace delta

namespace {

// Booleans and whole numbers keep their JSON type; a value of another type is written as its text.
OrderedJson attributeJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    default:
        return json::toStd(value.toString());
    }
}

// Accepts the kinds attributeJson writes: a boolean, a whole number or a string. Null, fractions,
// lists and objects throw.
QVariant attributeValue(const OrderedJson &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer())
        return int(value.get<long long>());
    if (value.is_string())
        return json::toQ(value.get<std::string>());
    throw FormatException(QStringLiteral("Unsupported attribute value"));
}

} // namespace

qsizetype DeltaOp::length() const
{
    if (const QString *t = text())
        return t->size();
    return 1;
}

EditorDocument::EditorDocument(std::vector<DeltaOp> ops)
{
    for (DeltaOp &op : ops)
        append(std::move(op));
}

// Appending "ab", "" and "c" without attributes leaves one operation, "abc".
void EditorDocument::append(DeltaOp op)
{
    if (const QString *t = op.text(); t && t->isEmpty())
        return;
    if (!m_ops.empty()) {
        DeltaOp &last = m_ops.back();
        QString *lastText = std::get_if<QString>(&last.insert);
        // Embeds never merge, so two rules in a row stay two operations. Attributes must match in
        // full: a plain title stays apart from the line break that carries its header.
        if (lastText && op.text() && last.attributes == op.attributes) {
            lastText->append(*op.text());
            return;
        }
    }
    m_ops.push_back(std::move(op));
}

void EditorDocument::insertText(const QString &text, const DeltaAttributes &attributes)
{
    append(DeltaOp{text, attributes});
}

void EditorDocument::insertEmbed(const DeltaEmbed &embed)
{
    append(DeltaOp{embed, {}});
}

qsizetype EditorDocument::length() const
{
    qsizetype n = 0;
    for (const DeltaOp &op : m_ops)
        n += op.length();
    return n;
}

QString EditorDocument::plainText() const
{
    QString out;
    for (const DeltaOp &op : m_ops) {
        if (const QString *t = op.text())
            out += *t;
        else
            out += QChar(QChar::ObjectReplacementCharacter);
    }
    return out;
}

OrderedJson EditorDocument::toJson() const
{
    OrderedJson list = OrderedJson::array();
    for (const DeltaOp &op : m_ops) {
        OrderedJson item = OrderedJson::object();
        if (const QString *t = op.text()) {
            item["insert"] = json::toStd(*t);
        } else {
            const DeltaEmbed &e = *op.embed();
            OrderedJson embed = OrderedJson::object();
            // An hr has no text to carry, so true stands in its place. fromJson leaves an embed's
            // text empty when the value is not a string, which brings such an hr back unchanged.
            if (e.kind == QLatin1String(delta::kHr))
                embed[json::toStd(e.kind)] = true;
            else
                embed[json::toStd(e.kind)] = json::toStd(e.text);
            item["insert"] = std::move(embed);
        }
        if (!op.attributes.isEmpty()) {
            OrderedJson attributes = OrderedJson::object();
            // QVariantMap iterates in key order, so the order in which attributes were set does
            // not affect the output.
            for (auto it = op.attributes.cbegin(); it != op.attributes.cend(); ++it)
                attributes[json::toStd(it.key())] = attributeJson(it.value());
            item["attributes"] = std::move(attributes);
        }
        list.push_back(std::move(item));
    }
    return list;
}

EditorDocument EditorDocument::fromJson(const OrderedJson &value)
{
    if (!value.is_array())
        throw FormatException(QStringLiteral("An editor document is a list"));
    // Filled locally, so an exception part way through leaves the caller with no half-read
    // document.
    EditorDocument doc;
    for (const OrderedJson &item : value) {
        if (!item.is_object() || !item.contains("insert"))
            throw FormatException(QStringLiteral("An operation needs an insert"));
        DeltaOp op;
        const OrderedJson &insert = item["insert"];
        if (insert.is_string()) {
            op.insert = json::toQ(insert.get<std::string>());
        } else if (insert.is_object() && insert.size() == 1) {
            const auto it = insert.begin();
            DeltaEmbed embed{json::toQ(it.key()), {}};
            if (it.value().is_string())
                embed.text = json::toQ(it.value().get<std::string>());
            op.insert = embed;
        } else {
            throw FormatException(QStringLiteral("An insert is a text or an embed of one kind"));
        }
        // Attributes may be missing, but a null is rejected like other values that are not maps.
        if (const auto attributes = item.find("attributes"); attributes != item.end()) {
            if (!attributes->is_object())
                throw FormatException(QStringLiteral("Attributes are a map"));
            for (auto it = attributes->begin(); it != attributes->end(); ++it)
                op.attributes.insert(json::toQ(it.key()), attributeValue(it.value()));
        }
        doc.append(std::move(op));
    }
    return doc;
}

} // namespace zolvi
