#pragma once

#include <QCoro/QCoroTask>
#include <QJSValue>
#include <QObject>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>

class QQmlEngine;

namespace zolvi {

class KeyValueStorage;

// The form the window's menus take, as the singleton `MenuForm` of Zolvi.Screens: the stored
// "use_popup_menus" setting, read from the preferences store each time a menu opens, so that a
// change on the settings screen applies to the next menu. Popups unless the setting reads
// "false", "0" or "no" (then bottom sheets), also without a store and when the read fails.
class MenuFormPreference : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MenuForm)
    QML_SINGLETON

public:
    explicit MenuFormPreference(QObject *parent = nullptr);
    ~MenuFormPreference() override;

    // The singleton of `engine`, created on first use.
    static MenuFormPreference *of(QQmlEngine *engine);

    // The store the setting is read from; start-up hands in the settings file.
    void setStore(std::shared_ptr<KeyValueStorage> preferences);

    // Whether menus open as popups now.
    QCoro::Task<bool> usePopupMenus() const;
    // Reads the setting and calls `then(usePopup)`; the kit's menus take it as their form
    // reader (PlatformMenu.formReader).
    Q_INVOKABLE void read(const QJSValue &then);

private:
    std::shared_ptr<KeyValueStorage> m_preferences;
};

} // namespace zolvi
