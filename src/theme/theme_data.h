#pragma once

#include "theme/app_theme_colors.h"
#include "theme/theme_loader.h"

#include <QColor>

#include <optional>

namespace zolvi::ui {

// The roles the controls take their meaning colours from.
struct ColorScheme {
    Brightness brightness = Brightness::Light;
    QColor primary;
    QColor onPrimary;
    QColor secondary;
    QColor onSecondary;
    QColor error;
    QColor onError;
    QColor surface;
    QColor onSurface;
    QColor background;
    QColor onBackground;
};

// The theme the view draws with: the scheme plus the theme colours, when a theme was found.
struct ThemeData {
    ColorScheme scheme;
    QColor scaffoldBackground;
    QColor dividerColor;
    QColor surfaceColor; // cards, dialogs, sheets
    bool pageTransitions = true;
    std::optional<AppThemeColors> colors;
};

// The theme built from one colour set.
ThemeData buildThemeData(const AppThemeColors &colors, bool disableAnimations);

// The plain light theme used when no theme colours are available.
ThemeData plainLightTheme(bool disableAnimations);

// The colours in effect under `theme`, or the built-in set when it carries none.
AppThemeColors appTheme(const ThemeData &theme);

// The id every installation can fall back to.
inline constexpr const char *kDefaultThemeId = "light-blue";

// The theme the root view uses for a stored theme id: that theme, else the default theme,
// else the plain light theme (also when no themes could be loaded).
ThemeData resolveTheme(const ThemeSet *themes, const QString &themeId, bool disableAnimations);

} // namespace zolvi::ui
