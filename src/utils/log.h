#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

namespace zolvi {

// One line per event, each starting with its component's bracketed prefix
// ("[Startup] ", "[AppPreferencesStorage] ", ...). Never pass keys, tokens, passwords,
// recovery phrases, header sets or message content.
void logLine(const QString &line);

// The category lines go to while no sink is installed.
Q_DECLARE_LOGGING_CATEGORY(lcApp)

// Request and response bodies for developers: off unless the developer setting turns
// the "zolvi.bodies" category on.
Q_DECLARE_LOGGING_CATEGORY(lcBodies)
void logBody(const QString &line);
void setBodyLoggingEnabled(bool enabled);

// Where lines go. The default writes them to the "zolvi" debug category; tests swap in
// a sink to read what was logged. Returns the previous sink.
using LogSink = std::function<void(const QString &line)>;
LogSink setLogSink(LogSink sink);

} // namespace zolvi
