/*
 * Reads the theme asset into a ThemeSet and keeps it for later calls. ThemeLoader::loadThemes
 * opens the file and passes its bytes to parseThemes, which runs readTheme on each member of the
 * root object and appends the entries in file order. Errors leave as exceptions from whichever
 * step met them, before the cache is assigned. themeNames reads only the cache and never triggers
 * a load.
 */
#include "theme/theme_loader.h"

#include "theme/color_utils.h"
#include "utils/exceptions.h"

#include <QFile>

#include <nlohmann/json.hpp>

namespace zolvi::ui {

namespace {

using Json = nlohmann::ordered_json;

QString toQString(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QString typeName(const Json &value)
{
    return QString::fromLatin1(value.type_name());
}

ThemeEntry readTheme(const QString &id, const Json &value)
{
    if (!value.is_object())
        throw TypeError(QStringLiteral("Theme '%1' is a %2, not an object").arg(id, typeName(value)));

    ThemeEntry entry;
    entry.id = id;
    entry.name = id;
    // A missing or null name is accepted and leaves the id as the display name; any other type
    // that is not text is an error.
    if (const auto name = value.find("name"); name != value.end() && !name->is_null()) {
        if (!name->is_string())
            throw TypeError(QStringLiteral("Theme '%1': name is a %2, not text").arg(id, typeName(*name)));
        entry.name = toQString(name->get<std::string>());
    }
    const auto brightness = value.find("brightness");
    // Brightness is lenient where the colours are strict: a missing value, a non-string or any
    // spelling other than exactly "dark" gives a light theme without an error.
    const bool dark = brightness != value.end() && brightness->is_string() && brightness->get<std::string>() == "dark";
    entry.colors.brightness = dark ? Brightness::Dark : Brightness::Light;

    for (const AppThemeColors::ColorField &field : AppThemeColors::colorFields()) {
        const auto colour = value.find(field.key);
        if (colour == value.end())
            throw Exception(QStringLiteral("Theme '%1' has no colour %2").arg(id, QLatin1String(field.key)));
        if (!colour->is_string()) {
            throw TypeError(QStringLiteral("Theme '%1': %2 is a %3, not text")
                                .arg(id, QLatin1String(field.key), typeName(*colour)));
        }
        // Each field pairs a JSON key with a pointer to member, so the table from colorFields
        // decides which colours are required and where each one is stored.
        entry.colors.*field.member = parseHexColor(toQString(colour->get<std::string>()));
    }
    return entry;
}

} // namespace

// The pointer refers into m_entries, so a later append can invalidate it. Ids are compared
// exactly, and null means no entry has that id.
const ThemeEntry *ThemeSet::find(const QString &id) const
{
    for (const ThemeEntry &entry : m_entries) {
        if (entry.id == id)
            return &entry;
    }
    return nullptr;
}

QList<std::pair<QString, QString>> ThemeSet::names() const
{
    QList<std::pair<QString, QString>> out;
    out.reserve(m_entries.size());
    for (const ThemeEntry &entry : m_entries)
        out.append({entry.id, entry.name});
    return out;
}

ThemeSet parseThemes(const QByteArray &json)
{
    Json root;
    try {
        root = Json::parse(json.constBegin(), json.constEnd());
    } catch (const Json::parse_error &e) {
        throw FormatException(QString::fromUtf8(e.what()));
    }
    if (!root.is_object())
        throw FormatException(QStringLiteral("The themes are a %1, not an object").arg(typeName(root)));

    ThemeSet themes;
    for (const auto &[key, value] : root.items())
        themes.append(readTheme(toQString(key), value));
    return themes;
}

ThemeLoader::ThemeLoader(QString assetPath)
    : m_assetPath(std::move(assetPath))
{
}

const ThemeSet &ThemeLoader::loadThemes()
{
    if (m_cache)
        return *m_cache;
    QFile file(m_assetPath);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Cannot open the theme asset: ") + file.errorString(), m_assetPath);
    // parseThemes finishes before the assignment, so an exception leaves m_cache empty. Once set,
    // the cache is not replaced, and the returned reference stays usable as long as the loader
    // lives.
    m_cache = parseThemes(file.readAll());
    return *m_cache;
}

QList<std::pair<QString, QString>> ThemeLoader::themeNames() const
{
    return m_cache ? m_cache->names() : QList<std::pair<QString, QString>>{};
}

} // namespace zolvi::ui
