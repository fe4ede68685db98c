#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <optional>

namespace zolvi {

// A system-standard menu item.
enum class PlatformProvidedItem { Quit };

struct DesktopMenuItem {
    QString label;
    std::function<void()> onSelected;
    bool isSeparator = false;
    std::optional<PlatformProvidedItem> platformProvided;
    QKeySequence shortcut;

    static DesktopMenuItem separator() { return DesktopMenuItem{{}, {}, true, std::nullopt, {}}; }
};

struct DesktopMenu {
    QString label;
    QList<DesktopMenuItem> items;
};

// The menu's items split into groups at separators; no group is empty.
QList<QList<DesktopMenuItem>> menuItemGroups(const QList<DesktopMenuItem> &items);

// The application's menu bar as the window shows it: the menus with their item groups, and the
// action behind each item. The view draws `menus` and calls trigger() with an item's id; the
// shortcuts are registered by the view from the same list.
class DesktopMenuBar : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // [{ label, groups: [[{ id, label, shortcut, platformProvided }]] }]
    Q_PROPERTY(QVariantList menus READ menus NOTIFY menusChanged FINAL)

public:
    explicit DesktopMenuBar(QObject *parent = nullptr);

    void setMenus(QList<DesktopMenu> menus);
    QVariantList menus() const;

    // Runs the item's action; false for an unknown id or an item without one.
    Q_INVOKABLE bool trigger(const QString &id);

Q_SIGNALS:
    void menusChanged();

private:
    QList<DesktopMenu> m_menus;
};

// The actions the root app's menus reach; unset ones do nothing.
struct AppMenuActions {
    std::function<void()> showAbout;
    std::function<void()> checkForUpdates;
    std::function<void()> openSettings;
    std::function<void()> quit;
};

// "Zolvi AI" (about, check for updates, settings, quit) and "File" (new conversation, new note),
// the latter calling the chat screen's hooks.
QList<DesktopMenu> appMenus(const AppMenuActions &actions);

} // namespace zolvi
