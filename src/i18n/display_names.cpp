/*
 * Turns stored keys and names into text for display. formatFolderPath climbs the parent chain
 * through the caller's lookup and builds the path from the bottom up; the two name resolvers take
 * a translated default from i18n::tr when the stored name is blank.
 */
#include "i18n/display_names.h"

#include "i18n/tr.h"

#include <QSet>
#include <QStringList>

namespace zolvi {

QString formatFolderPath(const FolderPathLookup &lookup, const std::optional<QString> &folderKey, bool includeRoot,
                         const QString &rootLabel)
{
    const QString root = QStringLiteral("/");
    const QString start = folderKey.value_or(root);
    if (start == root)
        return rootLabel;
    try {
        QStringList parts;
        QSet<QString> visited;
        QString key = start;
        while (!key.isEmpty() && key != root) {
            if (visited.contains(key))
                break;
            visited.insert(key);
            // An empty std::function counts as a lookup that finds nothing, so the key itself is
            // shown and the climb ends there.
            const std::optional<FolderPathRecord> record = lookup ? lookup(key) : std::nullopt;
            // Prepending keeps the top folder first: "b" under "a" collects [b], then [a, b].
            parts.prepend(record && record->label ? *record->label : key);
            key = record && record->parent ? *record->parent : root;
        }
        if (includeRoot && !rootLabel.isEmpty())
            parts.prepend(rootLabel);
        return parts.join(QStringLiteral(" > "));
    } catch (...) {
        return {};
    }
}

QString resolveWorkspaceDisplayName(const std::optional<Workspace> &workspace, const QString &language)
{
    if (workspace && !workspace->name().trimmed().isEmpty())
        return workspace->name();
    return i18n::tr(QStringLiteral("defaultWorkspaceName"), language);
}

QString resolveUserDisplayName(const User &user, const QString &language)
{
    if (!user.username().trimmed().isEmpty())
        return user.username();
    return i18n::tr(QStringLiteral("defaultUserName"), language);
}

} // namespace zolvi
