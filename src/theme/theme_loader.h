#pragma once

#include "theme/app_theme_colors.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace zolvi::ui {

// One theme of the theme asset.
struct ThemeEntry {
    QString id;
    QString name; // display name in the theme picker
    AppThemeColors colors;
};

// The themes of the asset, in file order.
class ThemeSet {
public:
    const QList<ThemeEntry> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const ThemeEntry *find(const QString &id) const;
    // Theme id -> display name, in file order.
    QList<std::pair<QString, QString>> names() const;

    void append(ThemeEntry entry) { m_entries.append(std::move(entry)); }

private:
    QList<ThemeEntry> m_entries;
};

// Reads the theme asset's JSON text. Throws zolvi::FormatException for text that is not a JSON
// object or a malformed colour, zolvi::TypeError for a member of the wrong type, and
// zolvi::Exception for a missing colour key. Nothing is returned unless every theme is sound.
ThemeSet parseThemes(const QByteArray &json);

// Where the themes come from: the asset compiled into the UI library's resources.
inline constexpr const char *kThemeAssetPath = ":/zolvi/assets/themes.json";

// Loads the theme asset once and keeps it. The application makes one for its window and hands
// it to what offers or checks themes. Used on the UI thread only.
class ThemeLoader {
public:
    explicit ThemeLoader(QString assetPath = QString::fromLatin1(kThemeAssetPath));

    // The cached themes, or the asset read, parsed and cached. A failure (missing asset,
    // broken JSON, a bad theme) throws and leaves the cache empty, so a later call reads again.
    const ThemeSet &loadThemes();
    // Theme id -> display name; empty before the first successful load.
    QList<std::pair<QString, QString>> themeNames() const;
    bool isLoaded() const { return m_cache.has_value(); }

private:
    QString m_assetPath;
    std::optional<ThemeSet> m_cache;
};

// Dark themes are offered in the theme picker only in developer builds.
inline constexpr bool kDisableDarkThemes = true;

} // namespace zolvi::ui
