#pragma once

#include "theme/app_theme_colors.h"
#include "theme/chat_text_metrics.h"
#include "theme/design_tokens.h"
#include "theme/theme_data.h"

#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QVariantAnimation>
#include <QtQmlIntegration/qqmlintegration.h>

class QQmlEngine;
class QJSEngine;

namespace zolvi::ui {

// The theme in effect for one QML engine, as the singleton `Theme` of Zolvi.Ui. The settings it
// follows are handed in by the root view: the theme id, whether animations run, the font-size
// offset and the text scale. Every control of the kit reads its colours from here.
class ThemeController : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Theme)
    QML_SINGLETON

    Q_PROPERTY(QString themeId READ themeId WRITE setThemeId NOTIFY themeIdChanged FINAL)
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY
                   animationsEnabledChanged FINAL)
    Q_PROPERTY(double fontSizeAdjustment READ fontSizeAdjustment WRITE setFontSizeAdjustment NOTIFY
                   fontSizeAdjustmentChanged FINAL)
    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY textScaleChanged FINAL)

    Q_PROPERTY(zolvi::ui::AppThemeColors colors READ colors NOTIFY colorsChanged FINAL)
    Q_PROPERTY(bool dark READ isDark NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged FINAL)
    Q_PROPERTY(QColor switchTrackOn READ switchTrackOn NOTIFY colorsChanged FINAL)
    Q_PROPERTY(bool pageTransitions READ pageTransitions NOTIFY animationsEnabledChanged FINAL)

    Q_PROPERTY(QVariantList themes READ themes CONSTANT FINAL)
    Q_PROPERTY(bool disableDarkThemes READ disableDarkThemes CONSTANT FINAL)
    Q_PROPERTY(QString loadError READ loadError CONSTANT FINAL)
    Q_PROPERTY(bool isIOS READ isIOS CONSTANT FINAL)

    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT FINAL)
    Q_PROPERTY(QString monoFontFamily READ monoFontFamily CONSTANT FINAL)
    Q_PROPERTY(double chatBodyFontSize READ chatBodyFontSize NOTIFY fontSizeAdjustmentChanged FINAL)
    Q_PROPERTY(double listPaddingLeft READ listPaddingLeft NOTIFY fontSizeAdjustmentChanged FINAL)
    Q_PROPERTY(zolvi::ui::TextStyle chatBody READ chatBody NOTIFY fontSizeAdjustmentChanged FINAL)
    // The design tokens every screen takes its sizes, radii and further colours from.
    Q_PROPERTY(zolvi::ui::TypeScale type READ type CONSTANT FINAL)
    Q_PROPERTY(zolvi::ui::Radii radii READ radii CONSTANT FINAL)
    Q_PROPERTY(zolvi::ui::ExtraColors extra READ extra NOTIFY colorsChanged FINAL)

public:
    // Reads the bundled themes; a failed load leaves the plain light theme in effect and its
    // text in `loadError`.
    explicit ThemeController(QObject *parent = nullptr);
    // Uses the given themes (none: the plain light theme).
    ThemeController(std::optional<ThemeSet> themes, QString loadError, QObject *parent = nullptr);

    // The singleton of `engine`, created on first use.
    static ThemeController *of(QQmlEngine *engine);

    QString themeId() const { return m_themeId; }
    void setThemeId(const QString &id);
    bool animationsEnabled() const { return m_animationsEnabled; }
    void setAnimationsEnabled(bool enabled);
    double fontSizeAdjustment() const { return m_fontSizeAdjustment; }
    void setFontSizeAdjustment(double points);
    double textScale() const { return m_textScale; }
    void setTextScale(double scale);

    const ThemeData &themeData() const { return m_theme; }
    const AppThemeColors &colors() const { return m_colors; }
    bool isDark() const { return m_colors.isDark(); }
    QColor primary() const;
    QColor error() const { return m_theme.scheme.error; }
    QColor switchTrackOn() const;
    bool pageTransitions() const { return m_theme.pageTransitions; }

    QVariantList themes() const;
    bool disableDarkThemes() const { return kDisableDarkThemes; }
    QString loadError() const { return m_loadError; }
    bool isIOS() const { return false; }

    QString fontFamily() const;
    QString monoFontFamily() const;
    double chatBodyFontSize() const;
    double listPaddingLeft() const;
    TextStyle chatBody() const;
    TypeScale type() const { return {}; }
    Radii radii() const { return {}; }
    ExtraColors extra() const { return ExtraColors::forTheme(isDark()); }

    Q_INVOKABLE QColor darken(const QColor &color) const;
    Q_INVOKABLE QString cssHex(const QColor &color) const;
    // `a` moved towards `b` by t.
    Q_INVOKABLE QColor mix(const QColor &a, const QColor &b, double t) const;
    Q_INVOKABLE QColor alpha(const QColor &color, double opacity) const;
    // `foreground` painted over `background`.
    Q_INVOKABLE QColor blend(const QColor &foreground, const QColor &background) const;

signals:
    void themeIdChanged();
    void animationsEnabledChanged();
    void fontSizeAdjustmentChanged();
    void textScaleChanged();
    void colorsChanged();

private:
    void applyTheme(bool animate);
    void setCurrentColors(const AppThemeColors &colors);

    std::optional<ThemeSet> m_themes;
    QString m_loadError;
    QString m_themeId = QString::fromLatin1(kDefaultThemeId);
    bool m_animationsEnabled = true;
    double m_fontSizeAdjustment = 0;
    double m_textScale = 1;
    ThemeData m_theme;
    AppThemeColors m_colors;
    QVariantAnimation m_fade;
    AppThemeColors m_fadeFrom;
};

} // namespace zolvi::ui
