#pragma once

#include "screens/content/chat_content_style.h"
#include "theme/app_theme_colors.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace zolvi::content {

// Chat content is drawn as a column of rows: a paragraph or heading of rich text, a code
// block, a table, a rule or an image. Lists and quotes do not become rows of their own: their
// rows carry the list depth (indent), the quote depth (bars on the left) and, on an item's
// first row, the item's marker.
enum class RowKind { Text, Code, Table, Rule, Image };

struct TableCell {
    QString html; // Qt rich text of the cell's inline content
    bool header = false;
    QString align; // "left", "center" or "right"
    friend bool operator==(const TableCell &, const TableCell &) = default;
};

struct ContentRow {
    RowKind kind = RowKind::Text;
    QString html;     // Text: Qt rich text; Code: the highlighted code
    double fontSize = 0;   // Text: the size of its text (headings have their own)
    double lineHeight = 1.6;
    QList<QList<TableCell>> table; // Table: rows of cells
    QList<double> columnWidths;    // Table: each column's natural width, padding included
    QString code;     // Code: the code as written (for copying)
    QString language; // Code: the fence's tag as written
    QString imageSource; // Image: the address the view loads (through the image provider)
    QString imageAlt;
    int listDepth = 0;
    int quoteDepth = 0;
    QString alert; // "note", "tip", "important", "warning", "caution" inside an alert quote
    bool hasMarker = false;
    ListMarkerKind markerKind = ListMarkerKind::Text;
    QString markerText;
    double spaceAbove = 0;
    double spaceBelow = 0;

    // Set when rows are put together: the space between this row and the one before it
    // (the larger of the two spacings; none above the first row) and how many quote bars run
    // on from the row before.
    double gapAbove = 0;
    int barsFromAbove = 0;

    friend bool operator==(const ContentRow &, const ContentRow &) = default;
};

enum class SourceFormat { Markdown, Html };

// What the rows depend on besides the content.
struct RenderOptions {
    bool isUser = false;
    QColor textColor = QColor::fromRgba(0xDE000000);
    ui::AppThemeColors colors = ui::AppThemeColors::fallback();
    double bodyFontSize = ui::ChatTextMetrics::kBaseChatBodyFontSize;
    QString fontFamily;
    QString monoFontFamily;

    friend bool operator==(const RenderOptions &, const RenderOptions &) = default;
};

// Appends `c` to rich text, escaped (& < > ").
void appendHtmlEscaped(QString &out, QChar c);

// Rich text sizes are whole pixels (Qt's rich text reads no fractional pixel sizes).
QString richTextPx(double size);

// Rows of sanitised HTML (as the markdown converter writes it, or stored HTML content after
// sanitising). Markdown lists count 1., a., i. by depth and draw their task boxes in place of
// the marker; HTML lists keep decimal numbers, and an HTML item holding a checkbox becomes a
// box followed by the item's plain text.
QList<ContentRow> rowsFromHtml(const QString &html, SourceFormat format, const RenderOptions &options);

// Whether a row's rich text reads right to left: its first character of a strong direction
// decides, as it does for a paragraph (tags and entities skipped).
bool readsRightToLeft(const QString &html);

// Images load only from http and https addresses with a host: anything else (file:, data:,
// relative addresses, qrc:) is refused.
std::optional<QUrl> allowedImageUrl(const QString &src);
// The image provider's address for an allowed image.
QString chatImageSource(const QUrl &url);
inline constexpr const char *kChatImageProviderId = "chatimage";

} // namespace zolvi::content
