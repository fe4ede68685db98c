#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace zolvi {

// One workspace of a local user (a `profiles` row of the user's database). Equal by id alone.
class Workspace {
public:
    Workspace(QString id, QString name, QString userId, QDateTime createdAt, QDateTime lastAccessedAt);

    const QString &id() const { return m_id; }
    // The empty text for a user's first workspace until it is named.
    const QString &name() const { return m_name; }
    const QString &userId() const { return m_userId; }
    const QDateTime &createdAt() const { return m_createdAt; }
    // The last time it became current; orders the workspace list.
    const QDateTime &lastAccessedAt() const { return m_lastAccessedAt; }

    struct Changes {
        std::optional<QDateTime> lastAccessedAt = std::nullopt;
        std::optional<QString> name = std::nullopt;
    };
    // The same id, user and creation time with the given name and last-access time; an omitted
    // one keeps its value.
    Workspace copyWith(Changes changes) const;

    bool operator==(const Workspace &other) const { return m_id == other.m_id; }

private:
    QString m_id;
    QString m_name;
    QString m_userId;
    QDateTime m_createdAt;
    QDateTime m_lastAccessedAt;
};

} // namespace zolvi
