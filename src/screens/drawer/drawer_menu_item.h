#pragma once

#include <QString>
#include <QVariantMap>

namespace zolvi::drawer {

// One action of a PlatformMenu as the drawer's menus hand it to the view.
inline QVariantMap menuItem(const QString &value, const QString &label, const QString &icon, bool destructive = false,
                            bool iconFilled = false)
{
    return {{QStringLiteral("value"), value},         {QStringLiteral("label"), label},
            {QStringLiteral("icon"), icon},           {QStringLiteral("iconFilled"), iconFilled},
            {QStringLiteral("isDestructive"), destructive}, {QStringLiteral("enabled"), true}};
}

} // namespace zolvi::drawer
