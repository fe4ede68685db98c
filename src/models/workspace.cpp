/*
 * Builds workspaces and their changed copies; a copy goes through the constructor, so a new field
 * must be added in both places.
 */
#include "models/workspace.h"

namespace zolvi {

Workspace::Workspace(QString id, QString name, QString userId, QDateTime createdAt, QDateTime lastAccessedAt)
    : m_id(std::move(id))
    , m_name(std::move(name))
    , m_userId(std::move(userId))
    , m_createdAt(std::move(createdAt))
    , m_lastAccessedAt(std::move(lastAccessedAt))
{
}

Workspace Workspace::copyWith(Changes changes) const
{
    // An empty name is a given value and replaces the old one.
    return Workspace(m_id, changes.name ? *changes.name : m_name, m_userId, m_createdAt,
                     changes.lastAccessedAt ? *changes.lastAccessedAt : m_lastAccessedAt);
}

} // namespace zolvi
