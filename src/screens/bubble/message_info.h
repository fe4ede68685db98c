#pragma once

#include "models/endpoint.h"
#include "models/message.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace zolvi::bubble {

// One line of the message information dialog.
struct InfoLine {
    enum class Kind { Text, Heading, Row, Divider };
    Kind kind = Kind::Text;
    // Text and Heading: the line; Row: the label at the left.
    QString text;
    // Row: the value at the right.
    QString value;
    // Row: the value in weight 600.
    bool bold = false;
    // Drawn in the secondary text colour.
    bool secondary = false;

    bool operator==(const InfoLine &) const = default;
};

struct MessageInfoContent {
    QString title;
    std::vector<InfoLine> lines;
    QString closeLabel;
};

// The timestamp in local time as "yyyy-MM-dd HH:mm:ss.zzz".
QString formatInfoTimestamp(const QDateTime &timestamp);

// What the information dialog shows for `message`: when it was last edited, its provider and
// model (the catalogue's display name when the catalogue knows it), the token counts, and the
// reported and price-sheet costs unless credit amounts are hidden. `catalogue` is none when the
// model catalogue could not be read: the dialog then shows the raw model id and no calculated
// costs.
MessageInfoContent messageInfo(const Message &message, const std::optional<std::vector<Endpoint>> &catalogue,
                               bool creditsDisplayDisabled, const QString &language);

// The dialog's content as QML reads it: {title, closeLabel, lines}, each line {kind: "text" |
// "heading" | "row" | "divider", text, value, bold, secondary}.
QVariantMap infoForQml(const MessageInfoContent &info);

} // namespace zolvi::bubble
