#pragma once

#include <QString>

namespace zolvi::ui {

// The bundled logo of a provider, as "assets/icons/<key>.svg" (or the few raster exceptions),
// where the key is the id lower-cased and trimmed. Ids that could leave the icon folder (any
// character other than a-z, 0-9, '_', '-' and '.', or "..") have no asset: empty text.
QString providerIconAsset(const QString &providerId);

// The letter of the avatar shown when a logo cannot be drawn: the first character of the
// display name, else of the provider id (blanks around either ignored), upper-cased; "?" when
// there is none.
QString providerIconLetter(const QString &providerId, const QString &displayName);

} // namespace zolvi::ui
