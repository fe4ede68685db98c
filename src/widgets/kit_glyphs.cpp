/*
 * Holds the icon drawings as a compile-time table of name and path pairs and answers two questions
 * from it: the path for a name, and the list of names. Both functions walk the same table from the
 * top, so a new entry is found and listed without any other change here. Nothing is cached or
 * modified; each call builds fresh strings from the literals. Coordinates must stay within the 24
 * x 24 grid with room for half the stroke width, 1 unit, on each side, or an edge may be cut off
 * by a caller that clips to the grid.
 */
#include "widgets/kit_glyphs.h"

#include <array>
#include <utility>

namespace zolvi::ui {

namespace {

// Angle brackets around a slash: source code, and the providers' API settings.
constexpr const char *kAngleBrackets = "M8.5 7L3.5 12L8.5 17 M15.5 7L20.5 12L15.5 17 M13.5 5L10.5 19";

// Our own drawings: simple strokes, one path per glyph (sub-paths separated by moves). The
// table's length is the number of its entries, so adding or dropping one needs no count.
constexpr auto kGlyphs = std::to_array<std::pair<const char *, const char *>>({
    {"chevron-left", "M15 5L8 12L15 19"},
    {"chevron-right", "M9 5L16 12L9 19"},
    {"check", "M5 12.5L9.5 17L19 7.5"},
    {"copy", "M10.5 8H17.5A2.5 2.5 0 0 1 20 10.5V17.5A2.5 2.5 0 0 1 17.5 20H10.5A2.5 2.5 0 0 1 8 17.5V10.5"
             "A2.5 2.5 0 0 1 10.5 8Z M16 8V6.5A2.5 2.5 0 0 0 13.5 4H6.5A2.5 2.5 0 0 0 4 6.5V13.5"
             "A2.5 2.5 0 0 0 6.5 16H8"},
    {"delete", "M4 7H20 M10 4H14 M6.5 7L7.5 19.5A1.5 1.5 0 0 0 9 21H15A1.5 1.5 0 0 0 16.5 19.5L17.5 7"
               " M10 11V17 M14 11V17"},
    {"edit", "M4 20H8L19 9A2.8 2.8 0 0 0 15 5L4 16Z M13.5 6.5L17.5 10.5"},
    {"star", "M12 3.5L14.6 8.8L20.5 9.7L16.2 13.8L17.2 19.6L12 16.9L6.8 19.6L7.8 13.8L3.5 9.7L9.4 8.8Z"},
    {"folder", "M3.5 7.5A2 2 0 0 1 5.5 5.5H9.5L11.5 8H18.5A2 2 0 0 1 20.5 10V17.5A2 2 0 0 1 18.5 19.5H5.5"
               "A2 2 0 0 1 3.5 17.5Z"},
    {"settings", "M4 7H13 M17 7H20 M4 17H7 M11 17H20 M13 7A2 2 0 1 0 17 7A2 2 0 1 0 13 7"
                 " M7 17A2 2 0 1 0 11 17A2 2 0 1 0 7 17"},
    {"info", "M3 12A9 9 0 1 0 21 12A9 9 0 1 0 3 12 M12 11V17 M12 7.5V8"},
    {"speaker", "M4 9.5H7.5L12 5.5V18.5L7.5 14.5H4Z M15.5 9A4 4 0 0 1 15.5 15 M18 6.5A7.5 7.5 0 0 1 18 17.5"},
    {"move", "M4 12H18 M14 7L19 12L14 17"},
    {"more", "M5 12A1 1 0 1 0 7 12A1 1 0 1 0 5 12 M11 12A1 1 0 1 0 13 12A1 1 0 1 0 11 12"
             " M17 12A1 1 0 1 0 19 12A1 1 0 1 0 17 12"},
    {"close", "M6 6L18 18 M18 6L6 18"},
    {"plus", "M12 5V19 M5 12H19"},
    {"palette", "M12 3.5A8.5 8.5 0 1 0 12 20.5C13.2 20.5 13.8 19.7 13.5 18.7C13.1 17.5 13.8 16.5 15.1 16.5H17"
                "A3.5 3.5 0 0 0 20.5 13C20.5 7.8 16.7 3.5 12 3.5Z M7 11A1 1 0 1 0 9 11A1 1 0 1 0 7 11"
                " M10 7.5A1 1 0 1 0 12 7.5A1 1 0 1 0 10 7.5 M14.5 8.5A1 1 0 1 0 16.5 8.5A1 1 0 1 0 14.5 8.5"},
    {"globe", "M3 12A9 9 0 1 0 21 12A9 9 0 1 0 3 12 M3 12H21 M12 3C14.5 5.5 15.5 8.5 15.5 12"
              "C15.5 15.5 14.5 18.5 12 21C9.5 18.5 8.5 15.5 8.5 12C8.5 8.5 9.5 5.5 12 3Z"},
    {"up-arrow", "M12 19V5 M6 11L12 5L18 11"},
    {"share", "M12 14.5V3.5 M8 7L12 3L16 7 M8.5 10H6.5A1.5 1.5 0 0 0 5 11.5V19A1.5 1.5 0 0 0 6.5 20.5H17.5"
              "A1.5 1.5 0 0 0 19 19V11.5A1.5 1.5 0 0 0 17.5 10H15.5"},
    {"refresh", "M19.5 12A7.5 7.5 0 1 1 17 6.4 M17.5 3V7H13.5"},
    {"code", kAngleBrackets},
    {"search", "M4 10.5A6.5 6.5 0 1 0 17 10.5A6.5 6.5 0 1 0 4 10.5 M15.3 15.3L20 20"},
    {"more-vertical", "M12 5A1 1 0 1 0 12 7A1 1 0 1 0 12 5 M12 11A1 1 0 1 0 12 13A1 1 0 1 0 12 11"
                      " M12 17A1 1 0 1 0 12 19A1 1 0 1 0 12 17"},
    {"down-arrow", "M12 5V19 M6 13L12 19L18 13"},
    {"flame", "M12 21C8.1 21 5.5 18.4 5.5 14.8C5.5 11.4 8.2 9.4 9.2 6.5C9.5 5.6 9.6 4.5 9.5 3.5C12.9 5.2 14.5 8 14.3 11"
              "C15.3 10.6 16 9.7 16.3 8.5C17.8 10.2 18.5 12.4 18.5 14.6C18.5 18.4 15.9 21 12 21Z"},
    {"download", "M12 4V15 M7 10.5L12 15.5L17 10.5 M5 20H19"},
    {"upload", "M12 15.5V4.5 M7 9L12 4L17 9 M5 20H19"},
    {"cloud-check", "M7 18.5H17.5A4 4 0 0 0 18.2 10.6A6 6 0 0 0 6.6 9.2A4.7 4.7 0 0 0 7 18.5Z M9.5 13.8L11.4 15.7L14.8 12.3"},
    {"cloud-off", "M7 18.5H17.5A4 4 0 0 0 18.2 10.6A6 6 0 0 0 6.6 9.2A4.7 4.7 0 0 0 7 18.5Z M3.5 3.5L20.5 20.5"},
    {"paste", "M9 5H7.5A2.5 2.5 0 0 0 5 7.5V18.5A2.5 2.5 0 0 0 7.5 21H16.5A2.5 2.5 0 0 0 19 18.5V7.5"
              "A2.5 2.5 0 0 0 16.5 5H15 M9.5 3H14.5A0.5 0.5 0 0 1 15 3.5V6.5A0.5 0.5 0 0 1 14.5 7H9.5"
              "A0.5 0.5 0 0 1 9 6.5V3.5A0.5 0.5 0 0 1 9.5 3Z M9 12H15 M9 16H13"},
    {"users", "M8.5 7.5A3.5 3.5 0 1 0 15.5 7.5A3.5 3.5 0 1 0 8.5 7.5 M5 20C5 16.5 8 14 12 14C16 14 19 16.5 19 20"},
    {"cloud", "M7 18.5H17A4 4 0 0 0 17.6 10.5A5.5 5.5 0 0 0 6.8 11.5A3.5 3.5 0 0 0 7 18.5Z"},
    {"workspaces", "M4 4H10V10H4Z M14 4H20V10H14Z M4 14H10V20H4Z M14 14H20V20H14Z"},
    {"api", kAngleBrackets},
    {"hub", "M10 12A2 2 0 1 0 14 12A2 2 0 1 0 10 12 M12 10V6.5 M13.7 13L16.8 15 M10.3 13L7.2 15"
            " M10.5 5A1.5 1.5 0 1 0 13.5 5A1.5 1.5 0 1 0 10.5 5 M16.5 16A1.5 1.5 0 1 0 19.5 16A1.5 1.5 0 1 0 16.5 16"
            " M4.5 16A1.5 1.5 0 1 0 7.5 16A1.5 1.5 0 1 0 4.5 16"},
    {"microphone", "M9 6A3 3 0 0 1 15 6V11A3 3 0 0 1 9 11Z M5.5 11A6.5 6.5 0 0 0 18.5 11 M12 17.5V21 M9 21H15"},
    {"sparkle", "M12 3L13.8 10.2L21 12L13.8 13.8L12 21L10.2 13.8L3 12L10.2 10.2Z"},
    {"touch", "M9 12V5.5A1.5 1.5 0 0 1 12 5.5V11 M12 10.5A1.5 1.5 0 0 1 15 10.5V11.5 M15 11.5A1.5 1.5 0 0 1 18 11.5V15"
              "C18 18.5 15.8 21 12.5 21C10 21 8.7 19.8 7.5 18L5.2 14.2A1.4 1.4 0 0 1 7.5 12.7L9 14.5"},
    {"privacy", "M12 3L19 6V11.5C19 16 16 19.5 12 21C8 19.5 5 16 5 11.5V6Z M9 12L11 14L15 10"},
    {"document", "M7 3H14L19 8V19.5A1.5 1.5 0 0 1 17.5 21H7A1.5 1.5 0 0 1 5.5 19.5V4.5A1.5 1.5 0 0 1 7 3Z"
                 " M14 3V8H19 M8.5 12.5H15.5 M8.5 16H15.5"},
    {"chat", "M4 6.5A2.5 2.5 0 0 1 6.5 4H17.5A2.5 2.5 0 0 1 20 6.5V14.5A2.5 2.5 0 0 1 17.5 17H10.5L6 20.5V17"
             "A2.5 2.5 0 0 1 4 14.5Z"},
    {"undo", "M8.5 9H15A4.75 4.75 0 0 1 15 18.5H8 M9 4.5L4.5 9L9 13.5"},
    {"redo", "M15.5 9H9A4.75 4.75 0 0 0 9 18.5H16 M15 4.5L19.5 9L15 13.5"},
    {"close-circle", "M3 12A9 9 0 1 0 21 12A9 9 0 1 0 3 12 M9 9L15 15 M15 9L9 15"},
});

} // namespace

// The paths rely on a few drawing habits. A circle is two half arcs, because an SVG arc whose
// start and end coincide draws nothing: "M3 12A9 9 0 1 0 21 12A9 9 0 1 0 3 12" goes from x 3 to x
// 21 and back, a circle of radius 9 around (12, 12). The dot of "info" is a line only 0.5 long,
// which the wide rounded stroke turns into a dot. Long paths are split into adjacent literals that
// the compiler joins without a separator, so a piece must begin with a command letter or a space,
// never with a bare number.
QString kitGlyphPath(const QString &name)
{
    // A linear scan is enough for a table this small. If two entries shared a name, the first
    // would win and the second could never be reached through this function.
    for (const auto &[glyph, path] : kGlyphs) {
        // The match is exact and case-sensitive: "copy" is found, while "Copy" or "copy " is not.
        // Names and paths are read as Latin-1, so entries should stay plain ASCII.
        if (name == QLatin1String(glyph))
            return QString::fromLatin1(path);
    }
    return {};
}

// Names come in table order, not sorted, and each one given back to kitGlyphPath finds a path. Two
// names may lead to the same drawing, as "code" and "api" do through their shared constant, so the
// names do not identify distinct shapes.
QStringList kitGlyphNames()
{
    QStringList names;
    for (const auto &glyph : kGlyphs)
        names << QString::fromLatin1(glyph.first);
    return names;
}

} // namespace zolvi::ui
