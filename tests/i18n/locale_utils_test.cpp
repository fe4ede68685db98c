#include "i18n/app_localizations.h"
#include "i18n/tr.h"
#include "support/locale_environment.h"
#include "support/qt_printers.h"
#include "utils/exceptions.h"
#include "i18n/locale_utils.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <optional>

namespace zolvi {
namespace {

using i18n::AppLocalizations;

std::optional<QString> opt(const char *s)
{
    return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt;
}

Locale loc(const char *language, const char *script = nullptr, const char *region = nullptr)
{
    return Locale{QString::fromUtf8(language), opt(script), opt(region)};
}

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

bool isEntryOf(const Locale &l, const QList<Locale> &list)
{
    for (const Locale &entry : list)
        if (&entry == &l)
            return true;
    return false;
}

// ---- parseLocaleTag, localeToTag, localeName ----

struct ParseCase {
    const char *tag;
    Locale expected;
};

TEST(LocaleTagParsing, ReadsTolerantTags)
{
    const ParseCase cases[] = {
        {"", loc("en")},
        {"   ", loc("en")},
        {"-", loc("en")},
        {"_", loc("en")},
        {"--", loc("en")},
        {" de ", loc("de")},
        {"EN-us", loc("en", nullptr, "US")},
        {"pt_BR", loc("pt", nullptr, "BR")},
        {"es-419", loc("es", nullptr, "419")},
        {"de-CH-1996", loc("de", nullptr, "CH")},
        {"en-US-Latn", loc("en", "Latn", "US")},
        {"sr_LATN_rs", loc("sr", "Latn", "RS")},
        {"zh_tw", loc("zh", nullptr, "TW")},
        {"zh-hant", loc("zh", "Hant")},
        // Only the first script and the first region count; other parts are ignored.
        {"zh-Hant-Hans-TW-HK", loc("zh", "Hant", "TW")},
        {"en-12-1234-a1-ABCDE", loc("en")},
        {"de--_-AT", loc("de", nullptr, "AT")},
        // Non-ASCII letters are neither a script nor a region.
        {"de-Ätsc-ÄT", loc("de")},
        // The language part is taken as it is, whatever its length.
        {"Klingon-x", loc("klingon")},
        // Its characters too: only the whole text is trimmed, so its written tag reads back
        // trimmed (found by fuzz/locale_fuzzer).
        {"-\v x-RS", loc("\v x", nullptr, "RS")},
        {"system", loc("system")},
    };
    for (const ParseCase &c : cases)
        EXPECT_EQ(parseLocaleTag(q(c.tag)), c.expected) << "tag: '" << c.tag << "'";
}

TEST(LocaleTagParsing, TagsAndNamesReadCodesThroughTheReplacementTables)
{
    EXPECT_EQ(localeToTag(parseLocaleTag(u"zh_tw")), q("zh-TW"));
    EXPECT_EQ(localeToTag(AppLocalizations::supportedLocales().back()), q("zh-Hant"));
    EXPECT_EQ(localeToTag(parseLocaleTag(u"en-US-Latn")), q("en-Latn-US"));
    EXPECT_EQ(localeToTag(loc("in", nullptr, "BU")), q("id-MM"));
    EXPECT_EQ(localeToTag(loc("de", nullptr, "DD")), q("de-DE"));
    EXPECT_EQ(localeToTag(loc("mo", "Latn", "ZR")), q("ro-Latn-CD"));
    EXPECT_EQ(localeToTag(loc("aam")), q("aas"));
    EXPECT_EQ(localeToTag(loc("yuu")), q("yug"));
    EXPECT_EQ(localeToTag(loc("de", "", "")), q("de"));
    EXPECT_EQ(localeName(loc("sr", "Latn")), q("sr_Latn"));
    EXPECT_EQ(localeName(loc("zh", "Hant", "TW")), q("zh_Hant_TW"));
    // The tables match exactly: other cases read as themselves.
    EXPECT_EQ(canonicalLanguageCode(q("IN")), q("IN"));
    EXPECT_EQ(canonicalRegionCode(q("fx")), q("fx"));
}

// ---- resolveSupportedLocale ----

struct ResolveCase {
    const char *tag;
    const char *expected;
};

TEST(SupportedLocaleResolution, ResolvesTagsToOneOfTheCatalogueLocales)
{
    const ResolveCase cases[] = {
        {"", "en"}, {"  ", "en"}, {"-", "en"}, {"_", "en"}, {"--", "en"},
        {"en", "en"}, {"EN-us", "en"}, {"pt_BR", "pt"}, {"es-419", "es"}, {"de-CH-1996", "de"},
        {"en-US-Latn", "en"}, {"fr-CA", "fr"}, {"uk_UA", "uk"}, {"ar-EG", "ar"},
        // Chinese: only the Traditional script has a catalogue.
        {"zh", "zh"}, {"zh-US", "zh"},
        {"zh-Hant", "zh-Hant"}, {"zh-hant", "zh-Hant"}, {"zh_HANT", "zh-Hant"}, {"zh-TW", "zh-Hant"},
        {"zh-HK", "zh-Hant"}, {"zh-MO", "zh-Hant"}, {"zh-Hant-TW", "zh-Hant"}, {"zh-Hant-HK", "zh-Hant"},
        {"ZH_tw", "zh-Hant"}, {"zh-Hant-CN", "zh-Hant"},
        {"zh-CN", "en"}, {"zh-SG", "en"}, {"zh-MY", "en"}, {"zh-Hans", "en"}, {"zh-Hans-CN", "en"},
        {"zh-Hans-TW", "en"}, {"zh-Latn", "en"},
        // A script is ignored for a language that has no catalogue with a script.
        {"ja-Jpan", "ja"}, {"sr-Latn", "en"}, {"sr-Latn-RS", "en"},
        {"in", "id"}, {"in-ID", "id"}, {"iw", "en"}, {"he", "en"}, {"xx", "en"},
        // The setting value is not special here: callers test for it before resolving.
        {"system", "en"}, {"System", "en"},
    };
    const QList<Locale> &supported = AppLocalizations::supportedLocales();
    for (const ResolveCase &c : cases) {
        const Locale &resolved = resolveSupportedLocaleTag(q(c.tag));
        EXPECT_EQ(localeToTag(resolved), q(c.expected)) << "tag: '" << c.tag << "'";
        EXPECT_TRUE(isEntryOf(resolved, supported)) << "tag: '" << c.tag << "' gave a copy";
    }
}

TEST(SupportedLocaleResolution, ResolvesLocaleValuesNotMadeByTheParser)
{
    const struct {
        Locale locale;
        const char *expected;
    } cases[] = {
        {loc("zh", "hant"), "zh-Hant"},            // script compared without case
        {loc("zh", " Hant "), "zh-Hant"},          // and trimmed
        {loc("ZH", nullptr, "TW"), "zh-Hant"},     // Chinese detected without case
        {loc("zh", nullptr, "tw"), "zh-Hant"},     // region read in upper case
        {loc("zh", "", "HK"), "zh-Hant"},          // an empty script counts as none
        {loc("zh", nullptr, "cn"), "en"},
        {loc("EN"), "en"},                         // language codes compare exactly
        {loc("de", "  "), "de"},
        {loc("in", nullptr, "BU"), "id"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(localeToTag(resolveSupportedLocale(c.locale)), q(c.expected))
            << localeName(c.locale).toStdString();
}

TEST(SupportedLocaleResolution, FollowsTheStepsAgainstOtherLists)
{
    const QList<Locale> withoutTraditional = {loc("de"), loc("zh"), loc("en")};
    // Without a Traditional catalogue, Chinese regions are not rewritten into scripts.
    EXPECT_EQ(&resolveSupportedLocale(loc("zh", nullptr, "TW"), withoutTraditional), &withoutTraditional[1]);
    EXPECT_EQ(&resolveSupportedLocale(loc("zh", nullptr, "CN"), withoutTraditional), &withoutTraditional[1]);

    // Region step: a script nobody has, then the region decides.
    const QList<Locale> portuguese = {loc("pt", nullptr, "PT"), loc("pt", nullptr, "BR"), loc("en")};
    EXPECT_EQ(&resolveSupportedLocale(loc("pt", "Latn", "br"), portuguese), &portuguese[1]);
    EXPECT_EQ(&resolveSupportedLocale(loc("pt", nullptr, "AO"), portuguese), &portuguese[0]);

    // English fallback: the exact tag "en" first, then any English, then the first entry.
    const QList<Locale> englishWithRegion = {loc("fr"), loc("en", nullptr, "GB"), loc("de")};
    EXPECT_EQ(&resolveSupportedLocale(loc("ja"), englishWithRegion), &englishWithRegion[1]);
    const QList<Locale> noEnglish = {loc("fr"), loc("de")};
    EXPECT_EQ(&resolveSupportedLocale(loc("ja"), noEnglish), &noEnglish[0]);

    EXPECT_THROW(resolveSupportedLocale(loc("de"), QList<Locale>()), ArgumentError);
}

// ---- the platform's preferred language ----


struct SystemCase {
    const char *language;
    const char *lcAll;
    const char *lcMessages;
    const char *lang;
    const char *expected; // supported locale for "system"
    const char *recentTab; // tr("recentTab", "system")
};

TEST(SystemLanguage, FollowsThePlatformVariablesInOrder)
{
    const SystemCase cases[] = {
        {nullptr, nullptr, nullptr, nullptr, "en", "Recent"},
        {nullptr, nullptr, nullptr, "de_DE.UTF-8", "de", "Neu"},
        {nullptr, nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "fr", "Récents"},
        {nullptr, "ja_JP.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "ja", "最近"},
        {"pt_BR:de", "fr_FR.UTF-8", nullptr, "fr_FR.UTF-8", "pt", "Recentes"},
        {"::uk:de", nullptr, nullptr, "fr_FR", "uk", "Нещодавні"},
        // Only the first preference counts, as for a platform that reports one locale.
        {"sr:de", nullptr, nullptr, nullptr, "en", "Recent"},
        // Set but empty variables state nothing; the next one decides.
        {"", "", nullptr, "it_IT.UTF-8", "it", "Recenti"},
        {nullptr, nullptr, nullptr, "de_DE@euro", "de", "Neu"},
        {nullptr, nullptr, nullptr, "sv_SE.ISO-8859-1@x", "sv", "Senaste"},
        // "C" and "POSIX" state no preference, and a set variable is not passed over.
        {nullptr, nullptr, nullptr, "C", "en", "Recent"},
        {nullptr, nullptr, nullptr, "C.UTF-8", "en", "Recent"},
        {nullptr, "POSIX", nullptr, "de_DE.UTF-8", "en", "Recent"},
        {"C", nullptr, nullptr, "de_DE.UTF-8", "en", "Recent"},
        // Chinese follows the rules of the tags.
        {nullptr, nullptr, nullptr, "zh_TW.Big5", "zh-Hant", "最近"},
        {nullptr, "zh_HK.UTF-8", nullptr, nullptr, "zh-Hant", "最近"},
        {"zh_Hant_TW", nullptr, nullptr, nullptr, "zh-Hant", "最近"},
        {nullptr, nullptr, nullptr, "zh_CN.UTF-8", "en", "Recent"},
        {"zh-Hans-CN", nullptr, nullptr, nullptr, "en", "Recent"},
        {nullptr, nullptr, nullptr, "sr_RS@latin", "en", "Recent"},
        {nullptr, nullptr, nullptr, "in_ID", "id", "Terbaru"},
    };
    test::LocaleEnvironment env;
    for (const SystemCase &c : cases) {
        env.set(c.language, c.lcAll, c.lcMessages, c.lang);
        const std::string what = std::string("LANGUAGE=") + (c.language ? c.language : "(unset)")
            + " LC_ALL=" + (c.lcAll ? c.lcAll : "(unset)") + " LC_MESSAGES="
            + (c.lcMessages ? c.lcMessages : "(unset)") + " LANG=" + (c.lang ? c.lang : "(unset)");
        EXPECT_EQ(localeToTag(resolveLanguageSetting(kSystemLanguage)), q(c.expected)) << what;
        EXPECT_EQ(i18n::tr(q("recentTab"), q("system")), q(c.recentTab)) << what;
    }
}

TEST(SystemLanguage, OnlyTheExactSettingValueFollowsThePlatform)
{
    test::LocaleEnvironment env;
    env.set(nullptr, nullptr, nullptr, "de_DE.UTF-8");
    EXPECT_EQ(platformPreferredLocale(), loc("de", nullptr, "DE"));
    EXPECT_EQ(i18n::tr(q("recentTab"), q("system")), q("Neu"));
    for (const char *notSystem : {"System", " system", "system ", "SYSTEM"})
        EXPECT_EQ(i18n::tr(q("recentTab"), q(notSystem)), q("Recent")) << notSystem;

    env.set(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(platformPreferredLocale(), std::nullopt);
    env.set(nullptr, nullptr, nullptr, "C");
    EXPECT_EQ(platformPreferredLocale(), std::nullopt);
}

} // namespace
} // namespace zolvi
