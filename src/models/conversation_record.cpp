/*
 * Builds the JSON object stored for a tree node and reads its members back. Writing goes through
 * make, while the readers share textMember, which turns a missing or unusable member into a
 * default instead of an error. Timestamps are written as local wall-clock time and read back as
 * such.
 */
#include "models/conversation_record.h"

namespace zolvi::conversation_record {

namespace {

QString textMember(const OrderedJson &value, const QString &name, const QString &fallback)
{
    // A map value can also be a JSON string or null, which has no members to look up.
    if (!value.is_object())
        return fallback;
    const auto it = value.find(json::toStd(name));
    if (it == value.end() || !it->is_string())
        return fallback;
    return json::toQ(it->get<std::string>());
}

QString typeText(Kind kind)
{
    switch (kind) {
    case Kind::Note:
        return kTypeNote;
    case Kind::Folder:
        return kTypeFolder;
    case Kind::Conversation:
        break;
    }
    return kTypeConversation;
}

} // namespace

OrderedJson make(const QString &label, Kind kind, const QString &parent, const QDateTime &createdAt,
                 const std::optional<QDateTime> &lastUpdate)
{
    OrderedJson record = OrderedJson::object();
    record[json::toStd(kLabel)] = json::toStd(label);
    record[json::toStd(kType)] = json::toStd(typeText(kind));
    record[json::toStd(kParent)] = json::toStd(parent);
    record[json::toStd(kCreatedAt)] = json::toStd(formatTimestamp(createdAt));
    if (lastUpdate)
        record[json::toStd(kLastUpdate)] = json::toStd(formatTimestamp(*lastUpdate));
    return record;
}

Kind kindOf(const OrderedJson &value)
{
    const QString type = textMember(value, kType, QString());
    if (type == kTypeNote)
        return Kind::Note;
    if (type == kTypeFolder)
        return Kind::Folder;
    return Kind::Conversation;
}

QString labelOf(const OrderedJson &value)
{
    return textMember(value, kLabel, QString());
}

QString parentOf(const OrderedJson &value)
{
    return textMember(value, kParent, kRootKey);
}

QString formatTimestamp(const QDateTime &time)
{
    // The text carries no zone: 08:05 UTC is written as 09:05 at UTC+1 and means another instant
    // when read on a machine in another zone.
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

std::optional<QDateTime> parseTimestamp(const QString &text)
{
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    // A text without a designator is already local; one ending in "Z" is shifted, so 09:05Z
    // becomes 10:05 at UTC+1.
    return parsed.toLocalTime();
}

} // namespace zolvi::conversation_record
