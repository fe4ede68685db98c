#pragma once

#include "services/platform/folder_opener.h"

namespace zolvi {

// FolderOpener on QDesktopServices: the folder's file URL goes to the desktop's handler for
// folders (xdg-open), started directly, without a shell.
class QtFolderOpener final : public FolderOpener {
public:
    void openFolder(const QString &folder) override;
};

} // namespace zolvi
