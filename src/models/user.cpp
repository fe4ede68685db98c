/*
 * Converts users between database rows and objects. Reading goes through small column helpers that
 * check the stored type strictly and throw a TypeError naming the column, then fills in a UUID and
 * a user type where the row has none. Writing is the reverse and uses the same column names and
 * millisecond times, so the two functions must change together.
 */
#include "models/user.h"

#include "utils/exceptions.h"
#include "utils/ids.h"

#include <QMetaType>

namespace zolvi {

namespace {

bool isNull(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

QString typeName(const QVariant &value)
{
    return isNull(value) ? QStringLiteral("Null") : QString::fromLatin1(value.metaType().name());
}

// Builds the error and leaves the throw to the caller. An integer in `id` gives "type 'qlonglong'
// is not a subtype of type 'String' of 'id'".
TypeError wrongType(const QVariant &value, const char *expected, const char *column)
{
    return TypeError(QStringLiteral("type '%1' is not a subtype of type '%2' of '%3'")
                         .arg(typeName(value), QLatin1String(expected), QLatin1String(column)));
}

QString requiredText(const QVariantMap &row, const char *column)
{
    const QVariant value = row.value(QLatin1String(column));
    // The exact type is compared because QVariant would otherwise turn a number into text without
    // complaint.
    if (isNull(value) || value.metaType().id() != QMetaType::QString)
        throw wrongType(value, "String", column);
    return value.toString();
}

std::optional<QString> optionalText(const QVariantMap &row, const char *column)
{
    const QVariant value = row.value(QLatin1String(column));
    if (isNull(value))
        return std::nullopt;
    if (value.metaType().id() != QMetaType::QString)
        throw wrongType(value, "String?", column);
    return value.toString();
}

QDateTime requiredTime(const QVariantMap &row, const char *column)
{
    const QVariant value = row.value(QLatin1String(column));
    // NULL is mapped to UnknownType so that it falls into the default branch and throws like any
    // other wrong type. Doubles and numeric texts are refused too. A stored 1000 becomes one
    // second after the epoch.
    switch (isNull(value) ? QMetaType::UnknownType : value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return QDateTime::fromMSecsSinceEpoch(value.toLongLong());
    default:
        throw wrongType(value, "int", column);
    }
}

} // namespace

User::User(QString id, QString username, QDateTime createdAt, QDateTime lastAccessedAt, QString uuid,
           std::optional<QString> passwordHash, QString userType)
    : m_id(std::move(id))
    , m_username(std::move(username))
    , m_createdAt(std::move(createdAt))
    , m_lastAccessedAt(std::move(lastAccessedAt))
    , m_uuid(std::move(uuid))
    , m_passwordHash(std::move(passwordHash))
    , m_userType(std::move(userType))
{
}

User User::fromRow(const QVariantMap &row)
{
    // The columns are read into locals first because C++ leaves the order of evaluating call
    // arguments open; this way the first bad column in this order is the one reported.
    QString id = requiredText(row, "id");
    QString username = requiredText(row, "username");
    QDateTime createdAt = requiredTime(row, "createdAt");
    QDateTime lastAccessedAt = requiredTime(row, "lastAccessedAt");
    std::optional<QString> uuid = optionalText(row, "uuid");
    std::optional<QString> passwordHash = optionalText(row, "passwordHash");
    std::optional<QString> userType = optionalText(row, "userType");
    return User(std::move(id), std::move(username), std::move(createdAt), std::move(lastAccessedAt),
                uuid ? std::move(*uuid) : newUuidV4(), std::move(passwordHash),
                userType ? std::move(*userType) : QString::fromLatin1(kStandardType));
}

QVariantMap User::toRow() const
{
    // After fromRow has filled in a missing UUID or type, this row carries the filled-in value,
    // not NULL. An invalid QVariant stands for NULL in the password column.
    return {
        {QStringLiteral("id"), m_id},
        {QStringLiteral("username"), m_username},
        {QStringLiteral("passwordHash"), m_passwordHash ? QVariant(*m_passwordHash) : QVariant()},
        {QStringLiteral("uuid"), m_uuid},
        {QStringLiteral("createdAt"), m_createdAt.toMSecsSinceEpoch()},
        {QStringLiteral("lastAccessedAt"), m_lastAccessedAt.toMSecsSinceEpoch()},
        {QStringLiteral("userType"), m_userType},
    };
}

User User::copyWith(QString username) const
{
    // Copying the whole object first means a field added later is carried over without a change
    // here.
    User copy = *this;
    copy.m_username = std::move(username);
    return copy;
}

} // namespace zolvi
