#pragma once

#include <QColor>
#include <QObject>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi::ui {

// The sizes of text the screens use, in pixels, by role (the chat text has its own metrics,
// ChatTextMetrics). Read as `Theme.type.<role>`.
class TypeScale {
    Q_GADGET
    QML_VALUE_TYPE(typeScale)
    QML_UNCREATABLE("The type scale comes from the theme.")
    Q_PROPERTY(int glyph MEMBER glyph CONSTANT FINAL)
    Q_PROPERTY(int micro MEMBER micro CONSTANT FINAL)
    Q_PROPERTY(int small MEMBER small CONSTANT FINAL)
    Q_PROPERTY(int caption MEMBER caption CONSTANT FINAL)
    Q_PROPERTY(int label MEMBER label CONSTANT FINAL)
    Q_PROPERTY(int body MEMBER body CONSTANT FINAL)
    Q_PROPERTY(int bodyLarge MEMBER bodyLarge CONSTANT FINAL)
    Q_PROPERTY(int input MEMBER input CONSTANT FINAL)
    Q_PROPERTY(int subtitle MEMBER subtitle CONSTANT FINAL)
    Q_PROPERTY(int title MEMBER title CONSTANT FINAL)
    Q_PROPERTY(int titleLarge MEMBER titleLarge CONSTANT FINAL)
    Q_PROPERTY(int headline MEMBER headline CONSTANT FINAL)
    Q_PROPERTY(int display MEMBER display CONSTANT FINAL)
    Q_PROPERTY(int hero MEMBER hero CONSTANT FINAL)
public:
    int glyph = 9;      // a small drawn marker (a list triangle)
    int micro = 10;     // usage figures
    int small = 11;     // code block language, footnotes
    int caption = 12;   // secondary lines, hints under fields
    int label = 13;     // field headings, menu bar titles
    int body = 14;      // running text of dialogs and pages
    int bodyLarge = 15; // list rows' names
    int input = 16;     // the message field
    int subtitle = 17;
    int title = 18;     // dialog titles
    int titleLarge = 20;
    int headline = 22;  // page titles
    int display = 28;
    int hero = 52;      // a large emblem letter
};

// Corner radii, by what they round. Read as `Theme.radii.<role>`.
class Radii {
    Q_GADGET
    QML_VALUE_TYPE(radii)
    QML_UNCREATABLE("The radii come from the theme.")
    Q_PROPERTY(double hairline MEMBER hairline CONSTANT FINAL)
    Q_PROPERTY(double tiny MEMBER tiny CONSTANT FINAL)
    Q_PROPERTY(double small MEMBER small CONSTANT FINAL)
    Q_PROPERTY(double chip MEMBER chip CONSTANT FINAL)
    Q_PROPERTY(double badge MEMBER badge CONSTANT FINAL)
    Q_PROPERTY(double medium MEMBER medium CONSTANT FINAL)
    Q_PROPERTY(double field MEMBER field CONSTANT FINAL)
    Q_PROPERTY(double card MEMBER card CONSTANT FINAL)
    Q_PROPERTY(double tile MEMBER tile CONSTANT FINAL)
    Q_PROPERTY(double dialog MEMBER dialog CONSTANT FINAL)
    Q_PROPERTY(double sheet MEMBER sheet CONSTANT FINAL)
    Q_PROPERTY(double pill MEMBER pill CONSTANT FINAL)
    Q_PROPERTY(double large MEMBER large CONSTANT FINAL)
public:
    double hairline = 2; // thin bars
    double tiny = 3;     // check boxes, small badges
    double small = 4;    // code blocks
    double chip = 5;     // menu bar titles
    double badge = 7;    // settings icon badges
    double medium = 8;   // buttons, small cards
    double field = 10;   // panels, fields
    double card = 12;    // bubbles, cards
    double tile = 13;    // menu entries, the app icon
    double dialog = 14;  // dialogs
    double sheet = 20;   // sheets, the input card
    double pill = 22;    // round search fields and pills
    double large = 24;
};

// Colours the screens need beyond the theme's named ones: on the primary colour, the stop
// button, states (success, warning, favourite) and muted icons. Read as `Theme.extra.<role>`.
class ExtraColors {
    Q_GADGET
    QML_VALUE_TYPE(extraColors)
    QML_UNCREATABLE("The colours come from the theme.")
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT FINAL)
    Q_PROPERTY(QColor stopButton MEMBER stopButton CONSTANT FINAL)
    Q_PROPERTY(QColor onStopButton MEMBER onStopButton CONSTANT FINAL)
    Q_PROPERTY(QColor success MEMBER success CONSTANT FINAL)
    Q_PROPERTY(QColor successStrong MEMBER successStrong CONSTANT FINAL)
    Q_PROPERTY(QColor warning MEMBER warning CONSTANT FINAL)
    Q_PROPERTY(QColor warningText MEMBER warningText CONSTANT FINAL)
    Q_PROPERTY(QColor favorite MEMBER favorite CONSTANT FINAL)
    Q_PROPERTY(QColor mutedIcon MEMBER mutedIcon CONSTANT FINAL)
    Q_PROPERTY(QColor figures MEMBER figures CONSTANT FINAL)
    Q_PROPERTY(QColor snackbar MEMBER snackbar CONSTANT FINAL)
    Q_PROPERTY(QColor errorStrong MEMBER errorStrong CONSTANT FINAL)
    Q_PROPERTY(QColor danger MEMBER danger CONSTANT FINAL)
    Q_PROPERTY(QColor pill MEMBER pill CONSTANT FINAL)
    Q_PROPERTY(QColor codeText MEMBER codeText CONSTANT FINAL)
    Q_PROPERTY(QColor positive MEMBER positive CONSTANT FINAL)
    Q_PROPERTY(QColor nearBlack MEMBER nearBlack CONSTANT FINAL)
public:
    // The set for a light or a dark theme.
    static ExtraColors forTheme(bool dark);

    QColor onPrimary;
    QColor stopButton;
    QColor onStopButton;
    QColor success;
    QColor successStrong;
    QColor warning;
    QColor warningText;
    QColor favorite;
    QColor mutedIcon;
    QColor figures;
    QColor snackbar;
    QColor errorStrong;
    QColor danger;
    QColor pill;
    QColor codeText;
    QColor positive;
    QColor nearBlack;
};

} // namespace zolvi::ui
