#pragma once

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi::ui {

// A text style handed to text views: colour, size in points, weight, line height factor.
class TextStyle {
    Q_GADGET
    QML_VALUE_TYPE(textStyle)
    QML_UNCREATABLE("Text styles come from the theme.")
    Q_PROPERTY(QColor color MEMBER color FINAL)
    Q_PROPERTY(double fontSize MEMBER fontSize FINAL)
    Q_PROPERTY(int weight MEMBER weight FINAL)
    Q_PROPERTY(double lineHeight MEMBER lineHeight FINAL)
    Q_PROPERTY(QString family MEMBER family FINAL)
public:
    QColor color;
    double fontSize = 14;
    int weight = 400;
    double lineHeight = 1.0;
    QString family;
};

// Sizes of chat text. The user's font-size offset (in points) is process-wide: start-up sets
// it from the stored setting and the settings screen updates it; styles read it when built.
namespace ChatTextMetrics {

inline constexpr double kBaseChatBodyFontSize = 15.5;
inline constexpr double kBaseListPaddingLeft = 18;
inline constexpr int chatBodyFontWeight = 400;
inline constexpr int chatBoldFontWeight = 700;

double globalFontSizeAdjustment();
void setGlobalFontSizeAdjustment(double points);
// No offset other than the user's applies on this platform.
double totalFontSizeAdjustment();

double chatBodyFontSizeFor(double adjustment);
// The left indent of lists in chat content, scaled with the text.
double listPaddingLeftFor(double adjustment);

double chatBodyFontSize();
double listPaddingLeft();

} // namespace ChatTextMetrics

namespace AppTextStyles {
// Chat body text at the current offset.
TextStyle chatBody();
} // namespace AppTextStyles

} // namespace zolvi::ui
