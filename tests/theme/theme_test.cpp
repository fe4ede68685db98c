/*
 * Checks the path a theme takes from text to the colours in effect: hex text becomes a QColor, a
 * JSON document becomes an ordered ThemeSet, the loader caches that set, and a stored id picks one
 * theme from it for the controller to announce. The JSON input is built from the fallback colours
 * and the field table, so parser tests follow that table when a colour is added. Two tests reach
 * beyond their own objects: the loader test writes themes.json in the test home, and the text
 * metrics test changes a process-wide font offset and must put it back.
 */
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "theme/app_fonts.h"
#include "theme/app_theme_colors.h"
#include "theme/chat_text_metrics.h"
#include "theme/color_utils.h"
#include "theme/theme_controller.h"
#include "theme/theme_data.h"
#include "theme/theme_loader.h"
#include "utils/exceptions.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zolvi::ui;

namespace {

// Comparing this text rather than QColor objects leaves out the colour model, which QColor's own
// == also compares. The zero padding keeps a clear alpha visible in a failure message: 0x00000ABC
// prints as 00000abc.
QString hex(const QColor &c)
{
    return QStringLiteral("%1").arg(c.rgba(), 8, 16, QLatin1Char('0'));
}

// ---------------------------------------------------------------------------------------
// Colour text

struct HexCase {
    const char *text;
    QRgb argb;
};

TEST(ParseHexColor, ReadsSixAndEightDigitColours)
{
    const HexCase cases[] = {
        {"#FF0000", 0xFFFF0000},   // six digits: opaque
        {"#ff8000", 0xFFFF8000},   // any case
        {"FF8000", 0xFFFF8000},    // no '#'
        {"#FF000080", 0x80FF0000}, // eight digits: alpha last in the text, first in the value
        {"FF000080", 0x80FF0000},
        {"#00000000", 0x00000000},
        {"12#3456", 0xFF123456},   // the first '#' goes wherever it stands
        {"#abc", 0x00000ABC},      // three digits: a plain number, fully transparent
        {"#1", 0x00000001},
        {"#123456789", 0x23456789}, // nine digits: a plain number, high bits dropped
    };
    for (const HexCase &c : cases)
        EXPECT_EQ(hex(parseHexColor(QString::fromLatin1(c.text))), hex(QColor::fromRgba(c.argb))) << c.text;
}

TEST(ParseHexColor, RejectsTextThatIsNotHexadecimal)
{
    // Only one '#' is dropped, so "##123456" still holds one and fails. Sign, blank and 0x are
    // refused although C-style number readers take them. The last text has 17 digits, one more
    // than 64 bits can hold, so it fails instead of losing its high bits as nine digits do.
    for (const char *text : {"#GG0000", "#12345z", "", "#", "##123456", "#-12345", "# 12345", "0x123456",
                             "#12345678901234567"}) {
        EXPECT_THROW(parseHexColor(QString::fromLatin1(text)), zolvi::FormatException) << text;
    }
}

TEST(ColorHelpers, DarkenLowersLightnessKeepsAlphaAndStopsAtBlack)
{
    const QColor blue = QColor::fromRgba(0xFF007AFF);
    // This blue has lightness 0.5, halfway between its channels 0 and 255, so the result should be
    // near 0.38. The tolerance absorbs rounding in the channels.
    const QColor darker = darkenColor(blue);
    EXPECT_NEAR(darker.toHsl().lightnessF(), blue.toHsl().lightnessF() - 0.12, 0.005);
    EXPECT_NEAR(darker.toHsl().hslHueF(), blue.toHsl().hslHueF(), 0.005);

    // Lightness 0.05 less 0.12 would be -0.07; it has to stop at 0, while the half alpha passes
    // through unchanged.
    QColor nearBlack;
    nearBlack.setHslF(0.6f, 0.5f, 0.05f, 0.5f);
    const QColor black = darkenColor(nearBlack);
    EXPECT_EQ(black.toHsl().lightnessF(), 0.0f);
    EXPECT_EQ(black.red() + black.green() + black.blue(), 0);
    EXPECT_NEAR(black.alphaF(), 0.5, 0.005);
}

TEST(ColorHelpers, CssHexIsSixLowerCaseDigitsWithoutAlpha)
{
    EXPECT_EQ(colorToCssHex(QColor::fromRgba(0xFF0B3D91)), QStringLiteral("#0b3d91"));
    EXPECT_EQ(colorToCssHex(QColor::fromRgba(0x800B3D91)), QStringLiteral("#0b3d91"));
    // Each channel keeps its leading zero; without padding 00, 0A, 0B would shrink to a text that
    // parses as another colour.
    EXPECT_EQ(colorToCssHex(QColor::fromRgba(0x00000A0B)), QStringLiteral("#000a0b"));
    EXPECT_EQ(colorToCssHex(QColor::fromRgba(0xFFF0F0F0)), QStringLiteral("#f0f0f0"));
}

TEST(ColorHelpers, BlendAndMix)
{
    // Half-transparent black over white is mid grey, opaque.
    const QColor grey = alphaBlend(QColor(0, 0, 0, 128), Qt::white);
    // Alpha 128 of 255 is 0.502, which leaves 0.498 of the white.
    EXPECT_NEAR(grey.redF(), 0.498, 0.01);
    EXPECT_EQ(grey.alpha(), 255);
    EXPECT_EQ(hex(mixColors(Qt::black, Qt::white, 0.0)), hex(Qt::black));
    // Alpha is mixed like the other channels: a quarter of the way from 0 to 1 is 0.25.
    EXPECT_NEAR(mixColors(QColor(0, 0, 0, 0), Qt::white, 0.25).alphaF(), 0.25, 0.01);
    // 0.5 of 255 is 127.5 and must round up; truncation would give 127.
    EXPECT_EQ(withOpacity(Qt::red, 0.5).alpha(), 128);
}

// ---------------------------------------------------------------------------------------
// Theme colours

TEST(AppThemeColors, FallbackIsTheBuiltInLightSet)
{
    const AppThemeColors c = AppThemeColors::fallback();
    EXPECT_FALSE(c.isDark());
    EXPECT_EQ(c.primaryAccent.rgba(), 0xFF007AFFu);
    EXPECT_EQ(c.assistantBubbleText.rgba(), 0xDE000000u);
    EXPECT_EQ(c.dragHandleColor.rgba(), 0xFFB9BAC0u);
    // Going through the field table catches a colour that is listed there but was given no value
    // in the fallback set.
    for (const auto &field : AppThemeColors::colorFields())
        EXPECT_TRUE((c.*field.member).isValid()) << field.key;
}

TEST(AppThemeColors, LerpBlendsColoursAndSwitchesBrightnessAtHalfway)
{
    AppThemeColors light = AppThemeColors::fallback();
    AppThemeColors dark = light;
    dark.brightness = Brightness::Dark;
    dark.surfaceColor = Qt::black;

    // Exactly 0.5 already counts as the other theme. NaN compares false with everything, so a
    // choice written as "t < 0.5 keeps this one" meets all three expectations, while "t >= 0.5
    // takes the other" would fail the third.
    EXPECT_TRUE(light.lerp(dark, 0.5).isDark());
    EXPECT_FALSE(light.lerp(dark, 0.49).isDark());
    EXPECT_TRUE(light.lerp(dark, std::numeric_limits<double>::quiet_NaN()).isDark());
    // The light surface is white, so a quarter of the way to black leaves 0.75.
    EXPECT_NEAR(light.lerp(dark, 0.25).surfaceColor.redF(), 0.75, 0.01);
    // Both ends must be exact, not merely close: the animation test below waits until the
    // controller's colours equal the target theme.
    EXPECT_EQ(light.lerp(dark, 0.0), light);
    EXPECT_EQ(light.lerp(dark, 1.0), dark);
}

// ---------------------------------------------------------------------------------------
// Loading themes

QByteArray themeJson(const QString &id, const QString &extra, const QString &skipKey = QString(),
                     const QString &replaceKey = QString(), const QString &replacement = QString())
{
    // Name and brightness, when given, come before the colours. The result is a single "id":{...}
    // member, not a whole document; themesJson adds the outer braces.
    QString members = extra;
    const AppThemeColors colors = AppThemeColors::fallback();
    for (const auto &field : AppThemeColors::colorFields()) {
        const QString key = QLatin1String(field.key);
        if (key == skipKey)
            continue;
        // The replacement goes in as it stands, so a caller can put a bare number where text
        // belongs and must bring its own quotes for text. The default value loses its alpha here:
        // 0xDE000000 is written as #000000 and loads opaque, so a loaded theme does not equal the
        // fallback set.
        const QString value = key == replaceKey ? replacement
                                                : QLatin1Char('"') + colorToCssHex(colors.*field.member) + QLatin1Char('"');
        // With no extra members the first colour must not be preceded by a comma, or the JSON
        // would be invalid.
        if (!members.isEmpty())
            members += QLatin1Char(',');
        members += QLatin1Char('"') + key + QStringLiteral("\":") + value;
    }
    return QStringLiteral("\"%1\":{%2}").arg(id, members).toUtf8();
}

QByteArray themesJson(const QList<QByteArray> &themes)
{
    QByteArray out = "{";
    for (int i = 0; i < themes.size(); ++i)
        out += (i ? "," : "") + themes[i];
    return out + "}";
}

TEST(ParseThemes, ReadsThemesInFileOrderWithNamesAndBrightness)
{
    // The ids are deliberately not alphabetical: a QJsonObject iterates its keys sorted and would
    // put "alpha" before "zeta".
    const ThemeSet set = parseThemes(themesJson({
        themeJson(QStringLiteral("zeta"), QStringLiteral("\"name\":\"Zeta\",\"brightness\":\"dark\"")),
        themeJson(QStringLiteral("alpha"), QString()),
        themeJson(QStringLiteral("nulled"), QStringLiteral("\"name\":null,\"brightness\":\"Dark\"")),
        themeJson(QStringLiteral("odd"), QStringLiteral("\"brightness\":7")),
    }));
    ASSERT_EQ(set.entries().size(), 4);
    // A missing name and a null name both fall back to the id.
    const QList<std::pair<QString, QString>> expected{{QStringLiteral("zeta"), QStringLiteral("Zeta")},
                                                      {QStringLiteral("alpha"), QStringLiteral("alpha")},
                                                      {QStringLiteral("nulled"), QStringLiteral("nulled")},
                                                      {QStringLiteral("odd"), QStringLiteral("odd")}};
    EXPECT_EQ(set.names(), expected);
    EXPECT_TRUE(set.find(QStringLiteral("zeta"))->colors.isDark());
    EXPECT_FALSE(set.find(QStringLiteral("alpha"))->colors.isDark());
    EXPECT_FALSE(set.find(QStringLiteral("nulled"))->colors.isDark()); // "Dark" is not "dark"
    // A brightness of the wrong type just means light, whereas a name of the wrong type fails the
    // load, as the next test shows.
    EXPECT_FALSE(set.find(QStringLiteral("odd"))->colors.isDark());
    EXPECT_EQ(set.find(QStringLiteral("alpha"))->colors.primaryAccent.rgba(), 0xFF007AFFu);
    EXPECT_EQ(set.find(QStringLiteral("missing")), nullptr);
}

TEST(ParseThemes, AnyBadThemeFailsTheWholeLoad)
{
    const QString id = QStringLiteral("t");
    // Each case has a single fault in otherwise good input. The last puts a good theme first, to
    // show that no partial set is handed back.
    struct Case {
        const char *what;
        QByteArray json;
    } cases[] = {
        {"not JSON", "{\"t\": {"},
        {"top level not an object", "[1, 2]"},
        {"theme not an object", "{\"t\": \"#FFFFFF\"}"},
        {"name of another type", themesJson({themeJson(id, QStringLiteral("\"name\":3"))})},
        {"missing colour key", themesJson({themeJson(id, QString(), QStringLiteral("hintText"))})},
        {"colour that is not text", themesJson({themeJson(id, QString(), QString(), QStringLiteral("surfaceColor"),
                                                          QStringLiteral("16777215"))})},
        {"colour with a non-hex digit", themesJson({themeJson(id, QString(), QString(), QStringLiteral("dividerColor"),
                                                              QStringLiteral("\"#E5E5EG\""))})},
        {"second theme bad", themesJson({themeJson(QStringLiteral("ok"), QString()),
                                         themeJson(id, QString(), QStringLiteral("dragHandleColor"))})},
    };
    for (const Case &c : cases)
        EXPECT_THROW(parseThemes(c.json), zolvi::Error) << c.what;
}

TEST(ThemeLoader, CachesTheFirstSuccessfulLoadAndLeavesTheCacheEmptyOnFailure)
{
    const QString path = QDir(zolvi::test::testHome()).filePath(QStringLiteral("themes.json"));
    ThemeLoader loader(path);
    // Asking for names does not trigger a load; it gives an empty list until one has succeeded.
    EXPECT_TRUE(loader.themeNames().isEmpty());
    EXPECT_THROW(loader.loadThemes(), zolvi::FileSystemException);
    EXPECT_FALSE(loader.isLoaded());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Valid JSON whose theme is a number, so the error comes from the type check and not from the
    // JSON reader.
    file.write("{\"t\": 1}");
    file.close();
    EXPECT_THROW(loader.loadThemes(), zolvi::TypeError);
    EXPECT_FALSE(loader.isLoaded());

    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(themesJson({themeJson(QStringLiteral("first"), QString())}));
    // QFile buffers its writes, so the file has to be closed before the loader reads it. The same
    // loader then succeeds, because neither earlier failure was remembered.
    file.close();
    EXPECT_EQ(loader.loadThemes().entries().size(), 1);
    EXPECT_EQ(loader.themeNames().value(0).first, QStringLiteral("first"));

    // A changed file is not read again.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not json");
    file.close();
    // Reading the file again would throw here, since its content is no longer JSON.
    EXPECT_EQ(loader.loadThemes().entries().value(0).id, QStringLiteral("first"));
}

TEST(ThemeLoader, BundledAssetHasTheDefaultThemeAndADarkOne)
{
    ThemeLoader loader;
    const ThemeSet &themes = loader.loadThemes();
    // Resolving an unknown id relies on this entry; without it the plain theme would be used.
    ASSERT_NE(themes.find(QString::fromLatin1(kDefaultThemeId)), nullptr);
    bool anyDark = false;
    for (const ThemeEntry &e : themes.entries())
        anyDark = anyDark || e.colors.isDark();
    EXPECT_TRUE(anyDark);
    EXPECT_EQ(loader.themeNames().size(), themes.entries().size());
}

// ---------------------------------------------------------------------------------------
// The theme in effect

TEST(ThemeData, ResolvesTheStoredIdThenTheDefaultThenThePlainTheme)
{
    AppThemeColors blue = AppThemeColors::fallback();
    AppThemeColors night = blue;
    night.brightness = Brightness::Dark;
    night.primaryAccent = QColor::fromRgba(0xFF4C9AFF);
    ThemeSet set;
    set.append({QStringLiteral("light-blue"), QStringLiteral("Blue"), blue});
    set.append({QStringLiteral("night"), QStringLiteral("Night"), night});

    const ThemeData chosen = resolveTheme(&set, QStringLiteral("night"), false);
    EXPECT_EQ(appTheme(chosen), night);
    // The scheme takes brightness and primary from the chosen theme, but error and background from
    // a dark or light base: the error colour here differs from the one for the light theme below.
    EXPECT_EQ(chosen.scheme.brightness, Brightness::Dark);
    EXPECT_EQ(chosen.scheme.primary.rgba(), 0xFF4C9AFFu);
    EXPECT_EQ(chosen.scheme.error.rgba(), 0xFFCF6679u);
    EXPECT_EQ(chosen.scheme.background.rgba(), 0xFF121212u);
    // The last argument of resolveTheme switches transitions off, so false here gives true.
    EXPECT_TRUE(chosen.pageTransitions);

    const ThemeData removed = resolveTheme(&set, QStringLiteral("gone"), true);
    EXPECT_EQ(appTheme(removed), blue);
    EXPECT_EQ(removed.scheme.error.rgba(), 0xFFB00020u);
    EXPECT_FALSE(removed.pageTransitions);

    // The only theme in this set is not picked just for being there: neither the requested id nor
    // the default exists, so the plain theme results. It carries no colours of its own, and
    // appTheme supplies the fallback set. A null set ends the same way.
    ThemeSet withoutDefault;
    withoutDefault.append({QStringLiteral("night"), QStringLiteral("Night"), night});
    const ThemeData plain = resolveTheme(&withoutDefault, QStringLiteral("gone"), false);
    EXPECT_FALSE(plain.colors.has_value());
    EXPECT_EQ(appTheme(plain), AppThemeColors::fallback());
    EXPECT_EQ(resolveTheme(nullptr, QStringLiteral("night"), false).colors, std::nullopt);
}

TEST(ThemeController, FollowsTheThemeIdItIsHandedAndFallsBack)
{
    AppThemeColors night = AppThemeColors::fallback();
    night.brightness = Brightness::Dark;
    night.primaryAccent = QColor::fromRgba(0xFF4C9AFF);
    ThemeSet set;
    set.append({QStringLiteral("light-blue"), QStringLiteral("Blue"), AppThemeColors::fallback()});
    set.append({QStringLiteral("night"), QStringLiteral("Night"), night});

    // An empty id starts on the default theme, so the later switch to "night" is a real change.
    ThemeController theme(set, QString());
    // Without animation the change is complete when setThemeId returns and is announced once; with
    // it, the count below would depend on the frames.
    theme.setAnimationsEnabled(false);
    QSignalSpy changed(&theme, &ThemeController::colorsChanged);
    theme.setThemeId(QStringLiteral("night"));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(theme.isDark());
    EXPECT_EQ(theme.primary().rgba(), 0xFF4C9AFFu);
    EXPECT_EQ(theme.switchTrackOn().rgba(), darkenColor(night.primaryAccent).rgba());
    theme.setThemeId(QStringLiteral("removed-theme"));
    EXPECT_EQ(theme.colors(), AppThemeColors::fallback());
    EXPECT_EQ(theme.themes().size(), 2);

    // A failed load still gives a usable controller: it keeps the error text, lists no themes and
    // shows the fallback colours.
    ThemeController failed(std::nullopt, QStringLiteral("FormatException: broken"));
    EXPECT_EQ(failed.colors(), AppThemeColors::fallback());
    EXPECT_EQ(failed.primary().rgba(), 0xFF2196F3u); // the plain light theme's own primary
    EXPECT_EQ(failed.loadError(), QStringLiteral("FormatException: broken"));
    EXPECT_TRUE(failed.themes().isEmpty());
}

TEST(ThemeController, AnimatesAThemeChangeToItsEnd)
{
    AppThemeColors night = AppThemeColors::fallback();
    night.brightness = Brightness::Dark;
    night.surfaceColor = Qt::black;
    ThemeSet set;
    set.append({QStringLiteral("light-blue"), QStringLiteral("Blue"), AppThemeColors::fallback()});
    set.append({QStringLiteral("night"), QStringLiteral("Night"), night});
    ThemeController theme(set, QString());
    // With animations off there would be no frames in between to observe.
    ASSERT_TRUE(theme.animationsEnabled());

    QList<QColor> surfaces;
    QObject::connect(&theme, &ThemeController::colorsChanged, &theme,
                     [&] { surfaces.append(theme.colors().surfaceColor); });
    theme.setThemeId(QStringLiteral("night"));
    EXPECT_NE(theme.colors(), night); // not there at once
    QSignalSpy spy(&theme, &ThemeController::colorsChanged);
    // The colours are checked before each wait, so a finished animation ends the loop at once. If
    // no signal comes within two seconds, wait returns false and the test fails below instead of
    // hanging.
    while (theme.colors() != night && spy.wait(2000)) {
    }
    EXPECT_EQ(theme.colors(), night);
    ASSERT_GE(surfaces.size(), 2);
    // Some frame showed a colour between white and black.
    EXPECT_TRUE(std::any_of(surfaces.cbegin(), surfaces.cend(),
                            [](const QColor &c) { return c.red() > 0 && c.red() < 255; }));
}

// ---------------------------------------------------------------------------------------
// Text metrics and fonts

TEST(ChatTextMetrics, FollowTheFontSizeOffset)
{
    EXPECT_DOUBLE_EQ(ChatTextMetrics::chatBodyFontSizeFor(0), 15.5);
    EXPECT_DOUBLE_EQ(ChatTextMetrics::listPaddingLeftFor(0), 18);
    EXPECT_DOUBLE_EQ(ChatTextMetrics::chatBodyFontSizeFor(2), 17.5);
    // The padding grows in proportion to the font: 18 × 17.5 / 15.5 is about 20.32.
    EXPECT_NEAR(ChatTextMetrics::listPaddingLeftFor(2), 20.32, 0.01);

    ThemeController theme(std::nullopt, QString());
    theme.setFontSizeAdjustment(2);
    // The controller's setting lands in state that ChatTextMetrics and AppTextStyles read without
    // a controller.
    EXPECT_DOUBLE_EQ(ChatTextMetrics::globalFontSizeAdjustment(), 2);
    EXPECT_DOUBLE_EQ(ChatTextMetrics::chatBodyFontSize(), 17.5);
    const TextStyle body = AppTextStyles::chatBody();
    EXPECT_DOUBLE_EQ(body.fontSize, 17.5);
    EXPECT_EQ(body.weight, 400);
    EXPECT_DOUBLE_EQ(body.lineHeight, 1.6);
    EXPECT_EQ(body.color.rgba(), 0xDD000000u);
    // Puts the shared offset back; otherwise later tests in this process would start with text two
    // units larger.
    theme.setFontSizeAdjustment(0);
    EXPECT_DOUBLE_EQ(ChatTextMetrics::chatBodyFontSize(), 15.5);
}

TEST(AppFonts, PicksTheFirstInstalledPreferredFamily)
{
    const QStringList installed{QStringLiteral("DejaVu Sans"), QStringLiteral("Inter"), QStringLiteral("JetBrains Mono")};
    EXPECT_EQ(AppFonts::pickFamily({QStringLiteral("SF Pro Text"), QStringLiteral("Inter")}, installed,
                                   QStringLiteral("x")),
              QStringLiteral("Inter"));
    // Matching ignores case, but the answer keeps the spelling of the preference list, not that of
    // the installed family.
    EXPECT_EQ(AppFonts::pickFamily({QStringLiteral("inter")}, installed, QStringLiteral("x")), QStringLiteral("inter"));
    EXPECT_EQ(AppFonts::pickFamily({QStringLiteral("Menlo")}, installed, QStringLiteral("fallback")),
              QStringLiteral("fallback"));
    // The setup script installs Inter and a monospace family.
    EXPECT_FALSE(AppFonts::uiFontFamily().isEmpty());
    EXPECT_FALSE(AppFonts::monoFontFamily().isEmpty());
    EXPECT_NE(AppFonts::uiFontFamily(), AppFonts::monoFontFamily());
}

} // namespace
