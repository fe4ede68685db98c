// The bubbles' shared context follows the registry: the interface language, the two display
// settings and the model catalogue.

#include "support/await.h"

#include "i18n/tr.h"

#include "providers/models_asset_provider.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "screens/bubble/message_display_context.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// One context is checked in three stages: on its own, after it follows a container whose catalogue
// is overridden with a single endpoint, and after settings in that container change. Model lookups
// that first work from the id alone are answered from the catalogue once follow has run. Later
// setState calls reach the context without a second follow.
TEST(MessageDisplayContextTest, FollowsSettingsAndCatalogue)
{
    const std::vector<ModelEntry> catalogue{ModelEntry({
        Endpoint(QStringLiteral("e1"), QStringLiteral("openrouter"), QStringLiteral("Claude Sonnet 4"),
                 QStringLiteral("anthropic/claude-sonnet-4")),
    })};
    auto container = std::make_shared<registry::Container>(
        std::vector<registry::Override>{modelsAssetProvider.overrideWithValue(catalogue)});
    MessageDisplayContext context;
    // Before the catalogue: the shortened id and no provider icon.
    EXPECT_EQ(context.modelText(QStringLiteral("anthropic/claude-sonnet-4")), QStringLiteral("claude-sonnet-4"));
    EXPECT_EQ(context.modelProviderId(QStringLiteral("anthropic/claude-sonnet-4")), QString());

    context.follow(container);
    EXPECT_TRUE(context.catalogueLoaded());
    EXPECT_EQ(context.modelText(QStringLiteral("anthropic/claude-sonnet-4")), QStringLiteral("Claude Sonnet 4"));
    EXPECT_EQ(context.modelProviderId(QStringLiteral("anthropic/claude-sonnet-4")), QStringLiteral("openrouter"));
    // Even with a catalogue loaded, an id it lacks falls back to the part after the slash.
    EXPECT_EQ(context.modelText(QStringLiteral("x/unknown")), QStringLiteral("unknown"));

    // Attached after follow, so signals from attaching are not counted: three setting changes must
    // give exactly three revisions.
    QSignalSpy revisions(&context, &MessageDisplayContext::revisionChanged);
    container->setState(showUsageStatsProvider, false);
    EXPECT_FALSE(context.showUsageStats());
    container->setState(showModelNamesProvider, false);
    EXPECT_FALSE(context.showModelNames());
    container->setState(localeProvider, QStringLiteral("de"));
    EXPECT_EQ(context.language(), QStringLiteral("de"));
    EXPECT_EQ(context.tr(QStringLiteral("actionShare")), i18n::tr(QStringLiteral("actionShare"), QStringLiteral("de")));
    EXPECT_EQ(revisions.count(), 3);

    // The usage line reads the settings it follows.
    const QVariantMap line = context.usageLine({{"showUsage", true}, {"promptTokens", 10}, {"modelName", "m"}});
    // The line stays present although both settings are now off; figures and model name are
    // switched by their own flags, which a reader of the map has to check separately.
    EXPECT_TRUE(line.value(QStringLiteral("present")).toBool());
    EXPECT_FALSE(line.value(QStringLiteral("showFigures")).toBool());
    EXPECT_FALSE(line.value(QStringLiteral("showModel")).toBool());
}

} // namespace
