#pragma once

#include <QString>

namespace zolvi {

// Whether an id can name a folder of its own: [A-Za-z0-9._-]+, and neither "." nor "..". Ids
// that come from settings or servers pass this before they become part of a path.
bool isPlainFolderName(const QString &id);

} // namespace zolvi
