#pragma once

#include <QString>

namespace zolvi {

// Shows a folder in the desktop's file manager. Opening it needs Qt Gui, so the core holds only
// this interface; the application supplies the opening (src/app/folder_opener_qt.h) to the
// screens that offer it. UI thread only.
class FolderOpener {
public:
    virtual ~FolderOpener() = default;

    // Hands the folder, which exists, to the file manager without waiting for it. Throws when
    // no file manager could be started.
    virtual void openFolder(const QString &folder) = 0;
};

} // namespace zolvi
