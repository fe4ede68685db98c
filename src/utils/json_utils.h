#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

namespace zolvi {

// JSON whose key order or bytes are observable is built with ordered_json.
using OrderedJson = nlohmann::ordered_json;

namespace json {

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString toQ(const std::string &s) { return QString::fromStdString(s); }

// Parses text; throws FormatException with the parser's message when it is not JSON.
OrderedJson parse(const QString &text);
// Like parse, but gives none for text that is not JSON.
std::optional<OrderedJson> tryParse(const QString &text);

// Serialises compactly (indent < 0) or with the given indent, as UTF-8 text.
QString dump(const OrderedJson &value, int indent = -1);

// The text of a string value; throws TypeError naming `what` for any other type.
QString stringValue(const OrderedJson &value, const QString &what);

// Throws TypeError "type '<value's type>' is not a subtype of type '<wanted>' of '<what>'";
// an absent value (nullptr) or a JSON null is named "Null".
[[noreturn]] void throwTypeError(const OrderedJson *value, const QString &wanted, const QString &what);

// The text form of any value: strings as themselves, everything else as its JSON text.
QString textForm(const OrderedJson &value);

} // namespace json

struct JsonUtils {
    // The text as a JSON string literal, quotes included. Escapes tab, line feed, carriage
    // return, quote, backslash and other control characters (as \uXXXX); non-ASCII stays.
    static QString escapeString(const QString &text);
};

} // namespace zolvi
