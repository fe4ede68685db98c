/*
 * Gathers the interface settings and derives from them the language, locale tag, theme id and
 * title that the window reads. Values arrive through the single setters or, after follow(), from
 * the container's entries by way of readFrom(). Both paths compare first and end in rebuild(),
 * which logs the state and emits the one signal that the properties share. The derived values are
 * not cached: each getter works its result out again from the current settings.
 */
#include "screens/root_app_state.h"

#include "config/environment_config.h"
#include "i18n/tr.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "theme/theme_loader.h"
#include "utils/exceptions.h"
#include "i18n/locale_utils.h"
#include "utils/log.h"

namespace zolvi {

RootAppState::RootAppState(std::shared_ptr<ui::ThemeLoader> themes, QObject *parent)
    : QObject(parent)
    , m_themes(std::move(themes))
    , m_animationsEnabled(!EnvironmentConfig::disableAnimations())
{
    // themeId() uses m_themes without a null check, so a missing loader is refused here. The
    // member is tested because the parameter has been moved from.
    if (!m_themes)
        throw ArgumentError(QStringLiteral("The root app needs the window's themes."));
}

// Generates a setter that does nothing for an equal value and otherwise rebuilds at once. Calling
// three of them with new values therefore causes three rebuilds, while readFrom() takes any number
// of changes in one.
#define ZOLVI_ROOT_SETTER(name, member, type) \
    void RootAppState::name(type value)        \
    {                                          \
        if (member == value)                   \
            return;                            \
        member = value;                        \
        rebuild();                             \
    }

ZOLVI_ROOT_SETTER(setLocale, m_locale, const QString &)
ZOLVI_ROOT_SETTER(setAlternateLanguage, m_alternateLanguage, const QString &)
ZOLVI_ROOT_SETTER(setEnableAlternateInterface, m_enableAlternateInterface, bool)
ZOLVI_ROOT_SETTER(setUseRtl, m_useRtl, bool)
ZOLVI_ROOT_SETTER(setAnimationsEnabled, m_animationsEnabled, bool)
ZOLVI_ROOT_SETTER(setAppThemeId, m_appThemeId, const QString &)
ZOLVI_ROOT_SETTER(setFontSizeAdjustment, m_fontSizeAdjustment, double)

#undef ZOLVI_ROOT_SETTER

void RootAppState::follow(std::shared_ptr<registry::Container> container)
{
    if (!container || container == m_container)
        return;
    // Holding the container keeps the raw pointer in the callback below valid. Capturing the
    // shared pointer there instead would let the container's own listener keep it alive.
    m_container = container;
    registry::Container *c = container.get();
    const auto reread = [this, c] { readFrom(*c); };
    c->listen(localeProvider, this, reread);
    c->listen(alternateLanguageProvider, this, reread);
    c->listen(enableAlternateInterfaceProvider, this, reread);
    c->listen(useRtlProvider, this, reread);
    c->listen(animationsEnabledProvider, this, reread);
    c->listen(appThemeIdProvider, this, reread);
    c->listen(fontSizeAdjustmentProvider, this, reread);
    // The listeners cover later changes only, so the present values are read once here. They also
    // replace the animation setting that the constructor took from the environment.
    readFrom(*c);
}

void RootAppState::readFrom(registry::Container &c)
{
    // All settings at once, so that one change is one rebuild.
    const QString locale = c.read(localeProvider);
    const QString alternateLanguage = c.read(alternateLanguageProvider);
    const bool enableAlternateInterface = c.read(enableAlternateInterfaceProvider);
    const bool useRtl = c.read(useRtlProvider);
    const bool animationsEnabled = c.read(animationsEnabledProvider);
    const QString appThemeId = c.read(appThemeIdProvider);
    const double fontSizeAdjustment = c.read(fontSizeAdjustmentProvider);
    // Several entries can change together and each calls back; the first call takes in all the
    // values, and the later ones find nothing new and stop here.
    if (locale == m_locale && alternateLanguage == m_alternateLanguage
        && enableAlternateInterface == m_enableAlternateInterface && useRtl == m_useRtl
        && animationsEnabled == m_animationsEnabled && appThemeId == m_appThemeId
        && fontSizeAdjustment == m_fontSizeAdjustment)
        return;
    // The members are assigned directly, since the setters would rebuild after each one and expose
    // a half-updated state.
    m_locale = locale;
    m_alternateLanguage = alternateLanguage;
    m_enableAlternateInterface = enableAlternateInterface;
    m_useRtl = useRtl;
    m_animationsEnabled = animationsEnabled;
    m_appThemeId = appThemeId;
    m_fontSizeAdjustment = fontSizeAdjustment;
    rebuild();
}

QString RootAppState::effectiveLanguage() const
{
    return m_enableAlternateInterface ? m_alternateLanguage : m_locale;
}

QString RootAppState::appLocale() const
{
    const QString setting = effectiveLanguage();
    // The test is on the effective setting: with the alternate interface on and its language left
    // at the system value, the result is empty even if m_locale names a language.
    if (setting == kSystemLanguage)
        return {};
    return localeToTag(resolveSupportedLocaleTag(setting));
}

// m_appThemeId itself is left unchanged when its theme is not found, so a later read returns it
// once the loader has that theme.
QString RootAppState::themeId() const
{
    try {
        if (m_themes->loadThemes().find(m_appThemeId))
            return m_appThemeId;
    } catch (...) {
        // Without themes the kit draws its plain light theme whatever the id.
    }
    return QStringLiteral("light-blue");
}

QString RootAppState::title() const
{
    return tr(QStringLiteral("appTitle"));
}

QString RootAppState::tr(const QString &key) const
{
    // The qualifier is required, because a plain tr inside this class finds the one-argument
    // member and not the function that takes a language.
    return i18n::tr(key, effectiveLanguage());
}

// No object is built here; emitting `changed` makes the bindings read every property again. It
// must come after the members are set.
void RootAppState::rebuild()
{
    const QString locale = appLocale();
    // The log shows the theme setting as stored, not the fallback from themeId(), and the
    // animation flag inverted. Passing all the values to one arg() call keeps a percent sign
    // within a value from being taken as a placeholder.
    logLine(QStringLiteral("[MyApp] Building with useRtl=%1, effectiveLocale=%2, appLocale=%3, appTextDirection=%4, "
                           "disableAnimations=%5, theme=%6")
                .arg(m_useRtl ? QStringLiteral("true") : QStringLiteral("false"), effectiveLanguage(),
                     locale.isEmpty() ? QStringLiteral("null") : locale,
                     m_useRtl ? QStringLiteral("rtl") : QStringLiteral("ltr"),
                     m_animationsEnabled ? QStringLiteral("false") : QStringLiteral("true"), m_appThemeId));
    Q_EMIT changed();
}

} // namespace zolvi
