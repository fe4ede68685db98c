// The settings screen's language section over real stores: what the pickers offer and mark,
// what Save and Cancel change, how the layout direction follows the chosen language (also for
// "system", which is the locale variables' language), how the choices are named, and what each
// control stores.

#include "screens/settings/settings_test_support.h"
#include "support/locale_environment.h"

#include "i18n/tr.h"
#include "screens/settings/language_choices.h"

#include <QSignalSpy>

namespace {

using namespace zolvi;
using namespace zolvi::test;

// Runs the settings state's language part without a window and compares three places after a
// change: the state's own properties, the registry entries and the stored preferences. A test
// opens the screen, opens a picker, marks a value and then saves or cancels; the picker is gone
// after either, so it has to be fetched again after each opening. Cases that depend on the
// platform's language set the locale variables before they open the screen. Table cases drop the
// screen and remove what they stored where a later case would read it.
QStringList values(const LanguagePickerState &picker)
{
    QStringList out;
    for (const LanguageChoice &choice : picker.choiceList())
        out << choice.value;
    return out;
}

// The order matters: it is the order in which the pickers list the languages, and the labels in
// the next test are matched to it by index.
const QStringList kTags{"en", "es", "fr", "de", "ja", "ko", "hi", "ar", "pt",
                        "it", "pl", "zh-Hant", "nl", "fa", "sv", "id", "tr", "uk"};

// The labels run parallel to kTags: index 11 is "zh-Hant" in one and "繁體中文 (Traditional Chinese)"
// in the other. A new language needs an entry at the same index in both lists.
TEST(LanguageChoices, EveryTagIsNamedInItsOwnLanguageThenInEnglish)
{
    const QStringList labels{"English (English)",        "Español (Spanish)",
                             "Français (French)",        "Deutsch (German)",
                             "日本語 (Japanese)",        "한국어 (Korean)",
                             "हिन्दी (Hindi)",            "العربية (Arabic)",
                             "Português (Portuguese)",   "Italiano (Italian)",
                             "Polski (Polish)",          "繁體中文 (Traditional Chinese)",
                             "Nederlands (Dutch)",       "فارسی (Persian)",
                             "Svenska (Swedish)",        "Bahasa Indonesia (Indonesian)",
                             "Türkçe (Turkish)",         "Українська (Ukrainian)"};
    // Stops the test when the application's list differs, since the comparison by index says
    // nothing useful once the lists have shifted.
    ASSERT_EQ(supportedLanguageTags(), kTags);
    for (int i = 0; i < kTags.size(); ++i)
        EXPECT_EQ(languageLabel(kTags[i]), labels[i]) << kTags[i].toStdString();
}

class LanguageSection : public SettingsScreenTest {
protected:
    // Needs an open picker. The check is an EXPECT because ASSERT cannot be used in a function
    // that returns a value, so a missing picker is recorded and then dereferenced all the same.
    LanguagePickerState &picker()
    {
        EXPECT_NE(screen->languagePicker(), nullptr);
        return *screen->languagePicker();
    }
    // The chosen value as the registry holds it. It may be "system", which is not resolved to a
    // language here.
    QString entryLanguage() { return container->read(localeProvider); }
    // The first argument of its set call is LANGUAGE, which decides the platform's language in
    // these tests as long as deviceLanguage is empty.
    LocaleEnvironment locale;
};

// Only the interface picker offers "system", in front of the 18 tags. The alternate language
// always has to be a concrete one, so its picker starts with "en".
TEST_F(LanguageSection, ThePickersListTheSystemEntryAndTheTagsInOrder)
{
    SettingsScreenState &s = openScreen();
    s.openLanguagePicker();
    EXPECT_EQ(values(picker()), QStringList{"system"} + kTags);
    EXPECT_EQ(picker().marked(), QStringLiteral("system"));
    EXPECT_EQ(picker().title(), QStringLiteral("Language"));
    picker().cancel();
    // An ASSERT, because the checks below would otherwise be made against the first picker.
    ASSERT_EQ(s.languagePicker(), nullptr);

    s.openAlternateLanguagePicker();
    EXPECT_EQ(values(picker()), kTags);
    EXPECT_EQ(picker().marked(), QStringLiteral("en"));
    EXPECT_EQ(picker().title(), QStringLiteral("Alternate Language"));
    EXPECT_EQ(picker().saveText(), QStringLiteral("Save"));
    EXPECT_EQ(picker().cancelText(), QStringLiteral("Cancel"));
}

// The current value is brought to one of the listed values before it is marked. " ja " loses its
// spaces, and "sr-Latn" and "zh" fall back to "en"; "zh" is not taken for "zh-Hant".
TEST_F(LanguageSection, ThePickerMarksTheCurrentValue)
{
    struct Case {
        const char *name;
        bool alternate;
        QString current;
        QString marked;
    };
    const Case cases[] = {
        {"interface language with spaces", false, " ja ", "ja"},
        {"interface language without a catalogue", false, "sr-Latn", "en"},
        {"interface language Chinese (no entry of its own)", false, "zh", "en"},
        {"alternate language", true, "fa", "fa"},
        // The platform's language, as the fixture's platform gives it.
        {"alternate language system", true, "system", "de"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.alternate) {
            // The load takes the stored value (a stored "system" becomes the platform's).
            store(QStringLiteral("alternate_language"), c.current);
            // The alternate language goes through the store because the load is part of what is
            // tested: "system" comes out as "de", which a value set straight in the registry would
            // not show.
            openScreen().openAlternateLanguagePicker();
        } else {
            // The interface language is put into the registry unchanged, so the picker itself has
            // to cope with the spaces and the unlisted tags.
            container->setState(localeProvider, c.current);
            openScreen().openLanguagePicker();
        }
        EXPECT_EQ(picker().marked(), c.marked);
        // The old screen goes before the next case changes the registry, so that it does not react
        // to values meant for another one.
        screen.reset();
    }
}

// Save sets the direction from the language in both directions: Arabic and Persian switch it on,
// the others switch it off even when it was turned on by hand. "system" is judged by the
// platform's language, and "fa_IR.UTF-8" counts as Persian despite its region and encoding.
TEST_F(LanguageSection, ChoosingALanguageSetsTheDirection)
{
    struct Case {
        const char *name;
        QString choice;
        // The platform's language (LANGUAGE), for "system".
        const char *platform;
        // The direction switched on by hand before.
        bool rtlBefore;
        // The direction expected after Save.
        bool rtl;
    };
    const Case cases[] = {
        {"Arabic", "ar", "en", false, true},
        {"Persian", "fa", "en", false, true},
        {"German", "de", "en", false, false},
        {"German after right to left was switched on by hand", "de", "en", true, false},
        {"Traditional Chinese", "zh-Hant", "en", true, false},
        {"system on a Persian system", "system", "fa", false, true},
        {"system on a German system", "system", "de", true, false},
        {"system on a Persian system with a region", "system", "fa_IR.UTF-8", false, true},
    };
    deviceLanguage = QString(); // the locale variables decide
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        locale.set(c.platform, nullptr, nullptr, nullptr);
        SettingsScreenState &s = openScreen();
        if (c.rtlBefore)
            s.setUseRtl(true);
        // Created after the switch by hand, so it counts only what Save does.
        QSignalSpy direction(&s, &SettingsScreenState::rightToLeftChanged);
        s.openLanguagePicker();
        picker().mark(c.choice);
        picker().save();
        EXPECT_EQ(s.languagePicker(), nullptr);
        EXPECT_EQ(entryLanguage(), c.choice);
        EXPECT_EQ(container->read(useRtlProvider), c.rtl);
        EXPECT_EQ(s.rightToLeft(), c.rtl);
        // The signal comes only for a real change. German after a switch by hand goes from true to
        // false and counts 1; German from the start stays false and counts 0.
        EXPECT_EQ(direction.count(), c.rtl != c.rtlBefore ? 1 : 0);
        // The choice is stored as it was made: "system" stays "system", so a later change of the
        // platform's language is still followed.
        EXPECT_EQ(stored(QStringLiteral("app_locale")), c.choice);
        EXPECT_EQ(stored(QStringLiteral("use_rtl")), c.rtl ? QStringLiteral("true") : QStringLiteral("false"));
        screen.reset();
        // The cases share one container and one store. A direction left in either would become the
        // starting point of the next case and break its signal count.
        container->setState(useRtlProvider, false);
        awaitStore(preferences->deleteKey(QStringLiteral("use_rtl")));
    }
}

// Covers three ways out without Save: cancelling the interface picker, cancelling the alternate
// one, and opening the second over the first. The marks live in the picker alone and go with it.
TEST_F(LanguageSection, CancellingEitherPickerChangesNothing)
{
    SettingsScreenState &s = openScreen();
    QSignalSpy changes(&s, &SettingsScreenState::settingsChanged);
    s.openLanguagePicker();
    picker().mark(QStringLiteral("ar"));
    picker().mark(QStringLiteral("fa"));
    EXPECT_EQ(picker().marked(), QStringLiteral("fa"));
    // Values the picker does not list are not marked.
    picker().mark(QStringLiteral("xx"));
    EXPECT_EQ(picker().marked(), QStringLiteral("fa"));
    picker().cancel();

    s.openAlternateLanguagePicker();
    picker().mark(QStringLiteral("ja"));
    picker().cancel();
    // Opening one picker over another gives the first up.
    s.openLanguagePicker();
    // A guarded pointer, because the first picker may be deleted when the second opens. The check
    // below accepts both a deleted picker and one that is done.
    QPointer<LanguagePickerState> first = s.languagePicker();
    picker().mark(QStringLiteral("ko"));
    s.openAlternateLanguagePicker();
    EXPECT_TRUE(first.isNull() || first->isDone());
    picker().cancel();

    EXPECT_EQ(s.languagePicker(), nullptr);
    // One spy for the whole test, so a change by any of the pickers would show here.
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(entryLanguage(), QStringLiteral("system"));
    EXPECT_EQ(container->read(alternateLanguageProvider), QStringLiteral("en"));
    EXPECT_FALSE(container->read(useRtlProvider));
    for (const char *key : {"app_locale", "use_rtl", "alternate_language"})
        EXPECT_EQ(stored(QString::fromLatin1(key)), std::nullopt) << key;
}

// The label joins the name in the language at hand with the English one. When the two are the
// same, as in English or for "sr", which has no translation here, it is "System Default" once and
// not doubled.
TEST_F(LanguageSection, TheSystemChoiceIsNamedInTheRightLanguage)
{
    struct Case {
        const char *name;
        // LANGUAGE: the platform's language.
        const char *platform;
        // The interface language setting.
        QString interface;
        // The label in the section's row.
        QString row;
        // The label of the first card in the interface picker.
        QString systemCard;
    };
    const Case cases[] = {
        {"English everywhere", "en_US.UTF-8", "system", "System Default", "System Default"},
        {"German platform, interface following it", "de", "system", "Systemstandard (System Default)",
         "Systemstandard (System Default)"},
        // The row speaks the platform's language, the picker the interface's.
        {"German platform, Japanese interface chosen", "de", "ja", "日本語 (Japanese)",
         "システムのデフォルト (System Default)"},
        {"unsupported platform language", "sr", "system", "System Default", "System Default"},
    };
    deviceLanguage = QString();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        locale.set(c.platform, nullptr, nullptr, nullptr);
        // Set in the registry and not through the picker, so only the naming is exercised and
        // nothing is stored.
        container->setState(localeProvider, c.interface);
        SettingsScreenState &s = openScreen();
        EXPECT_EQ(s.interfaceLanguageLabel(), c.row);
        s.openLanguagePicker();
        EXPECT_EQ(picker().choiceList().first().label, c.systemCard);
        screen.reset();
    }
    locale.set("de", nullptr, nullptr, nullptr);
    // The function without a screen: "system" is resolved through LANGUAGE to German, while an
    // explicit "en" ignores the platform.
    EXPECT_EQ(systemDefaultLabel(QStringLiteral("system")), QStringLiteral("Systemstandard (System Default)"));
    EXPECT_EQ(systemDefaultLabel(QStringLiteral("en")), QStringLiteral("System Default"));
}

// The alternate language has no effect on the interface until its switch is on, and the switch has
// to work in both directions.
TEST_F(LanguageSection, TheAlternateInterfaceSwitchRedrawsTheScreenInThatLanguage)
{
    SettingsScreenState &s = openScreen();
    s.openAlternateLanguagePicker();
    picker().mark(QStringLiteral("de"));
    picker().save();
    EXPECT_EQ(s.alternateLanguageLabel(), QStringLiteral("Deutsch (German)"));
    // Saving the alternate language alone leaves the interface where it was.
    EXPECT_EQ(s.language(), QStringLiteral("system"));

    // Created after the picker was saved, so the count of 1 belongs to the switch.
    QSignalSpy language(&s, &SettingsScreenState::languageChanged);
    s.setEnableAlternateInterface(true);
    EXPECT_EQ(language.count(), 1);
    EXPECT_EQ(s.language(), QStringLiteral("de"));
    EXPECT_EQ(container->read(effectiveLocaleProvider), QStringLiteral("de"));
    // A literal on purpose: it proves that a German text is really shown. The comparisons with tr
    // below only prove that the right key is looked up in German.
    EXPECT_EQ(s.title(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(s.texts()[QStringLiteral("enableInUserInterface")].toString(),
              i18n::tr(QStringLiteral("enableInUserInterface"), QStringLiteral("de")));
    // The alternate picker's texts are in that language too.
    s.openAlternateLanguagePicker();
    EXPECT_EQ(picker().title(), i18n::tr(QStringLiteral("alternateLanguage"), QStringLiteral("de")));
    EXPECT_EQ(picker().saveText(), i18n::tr(QStringLiteral("save"), QStringLiteral("de")));
    picker().cancel();

    s.setEnableAlternateInterface(false);
    // Switching off goes back to the setting "system" and not to a language resolved from it.
    EXPECT_EQ(s.language(), QStringLiteral("system"));
}

// One control of the section: what it writes, and the registry entry the rest of the
// application follows.
struct HandlerCase {
    const char *name;
    std::function<void(SettingsScreenState &)> act;
    QString key;
    QString stored;
    // Takes the container as an argument because restart comes between the two reads, and each
    // read has to use the current one.
    std::function<QString(registry::Container &)> entry;
    QString expectedEntry;
};

// Each case is checked twice: right after the action, then again after a restart with a newly
// opened screen. The second round can pass only with what reached the store.
TEST_F(LanguageSection, EachHandlerStoresItsKeyAndSetsItsEntry)
{
    using S = SettingsScreenState;
    using C = registry::Container;
    const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
    // Goes through the picker as the user does. Its two open calls differ only in which setting
    // the saved value belongs to.
    const auto save = [](S &s, bool alternate, const char *value) {
        alternate ? s.openAlternateLanguagePicker() : s.openLanguagePicker();
        s.languagePicker()->mark(QString::fromLatin1(value));
        s.languagePicker()->save();
    };
    const std::vector<HandlerCase> cases = {
        {"interface language", [&](S &s) { save(s, false, "ja"); }, "app_locale", "ja",
         [](C &c) { return c.read(localeProvider); }, "ja"},
        {"right to left on", [](S &s) { s.setUseRtl(true); }, "use_rtl", "true",
         [&](C &c) { return flag(c.read(useRtlProvider)); }, "true"},
        {"alternate language", [&](S &s) { save(s, true, "fr"); }, "alternate_language", "fr",
         [](C &c) { return c.read(alternateLanguageProvider); }, "fr"},
        {"enable in chat", [](S &s) { s.setEnableAlternateLanguage(true); }, "enable_alternate_language", "true",
         [&](C &c) { return flag(c.read(enableAlternateLanguageProvider)); }, "true"},
        {"enable in the interface", [](S &s) { s.setEnableAlternateInterface(true); }, "enable_alternate_interface",
         "true", [&](C &c) { return flag(c.read(enableAlternateInterfaceProvider)); }, "true"},
    };
    for (const HandlerCase &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        SettingsScreenState &s = openScreen();
        // Starts after the screen has loaded, so the messages found belong to the action.
        LogCapture log;
        c.act(s);
        EXPECT_EQ(c.entry(*container), c.expectedEntry);
        EXPECT_EQ(stored(c.key), c.stored);
        // The direction logs twice: at once when the switch is used, and again when the write is
        // done. Only the second message needs a wait.
        if (c.key == QLatin1String("use_rtl")) {
            EXPECT_TRUE(log.contains(QStringLiteral("[Settings] RTL toggle changed to: true")));
            EXPECT_TRUE(runUntil([&] { return log.contains(QStringLiteral("[Settings] RTL provider state set to: true")); }));
        }
        // What was stored is what the section shows after the application started again.
        restart();
        SettingsScreenState &again = openScreen();
        // The same reader and the same expected value as before the restart.
        EXPECT_EQ(c.entry(*container), c.expectedEntry);
        if (c.key == QLatin1String("enable_alternate_language"))
            EXPECT_TRUE(again.enableAlternateLanguage());
        if (c.key == QLatin1String("alternate_language"))
            EXPECT_EQ(again.alternateLanguageLabel(), QStringLiteral("Français (French)"));
        // The screen is dropped before the keys are deleted, so each case ends without one over
        // the emptied store.
        screen.reset();
        awaitStore(preferences->deleteKey(c.key));
        // Choosing the interface language also stored the direction.
        awaitStore(preferences->deleteKey(QStringLiteral("use_rtl")));
    }
}

// The switch takes effect although nothing could be written: the screen keeps the new direction
// and the failure shows only in the log.
TEST_F(LanguageSection, AFailedWriteOfTheDirectionIsLogged)
{
    SettingsScreenState &s = openScreen();
    // Blocked only after the screen has opened, because the load writes to the store itself, for
    // example the default for location sharing.
    ASSERT_NO_FATAL_FAILURE(blockSettingsWrites());
    LogCapture log;
    s.setUseRtl(true);
    EXPECT_TRUE(s.rightToLeft());
    EXPECT_TRUE(runUntil([&] { return log.contains(QStringLiteral("[Settings] Error toggling RTL: ")); }))
        << log.joined().toStdString();
    // That message belongs to a finished write, so it must not appear together with the error.
    EXPECT_FALSE(log.contains(QStringLiteral("[Settings] RTL provider state set to:")));
}

} // namespace
