/*
 * Accepts an id as a folder name by an ASCII whitelist, so a slash, a space or an accented letter
 * anywhere refuses it.
 */
#include "utils/folder_names.h"

namespace zolvi {

bool isPlainFolderName(const QString &id)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'.'
            || u == u'_' || u == u'-';
        if (!plain)
            return false;
    }
    return true;
}

} // namespace zolvi
