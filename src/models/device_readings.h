#pragma once

#include <QVariant>

#include <optional>

namespace zolvi {

// Readers for plain values the host sends over a method channel, where a number may come as
// any numeric type or as text. They never fail: what cannot be read gives none.

// An integer as itself (clamped to 64 bits); another number truncated toward zero; text
// trimmed and parsed as a decimal integer. Anything else, and a non-finite number, gives none.
std::optional<qint64> deviceInteger(const QVariant &value);

// true/false as themselves; a number as "not zero"; text trimmed and lower-cased: "true", "1",
// "yes" and "false", "0", "no". Anything else gives none.
std::optional<bool> deviceBoolean(const QVariant &value);

// A number as a double; text parsed as a decimal number (surrounding blanks allowed, finite
// only). Anything else gives none.
std::optional<double> deviceDouble(const QVariant &value);

// True for a QVariant holding a numeric type (not a boolean or text).
bool isNumericVariant(const QVariant &value);

} // namespace zolvi
