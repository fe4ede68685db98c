/*
 * Checks that a RootAppState bound to a registry container copies the setting entries already
 * there and then follows later writes to them. Entries are set before follow() to cover the first
 * copy, and the signal spy is attached after it, so its count holds later changes alone.
 */
#include "support/test_environment.h"

#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "screens/root_app_state.h"
#include "theme/theme_loader.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace zolvi;

TEST(RootAppStateRegistry, FollowsTheSettingEntries)
{
    auto container = std::make_shared<registry::Container>();
    container->setState(localeProvider, QStringLiteral("de"));
    container->setState(useRtlProvider, true);
    container->setState(appThemeIdProvider, QStringLiteral("dark-green"));

    RootAppState state(std::make_shared<ui::ThemeLoader>());
    test::LogCapture log;
    state.follow(container);
    EXPECT_EQ(state.locale(), QStringLiteral("de"));
    EXPECT_TRUE(state.useRtl());
    EXPECT_EQ(state.appThemeId(), QStringLiteral("dark-green"));
    EXPECT_EQ(state.fontSizeAdjustment(), 0.0);

    // Later changes of the entries reach the state, one rebuild each.
    QSignalSpy changed(&state, &RootAppState::changed);
    container->setState(enableAlternateInterfaceProvider, true);
    container->setState(alternateLanguageProvider, QStringLiteral("fa"));
    container->setState(fontSizeAdjustmentProvider, 1.5);
    // Negating the current value makes this a real change whatever the default is; writing an
    // equal value would emit nothing and leave the count at 3.
    container->setState(animationsEnabledProvider, !state.animationsEnabled());
    EXPECT_EQ(changed.count(), 4);
    // The alternate language wins over the locale "de" once the alternate interface is on.
    EXPECT_EQ(state.effectiveLanguage(), QStringLiteral("fa"));
    EXPECT_EQ(state.fontSizeAdjustment(), 1.5);
    EXPECT_EQ(container->read(animationsEnabledProvider), state.animationsEnabled());

    // A value set to what it already is rebuilds nothing.
    container->setState(useRtlProvider, true);
    EXPECT_EQ(changed.count(), 4);
    EXPECT_TRUE(log.contains(QStringLiteral("[MyApp] Building with useRtl=true, effectiveLocale=fa")));
}

} // namespace
