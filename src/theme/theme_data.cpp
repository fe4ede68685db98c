/*
 * Turns a stored theme id into the colours the view draws with. resolveTheme tries the requested
 * id, then the default id, and hands the entry it finds to buildThemeData; plainLightTheme covers
 * the case where neither lookup succeeds. Both builders get their role colours from schemeFor, and
 * appTheme later reads the colour set back out of the result.
 */
#include "theme/theme_data.h"

namespace zolvi::ui {

namespace {

// QColor's own constructor from a QRgb ignores the alpha byte; fromRgba keeps it, which the
// translucent divider of the plain light theme depends on.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

ColorScheme schemeFor(Brightness brightness, const QColor &primary, const QColor &surface)
{
    ColorScheme s;
    s.brightness = brightness;
    s.primary = primary;
    s.onPrimary = Qt::white;
    s.secondary = argb(0xFF03DAC6);
    s.onSecondary = Qt::black;
    s.surface = surface;
    if (brightness == Brightness::Dark) {
        s.error = argb(0xFFCF6679);
        s.onError = Qt::black;
        s.onSurface = Qt::white;
        s.background = argb(0xFF121212);
        s.onBackground = Qt::white;
    } else {
        s.error = argb(0xFFB00020);
        s.onError = Qt::white;
        s.onSurface = Qt::black;
        s.background = Qt::white;
        s.onBackground = Qt::black;
    }
    return s;
}

} // namespace

ThemeData buildThemeData(const AppThemeColors &colors, bool disableAnimations)
{
    ThemeData theme;
    theme.scheme = schemeFor(colors.brightness, colors.primaryAccent, colors.surfaceColor);
    theme.scaffoldBackground = colors.scaffoldBackground;
    theme.dividerColor = colors.dividerColor;
    theme.surfaceColor = colors.surfaceColor;
    theme.pageTransitions = !disableAnimations;
    theme.colors = colors;
    return theme;
}

ThemeData plainLightTheme(bool disableAnimations)
{
    ThemeData theme;
    theme.scheme = schemeFor(Brightness::Light, argb(0xFF2196F3), Qt::white);
    theme.scaffoldBackground = argb(0xFFFAFAFA);
    // Black at alpha 0x1F, 31 of 255 or about 12 percent, so the surface behind shows through.
    theme.dividerColor = argb(0x1F000000);
    theme.surfaceColor = Qt::white;
    theme.pageTransitions = !disableAnimations;
    // colors stays unset here, and that is what makes appTheme return the fallback set.
    return theme;
}

AppThemeColors appTheme(const ThemeData &theme)
{
    return theme.colors ? *theme.colors : AppThemeColors::fallback();
}

ThemeData resolveTheme(const ThemeSet *themes, const QString &themeId, bool disableAnimations)
{
    if (themes) {
        const ThemeEntry *entry = themes->find(themeId);
        if (!entry)
            entry = themes->find(QString::fromLatin1(kDefaultThemeId));
        if (entry)
            return buildThemeData(entry->colors, disableAnimations);
    }
    return plainLightTheme(disableAnimations);
}

} // namespace zolvi::ui
