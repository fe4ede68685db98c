#pragma once

// An information dialog's lines as text, one string a line, for tests to compare: "## heading",
// "label | value" (with " (bold)"), "~ " before a secondary text, "--" for a divider.

#include "screens/bubble/message_info.h"

#include <QStringList>

namespace zolvi::test {

inline QStringList infoLinesText(const bubble::MessageInfoContent &info)
{
    using bubble::InfoLine;
    QStringList out;
    for (const InfoLine &l : info.lines) {
        switch (l.kind) {
        case InfoLine::Kind::Heading:
            out << QStringLiteral("## ") + l.text;
            break;
        case InfoLine::Kind::Row:
            out << l.text + QStringLiteral(" | ") + l.value + (l.bold ? QStringLiteral(" (bold)") : QString());
            break;
        case InfoLine::Kind::Text:
            out << (l.secondary ? QStringLiteral("~ ") : QString()) + l.text;
            break;
        case InfoLine::Kind::Divider:
            out << QStringLiteral("--");
            break;
        }
    }
    return out;
}

} // namespace zolvi::test
