/*
 * Converts settings between their stored form and their value: plain text for the settings file,
 * JSON objects for the database. Each Setting reaches a decoder and an encoder here through
 * function pointers, so decoders share one signature even where the fallback goes unused. For
 * input they cannot use, some decoders return none and leave the choice to the caller, while
 * others return the fallback at once. The functions keep no state.
 */
#include "storage/preference_table.h"

#include <QLocale>

#include <cmath>

namespace zolvi::pref::codec {

namespace {

OrderedJson internalValue(OrderedJson value)
{
    OrderedJson json = OrderedJson::object();
    json["value"] = std::move(value);
    json["type"] = "_internal";
    return json;
}

} // namespace

std::optional<bool> flag(const QString &text, const bool &)
{
    // Unrecognised text is a definite "off", not none: "1", " true " with spaces and the empty
    // text all give false, even for a setting whose default is true.
    return text.toLower() == QLatin1String("true");
}

std::optional<bool> onUnlessTurnedOff(const QString &text, const bool &)
{
    // The default of true applies only while the key is absent; a stored empty text already reads
    // as off.
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 || text == QLatin1String("1");
}

QString flagText(const bool &on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

std::optional<QString> text(const QString &text, const QString &)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> trimmed(const QString &text, const QString &)
{
    const QString value = text.trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> verbatim(const QString &text, const QString &)
{
    return text;
}

QString sameText(const QString &text)
{
    return text;
}

std::optional<double> number(const QString &text, const double &fallback)
{
    bool ok = false;
    const double parsed = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(parsed) ? parsed : fallback;
}

QString decimalText(const double &value)
{
    // Whole numbers keep one decimal, so 2 becomes "2.0"; others use the shortest text that reads
    // back as the same double, so 2.5 stays "2.5".
    if (value == std::floor(value))
        return QString::number(value, 'f', 1);
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

std::optional<EditMode> editMode(const QString &text, const EditMode &fallback)
{
    return editModeFromName(text).value_or(fallback);
}

QString editModeText(const EditMode &mode)
{
    return editModeName(mode);
}

std::optional<ReasoningEffort> effort(const QString &text, const ReasoningEffort &fallback)
{
    // Empty text gives none, so decode() can tell "nothing chosen" from an unknown name, which
    // becomes the fallback.
    if (text.isEmpty())
        return std::nullopt;
    return reasoningEffortFromName(text).value_or(fallback);
}

QString effortText(const ReasoningEffort &effort)
{
    return reasoningEffortName(effort);
}

std::optional<bool> internalFlag(const OrderedJson &stored, const bool &)
{
    // An object without "value" becomes a JSON null, which matches no branch below and ends as
    // none; anything that is not an object is taken as the bare value.
    const OrderedJson candidate = (stored.is_object() && stored.contains("value"))
        ? stored["value"]
        : (stored.is_object() ? OrderedJson() : stored);
    if (candidate.is_boolean())
        return candidate.get<bool>();
    // A fractional JSON number such as 1.0 is not an integer here and falls through to none.
    if (candidate.is_number_integer())
        return candidate.get<qint64>() != 0;
    if (candidate.is_string()) {
        const QString lower = QString::fromStdString(candidate.get<std::string>()).toLower();
        if (lower == QLatin1String("true"))
            return true;
        if (lower == QLatin1String("false"))
            return false;
    }
    return std::nullopt;
}

OrderedJson internalFlagValue(const bool &on)
{
    return internalValue(on);
}

std::optional<int> tabIndex(const OrderedJson &stored, const int &)
{
    if (!stored.is_object() || !stored.contains("value") || !stored["value"].is_number_integer())
        return std::nullopt;
    // Read as 64 bits and range-checked before narrowing, so that a huge number cannot wrap into a
    // valid tab.
    const qint64 index = stored["value"].get<qint64>();
    if (index < 0 || index > 3)
        return std::nullopt;
    return int(index);
}

OrderedJson internalIntValue(const int &value)
{
    return internalValue(value);
}

std::optional<QStringList> idSet(const OrderedJson &stored, const QStringList &)
{
    if (!stored.is_object() || !stored.contains("favorites") || !stored["favorites"].is_array())
        return std::nullopt;
    QStringList ids;
    for (const auto &item : stored["favorites"]) {
        // Items that are not strings are converted to text, not skipped. The first occurrence
        // fixes the position: a, b, a gives a, b.
        const QString id = json::textForm(item);
        if (!ids.contains(id))
            ids.append(id);
    }
    return ids;
}

OrderedJson idSetValue(const QStringList &ids)
{
    OrderedJson favorites = OrderedJson::array();
    for (const QString &id : ids)
        favorites.push_back(id.toStdString());
    OrderedJson value = OrderedJson::object();
    value["favorites"] = std::move(favorites);
    value["type"] = "_internal";
    return value;
}

std::optional<ExpansionFlags> expansionFlags(const OrderedJson &stored, const ExpansionFlags &)
{
    if (!stored.is_object() || !stored.contains("value") || !stored["value"].is_string())
        return std::nullopt;
    const QString text = json::toQ(stored["value"].get<std::string>());
    if (text.isEmpty())
        return std::nullopt;
    // The value is JSON text inside a JSON string, so it needs a second parse; a failure or a
    // non-object gives none.
    const std::optional<OrderedJson> decoded = json::tryParse(text);
    if (!decoded || !decoded->is_object())
        return std::nullopt;
    const QString root = QStringLiteral("/");
    ExpansionFlags flags;
    // Inserted before the loop so that the root is present, and first, even when the stored object
    // lacks it.
    flags.insert(root, true);
    for (const auto &[name, value] : decoded->items()) {
        const QString key = json::toQ(name);
        // The root test comes first, so a stored false for "/" is overridden. For other keys, 1 or
        // "TRUE" counts as closed.
        const bool open = key == root || (value.is_boolean() && value.get<bool>())
                          || (value.is_string() && value.get<std::string>() == "true");
        flags.insert(key, open);
    }
    return flags;
}

OrderedJson expansionFlagsValue(const ExpansionFlags &flags)
{
    // The flags are copied because the caller's are const and the root must be forced open before
    // writing.
    ExpansionFlags copy = flags;
    copy.insert(QStringLiteral("/"), true);
    OrderedJson object = OrderedJson::object();
    for (const auto &[key, open] : copy)
        object[json::toStd(key)] = open;
    // The object is dumped to text first, giving the nested string that expansionFlags() expects
    // under "value".
    return internalValue(json::toStd(json::dump(object)));
}

} // namespace zolvi::pref::codec
