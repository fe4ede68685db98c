/*
 * Turns declared menus into the nested lists a view draws and routes a chosen item's id back to
 * its action. appMenus() builds the declarations, setMenus() stores them, and menus() rebuilds the
 * view's lists from the stored ones on every read. An id is a position in the stored list, so
 * trigger() resolves it against the menus set at that moment.
 */
#include "screens/desktop_menu.h"

#include "screens/screen_hooks.h"

#include <QVariantMap>

namespace zolvi {

QList<QList<DesktopMenuItem>> menuItemGroups(const QList<DesktopMenuItem> &items)
{
    QList<QList<DesktopMenuItem>> groups;
    QList<DesktopMenuItem> current;
    for (const DesktopMenuItem &item : items) {
        if (!item.isSeparator) {
            current.append(item);
            continue;
        }
        // Skipping an empty run is what swallows leading and doubled separators: A, separator,
        // separator, B gives [A] and [B]. The exchange leaves `current` empty for the next group.
        if (!current.isEmpty())
            groups.append(std::exchange(current, {}));
    }
    // The last group has no separator after it, so it is added here.
    if (!current.isEmpty())
        groups.append(current);
    return groups;
}

DesktopMenuBar::DesktopMenuBar(QObject *parent)
    : QObject(parent)
{
}

void DesktopMenuBar::setMenus(QList<DesktopMenu> menus)
{
    m_menus = std::move(menus);
    Q_EMIT menusChanged();
}

namespace {

// With the menus from appMenus(), Settings is "0/4": menu 0, entry 4, counting the two separators
// before it. trigger() parses this form, so the two must change together.
QString itemId(qsizetype menu, qsizetype index)
{
    return QStringLiteral("%1/%2").arg(menu).arg(index);
}

} // namespace

QVariantList DesktopMenuBar::menus() const
{
    QVariantList out;
    for (qsizetype m = 0; m < m_menus.size(); ++m) {
        // Ids index the declared list, separators included, so they stay stable across groups.
        QVariantList groups;
        QVariantList group;
        for (qsizetype i = 0; i < m_menus[m].items.size(); ++i) {
            const DesktopMenuItem &item = m_menus[m].items[i];
            if (item.isSeparator) {
                if (!group.isEmpty())
                    groups.append(QVariant(std::exchange(group, {})));
                continue;
            }
            QKeySequence shortcut = item.shortcut;
            // Ctrl+Q is only a default for the quit item; a shortcut declared on the item wins.
            if (item.platformProvided == PlatformProvidedItem::Quit && shortcut.isEmpty())
                shortcut = QKeySequence(Qt::CTRL | Qt::Key_Q);
            group.append(QVariantMap{
                {QStringLiteral("id"), itemId(m, i)},
                {QStringLiteral("label"), item.label},
                {QStringLiteral("shortcut"), shortcut.toString(QKeySequence::PortableText)},
                {QStringLiteral("shortcutText"), shortcut.toString(QKeySequence::NativeText)},
                {QStringLiteral("platformProvided"), item.platformProvided.has_value()},
            });
        }
        if (!group.isEmpty())
            groups.append(QVariant(group));
        out.append(QVariantMap{{QStringLiteral("label"), m_menus[m].label}, {QStringLiteral("groups"), groups}});
    }
    return out;
}

bool DesktopMenuBar::trigger(const QString &id)
{
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    bool okMenu = false;
    bool okItem = false;
    const int menu = parts[0].toInt(&okMenu);
    const int index = parts[1].toInt(&okItem);
    // toInt() returns 0 on failure, so without the two flags an id such as "x/0" would run the
    // first item of the first menu.
    if (!okMenu || !okItem || menu < 0 || menu >= m_menus.size() || index < 0 || index >= m_menus[menu].items.size())
        return false;
    // A copy: the action may replace the menus.
    const std::function<void()> action = m_menus[menu].items[index].onSelected;
    // Separators are declared with an empty function, so an id that points at one ends here.
    if (!action)
        return false;
    action();
    return true;
}

QList<DesktopMenu> appMenus(const AppMenuActions &actions)
{
    // Each action is copied into its wrapper, so the menus do not depend on `actions` outliving
    // this call. The wrapper itself is never empty, so trigger() returns true for these items even
    // when the wrapped action is unset.
    const auto safe = [](std::function<void()> f) {
        return [f] {
            if (f)
                f();
        };
    };
    DesktopMenu app{QStringLiteral("Zolvi AI"),
                    {
                        {QStringLiteral("About Zolvi AI"), safe(actions.showAbout), false, std::nullopt, {}},
                        DesktopMenuItem::separator(),
                        {QStringLiteral("Check for Updates..."), safe(actions.checkForUpdates), false, std::nullopt, {}},
                        DesktopMenuItem::separator(),
                        {QStringLiteral("Settings"), safe(actions.openSettings), false, std::nullopt,
                         QKeySequence(Qt::CTRL | Qt::Key_Comma)},
                        DesktopMenuItem::separator(),
                        {QStringLiteral("Quit Zolvi AI"), safe(actions.quit), false, PlatformProvidedItem::Quit, {}},
                    }};
    DesktopMenu file{QStringLiteral("File"),
                     {
                         {QStringLiteral("New Conversation"), [] { newConversationHook().call(); }, false,
                          std::nullopt, QKeySequence(Qt::CTRL | Qt::Key_J)},
                         {QStringLiteral("New Note"), [] { newNoteHook().call(); }, false, std::nullopt,
                          QKeySequence(Qt::CTRL | Qt::Key_N)},
                     }};
    return {app, file};
}

} // namespace zolvi
