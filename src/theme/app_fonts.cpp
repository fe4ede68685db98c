/*
 * Picks font families by walking a preference list against the installed fonts, with the system's
 * own font as the last resort. The interface and fixed-width choices are each made once, on first
 * use, and then kept, so a font installed later is not noticed until a restart.
 */
#include "theme/app_fonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>

namespace zolvi::ui::AppFonts {

QString pickFamily(const QStringList &preferred, const QStringList &installed, const QString &fallback)
{
    for (const QString &family : preferred) {
        if (installed.contains(family, Qt::CaseInsensitive))
            return family;
    }
    return fallback;
}

QString uiFontFamily()
{
    static const QString family = pickFamily({QStringLiteral("SF Pro Text"), QStringLiteral("Inter")},
                                             QFontDatabase::families(),
                                             QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    return family;
}

QString chatFontFamily()
{
    return uiFontFamily();
}

QString monoFontFamily()
{
    static const QString family = pickFamily(
        {QStringLiteral("Menlo"), QStringLiteral("JetBrains Mono"), QStringLiteral("DejaVu Sans Mono")},
        QFontDatabase::families(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
    return family;
}

void applyApplicationFont()
{
    // Starting from the current default keeps its size and weight; only the family list is
    // replaced.
    QFont font = QGuiApplication::font();
    font.setFamilies({uiFontFamily()});
    QGuiApplication::setFont(font);
}

} // namespace zolvi::ui::AppFonts
