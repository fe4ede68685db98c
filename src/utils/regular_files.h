#pragma once

#include <QString>

#include <functional>

namespace zolvi::files {

// Calls `visit` with the path and length of every regular file under the folder `start`,
// walking without following symbolic links (a link is neither a file nor a way out of the
// tree). A file whose length cannot be read is left out. Returns why the listing stopped early,
// empty when it went through; the files visited until then stay visited. Paths are `start`
// followed by the file's path below it. Blocks on the file system: run it on a worker thread.
QString forEachRegularFile(const QString &start, const std::function<void(const QString &path, qint64 size)> &visit);

} // namespace zolvi::files
