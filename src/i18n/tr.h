#pragma once

#include "i18n/app_localizations.h"

#include <QString>

namespace zolvi::i18n {

// The text of a message key in a language setting value ("system" or a tag such as "de",
// "pt_BR", "zh-Hant"), with placeholders filled by name. Never fails: a language without a
// catalogue gives English, and a key it does not know (catalogue-only keys included) comes
// back unchanged. Keeps nothing between calls, so a changed setting or platform language
// shows in the next call.
//
// Call it as i18n::tr inside QObject classes, where a bare tr is Qt's own.
QString tr(const QString &key, const QString &language, const Placeholders &values = {});

} // namespace zolvi::i18n
