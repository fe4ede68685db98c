/*
 * Reads JSON values in two manners: the flexible readers test the JSON type and then fall back to
 * parsing the text form, giving none for what they cannot read, while the strict member readers
 * throw TypeError on a wrong type. The member readers go through memberOrNull, which makes an
 * absent key, an explicit null and a non-object container look the same. A caller that must tell a
 * non-object apart calls requireObject first.
 */
#include "models/json_readers.h"

#include "utils/exceptions.h"

#include <cmath>
#include <limits>

namespace zolvi {

namespace {

// memberOrNull returns this by reference, so it has to outlive the calls; a local null would leave
// the caller with a dangling reference.
const OrderedJson kNull;

QString typeName(const OrderedJson &value)
{
    return QString::fromUtf8(value.type_name());
}

// Builds the error and leaves the throw to the caller. The key's length is passed on because a
// string_view need not end in a zero byte.
TypeError wrongType(const OrderedJson &value, const char *expected, std::string_view key)
{
    return TypeError(QStringLiteral("type '%1' is not a subtype of type '%2' of '%3'")
                         .arg(typeName(value), QLatin1String(expected),
                              QString::fromUtf8(key.data(), qsizetype(key.size()))));
}

} // namespace

// The result refers into `object` or to kNull, so it is valid only while `object` lives and the
// member stays in place. Do not keep it from a temporary.
const OrderedJson &memberOrNull(const OrderedJson &object, std::string_view key)
{
    if (!object.is_object())
        return kNull;
    const auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

void requireObject(const OrderedJson &value, const QString &what)
{
    if (!value.is_object())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'Map<String, dynamic>' of '%2'")
                            .arg(typeName(value), what));
}

std::optional<double> flexibleNumber(const OrderedJson &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_number())
        return value.get<double>();
    bool ok = false;
    const double parsed = json::textForm(value).trimmed().toDouble(&ok);
    // "nan" and "inf" are accepted by the parser but are no decimal numbers, and a NaN price
    // would poison every cost computed from it.
    if (!ok || !std::isfinite(parsed))
        return std::nullopt;
    return parsed;
}

std::optional<qint64> flexibleInteger(const OrderedJson &value)
{
    if (value.is_null())
        return std::nullopt;
    // is_number_integer is also true for unsigned values, so this test has to come first;
    // otherwise a value above 2^63 - 1 would turn negative instead of being clamped.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > std::uint64_t(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                        : qint64(u);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float()) {
        // 12.9 gives 12 and -12.9 gives -12. The upper literal below rounds to 2^63 as a double,
        // so a value equal to it is already out of range.
        const double d = std::trunc(value.get<double>());
        // Converting an out-of-range double is undefined behaviour: clamp first.
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        return qint64(d);
    }
    bool ok = false;
    // Text beyond 64 bits fails to parse and gives none, unlike a JSON number, which is clamped.
    const qint64 parsed = json::textForm(value).trimmed().toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return parsed;
}

std::optional<bool> flexibleBool(const OrderedJson &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_boolean())
        return value.get<bool>();
    // Numbers such as 2 or -0.5 read as true, yet the text "2" matches none of the words below and
    // gives none.
    if (value.is_number())
        return value.get<double>() != 0.0;
    const QString text = json::textForm(value).trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"))
        return false;
    return std::nullopt;
}

std::optional<QString> optionalStringMember(const OrderedJson &object, std::string_view key)
{
    const OrderedJson &value = memberOrNull(object, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw wrongType(value, "String?", key);
    return json::toQ(value.get<std::string>());
}

std::optional<bool> optionalBoolMember(const OrderedJson &object, std::string_view key)
{
    const OrderedJson &value = memberOrNull(object, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_boolean())
        throw wrongType(value, "bool?", key);
    return value.get<bool>();
}

QString requiredStringMember(const OrderedJson &object, std::string_view key)
{
    const OrderedJson &value = memberOrNull(object, key);
    // An absent key arrives as null and fails the same test, so the message reports type 'null'.
    // An empty string passes.
    if (!value.is_string())
        throw wrongType(value, "String", key);
    return json::toQ(value.get<std::string>());
}

} // namespace zolvi
