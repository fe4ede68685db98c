#pragma once

#include <QString>

namespace zolvi {

// Moves a file the application could not understand out of the way, to
// "<path>.corrupt-<yyyyMMdd'T'HHmmss'Z'>" (with "-<n>" when that name is taken), so that the
// next write does not destroy what the user may still want to recover. Returns the log line
// that says what happened, "<component> Kept the unreadable <what> as <new path>" or
// "<component> Could not keep the unreadable <what> <path> aside: <error>". Any thread.
QString keepUnreadableFileAside(const QString &path, const QString &component, const QString &what);

} // namespace zolvi
