#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace zolvi {

// A local user of this machine. Immutable; a rename makes a copy (copyWith). Two users are the
// same user exactly when their ids are equal: the other fields take no part in equality.
class User {
public:
    static constexpr const char *kStandardType = "standard";
    static constexpr const char *kOpenClawType = "openclaw";

    User() = default;
    User(QString id, QString username, QDateTime createdAt, QDateTime lastAccessedAt, QString uuid,
         std::optional<QString> passwordHash = std::nullopt, QString userType = QString::fromLatin1(kStandardType));

    // A row of the `users` table, column name to value; SQL NULL is a null (or absent) value.
    // `id` and `username` must be text, `createdAt` and `lastAccessedAt` integer milliseconds,
    // else TypeError. A NULL `uuid` gets a fresh random UUID (not written back, so every read
    // differs); a NULL `userType` reads as "standard"; `passwordHash` is text or none.
    static User fromRow(const QVariantMap &row);
    // The row's columns as the store writes them: dates as milliseconds, no password hash as NULL.
    QVariantMap toRow() const;

    const QString &id() const { return m_id; }
    const QString &username() const { return m_username; }
    const QDateTime &createdAt() const { return m_createdAt; }
    const QDateTime &lastAccessedAt() const { return m_lastAccessedAt; }
    const QString &uuid() const { return m_uuid; }
    const std::optional<QString> &passwordHash() const { return m_passwordHash; }
    const QString &userType() const { return m_userType; }

    // The user is bound to an OpenClaw gateway: the type is exactly "openclaw".
    bool isOpenClaw() const { return m_userType == QLatin1String(kOpenClawType); }

    // The same user under another name; every other field is kept.
    User copyWith(QString username) const;

    bool operator==(const User &other) const { return m_id == other.m_id; }

private:
    QString m_id;
    QString m_username;
    QDateTime m_createdAt;
    QDateTime m_lastAccessedAt;
    QString m_uuid;
    std::optional<QString> m_passwordHash;
    QString m_userType = QString::fromLatin1(kStandardType);
};

} // namespace zolvi
