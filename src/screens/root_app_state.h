#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>

namespace zolvi {

namespace registry {
class Container;
}
namespace ui {
class ThemeLoader;
}

// The root of the interface: turns the language, direction, animation and theme settings into
// what the window uses. Every change of a setting rebuilds the root (one log line).
class RootAppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // Inputs.
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY changed FINAL)
    Q_PROPERTY(QString alternateLanguage READ alternateLanguage WRITE setAlternateLanguage NOTIFY changed FINAL)
    Q_PROPERTY(bool enableAlternateInterface READ enableAlternateInterface WRITE setEnableAlternateInterface NOTIFY changed FINAL)
    Q_PROPERTY(bool useRtl READ useRtl WRITE setUseRtl NOTIFY changed FINAL)
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled WRITE setAnimationsEnabled NOTIFY changed FINAL)
    Q_PROPERTY(QString appThemeId READ appThemeId WRITE setAppThemeId NOTIFY changed FINAL)
    Q_PROPERTY(double fontSizeAdjustment READ fontSizeAdjustment WRITE setFontSizeAdjustment NOTIFY changed FINAL)
    // Outputs.
    Q_PROPERTY(QString effectiveLanguage READ effectiveLanguage NOTIFY changed FINAL)
    Q_PROPERTY(QString appLocale READ appLocale NOTIFY changed FINAL)
    Q_PROPERTY(bool rightToLeft READ useRtl NOTIFY changed FINAL)
    Q_PROPERTY(QString themeId READ themeId NOTIFY changed FINAL)
    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)

public:
    // `themes`: the window's themes, which the theme id is checked against.
    explicit RootAppState(std::shared_ptr<ui::ThemeLoader> themes, QObject *parent = nullptr);

    // Takes the language, direction, animation, theme and font settings from the container's
    // entries now and after each of their changes.
    void follow(std::shared_ptr<registry::Container> container);
    // The container followed; null before follow().
    std::shared_ptr<registry::Container> container() const { return m_container; }
    // The window's themes.
    const std::shared_ptr<ui::ThemeLoader> &themes() const { return m_themes; }

    QString locale() const { return m_locale; }
    void setLocale(const QString &value);
    QString alternateLanguage() const { return m_alternateLanguage; }
    void setAlternateLanguage(const QString &value);
    bool enableAlternateInterface() const { return m_enableAlternateInterface; }
    void setEnableAlternateInterface(bool value);
    bool useRtl() const { return m_useRtl; }
    void setUseRtl(bool value);
    bool animationsEnabled() const { return m_animationsEnabled; }
    void setAnimationsEnabled(bool value);
    QString appThemeId() const { return m_appThemeId; }
    void setAppThemeId(const QString &value);
    double fontSizeAdjustment() const { return m_fontSizeAdjustment; }
    void setFontSizeAdjustment(double value);

    // The alternate language when the alternate interface is on, else the language setting.
    QString effectiveLanguage() const;
    // The supported locale's tag for the effective setting; empty for "system" (the window
    // follows the operating system).
    QString appLocale() const;
    // The theme id when a loaded theme has it, else "light-blue".
    QString themeId() const;
    QString title() const;

    // The text of a message key in the effective language.
    Q_INVOKABLE QString tr(const QString &key) const;

Q_SIGNALS:
    void changed();

private:
    void rebuild();
    void readFrom(registry::Container &container);

    std::shared_ptr<registry::Container> m_container;
    std::shared_ptr<ui::ThemeLoader> m_themes;

    QString m_locale = QStringLiteral("system");
    QString m_alternateLanguage = QStringLiteral("system");
    bool m_enableAlternateInterface = false;
    bool m_useRtl = false;
    bool m_animationsEnabled;
    QString m_appThemeId = QStringLiteral("light-blue");
    double m_fontSizeAdjustment = 0;
};

} // namespace zolvi
