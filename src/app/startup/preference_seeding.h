#pragma once

#include "utils/json_utils.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class KeyValueStorage;

namespace startup {

// Where the seeded preferences go. Each target is optional: a missing one means the value is
// read and logged but not applied.
struct SeedTargets {
    std::function<std::optional<QString>()> selectedEndpointId;
    std::function<void(QString)> setSelectedEndpointId;
    std::function<void(QString)> setLocale;
    std::function<void(bool)> setUseRtl;
    std::function<void(QString)> setAlternateLanguage;
    std::function<void(bool)> setEnableAlternateLanguage;
    std::function<void(bool)> setEnableAlternateInterface;
    std::function<void(bool)> setChatMarkdownDebugMode;
    std::function<void(bool)> setChatShowInternalMessagesDebugMode;
    std::function<void(bool)> setCreditsDisplayDisabled;
    std::function<void(bool)> setShowModelNames;
    std::function<void(bool)> setShowUsageStats;
    std::function<void(double)> setFontSizeAdjustment;
    std::function<void(bool)> setAnimationsEnabled;
    std::function<void(QString)> setAppThemeId;
    // Queued (not awaited) when the stored favourite models held a list, even an empty one.
    std::function<void(OrderedJson favorites)> scheduleFavoriteResolution;
};

// Reads the preferences one key at a time, in the order of the seeding table, and applies
// them, each key under its own guard.
QCoro::Task<> seedFromPreferences(std::shared_ptr<KeyValueStorage> preferences, SeedTargets targets,
                                  std::optional<OrderedJson> *favoritesOut);

// Start-up's theme step, after the seeding: loads the themes, then applies the stored theme
// (a store of none reads nothing). A failure of either is one line.
QCoro::Task<> seedTheme(std::shared_ptr<KeyValueStorage> preferences, SeedTargets targets,
                        std::function<void()> loadThemes);

// The language tag of the device locale after supported-locale resolution; "en" on failure.
QString deviceLanguageTag();

// Picks the first stored favourite that names an endpoint of the catalogue, waiting at most
// `timeout` for the catalogue. Sets the selection only when none is set by then.
QCoro::Task<> resolveFavoriteModel(OrderedJson favorites,
                                   std::function<QCoro::Task<QStringList>()> catalogueEndpointIds,
                                   std::function<std::optional<QString>()> selected,
                                   std::function<void(QString)> select,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace startup
} // namespace zolvi
