/*
 * Parses JSON through a name filter and reads single values out of the result. parseKeeping()
 * builds the reduced document, member() looks up one value in it, and lenientInt() or textForm()
 * converts that value. Failures come back as an empty optional or a null pointer.
 */
#include "services/wire/stream_json.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zolvi::streamjson {

std::optional<Json> parseKeeping(QByteArrayView text, KeyList keep)
{
    // Returning false at a key event discards that member with its whole value, so a kept name
    // inside a dropped object is lost too.
    const auto keepMember = [keep](int, Json::parse_event_t event, Json &parsed) {
        if (event != Json::parse_event_t::key)
            return true;
        const std::string &name = parsed.get_ref<const std::string &>();
        return std::find(keep.begin(), keep.end(), std::string_view(name)) != keep.end();
    };
    Json value = Json::parse(text.data(), text.data() + text.size(), keepMember, /*allow_exceptions=*/false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

const Json *member(const Json &object, std::string_view name)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::optional<int> lenientInt(const Json *value)
{
    constexpr auto lowest = double(std::numeric_limits<int>::min());
    constexpr auto highest = double(std::numeric_limits<int>::max());
    if (!value)
        return std::nullopt;
    // This test must come first, because is_number_integer() is also true for unsigned values:
    // 18446744073709551615 read as a signed 64-bit number would become -1 and pass the range
    // check.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        return n <= std::uint64_t(std::numeric_limits<int>::max()) ? std::optional<int>(int(n)) : std::nullopt;
    }
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(n);
    }
    if (value->is_number_float()) {
        // Truncating before the range check lets 2147483647.9 through as 2147483647 and turns -1.7
        // into -1.
        const double n = std::trunc(value->get<double>());
        if (!(n >= lowest && n <= highest))
            return std::nullopt;
        return int(n);
    }
    if (value->is_string()) {
        bool ok = false;
        const int n = QString::fromStdString(value->get_ref<const std::string &>()).trimmed().toInt(&ok, 10);
        return ok ? std::optional<int>(n) : std::nullopt;
    }
    return std::nullopt;
}

QString textForm(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get_ref<const std::string &>());
    // With the replace handler, invalid UTF-8 inside a nested string does not make dump() throw.
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace zolvi::streamjson
