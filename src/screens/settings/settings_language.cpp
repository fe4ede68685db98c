// The settings screen's language section: the interface and alternate languages, their
// pickers, and the direction of the layout.

#include "screens/settings/settings_screen_state.h"

#include "i18n/locale_utils.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "storage/key_value_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

QString SettingsScreenState::interfaceLanguageLabel() const
{
    // "system" is not a language tag, so it takes its own label, written in the platform's
    // language.
    if (m_appLocale == kSystemLanguage)
        return systemDefaultLabel(deviceLanguage());
    return languageLabel(m_appLocale);
}

QString SettingsScreenState::alternateLanguageLabel() const
{
    return languageLabel(m_alternateLanguage);
}

void SettingsScreenState::setUseRtl(bool on)
{
    logLine(QStringLiteral("[Settings] RTL toggle changed to: ") + pref::useRtl.encode(on));
    // The entry's watch redraws the screen in the new direction.
    if (m_container)
        m_container->setState(useRtlProvider, on);
    // The write is not waited for, and the entry set above keeps the new direction even if it
    // fails.
    writeRtl(m_preferences, on);
}

// The store is held by the coroutine's own shared pointer and no member is touched, so the write
// can finish after the screen is gone.
QCoro::Task<> SettingsScreenState::writeRtl(std::shared_ptr<KeyValueStorage> preferences, bool on)
{
    if (!preferences)
        co_return;
    try {
        co_await preferences->write(pref::useRtl.key(), pref::useRtl.encode(on));
        logLine(QStringLiteral("[Settings] RTL provider state set to: ") + pref::useRtl.encode(on));
    } catch (...) {
        logLine(QStringLiteral("[Settings] Error toggling RTL: ") + currentErrorText());
    }
}

void SettingsScreenState::setEnableAlternateLanguage(bool on)
{
    change(m_enableAlternateLanguage, on, pref::enableAlternateLanguage, &enableAlternateLanguageProvider);
}

void SettingsScreenState::setEnableAlternateInterface(bool on)
{
    // The effective language follows, and with it every text of the application.
    change(m_enableAlternateInterface, on, pref::enableAlternateInterface, &enableAlternateInterfaceProvider);
}

void SettingsScreenState::openLanguagePicker()
{
    showLanguagePicker(true, m_appLocale, QStringLiteral("language"),
                       [this](const QString &value) { choosePrimaryLanguage(value); });
}

void SettingsScreenState::openAlternateLanguagePicker()
{
    // No "system" card here: a current "system" marks the device's language instead.
    showLanguagePicker(false, m_alternateLanguage, QStringLiteral("alternateLanguage"),
                       [this](const QString &value) { chooseAlternateLanguage(value); });
}

void SettingsScreenState::showLanguagePicker(bool offerSystem, const QString &current, const QString &titleKey,
                                             std::function<void(const QString &)> apply)
{
    // Cancelling runs the earlier picker's done handler at once, which clears m_languagePicker
    // before the new picker is built.
    if (m_languagePicker)
        m_languagePicker->cancel();
    LanguagePickerState::Texts texts{text(titleKey), text(QStringLiteral("cancel")), text(QStringLiteral("save")),
                                     m_rightToLeft};
    // The picker is a child of this screen, so the callback it holds, which captures the screen,
    // does not outlive it.
    auto *picker = new LanguagePickerState(languagePickerChoices(offerSystem, current, m_language, deviceLanguage()),
                                           std::move(texts), std::move(apply), this);
    connect(picker, &LanguagePickerState::done, this, [this, picker] {
        // Deletion must wait for the event loop: this runs inside the picker's finish(), and
        // save() still calls its callback with the marked value afterwards.
        picker->deleteLater();
        // A picker that is no longer the current one only deletes itself and leaves its successor
        // in place.
        if (m_languagePicker != picker)
            return;
        m_languagePicker = nullptr;
        Q_EMIT languagePickerChanged();
    });
    m_languagePicker = picker;
    Q_EMIT languagePickerChanged();
}

void SettingsScreenState::choosePrimaryLanguage(const QString &value)
{
    // The interface changes language at once, through the entry the whole application follows.
    if (m_container)
        m_container->setState(localeProvider, value);
    writeIgnoringFailure(m_preferences, pref::appLocale.key(), pref::appLocale.encode(value));

    // "system" has no direction of its own, so the device's tag decides. The result replaces a
    // direction the user set by hand: "ar" turns right-to-left on, "de" turns it off.
    const QString tag = value == kSystemLanguage ? deviceLanguage() : value;
    const bool rtl = isRightToLeftLanguage(parseLocaleTag(tag).languageCode);
    // The direction is set after the locale, so watchers of the two entries see the new language
    // first.
    if (m_container)
        m_container->setState(useRtlProvider, rtl);
    writeIgnoringFailure(m_preferences, pref::useRtl.key(), pref::useRtl.encode(rtl));
}

void SettingsScreenState::chooseAlternateLanguage(const QString &value)
{
    change(m_alternateLanguage, value, pref::alternateLanguage, &alternateLanguageProvider);
}

} // namespace zolvi
