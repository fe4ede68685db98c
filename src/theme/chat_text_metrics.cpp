/*
 * Derives chat text sizes from one process-wide offset in points. The functions ending in For
 * depend only on their argument, while the others read the shared offset at each call, so a style
 * already built keeps its old size.
 */
#include "theme/chat_text_metrics.h"

#include "theme/app_fonts.h"

namespace zolvi::ui {

namespace {
// Read and written on the UI thread only.
double g_fontSizeAdjustment = 0;
} // namespace

namespace ChatTextMetrics {

double globalFontSizeAdjustment()
{
    return g_fontSizeAdjustment;
}

void setGlobalFontSizeAdjustment(double points)
{
    g_fontSizeAdjustment = points;
}

double totalFontSizeAdjustment()
{
    return g_fontSizeAdjustment;
}

double chatBodyFontSizeFor(double adjustment)
{
    return kBaseChatBodyFontSize + adjustment;
}

// The indent grows in proportion to the body size: an offset of 3.1 gives 18.6 / 15.5 = 1.2, hence
// 21.6.
double listPaddingLeftFor(double adjustment)
{
    return chatBodyFontSizeFor(adjustment) / kBaseChatBodyFontSize * kBaseListPaddingLeft;
}

double chatBodyFontSize()
{
    return chatBodyFontSizeFor(totalFontSizeAdjustment());
}

double listPaddingLeft()
{
    return listPaddingLeftFor(totalFontSizeAdjustment());
}

} // namespace ChatTextMetrics

TextStyle AppTextStyles::chatBody()
{
    TextStyle style;
    style.color = QColor::fromRgba(0xDD000000);
    style.fontSize = ChatTextMetrics::chatBodyFontSize();
    style.weight = ChatTextMetrics::chatBodyFontWeight;
    style.lineHeight = 1.6;
    style.family = AppFonts::chatFontFamily();
    return style;
}

} // namespace zolvi::ui
