/*
 * Checks the user value type against its database row form and its identity rules. A complete
 * sample row is the baseline: one test converts it both ways, and others replace single columns to
 * see whether a default applies or a TypeError is thrown. Hand-built users cover equality, the
 * openclaw type check and renaming. Both timestamps are shared constants, so expectations and
 * sample row describe the same instants.
 */
#include "support/qt_printers.h"

#include "models/user.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// The trailing 123 milliseconds matter: a conversion that kept whole seconds only would no longer
// compare equal.
const QDateTime kCreated = QDateTime::fromMSecsSinceEpoch(1700000000123);
const QDateTime kAccessed = QDateTime::fromMSecsSinceEpoch(1700000999456);

// The hash and user type are set to values other than their defaults, so a copy that forgot one
// would show it.
User openClawUser()
{
    return User(QStringLiteral("id-1"), QStringLiteral("Old"), kCreated, kAccessed, QStringLiteral("uuid-1"),
                QStringLiteral("hash"), QStringLiteral("openclaw"));
}

// This must stay exactly what toRow() produces, including integer timestamps and a null hash
// entry, because the round trip compares the whole map.
QVariantMap fullRow()
{
    return {
        {QStringLiteral("id"), QStringLiteral("id-1")},
        {QStringLiteral("username"), QStringLiteral("Ann")},
        {QStringLiteral("passwordHash"), QVariant()},
        {QStringLiteral("uuid"), QStringLiteral("uuid-1")},
        {QStringLiteral("createdAt"), qint64(1700000000123)},
        {QStringLiteral("lastAccessedAt"), qint64(1700000999456)},
        {QStringLiteral("userType"), QStringLiteral("openclaw")},
    };
}

} // namespace

// The first pair differs in name, creation time, uuid and type yet is equal. The second pair
// agrees in everything but the id and is not.
TEST(User, EqualityIsByIdAlone)
{
    const User a(QStringLiteral("id-1"), QStringLiteral("Ann"), kCreated, kAccessed, QStringLiteral("u1"));
    const User sameIdOtherName(QStringLiteral("id-1"), QStringLiteral("Bob"), kAccessed, kAccessed,
                               QStringLiteral("u2"), std::nullopt, QStringLiteral("openclaw"));
    const User otherIdSameName(QStringLiteral("id-2"), QStringLiteral("Ann"), kCreated, kAccessed,
                               QStringLiteral("u1"));
    EXPECT_EQ(a, sameIdOtherName);
    EXPECT_NE(a, otherIdSameName);
    EXPECT_EQ(a, a);
}

TEST(User, IsOpenClawOnlyForTheExactType)
{
    struct Case {
        QString type;
        bool openClaw;
    };
    // Neither case nor surrounding spaces are normalised, so only the literal lowercase word
    // matches.
    const Case cases[] = {
        {QStringLiteral("openclaw"), true},     {QStringLiteral("OpenClaw"), false},
        {QStringLiteral(" openclaw"), false},   {QStringLiteral("openclaw "), false},
        {QString(), false},                     {QStringLiteral("standard"), false},
    };
    for (const Case &c : cases) {
        const User user(QStringLiteral("id"), QString(), kCreated, kAccessed, QStringLiteral("u"), std::nullopt,
                        c.type);
        EXPECT_EQ(user.isOpenClaw(), c.openClaw) << c.type.toStdString();
    }
    EXPECT_EQ(User(QStringLiteral("id"), QString(), kCreated, kAccessed, QStringLiteral("u")).userType(),
              QStringLiteral("standard"));
}

TEST(User, CopyWithChangesOnlyTheName)
{
    const User renamed = openClawUser().copyWith(QStringLiteral("New"));
    EXPECT_EQ(renamed.username(), QStringLiteral("New"));
    EXPECT_EQ(renamed.id(), QStringLiteral("id-1"));
    EXPECT_EQ(renamed.uuid(), QStringLiteral("uuid-1"));
    EXPECT_EQ(renamed.userType(), QStringLiteral("openclaw"));
    EXPECT_TRUE(renamed.isOpenClaw());
    EXPECT_EQ(renamed.createdAt(), kCreated);
    EXPECT_EQ(renamed.lastAccessedAt(), kAccessed);
    EXPECT_EQ(renamed.passwordHash(), QStringLiteral("hash"));
}

TEST(User, RowRoundTrip)
{
    const User user = User::fromRow(fullRow());
    EXPECT_EQ(user.id(), QStringLiteral("id-1"));
    EXPECT_EQ(user.username(), QStringLiteral("Ann"));
    EXPECT_EQ(user.createdAt(), kCreated);
    // QDateTime equality compares instants, so a UTC value would pass the check above; the time
    // spec has to be tested separately.
    EXPECT_EQ(user.createdAt().timeSpec(), Qt::LocalTime);
    EXPECT_EQ(user.lastAccessedAt(), kAccessed);
    EXPECT_EQ(user.uuid(), QStringLiteral("uuid-1"));
    EXPECT_EQ(user.passwordHash(), std::nullopt);
    EXPECT_TRUE(user.isOpenClaw());
    EXPECT_EQ(user.toRow(), fullRow());
}

TEST(User, RowDefaults)
{
    // The columns stay in the map with null values, so this covers a null column and not an absent
    // key.
    QVariantMap row = fullRow();
    row.insert(QStringLiteral("userType"), QVariant());
    row.insert(QStringLiteral("uuid"), QVariant());
    row.insert(QStringLiteral("passwordHash"), QStringLiteral("kept"));
    // The same row is read twice so that the two generated uuids can be compared. The expected
    // length of 36 is 32 hex digits plus four hyphens, without braces.
    const User first = User::fromRow(row);
    const User second = User::fromRow(row);
    EXPECT_EQ(first.userType(), QStringLiteral("standard"));
    EXPECT_EQ(first.passwordHash(), QStringLiteral("kept"));
    // A missing uuid is made up afresh on every read.
    EXPECT_EQ(first.uuid().size(), 36);
    EXPECT_NE(first.uuid(), second.uuid());
}

TEST(User, RowsBreakingARequiredRuleAreTypeErrors)
{
    struct Case {
        const char *column;
        QVariant value;
    };
    // Values are not coerced: a number is no id, a string of digits is no timestamp, and 1.5 is
    // refused too. A null userType gets a default elsewhere, but an integer one is an error.
    const Case cases[] = {
        {"id", QVariant()},
        {"id", qint64(7)},
        {"username", QVariant()},
        {"createdAt", QVariant()},
        {"createdAt", QStringLiteral("1700000000123")},
        {"lastAccessedAt", 1.5},
        {"userType", qint64(1)},
    };
    for (const Case &c : cases) {
        // Starting from a fresh valid row each time leaves exactly one wrong column to cause the
        // exception.
        QVariantMap row = fullRow();
        row.insert(QLatin1String(c.column), c.value);
        EXPECT_THROW(User::fromRow(row), TypeError) << c.column;
    }
}
