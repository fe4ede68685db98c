#pragma once

#include <QString>
#include <QStringList>

namespace zolvi::ui {

// Font families of the interface. Each takes the first installed family of its preference
// list; the lists end with families that the setup script installs.
namespace AppFonts {

// The first of `preferred` found in `installed` (compared without case), else `fallback`.
QString pickFamily(const QStringList &preferred, const QStringList &installed, const QString &fallback);

// Interface and chat text.
QString uiFontFamily();
QString chatFontFamily();
// Code, paths and other fixed-width text.
QString monoFontFamily();

// Makes the interface family the application's default font (text outside the kit's
// controls follows it too). Needs the QGuiApplication.
void applyApplicationFont();

} // namespace AppFonts

} // namespace zolvi::ui
