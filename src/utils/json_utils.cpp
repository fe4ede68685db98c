/*
 * Connects nlohmann's JSON library to code that works with QString, converting through UTF-8 in
 * both directions. Library parse errors become the application's FormatException or an empty
 * optional, and values of the wrong type raise TypeError with the type found, the type wanted and
 * the caller's description. Quoting a single string is done by hand, without the library.
 */
#include "utils/json_utils.h"

#include "utils/exceptions.h"

namespace zolvi {
namespace json {

OrderedJson parse(const QString &text)
{
    try {
        return OrderedJson::parse(text.toStdString());
    } catch (const nlohmann::json::exception &e) {
        throw FormatException(QString::fromUtf8(e.what()));
    }
}

std::optional<OrderedJson> tryParse(const QString &text)
{
    // With exceptions off, the library reports bad input as a discarded value, which is tested
    // next.
    auto value = OrderedJson::parse(text.toStdString(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

QString dump(const OrderedJson &value, int indent)
{
    // Replace rather than throw on invalid UTF-8 that slipped into a string.
    return QString::fromStdString(value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace));
}

QString stringValue(const OrderedJson &value, const QString &what)
{
    if (!value.is_string())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'String' of '%2'")
                            .arg(QString::fromUtf8(value.type_name()), what));
    return toQ(value.get<std::string>());
}

void throwTypeError(const OrderedJson *value, const QString &wanted, const QString &what)
{
    // A null pointer and a JSON null are both reported as "Null".
    const char *type = !value || value->is_null() ? "Null" : value->type_name();
    throw TypeError(QStringLiteral("type '%1' is not a subtype of type '%2' of '%3'")
                        .arg(QString::fromUtf8(type), wanted, what));
}

// A string comes back without quotes; other values come back as JSON text.
QString textForm(const OrderedJson &value)
{
    if (value.is_string())
        return toQ(value.get<std::string>());
    return dump(value);
}

} // namespace json

QString JsonUtils::escapeString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\t': out += QLatin1String("\\t"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

} // namespace zolvi
