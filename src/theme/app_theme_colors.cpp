/*
 * Provides the built-in colour set and the operations that treat a set as a whole. Blending and
 * comparing both walk one static table of member pointers, so a colour takes part in them only
 * through its row there. Brightness is not a colour and is handled by hand beside each loop.
 */
#include "theme/app_theme_colors.h"

#include "theme/color_utils.h"

#include <cmath>

namespace zolvi::ui {

namespace {

// Reads the value as 0xAARRGGBB. The QColor constructor that takes a QRgb would ignore the alpha
// byte.
QColor argb(QRgb value)
{
    return QColor::fromRgba(value);
}

} // namespace

AppThemeColors AppThemeColors::fallback()
{
    AppThemeColors c;
    c.brightness = Brightness::Light;
    c.scaffoldBackground = argb(0xFFFAFAFA);
    c.surfaceColor = argb(0xFFFFFFFF);
    c.primaryAccent = argb(0xFF007AFF);
    c.userBubbleBackground = argb(0xFFEBF1FA);
    c.userBubbleText = argb(0xFF0B3D91);
    c.assistantBubbleBackground = argb(0xFFFFFFFF);
    // Alpha 0xDE is 222 of 255, so this black is about 87% opaque and takes on a little of the
    // bubble behind it.
    c.assistantBubbleText = argb(0xDE000000);
    c.highlightColor = argb(0xFF0B3D91);
    c.shadeColor = argb(0xFFEBF1FA);
    c.dividerColor = argb(0xFFE5E5EA);
    c.lightDividerColor = argb(0xFFF0F0F0);
    c.buttonColor = argb(0xFFE8E8E8);
    c.buttonBorderColor = argb(0xFFD0D0D0);
    c.disabledShadeColor = argb(0xFFE5E5E5);
    c.redIconColor = argb(0xFFFF4D6D);
    c.shadePinkColor = argb(0xFFFFE6EC);
    c.appBarForeground = argb(0xFF000000);
    c.inputFillColor = argb(0xFFFFFFFF);
    c.codeBlockBackground = argb(0xFFF0F0F0);
    c.reasoningBackground = argb(0xFFF7F8FA);
    c.reasoningBorder = argb(0xFFE3E6EA);
    c.secondaryText = argb(0xFF8E8E93);
    c.hintText = argb(0xFFC7C7CC);
    c.popupBackground = argb(0xFFFFFFFF);
    c.dragHandleColor = argb(0xFFB9BAC0);
    return c;
}

// Brightness has no midpoint, so it jumps: at t = 0.49 the result still has this set's value, at
// 0.5 the other's. The colours use the same t, which is not clamped here.
AppThemeColors AppThemeColors::lerp(const AppThemeColors &other, double t) const
{
    AppThemeColors out;
    // A t that is not a number takes the other theme's brightness, as t >= 0.5 does.
    out.brightness = (std::isnan(t) || t >= 0.5) ? other.brightness : brightness;
    for (const ColorField &field : colorFields())
        out.*field.member = mixColors(this->*field.member, other.*field.member, t);
    return out;
}

// A new colour member needs a row here and a higher kColorCount. Too many rows do not compile, but
// too few leave entries at the end with a null member pointer, which the loops over this table
// would then dereference.
const std::array<AppThemeColors::ColorField, AppThemeColors::kColorCount> &AppThemeColors::colorFields()
{
    static const std::array<ColorField, kColorCount> fields{{
        {"scaffoldBackground", &AppThemeColors::scaffoldBackground},
        {"surfaceColor", &AppThemeColors::surfaceColor},
        {"primaryAccent", &AppThemeColors::primaryAccent},
        {"userBubbleBackground", &AppThemeColors::userBubbleBackground},
        {"userBubbleText", &AppThemeColors::userBubbleText},
        {"assistantBubbleBackground", &AppThemeColors::assistantBubbleBackground},
        {"assistantBubbleText", &AppThemeColors::assistantBubbleText},
        {"highlightColor", &AppThemeColors::highlightColor},
        {"shadeColor", &AppThemeColors::shadeColor},
        {"dividerColor", &AppThemeColors::dividerColor},
        {"lightDividerColor", &AppThemeColors::lightDividerColor},
        {"buttonColor", &AppThemeColors::buttonColor},
        {"buttonBorderColor", &AppThemeColors::buttonBorderColor},
        {"disabledShadeColor", &AppThemeColors::disabledShadeColor},
        {"redIconColor", &AppThemeColors::redIconColor},
        {"shadePinkColor", &AppThemeColors::shadePinkColor},
        {"appBarForeground", &AppThemeColors::appBarForeground},
        {"inputFillColor", &AppThemeColors::inputFillColor},
        {"codeBlockBackground", &AppThemeColors::codeBlockBackground},
        {"reasoningBackground", &AppThemeColors::reasoningBackground},
        {"reasoningBorder", &AppThemeColors::reasoningBorder},
        {"secondaryText", &AppThemeColors::secondaryText},
        {"hintText", &AppThemeColors::hintText},
        {"popupBackground", &AppThemeColors::popupBackground},
        {"dragHandleColor", &AppThemeColors::dragHandleColor},
    }};
    return fields;
}

// Colours are compared as 8-bit ARGB, so differences finer than one step of 255 do not count, nor
// does the colour model a QColor is stored in. A QColor that was never set equals opaque black
// here.
bool operator==(const AppThemeColors &a, const AppThemeColors &b)
{
    if (a.brightness != b.brightness)
        return false;
    for (const AppThemeColors::ColorField &field : AppThemeColors::colorFields()) {
        if ((a.*field.member).rgba() != (b.*field.member).rgba())
            return false;
    }
    return true;
}

} // namespace zolvi::ui
