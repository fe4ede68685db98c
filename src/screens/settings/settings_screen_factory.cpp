/*
 * Builds each settings state over the root app's registry and links it to the app before handing
 * it out.
 */
#include "screens/settings/settings_screen_factory.h"

#include "screens/root_app_state.h"

#include <QJSEngine>

namespace zolvi {

SettingsScreenFactory::SettingsScreenFactory(RootAppState *app, SettingsScreenPlatform platform, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_platform(std::move(platform))
{
}

SettingsScreenState *SettingsScreenFactory::create(QObject *owner) const
{
    // m_app becomes null once the root app is destroyed; the state then gets a null registry.
    auto *state = new SettingsScreenState(m_app ? m_app->container() : nullptr, m_platform, owner);
    state->setApp(m_app);
    // Its owner deletes it, not the engine's garbage collector.
    QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
    return state;
}

} // namespace zolvi
