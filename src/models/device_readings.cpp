/*
 * Turns a QVariant of unknown type into an integer, boolean or double by dispatching on its type
 * id. Numeric types are converted directly, QString and QByteArray are trimmed and parsed, and
 * what remains gives none. The readers share the type tests in the unnamed namespace and keep no
 * state. A Bool is not in the integer group, so only deviceBoolean accepts it.
 */
#include "models/device_readings.h"

#include <QMetaType>
#include <QString>

#include <cmath>
#include <limits>

namespace zolvi {

namespace {

bool isIntegerType(int id)
{
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool isFloatType(int id)
{
    return id == QMetaType::Double || id == QMetaType::Float;
}

// Plain Char is not listed, so it takes the signed path in deviceInteger; its values fit qint64
// either way.
bool isUnsignedType(int id)
{
    return id == QMetaType::UInt || id == QMetaType::ULong || id == QMetaType::ULongLong
        || id == QMetaType::UShort || id == QMetaType::UChar;
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray;
}

} // namespace

bool isNumericVariant(const QVariant &value)
{
    return isIntegerType(value.typeId()) || isFloatType(value.typeId());
}

std::optional<qint64> deviceInteger(const QVariant &value)
{
    const int id = value.typeId();
    if (isIntegerType(id)) {
        // A value above 2^63 - 1 does not fit qint64, so unsigned types are read at full width and
        // then clamped: 18446744073709551615 becomes 9223372036854775807.
        if (isUnsignedType(id)) {
            const quint64 u = value.toULongLong();
            return u > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(u);
        }
        return value.toLongLong();
    }
    if (isFloatType(id)) {
        // Truncation drops the fraction toward zero, so -2.9 becomes -2. NaN and infinity pass
        // through trunc unchanged and are caught by the next test.
        const double d = std::trunc(value.toDouble());
        if (!std::isfinite(d))
            return std::nullopt;
        // Converting an out-of-range double is undefined behaviour: clamp first.
        if (d >= 9223372036854775807.0)
            return std::numeric_limits<qint64>::max();
        if (d <= -9223372036854775808.0)
            return std::numeric_limits<qint64>::min();
        // The upper literal above rounds to 2^63 as a double, so here d lies strictly between
        // -2^63 and 2^63 and the cast is defined.
        return qint64(d);
    }
    if (isText(value)) {
        bool ok = false;
        // Text is stricter than a number: "12.5" and digits beyond 64 bits fail to parse and give
        // none, while a double 12.5 gives 12.
        const qint64 parsed = value.toString().trimmed().toLongLong(&ok, 10);
        if (ok)
            return parsed;
    }
    return std::nullopt;
}

std::optional<bool> deviceBoolean(const QVariant &value)
{
    const int id = value.typeId();
    if (id == QMetaType::Bool)
        return value.toBool();
    if (isIntegerType(id))
        return value.toLongLong() != 0 || value.toULongLong() != 0;
    if (isFloatType(id))
        return value.toDouble() != 0.0;
    if (isText(value)) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes"))
            return true;
        if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no"))
            return false;
    }
    return std::nullopt;
}

std::optional<double> deviceDouble(const QVariant &value)
{
    const int id = value.typeId();
    if (isIntegerType(id))
        return value.toDouble();
    if (isFloatType(id)) {
        const double d = value.toDouble();
        // Only NaN is dropped here: an infinite double is returned as it is, whereas the text
        // branch below rejects infinity.
        if (std::isnan(d))
            return std::nullopt;
        return d;
    }
    if (isText(value)) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(parsed))
            return parsed;
    }
    return std::nullopt;
}

} // namespace zolvi
