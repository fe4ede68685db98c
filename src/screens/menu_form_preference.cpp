/*
 * Answers whether menus open as popups by reading one stored setting afresh for each request. A
 * coroutine does the read and falls back to popups when there is no store or the read throws. The
 * QML entry point starts that coroutine and hands its result to a script callback, provided this
 * object still exists by then.
 */
#include "screens/menu_form_preference.h"

#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/log.h"
#include "widgets/popup_menu_layout.h"
#include "widgets/ui_module.h"

#include <QPointer>

namespace zolvi {

MenuFormPreference::MenuFormPreference(QObject *parent)
    : QObject(parent)
{
}

MenuFormPreference::~MenuFormPreference() = default;

MenuFormPreference *MenuFormPreference::of(QQmlEngine *engine)
{
    return ui::qmlSingletonOf<MenuFormPreference>(engine, "Zolvi.Screens", "MenuForm");
}

void MenuFormPreference::setStore(std::shared_ptr<KeyValueStorage> preferences)
{
    m_preferences = std::move(preferences);
}

QCoro::Task<bool> MenuFormPreference::usePopupMenus() const
{
    // The local copy keeps the store alive while the read is suspended, even if setStore()
    // replaces it meanwhile.
    auto preferences = m_preferences;
    if (!preferences)
        co_return true;
    try {
        const std::optional<QString> stored = co_await preferences->read(pref::usePopupMenus.key());
        co_return ui::usePopupMenusFromStoredValue(stored);
    } catch (...) {
        logLine(QStringLiteral("[PlatformMenu] Reading use_popup_menus failed: ") + currentErrorText());
        co_return true;
    }
}

void MenuFormPreference::read(const QJSValue &then)
{
    QPointer<const MenuFormPreference> self(this);
    // Captures nothing: parameters are copied into the coroutine's frame, while captures would die
    // with the lambda when read() returns.
    auto answer = [](QPointer<const MenuFormPreference> self, QCoro::Task<bool> reading,
                     QJSValue then) -> QCoro::Task<> {
        const bool usePopup = co_await std::move(reading);
        // The menu's engine is gone with this singleton.
        if (self && then.isCallable())
            then.call({QJSValue(usePopup)});
    };
    // Named locals: GCC 12 can destroy a temporary of a coroutine call's arguments twice.
    QCoro::Task<bool> reading = usePopupMenus();
    QJSValue callback = then;
    answer(self, std::move(reading), callback);
}

} // namespace zolvi
