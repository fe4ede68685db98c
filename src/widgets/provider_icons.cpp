/*
 * Derives a logo path or a fallback letter from a provider's id and name, using text rules alone;
 * whether the file exists is left to the caller.
 */
#include "widgets/provider_icons.h"

#include <algorithm>

namespace zolvi::ui {

QString providerIconAsset(const QString &providerId)
{
    const QString key = providerId.toLower().trimmed();
    const bool safe = !key.isEmpty() && !key.contains(QLatin1String(".."))
        && std::all_of(key.cbegin(), key.cend(), [](QChar c) {
               const char16_t u = c.unicode();
               return (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-' || u == '.';
           });
    // Checked after lower-casing and trimming, so " ABC-1 " passes as "abc-1", while "a/b" is
    // refused.
    if (!safe)
        return {};
    return QStringLiteral("assets/icons/") + key + QStringLiteral(".svg");
}

QString providerIconLetter(const QString &providerId, const QString &displayName)
{
    QString source = displayName.trimmed();
    if (source.isEmpty())
        source = providerId.trimmed();
    if (source.isEmpty())
        return QStringLiteral("?");
    // One whole character, also when it takes two UTF-16 units.
    const qsizetype length = source.at(0).isHighSurrogate() && source.size() > 1 ? 2 : 1;
    // Upper-casing may lengthen the text: "ß" becomes "SS".
    return source.left(length).toUpper();
}

} // namespace zolvi::ui
