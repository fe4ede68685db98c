#pragma once

#include "utils/json_utils.h"

#include <QString>

#include <optional>
#include <string_view>

namespace zolvi {

// Lenient readers for catalogue values that arrive as numbers, numeric text or words,
// depending on who wrote the file. They never fail: what cannot be read gives none.

// A JSON number as a double; anything else through its text form, parsed as a decimal
// number (surrounding blanks allowed).
std::optional<double> flexibleNumber(const OrderedJson &value);
// An integer as itself, any other number truncated toward zero (clamped to 64 bits);
// anything else through its text form, parsed as a decimal integer ("12.5" gives none).
std::optional<qint64> flexibleInteger(const OrderedJson &value);
// true/false as themselves, a number as "not zero"; anything else through its text form,
// trimmed and lower-cased: "true", "1", "yes" and "false", "0", "no". Other text gives none.
std::optional<bool> flexibleBool(const OrderedJson &value);

// Strict readers for members of a JSON object: an absent or null member gives none, a member
// of another type throws TypeError naming the key.
std::optional<QString> optionalStringMember(const OrderedJson &object, std::string_view key);
std::optional<bool> optionalBoolMember(const OrderedJson &object, std::string_view key);
// A member that must be a string; absent or another type throws TypeError.
QString requiredStringMember(const OrderedJson &object, std::string_view key);

// The member's value, or null when the object does not have it.
const OrderedJson &memberOrNull(const OrderedJson &object, std::string_view key);

// Throws TypeError unless `value` is a JSON object; `what` names it in the message.
void requireObject(const OrderedJson &value, const QString &what);

} // namespace zolvi
