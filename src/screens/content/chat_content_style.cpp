/*
 * Turns a body font size, a text colour and an element's surroundings into concrete looks: text
 * styles, CSS declarations and list markers. Callers resolve a ChatContentTypography first and
 * pass it to buildChatHtmlStyles, whose ordered name and value pairs joinDeclarations turns into
 * one style string. Lengths worked out in code pass through cssNumber so that they are written
 * alike. Marker texts and list widths are computed apart from the CSS, from depth, item number and
 * body size. Nothing here keeps state between calls except constant tables.
 */
#include "screens/content/chat_content_style.h"

#include "theme/app_fonts.h"
#include "theme/color_utils.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <charconv>

namespace zolvi::content {

namespace {

// Indexed by level minus one, with values in the field order of HeadingMetrics: size, weight, line
// height, space above, space below. Levels 4 to 6 differ only in the space above.
constexpr std::array<HeadingMetrics, 6> kHeadings = {{
    {27, 500, 1.4, 20, 4},
    {21, 500, 1.4, 16, 4},
    {17, 500, 2.0, 12, 4},
    {13.5, 600, 2.5, 10, 4},
    {13.5, 600, 2.5, 8, 4},
    {13.5, 600, 2.5, 6, 4},
}};

QString px(double value)
{
    return cssNumber(value) + QStringLiteral("px");
}

QString ruleBorder()
{
    return QStringLiteral("1px solid ") + ui::colorToCssHex(QColor::fromRgba(kRuleColor));
}

} // namespace

std::optional<QColor> alertColor(const QString &kind)
{
    static const QHash<QString, QRgb> colors = {
        {QStringLiteral("note"), 0xFF0969DA},      {QStringLiteral("tip"), 0xFF1A7F37},
        {QStringLiteral("important"), 0xFF8250DF}, {QStringLiteral("warning"), 0xFF9A6700},
        {QStringLiteral("caution"), 0xFFD1242F},
    };
    // The match is exact and case-sensitive: "note" is found, "Note" gives no colour.
    const auto found = colors.constFind(kind);
    if (found == colors.cend())
        return std::nullopt;
    return QColor::fromRgba(*found);
}

const HeadingMetrics &headingMetrics(int level)
{
    // Clamping comes before the subtraction, so the index stays within 0 to 5: level 0 reads the
    // first row and level 9 the sixth. The reference points into a static table and stays valid.
    return kHeadings[size_t(std::clamp(level, 1, 6) - 1)];
}

// Only the family comes from this typography; colour, weight, size and line height are the
// caller's, so a heading does not scale with the body by itself.
ui::TextStyle ChatContentTypography::heading(const QColor &color, int weight, double size, double height) const
{
    ui::TextStyle style;
    style.color = color;
    style.weight = weight;
    style.fontSize = size;
    style.lineHeight = height;
    style.family = fontFamily;
    return style;
}

// Unlike heading(), takes the line height from the body style, so a title keeps the body's line
// spacing whatever its size.
ui::TextStyle ChatContentTypography::title(const QColor &color, double size) const
{
    ui::TextStyle style;
    style.color = color;
    style.fontSize = size;
    style.weight = 600;
    style.lineHeight = body.lineHeight;
    style.family = fontFamily;
    return style;
}

ChatContentTypography resolveChatContentTypography(const QColor &color)
{
    // The body size is read at the time of the call. A typography resolved earlier keeps its old
    // size, so resolve again after the size changes.
    return resolveChatContentTypography(color, ui::ChatTextMetrics::chatBodyFontSize());
}

ChatContentTypography resolveChatContentTypography(const QColor &color, double bodyFontSize)
{
    ChatContentTypography typography;
    typography.fontFamily = ui::AppFonts::chatFontFamily();
    typography.monoFontFamily = ui::AppFonts::monoFontFamily();
    typography.body.color = color;
    typography.body.fontSize = bodyFontSize;
    typography.body.weight = ui::ChatTextMetrics::chatBodyFontWeight;
    typography.body.lineHeight = 1.6;
    // Copies the family set above, so fontFamily has to be assigned before this line.
    typography.body.family = typography.fontFamily;
    return typography;
}

QString cssNumber(double value)
{
    std::array<char, 64> buffer{};
    // std::to_chars ignores the locale, so the separator is a point even where the user's language
    // writes a comma, which CSS would not accept.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    QString text = QString::fromLatin1(buffer.data(), int(result.ptr - buffer.data()));
    // Whole numbers come out bare and get ".0". The "e" test keeps 1e+30 from becoming "1e+30.0",
    // and the "n" test leaves "inf" and "nan" as they are.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

std::optional<CssDeclarations> buildChatHtmlStyles(const HtmlElementFacts &element, bool isUser,
                                                   const ChatContentTypography &typography,
                                                   const ui::AppThemeColors &colors)
{
    const QString &tag = element.tag;
    const double b = typography.body.fontSize;
    using D = QPair<QString, QString>;
    if (tag == QLatin1String("p"))
        return CssDeclarations{D{QStringLiteral("margin"), QStringLiteral("8.0px 0 8.0px 0")}};
    // The length test guards the two index reads. "hr" also has two letters and starts with h, but
    // "r" is outside 1 to 6, so it goes on to its own branch.
    if (tag.size() == 2 && tag[0] == QLatin1Char('h') && tag[1] >= QLatin1Char('1') && tag[1] <= QLatin1Char('6')) {
        // Sizes come from the table, not from the body size. An h3 gets font-size 17.0px,
        // line-height 2.0 and margin "12.0px 0 4.0px 0".
        const HeadingMetrics &h = headingMetrics(tag[1].digitValue());
        return CssDeclarations{
            D{QStringLiteral("font-size"), px(h.size)},
            D{QStringLiteral("line-height"), cssNumber(h.lineHeight)},
            D{QStringLiteral("font-weight"), QString::number(h.weight)},
            D{QStringLiteral("margin"), px(h.spaceAbove) + QStringLiteral(" 0 ") + px(h.spaceBelow) + QStringLiteral(" 0")},
        };
    }
    if (tag == QLatin1String("ul") || tag == QLatin1String("ol")) {
        // A list inside an item, or one with a checkbox at any depth below it, drops its 10 pixel
        // top margin.
        const bool tight = element.parentIsListItem || element.hasCheckboxBelow;
        return CssDeclarations{
            D{QStringLiteral("margin"), tight ? QStringLiteral("0 0 0 0") : QStringLiteral("10.0px 0 0 0")},
            D{QStringLiteral("padding-left"), px(b / ui::ChatTextMetrics::kBaseChatBodyFontSize * ui::ChatTextMetrics::kBaseListPaddingLeft)},
        };
    }
    if (tag == QLatin1String("li")) {
        // An item that holds a list adds no space below itself, since the items of the inner list
        // bring their own bottom margins and the gap would otherwise add up.
        const double below = element.hasListChild || element.hasCheckboxBelow ? 0.0 : 10.0;
        return CssDeclarations{
            D{QStringLiteral("font-size"), px(b)},
            D{QStringLiteral("margin"), QStringLiteral("0 0 ") + px(below) + QStringLiteral(" 0")},
            D{QStringLiteral("line-height"), QStringLiteral("1.6")},
        };
    }
    if (tag == QLatin1String("hr")) {
        return CssDeclarations{
            D{QStringLiteral("margin"), QStringLiteral("8.0px 0")},
            D{QStringLiteral("height"), QStringLiteral("1px")},
            D{QStringLiteral("background-color"), ui::colorToCssHex(QColor::fromRgba(kRuleColor))},
            D{QStringLiteral("border"), QStringLiteral("none")},
        };
    }
    if (tag == QLatin1String("table")) {
        return CssDeclarations{
            D{QStringLiteral("margin"), QStringLiteral("8px 0")},
            D{QStringLiteral("border-collapse"), QStringLiteral("collapse")},
            D{QStringLiteral("border-spacing"), QStringLiteral("0")},
        };
    }
    if (tag == QLatin1String("strong") || tag == QLatin1String("b")) {
        return CssDeclarations{
            D{QStringLiteral("font-weight"), QStringLiteral("700")},
            D{QStringLiteral("font-family"), typography.fontFamily},
        };
    }
    if (tag == QLatin1String("th")) {
        return CssDeclarations{
            D{QStringLiteral("padding"), QStringLiteral("6px 8px")},
            D{QStringLiteral("border-bottom"), ruleBorder()},
            D{QStringLiteral("text-align"), QStringLiteral("left")},
            D{QStringLiteral("font-weight"), QStringLiteral("700")},
            D{QStringLiteral("font-family"), typography.fontFamily},
        };
    }
    if (tag == QLatin1String("td")) {
        return CssDeclarations{
            D{QStringLiteral("padding"), QStringLiteral("6px 8px")},
            D{QStringLiteral("border-bottom"), ruleBorder()},
            D{QStringLiteral("text-align"), QStringLiteral("left")},
        };
    }
    if (tag == QLatin1String("code") || tag == QLatin1String("pre")) {
        const bool pre = tag == QLatin1String("pre");
        // User content gets a translucent black that darkens whatever lies behind it, the same for
        // both tags. Other content takes theme colours, which differ between pre and inline code.
        const QString background = isUser ? QStringLiteral("rgba(0,0,0,0.12)")
                                          : ui::colorToCssHex(pre ? colors.scaffoldBackground : colors.codeBlockBackground);
        return CssDeclarations{
            D{QStringLiteral("font-family"), typography.monoFontFamily},
            D{QStringLiteral("font-size"), px(b * 0.9)},
            D{QStringLiteral("background-color"), background},
            D{QStringLiteral("padding"), pre ? QStringLiteral("8px") : QStringLiteral("2px 4px")},
        };
    }
    return std::nullopt;
}

QString joinDeclarations(const CssDeclarations &declarations)
{
    QStringList parts;
    for (const auto &[name, value] : declarations)
        parts << name + QStringLiteral(": ") + value;
    // The separator stands only between declarations: no trailing semicolon, and an empty list
    // gives an empty string.
    return parts.join(QStringLiteral("; "));
}

QString toAlpha(long long n)
{
    QString out;
    while (n > 0) {
        // Moves the digits from 1..26 to 0..25, as this numbering has no zero. For 28: 27 gives
        // "b" and leaves 1, then 0 gives "a", so the result is "ab". Letters are prepended because
        // the lowest digit comes first.
        --n;
        out.prepend(QChar(char16_t(u'a' + n % 26)));
        n /= 26;
    }
    return out;
}

QString toRoman(long long n)
{
    // Ordered from large to small with the subtractive pairs in between, which the greedy loop
    // relies on: 9 meets "ix" before "v" and does not become "viiii".
    static constexpr std::array<std::pair<int, const char *>, 13> kNumerals = {{
        {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
        {40, "xl"}, {10, "x"}, {9, "ix"}, {5, "v"}, {4, "iv"}, {1, "i"},
    }};
    QString out;
    if (n < 1)
        return out;
    // Thousands have no bigger numeral: write them at once instead of one "m" per loop.
    out.fill(QLatin1Char('m'), qsizetype(std::min<long long>(n / 1000, 1 << 20)));
    // Leaves 0 to 999 for the loop. 1994 has one "m" by now, and 994 adds "cm", "xc" and "iv":
    // "mcmxciv".
    n %= 1000;
    for (const auto &[value, numeral] : kNumerals) {
        while (n >= value) {
            out += QLatin1String(numeral);
            n -= value;
        }
    }
    return out;
}

ListMarker markdownListMarker(int depth, long long number, bool ordered)
{
    if (ordered) {
        QString text;
        // Item 4 shows "4." at depth 0, "d." at depth 1, "iv." at depth 2 and "4." again at depth
        // 3. A number below 1 has no letter or roman form, so only the point remains there.
        switch (depth % 3) {
        case 0: text = QString::number(number); break;
        case 1: text = toAlpha(number); break;
        default: text = toRoman(number); break;
        }
        return {ListMarkerKind::Text, text + QLatin1Char('.')};
    }
    if (depth == 0)
        return {ListMarkerKind::Dot, {}};
    if (depth == 1)
        return {ListMarkerKind::Ring, {}};
    return {ListMarkerKind::Triangle, {}};
}

ListMarker htmlListMarker(int depth, long long number, bool ordered)
{
    if (ordered)
        return {ListMarkerKind::Text, QString::number(number) + QLatin1Char('.')};
    // Passing false skips the letter and roman styles, so only the unordered shapes are shared
    // with markdown.
    return markdownListMarker(depth, number, false);
}

double listMarkerBoxWidth(double b)
{
    // The box is at least 1.8 body sizes wide, so a body of 15 gives 27 or more. The list padding
    // in buildChatHtmlStyles uses the first term alone, without this minimum.
    return std::max(b / ui::ChatTextMetrics::kBaseChatBodyFontSize * ui::ChatTextMetrics::kBaseListPaddingLeft, b * 1.8);
}

double listIndentStep(double b)
{
    const double w = listMarkerBoxWidth(b);
    // The box plus a gap of a third of its width: a box of 27 makes a step of 36.
    return w + w / 3;
}

} // namespace zolvi::content
