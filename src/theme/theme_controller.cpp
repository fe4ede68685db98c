/*
 * Holds the theme in effect and the colours currently shown, which differ while a fade runs. A new
 * theme id is resolved to a theme, and the shown colours then either jump to it or are blended
 * towards it by the animation. Both ways end in one setter, which signals only real changes. The
 * font-size offset is kept here as a copy of the process-wide one so that changes can be
 * signalled.
 */
#include "theme/theme_controller.h"

#include "theme/app_fonts.h"
#include "theme/color_utils.h"
#include "utils/exceptions.h"
#include "widgets/ui_module.h"

#include <QQmlEngine>

namespace zolvi::ui {

namespace {

constexpr int kThemeFadeMs = 200;

// A failed load becomes an empty set with the error text, so the controller can still be built; a
// successful one has an empty text.
std::pair<std::optional<ThemeSet>, QString> loadBundledThemes()
{
    try {
        ThemeLoader bundled;
        return {bundled.loadThemes(), QString()};
    } catch (const std::exception &e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
}

} // namespace

// The delegated constructor has already set up the fade and applied a theme without any set, so
// the theme is applied again once the bundled set is in place.
ThemeController::ThemeController(QObject *parent)
    : ThemeController(std::nullopt, QString(), parent)
{
    auto [themes, error] = loadBundledThemes();
    m_themes = std::move(themes);
    m_loadError = std::move(error);
    applyTheme(false);
}

ThemeController::ThemeController(std::optional<ThemeSet> themes, QString loadError, QObject *parent)
    : QObject(parent)
    , m_themes(std::move(themes))
    , m_loadError(std::move(loadError))
{
    m_fade.setDuration(kThemeFadeMs);
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.setEasingCurve(QEasingCurve::Linear);
    // The target is worked out anew at each step from m_theme, so that must already hold the new
    // theme when the fade starts. At 100 of 200 ms the value is 0.5, where brightness switches.
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        const AppThemeColors target = appTheme(m_theme);
        setCurrentColors(m_fadeFrom.lerp(target, value.toDouble()));
    });
    m_fontSizeAdjustment = ChatTextMetrics::globalFontSizeAdjustment();
    applyTheme(false);
}

ThemeController *ThemeController::of(QQmlEngine *engine)
{
    return qmlSingletonOf<ThemeController>(engine, "Zolvi.Ui", "Theme");
}

void ThemeController::setThemeId(const QString &id)
{
    if (id == m_themeId)
        return;
    m_themeId = id;
    // Listeners to this signal still see the previous theme's colours, since the new theme is
    // applied afterwards.
    emit themeIdChanged();
    applyTheme(m_animationsEnabled);
}

void ThemeController::setAnimationsEnabled(bool enabled)
{
    if (enabled == m_animationsEnabled)
        return;
    m_animationsEnabled = enabled;
    // Only this field of the resolved theme is updated; a fade already running is left to finish.
    m_theme.pageTransitions = enabled;
    emit animationsEnabledChanged();
}

void ThemeController::setFontSizeAdjustment(double points)
{
    // The shared offset is written before the comparison because other code can set it directly,
    // so it may differ even when this copy matches. It also has to be current before the signal
    // goes out.
    ChatTextMetrics::setGlobalFontSizeAdjustment(points);
    if (points == m_fontSizeAdjustment)
        return;
    m_fontSizeAdjustment = points;
    emit fontSizeAdjustmentChanged();
}

void ThemeController::setTextScale(double scale)
{
    // Written as a negation so that NaN is refused along with zero and negative scales.
    if (!(scale > 0) || scale == m_textScale)
        return;
    m_textScale = scale;
    emit textScaleChanged();
}

void ThemeController::applyTheme(bool animate)
{
    m_theme = resolveTheme(m_themes ? &*m_themes : nullptr, m_themeId, !m_animationsEnabled);
    const AppThemeColors target = appTheme(m_theme);
    // A fade still running would otherwise go on overwriting the colours set below.
    m_fade.stop();
    // With animations off (the user's setting) a new theme applies at once.
    if (animate && target != m_colors) {
        // Starting from the colours on show, not from the previous theme's, avoids a jump when the
        // theme changes again in mid-fade. This must be set before start(), which may deliver the
        // first value at once.
        m_fadeFrom = m_colors;
        m_fade.start();
    } else {
        setCurrentColors(target);
    }
}

void ThemeController::setCurrentColors(const AppThemeColors &colors)
{
    if (colors == m_colors)
        return;
    m_colors = colors;
    emit colorsChanged();
}

// A theme without named colours uses its scheme's primary, which does not fade.
QColor ThemeController::primary() const
{
    // While a theme fades in, the primary colour follows the fading theme colours.
    return m_theme.colors ? m_colors.primaryAccent : m_theme.scheme.primary;
}

QColor ThemeController::switchTrackOn() const
{
    return darkenColor(primary());
}

// Lists the themes in the set's own order, or nothing when no set was loaded.
QVariantList ThemeController::themes() const
{
    QVariantList out;
    if (!m_themes)
        return out;
    for (const ThemeEntry &entry : m_themes->entries()) {
        out.append(QVariantMap{{QStringLiteral("id"), entry.id},
                               {QStringLiteral("name"), entry.name},
                               {QStringLiteral("dark"), entry.colors.isDark()}});
    }
    return out;
}

QString ThemeController::fontFamily() const
{
    return AppFonts::uiFontFamily();
}

QString ThemeController::monoFontFamily() const
{
    return AppFonts::monoFontFamily();
}

double ThemeController::chatBodyFontSize() const
{
    return ChatTextMetrics::chatBodyFontSizeFor(m_fontSizeAdjustment);
}

double ThemeController::listPaddingLeft() const
{
    return ChatTextMetrics::listPaddingLeftFor(m_fontSizeAdjustment);
}

// The size is replaced by one from this object's own offset, so it agrees with chatBodyFontSize()
// even if the shared offset was set elsewhere.
TextStyle ThemeController::chatBody() const
{
    TextStyle style = AppTextStyles::chatBody();
    style.fontSize = chatBodyFontSize();
    return style;
}

QColor ThemeController::darken(const QColor &color) const
{
    return darkenColor(color);
}

QString ThemeController::cssHex(const QColor &color) const
{
    return colorToCssHex(color);
}

QColor ThemeController::mix(const QColor &a, const QColor &b, double t) const
{
    return mixColors(a, b, t);
}

QColor ThemeController::alpha(const QColor &color, double opacity) const
{
    return withOpacity(color, opacity);
}

QColor ThemeController::blend(const QColor &foreground, const QColor &background) const
{
    return alphaBlend(foreground, background);
}

} // namespace zolvi::ui
