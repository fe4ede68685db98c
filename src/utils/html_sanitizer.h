#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <string_view>

namespace zolvi {

struct HtmlSanitizeOptions {
    // Give every h1-h6 without an id one made from its text (lower case, spaces to "-",
    // punctuation dropped; repeats get "-1", "-2", ...), as markdown headings get them.
    bool headingIds = false;
};

// Makes an HTML fragment safe to leave the application (clipboard, exported pages, stored
// user messages): it is parsed as a browser would parse it inside <body> and written back
// with only what cannot run:
// - scripts, styles, frames, plug-ins, form fields, media, SVG and MathML go, with their
//   content; other unknown or unlisted elements are replaced by their content;
// - attributes are kept from a fixed list only (no event handlers, no srcset, no target);
//   href, src and cite keep relative addresses and http(s), ftp(s), mailto, tel, sms and
//   xmpp ones, and img src also data:image/png|gif|jpeg|webp; any other scheme drops the
//   attribute;
// - style survives only as the colour chip form "background-color: <colour>;";
// - an <input> survives only as a checkbox (task lists);
// - comments and doctypes go; text and attribute values are escaped (& < > ").
// Markup that is already clean (as the markdown converter writes it) comes back unchanged,
// void elements written as "<br />".
QByteArray sanitizeHtmlUtf8(QByteArrayView html, const HtmlSanitizeOptions &options = {});
QString sanitizeHtml(const QString &html, const HtmlSanitizeOptions &options = {});

// True for the colour codes that get a colour chip: #rgb, #rrggbb, rgb(r, g, b) with
// optional percentages, and hsl(h, s%, l%); letters in any case.
bool isSwatchColour(std::string_view text);

} // namespace zolvi
