/*
 * Checks generated item ids against a version 4 UUID pattern, bare and behind a user prefix, and
 * checks JSON string escaping against exact literals and by parsing the result back. The tests
 * share just the constant pattern, so they can run in any order.
 */
#include "support/qt_printers.h"

#include "utils/ids.h"
#include "utils/json_utils.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// 8-4-4-4-12 lowercase hex, version nibble 4, variant bits 10xx.
const QRegularExpression kUuidV4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

TEST(ItemIds, BareIdIsALowercaseVersion4Uuid)
{
    QSet<QString> seen;
    for (int i = 0; i < 64; ++i) {
        // Odd rounds pass a null user id and even rounds three spaces; both count as no user and
        // add no prefix.
        const QString id = newUniqueItemId(i % 2 ? QString() : QStringLiteral("   "));
        ASSERT_EQ(id.size(), 36) << id.toStdString();
        EXPECT_TRUE(kUuidV4.match(id).hasMatch()) << id.toStdString();
        seen.insert(id);
    }
    // A repeated id would collapse in the set and leave fewer than 64.
    EXPECT_EQ(seen.size(), 64);
}

TEST(ItemIds, UserIdIsTrimmedIntoThePrefix)
{
    const QString id = newUniqueItemId(QStringLiteral("  user-42 \t"));
    ASSERT_TRUE(id.startsWith(QStringLiteral("user-42_"))) << id.toStdString();
    // The prefix user-42_ is 8 characters long, so mid(8) leaves the bare UUID.
    EXPECT_TRUE(kUuidV4.match(id.mid(8)).hasMatch()) << id.toStdString();
}

TEST(JsonEscapeString, EscapesControlsQuotesAndBackslashesAndKeepsNonAscii)
{
    struct Case {
        QString input;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QString(), QStringLiteral(R"("")")},
        {QStringLiteral("a\tb\"c") + QChar(0x0001), QStringLiteral(R"("a\tb\"c\u0001")")},
        {QStringLiteral("back\\slash"), QStringLiteral(R"("back\\slash")")},
        {QStringLiteral("line\r\nend"), QStringLiteral(R"("line\r\nend")")},
        {QString(QChar(0x001f)) + QChar(0x0000), QStringLiteral(R"("\u001f\u0000")")},
        {QStringLiteral("Grüße, ☃ 😀 /"), QStringLiteral("\"Grüße, ☃ 😀 /\"")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(JsonUtils::escapeString(c.input), c.expected);
    }
    // What it makes is a JSON string that reads back as the input.
    const QString tricky = QStringLiteral("x\t\"\\\r\n") + QChar(0x0001) + QStringLiteral("ü");
    // The parser gets UTF-8 bytes and toQ turns them back, so the ü must survive both conversions.
    EXPECT_EQ(json::toQ(OrderedJson::parse(JsonUtils::escapeString(tricky).toStdString()).get<std::string>()), tricky);
}

} // namespace
