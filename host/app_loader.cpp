/*
 * Brings the application into the process at run time as a shared library: load it, look up its
 * entry point by name, call it, stopping at the first step that fails.
 */
#include "app_loader.h"

#include <QDir>
#include <QLibrary>

namespace zolvi::host {

bool loadApplication(const QString &directory, QQuickView *window, QString *error)
{
    // Kept loaded for the life of the process.
    static QLibrary library;
    library.setFileName(QDir(directory).filePath(QStringLiteral("zolvi_app")));
    // Binding every symbol at load makes a missing one fail here, with an error string, instead of
    // at its first use.
    library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    if (!library.load()) {
        *error = library.errorString();
        return false;
    }
    using EntryPoint = int (*)(QQuickView *);
    auto entry = reinterpret_cast<EntryPoint>(library.resolve(kAppEntryPoint));
    if (!entry) {
        *error = library.errorString();
        return false;
    }
    const int rc = entry(window);
    if (rc != 0) {
        *error = QStringLiteral("the application's entry point failed with code %1").arg(rc);
        return false;
    }
    return true;
}

} // namespace zolvi::host
