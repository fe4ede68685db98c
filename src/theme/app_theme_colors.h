#pragma once

#include <QColor>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <array>

namespace zolvi::ui {

enum class Brightness { Light, Dark };

// The named colours every screen draws with. One set per theme, read from the theme asset;
// `fallback()` is the set used when no theme could be loaded. Colour members are declared in
// the asset's key order, which `colorFields()` lists.
class AppThemeColors {
    Q_GADGET
    QML_VALUE_TYPE(appThemeColors)
    QML_UNCREATABLE("Theme colours come from the theme.")
    Q_PROPERTY(bool dark READ isDark FINAL)
    Q_PROPERTY(QColor scaffoldBackground MEMBER scaffoldBackground FINAL)
    Q_PROPERTY(QColor surfaceColor MEMBER surfaceColor FINAL)
    Q_PROPERTY(QColor primaryAccent MEMBER primaryAccent FINAL)
    Q_PROPERTY(QColor userBubbleBackground MEMBER userBubbleBackground FINAL)
    Q_PROPERTY(QColor userBubbleText MEMBER userBubbleText FINAL)
    Q_PROPERTY(QColor assistantBubbleBackground MEMBER assistantBubbleBackground FINAL)
    Q_PROPERTY(QColor assistantBubbleText MEMBER assistantBubbleText FINAL)
    Q_PROPERTY(QColor highlightColor MEMBER highlightColor FINAL)
    Q_PROPERTY(QColor shadeColor MEMBER shadeColor FINAL)
    Q_PROPERTY(QColor dividerColor MEMBER dividerColor FINAL)
    Q_PROPERTY(QColor lightDividerColor MEMBER lightDividerColor FINAL)
    Q_PROPERTY(QColor buttonColor MEMBER buttonColor FINAL)
    Q_PROPERTY(QColor buttonBorderColor MEMBER buttonBorderColor FINAL)
    Q_PROPERTY(QColor disabledShadeColor MEMBER disabledShadeColor FINAL)
    Q_PROPERTY(QColor redIconColor MEMBER redIconColor FINAL)
    Q_PROPERTY(QColor shadePinkColor MEMBER shadePinkColor FINAL)
    Q_PROPERTY(QColor appBarForeground MEMBER appBarForeground FINAL)
    Q_PROPERTY(QColor inputFillColor MEMBER inputFillColor FINAL)
    Q_PROPERTY(QColor codeBlockBackground MEMBER codeBlockBackground FINAL)
    Q_PROPERTY(QColor reasoningBackground MEMBER reasoningBackground FINAL)
    Q_PROPERTY(QColor reasoningBorder MEMBER reasoningBorder FINAL)
    Q_PROPERTY(QColor secondaryText MEMBER secondaryText FINAL)
    Q_PROPERTY(QColor hintText MEMBER hintText FINAL)
    Q_PROPERTY(QColor popupBackground MEMBER popupBackground FINAL)
    Q_PROPERTY(QColor dragHandleColor MEMBER dragHandleColor FINAL)

public:
    Brightness brightness = Brightness::Light;
    QColor scaffoldBackground;
    QColor surfaceColor;
    QColor primaryAccent;
    QColor userBubbleBackground;
    QColor userBubbleText;
    QColor assistantBubbleBackground;
    QColor assistantBubbleText;
    QColor highlightColor;
    QColor shadeColor;
    QColor dividerColor;
    QColor lightDividerColor;
    QColor buttonColor;
    QColor buttonBorderColor;
    QColor disabledShadeColor;
    QColor redIconColor;
    QColor shadePinkColor;
    QColor appBarForeground;
    QColor inputFillColor;
    QColor codeBlockBackground;
    QColor reasoningBackground;
    QColor reasoningBorder;
    QColor secondaryText;
    QColor hintText;
    QColor popupBackground;
    QColor dragHandleColor;

    bool isDark() const { return brightness == Brightness::Dark; }

    // The built-in set, used wherever no theme is in effect.
    static AppThemeColors fallback();

    // Blends towards `other` (as the frame does while one theme animates into another):
    // every colour component by component, the brightness switching at t = 0.5.
    AppThemeColors lerp(const AppThemeColors &other, double t) const;

    struct ColorField {
        const char *key; // the colour's key in the theme asset
        QColor AppThemeColors::*member;
    };
    static constexpr int kColorCount = 25;
    // Every colour member with its asset key, in the asset's order.
    static const std::array<ColorField, kColorCount> &colorFields();

    friend bool operator==(const AppThemeColors &a, const AppThemeColors &b);
    friend bool operator!=(const AppThemeColors &a, const AppThemeColors &b) { return !(a == b); }
};

} // namespace zolvi::ui

Q_DECLARE_METATYPE(zolvi::ui::AppThemeColors)
