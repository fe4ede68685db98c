#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zolvi::assets {

// The bytes of an asset that ships inside the application, named by its path under the
// source tree ("assets/providers.json", "assets/models/models.openai.json"). None when there
// is no such asset or the name is not an "assets/" path.
std::optional<QByteArray> read(const QString &name);

// The same, decoded as UTF-8 text.
std::optional<QString> readText(const QString &name);

} // namespace zolvi::assets
