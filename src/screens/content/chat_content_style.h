#pragma once

#include "theme/app_theme_colors.h"
#include "theme/chat_text_metrics.h"

#include <QColor>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace zolvi::content {

// The look of chat text, shared by the markdown and the HTML content of bubbles, the note
// cards and the note editor. Sizes are logical pixels.

struct HeadingMetrics {
    double size;
    int weight;
    double lineHeight;
    double spaceAbove;
    double spaceBelow;
};

// Headings keep their sizes whatever the user's font-size offset. `level` 1..6 (clamped).
const HeadingMetrics &headingMetrics(int level);

struct ChatContentTypography {
    // Body text: colour c, the chat body size, weight 400, line height 1.6, the chat family.
    ui::TextStyle body;
    QString fontFamily;
    QString monoFontFamily;

    ui::TextStyle heading(const QColor &color, int weight, double size, double height) const;
    ui::TextStyle title(const QColor &color, double size) const;
};

// The typography for text in colour `color`, at the current font-size offset.
ChatContentTypography resolveChatContentTypography(const QColor &color);
// The same for an explicit body size (tests, and views that follow their own offset).
ChatContentTypography resolveChatContentTypography(const QColor &color, double bodyFontSize);

// A number as the styles write it: the shortest text that reads back to the same double,
// always with a decimal point (18 gives "18.0", 15.5 * 0.9 gives "13.950000000000001").
QString cssNumber(double value);

// What the per-element styles need to know of an element and its surroundings.
struct HtmlElementFacts {
    QString tag;               // lower case
    bool parentIsListItem = false;
    bool hasCheckboxBelow = false; // an <input type="checkbox"> anywhere below it
    bool hasListChild = false;     // a <ul> or <ol> child element
};

using CssDeclarations = QList<QPair<QString, QString>>;

// Extra declarations for one element of HTML content, in order; none for elements that keep
// the renderer's defaults. `colors` gives the code backgrounds of assistant content.
std::optional<CssDeclarations> buildChatHtmlStyles(const HtmlElementFacts &element, bool isUser,
                                                   const ChatContentTypography &typography,
                                                   const ui::AppThemeColors &colors);

// "name: value; name: value".
QString joinDeclarations(const CssDeclarations &declarations);

// List markers of markdown lists. Depth counts from 0 for a top-level list.
enum class ListMarkerKind { Text, Dot, Ring, Triangle, Checked, Unchecked };

struct ListMarker {
    ListMarkerKind kind = ListMarkerKind::Text;
    QString text; // for Text: "3.", "c.", "iii."
    friend bool operator==(const ListMarker &, const ListMarker &) = default;
};

// Lower-case letters in bijective base 26 (1 a, 26 z, 27 aa); "" below 1.
QString toAlpha(long long n);
// Lower-case roman numerals by the subtractive rule, without an upper limit; "" below 1.
QString toRoman(long long n);

// The marker of item `number` (the number the item shows: the list's start plus its index)
// of a list at `depth`: ordered lists count in decimal, letters and roman numerals by depth
// modulo 3; unordered lists draw a dot, a ring and then triangles.
ListMarker markdownListMarker(int depth, long long number, bool ordered);

// HTML lists keep their own numbering (decimal) and the usual disc, circle, square
// sequence, the square drawn as the triangle.
ListMarker htmlListMarker(int depth, long long number, bool ordered);

// The width of the marker box of a list and the space to its right, for body size `b`.
double listMarkerBoxWidth(double b);
double listIndentStep(double b);

// The colour of an alert quote ("note", "tip", "important", "warning", "caution"): its title
// and its bar. None for any other kind.
std::optional<QColor> alertColor(const QString &kind);

// Colours of the rendered content.
inline constexpr QRgb kRuleColor = 0xFFF0F0F0;
inline constexpr QRgb kLinkColor = 0xFF0969DA;

} // namespace zolvi::content
