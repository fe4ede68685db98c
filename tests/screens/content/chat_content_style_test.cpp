// Typography, per-element HTML styles and list markers of chat content.

#include "screens/content/chat_content_style.h"

#include "theme/color_utils.h"

#include <gtest/gtest.h>

namespace {

using namespace zolvi;
using namespace zolvi::content;

// cssNumber is expected to use the fewest digits that still read back as the same double, and to
// add ".0" when no fraction is left, so 18 gives "18.0" and 0 gives "0.0". The strings are
// compared exactly because the style strings further down are built from the same number form.
TEST(ChatContentStyle, NumbersAreWrittenShortestWithADecimalPoint)
{
    struct Case {
        double value;
        const char *text;
    };
    // Two values come from real scaling: 15.5 * 0.9 is not exactly 13.95 in binary, so all its
    // digits must survive. Rounding to a fixed number of places would fail here.
    for (const Case &c : {Case{18, "18.0"}, Case{27, "27.0"}, Case{13.5, "13.5"}, Case{15.5 * 0.9, "13.950000000000001"},
                          Case{17.5 / 15.5 * 18, "20.322580645161292"}, Case{0, "0.0"}, Case{10, "10.0"}}) {
        EXPECT_EQ(cssNumber(c.value), QString::fromLatin1(c.text)) << c.value;
    }
}

// headingSpec takes only a level, from 1 to 6, so heading sizes cannot follow the reader's text
// size. Body text and titles do follow it, through the size given to resolveChatContentTypography
// and to title().
TEST(ChatContentStyle, HeadingsKeepTheirSizesWhateverTheOffset)
{
    // Both arrays are indexed with level - 1. Sizes stop shrinking at level 4, while the space
    // above goes on falling from 10 to 6, which is what still tells levels 4 to 6 apart.
    const double sizes[] = {27, 21, 17, 13.5, 13.5, 13.5};
    const double above[] = {20, 16, 12, 10, 8, 6};
    for (int level = 1; level <= 6; ++level) {
        EXPECT_EQ(headingSpec(level).size, sizes[level - 1]);
        EXPECT_EQ(headingSpec(level).spaceAbove, above[level - 1]);
        EXPECT_EQ(headingSpec(level).spaceBelow, 4);
    }
    const ChatContentTypography big = resolveChatContentTypography(Qt::black, 17.5);
    EXPECT_EQ(big.body.fontSize, 17.5);
    EXPECT_EQ(big.body.lineHeight, 1.6);
    EXPECT_EQ(big.body.weight, 400);
    // The title size comes from the caller and is used as given: 17.5 + 6 must give 23.5, with no
    // further scaling. The colour is likewise the one passed here, not the black used to resolve
    // the typography.
    const ui::TextStyle title = big.title(Qt::red, 17.5 + 6);
    EXPECT_EQ(title.weight, 600);
    EXPECT_EQ(title.fontSize, 23.5);
    EXPECT_EQ(title.color, QColor(Qt::red));
}

TEST(ChatContentStyle, ElementStylesFollowTheTable)
{
    // Two colours are replaced by values found nowhere else in the table, so each expected string
    // shows which theme colour it came from: inline code takes codeBlockBackground (#123456) and
    // pre takes scaffoldBackground (#abcdef). The other colours stay at the fallback, which is
    // where the #f0f0f0 lines come from.
    ui::AppThemeColors colors = ui::AppThemeColors::fallback();
    colors.codeBlockBackground = QColor(0x12, 0x34, 0x56);
    colors.scaffoldBackground = QColor(0xab, 0xcd, 0xef);
    // Two results in the table scale with this size: the list padding is 17.5 / 15.5 * 18 =
    // 20.32..., and code text is 17.5 * 0.9 = 15.75. Headings and block margins stay fixed.
    const ChatContentTypography typography = resolveChatContentTypography(Qt::black, 17.5); // offset +2
    const QString family = typography.fontFamily;
    const QString mono = typography.monoFontFamily;

    struct Case {
        HtmlElementFacts element;
        bool isUser;
        QString expected; // "" for none
    };
    // The flags after the tag only change list margins here. The first one on ol, or the second
    // one on ul, drops the top margin from 10 to 0; the second or third one on li drops its bottom
    // margin. For code and pre, isUser swaps the theme background for a translucent black.
    const QList<Case> cases = {
        {{QStringLiteral("p")}, false, QStringLiteral("margin: 8.0px 0 8.0px 0")},
        {{QStringLiteral("h1")}, false, QStringLiteral("font-size: 27.0px; line-height: 1.4; font-weight: 500; margin: 20.0px 0 4.0px 0")},
        {{QStringLiteral("h4")}, false, QStringLiteral("font-size: 13.5px; line-height: 2.5; font-weight: 600; margin: 10.0px 0 4.0px 0")},
        {{QStringLiteral("h6")}, false, QStringLiteral("font-size: 13.5px; line-height: 2.5; font-weight: 600; margin: 6.0px 0 4.0px 0")},
        {{QStringLiteral("ul")}, false, QStringLiteral("margin: 10.0px 0 0 0; padding-left: 20.322580645161292px")},
        {{QStringLiteral("ol"), true}, false, QStringLiteral("margin: 0 0 0 0; padding-left: 20.322580645161292px")},
        {{QStringLiteral("ul"), false, true}, false, QStringLiteral("margin: 0 0 0 0; padding-left: 20.322580645161292px")},
        {{QStringLiteral("li")}, false, QStringLiteral("font-size: 17.5px; margin: 0 0 10.0px 0; line-height: 1.6")},
        {{QStringLiteral("li"), false, false, true}, false, QStringLiteral("font-size: 17.5px; margin: 0 0 0.0px 0; line-height: 1.6")},
        {{QStringLiteral("li"), false, true}, false, QStringLiteral("font-size: 17.5px; margin: 0 0 0.0px 0; line-height: 1.6")},
        {{QStringLiteral("hr")}, false, QStringLiteral("margin: 8.0px 0; height: 1px; background-color: #f0f0f0; border: none")},
        {{QStringLiteral("table")}, false, QStringLiteral("margin: 8px 0; border-collapse: collapse; border-spacing: 0")},
        {{QStringLiteral("b")}, false, QStringLiteral("font-weight: 700; font-family: ") + family},
        {{QStringLiteral("th")}, false, QStringLiteral("padding: 6px 8px; border-bottom: 1px solid #f0f0f0; text-align: left; font-weight: 700; font-family: ") + family},
        {{QStringLiteral("td")}, false, QStringLiteral("padding: 6px 8px; border-bottom: 1px solid #f0f0f0; text-align: left")},
        {{QStringLiteral("code")}, false, QStringLiteral("font-family: ") + mono + QStringLiteral("; font-size: 15.75px; background-color: #123456; padding: 2px 4px")},
        {{QStringLiteral("code")}, true, QStringLiteral("font-family: ") + mono + QStringLiteral("; font-size: 15.75px; background-color: rgba(0,0,0,0.12); padding: 2px 4px")},
        {{QStringLiteral("pre")}, false, QStringLiteral("font-family: ") + mono + QStringLiteral("; font-size: 15.75px; background-color: #abcdef; padding: 8px")},
        {{QStringLiteral("pre")}, true, QStringLiteral("font-family: ") + mono + QStringLiteral("; font-size: 15.75px; background-color: rgba(0,0,0,0.12); padding: 8px")},
        {{QStringLiteral("div")}, false, QString()},
        {{QStringLiteral("span")}, true, QString()},
    };
    for (const Case &c : cases) {
        // The result is an optional: a tag without a style of its own, such as div or span, yields
        // no value rather than an empty list.
        const auto styles = buildChatHtmlStyles(c.element, c.isUser, typography, colors);
        SCOPED_TRACE(c.element.tag.toStdString());
        if (c.expected.isEmpty()) {
            EXPECT_FALSE(styles.has_value());
            continue;
        }
        // The value is dereferenced on the next line, so a missing style has to end the test here.
        ASSERT_TRUE(styles.has_value());
        // Declarations are compared as one joined string, so their order counts as well as their
        // values.
        EXPECT_EQ(joinDeclarations(*styles), c.expected);
    }
}

// Letters count like spreadsheet columns, with no zero digit: 26 is "z", 27 is "aa", and 703 =
// 1*676 + 1*26 + 1 is "aaa". For 1994, taking one off before each division by 26 leaves 17, 23 and
// 1, which reads "bxr". Roman numerals simply repeat m past 3999, so 4000 is "mmmm". Zero and
// negative numbers give an empty string in both.
TEST(ChatContentStyle, LettersAndRomanNumerals)
{
    struct Case {
        long long n;
        const char *alpha;
        const char *roman;
    };
    for (const Case &c : {Case{1, "a", "i"}, Case{4, "d", "iv"}, Case{9, "i", "ix"}, Case{26, "z", "xxvi"},
                          Case{27, "aa", "xxvii"}, Case{28, "ab", "xxviii"}, Case{40, "an", "xl"}, Case{52, "az", "lii"},
                          Case{53, "ba", "liii"}, Case{90, "cl", "xc"}, Case{400, "oj", "cd"}, Case{702, "zz", "dccii"},
                          Case{703, "aaa", "dcciii"}, Case{1994, "bxr", "mcmxciv"}, Case{4000, "ewv", "mmmm"},
                          Case{0, "", ""}, Case{-3, "", ""}}) {
        EXPECT_EQ(toAlpha(c.n), QString::fromLatin1(c.alpha)) << c.n;
        EXPECT_EQ(toRoman(c.n), QString::fromLatin1(c.roman)) << c.n;
    }
}

// Depth counts from zero. Markdown numbers go from decimal to letters to roman numerals and are
// decimal again at depth 3, whereas HTML lists stay decimal at each depth tried. Bullets are the
// same for both formats and remain triangles from depth 2 to 3.
TEST(ChatContentStyle, MarkersByDepth)
{
    struct Case {
        int depth;
        long long number;
        bool ordered;
        ListMarker markdown;
        ListMarker html;
    };
    const ListMarker dot{ListMarkerKind::Dot, {}}, ring{ListMarkerKind::Ring, {}}, triangle{ListMarkerKind::Triangle, {}};
    // Numbered markers carry their text with the closing dot included; the drawn shapes above have
    // an empty text.
    auto text = [](const char *t) { return ListMarker{ListMarkerKind::Text, QString::fromLatin1(t)}; };
    const QList<Case> cases = {
        {0, 3, true, text("3."), text("3.")},
        {1, 3, true, text("c."), text("3.")},
        {2, 3, true, text("iii."), text("3.")},
        {3, 1, true, text("1."), text("1.")},
        {1, 27, true, text("aa."), text("27.")},
        {2, 4, true, text("iv."), text("4.")},
        {0, 1, false, dot, dot},
        {1, 1, false, ring, ring},
        {2, 1, false, triangle, triangle},
        {3, 1, false, triangle, triangle},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(markdownListMarker(c.depth, c.number, c.ordered), c.markdown) << c.depth << " " << c.number;
        EXPECT_EQ(htmlListMarker(c.depth, c.number, c.ordered), c.html) << c.depth << " " << c.number;
    }
    // The marker box scales with the body text.
    EXPECT_DOUBLE_EQ(listMarkerBoxWidth(15.5), 15.5 * 1.8);
    // At 15.5 the box is 27.9 wide and the indent step four thirds of that, 37.2. The comparison
    // allows for the last bits, since the order of the multiplications may differ.
    EXPECT_DOUBLE_EQ(listIndentStep(15.5), 15.5 * 1.8 * 4 / 3);
}

} // namespace
