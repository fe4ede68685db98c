// Usage counters and voice-session rows in the store: the per-day upsert, which days are offered
// for upload, marking rows sent, and the quiet behaviour without a user database.

#include "storage/sqlite_test_support.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cstdlib>
#include <ctime>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// Reads the date and time in the process's local time zone, so the result depends on TZ at the
// moment of the call. A test that changes the zone must do so before it calls this, or its clock
// values and the store's day texts would come from different zones.
qint64 localMs(QDate date, QTime time)
{
    return QDateTime(date, time).toMSecsSinceEpoch();
}

// Gives the date column's text for ordinary four-digit years, for example 2024-03-07. The yyyy
// pattern pads shorter years with zeros, which the store does not do, so it cannot supply the
// expected text for a year such as 999.
QString dayText(QDate date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

// Runs the test under another local time zone and restores the old one afterwards.
class ScopedTimeZone {
public:
    // The old value is saved in the initialisers, before the body overwrites TZ. Changing the
    // variable alone is not enough: tzset makes the C library read it again.
    explicit ScopedTimeZone(const char *zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        // qgetenv returns an empty array both for an unset variable and for an empty one, so m_had
        // is needed to tell them apart. The difference matters because an empty TZ means UTC,
        // while an unset one means the system's own zone.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }
    // A copy would restore the old zone when it is destroyed, ending the change while the first
    // object is still in scope.
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

// Tests act through the store and check the result through a second connection to the same file.
// The store takes its day and its stamps from the fixture's clock, which moves on with each
// reading, so a test sets the clock again before a call whose day or stamp it checks.
class SQLiteUsageTest : public StoreTest {
protected:
    // The store's next clock reading is exactly `ms` (the test clock adds a second per reading).
    void setNow(qint64 ms) { clock = ms - 1000; }
    // For noon this leaves the clock at 11:59:59, so the first reading gives 12:00:00 and a second
    // one 12:00:01. A call that reads the clock more than once therefore sees later times, which
    // matters close to midnight.
    void setNow(QDate date, QTime time) { setNow(localMs(date, time)); }

    // Initialising a store starts a messages snapshot that nobody awaits. Waiting for it here
    // means that a test begins with no work of init still running beside its own calls.
    SQLiteStorage &openUsageStore()
    {
        SQLiteStorage &store = openStore();
        settle();
        return store;
    }
    // Needs an open store with a current user. The file is chosen when this is called: after a
    // later switchUser the connection still points at the earlier user's database, so tests that
    // switch users open each file by its path instead.
    std::shared_ptr<SqliteDatabase> rawUserDb(SQLiteStorage &store)
    {
        return rawOpen(userPath(store.getCurrentUser()->id()));
    }

    // "date provider/model/source in/out xcount" per usage row, in id order.
    static QStringList usageRows(SqliteDatabase &db)
    {
        QStringList out;
        // Ordering by id lists the rows as they were first inserted, so a test can compare the
        // whole list. The first arg call fills %1 to %4 together and each later call fills the
        // lowest marker left, so the order of the calls must match the pattern. The columns named
        // here must not be null, because each optional is dereferenced.
        for (const SqlRow &row : db.query(QStringLiteral("SELECT * FROM usage_stats ORDER BY id")))
            out.append(QStringLiteral("%1 %2/%3/%4 %5/%6 x%7")
                           .arg(*row.text(QStringLiteral("date")), *row.text(QStringLiteral("provider")),
                                *row.text(QStringLiteral("model")), *row.text(QStringLiteral("source")))
                           .arg(*row.integer(QStringLiteral("tokens_in")))
                           .arg(*row.integer(QStringLiteral("tokens_out")))
                           .arg(*row.integer(QStringLiteral("request_count"))));
        return out;
    }

    // Keeps the order of the rows it is given. The marking test relies on this to name rows by
    // their position in the upload list.
    static QList<qint64> idsOf(const QList<OrderedJson> &rows)
    {
        QList<qint64> ids;
        for (const OrderedJson &row : rows)
            ids.append(row["id"].get<qint64>());
        return ids;
    }
    static QStringList datesOf(const QList<OrderedJson> &rows)
    {
        QStringList dates;
        for (const OrderedJson &row : rows)
            dates.append(QString::fromStdString(row["date"].get<std::string>()));
        return dates;
    }
};

// The fixed today of these tests; day offsets count from it. It lies shortly after a 29 February,
// so an offset of -31 gives 2024-02-05, not 2024-02-04.
const QDate kToday(2024, 3, 7);

// ---- The per-day counter upsert -----------------------------------------------------------------

TEST_F(SQLiteUsageTest, RecordUsageKeepsOneCounterPerDayProviderModelAndSource)
{
    // One recordUsage call. The offset moves the clock to another day, since the store takes the
    // day from its clock and not from an argument.
    struct Call {
        int dayOffset;
        const char *provider;
        const char *model;
        const char *source;
        int tokensIn;
        int tokensOut;
    };
    struct Case {
        const char *name;
        QList<Call> calls;
        QStringList rows;
    };
    // In the second case all three calls share day, provider, model and source, so they fall on
    // one row: 10+5+1 tokens in, 20+7+0 out and three requests, written 16/27 x3. Changing any one
    // of the four parts of the key must start a second row and leave the first as it was.
    const QList<Case> cases = {
        {"a first request starts a counter at one",
         {{0, "openai", "gpt", "text", 10, 20}},
         {"2024-03-07 openai/gpt/text 10/20 x1"}},
        {"the same key adds tokens and requests",
         {{0, "openai", "gpt", "text", 10, 20}, {0, "openai", "gpt", "text", 5, 7}, {0, "openai", "gpt", "text", 1, 0}},
         {"2024-03-07 openai/gpt/text 16/27 x3"}},
        {"another source is another counter",
         {{0, "openai", "gpt", "text", 10, 20}, {0, "openai", "gpt", "voice", 3, 4}},
         {"2024-03-07 openai/gpt/text 10/20 x1", "2024-03-07 openai/gpt/voice 3/4 x1"}},
        {"another model is another counter",
         {{0, "openai", "gpt", "text", 10, 20}, {0, "openai", "mini", "text", 3, 4}},
         {"2024-03-07 openai/gpt/text 10/20 x1", "2024-03-07 openai/mini/text 3/4 x1"}},
        {"another provider is another counter",
         {{0, "openai", "gpt", "text", 10, 20}, {0, "groq", "gpt", "text", 3, 4}},
         {"2024-03-07 openai/gpt/text 10/20 x1", "2024-03-07 groq/gpt/text 3/4 x1"}},
        {"the next day starts a new counter",
         {{0, "openai", "gpt", "text", 10, 20}, {1, "openai", "gpt", "text", 3, 4}, {1, "openai", "gpt", "text", 1, 1}},
         {"2024-03-07 openai/gpt/text 10/20 x1", "2024-03-08 openai/gpt/text 4/5 x2"}},
        {"zero tokens still count the request",
         {{0, "openai", "gpt", "text", 0, 0}, {0, "openai", "gpt", "text", 0, 0}},
         {"2024-03-07 openai/gpt/text 0/0 x2"}},
    };

    SQLiteStorage &store = openUsageStore();
    auto db = rawUserDb(store);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so counters left by the case before would be added to this
        // one. The ids are not part of the compared text, so it does not matter how they are
        // numbered after the delete.
        db->execute(QStringLiteral("DELETE FROM usage_stats"));
        for (const Call &call : c.calls) {
            setNow(kToday.addDays(call.dayOffset), QTime(12, 0));
            // recordUsage takes the model before the provider, whereas the row text shows the
            // provider first. All are plain strings, so the compiler would not notice a swap.
            awaitStore(store.recordUsage(QString::fromUtf8(call.model), QString::fromUtf8(call.provider),
                                         QString::fromUtf8(call.source), call.tokensIn, call.tokensOut));
        }
        EXPECT_EQ(usageRows(*db), c.rows);
    }
}

// Both calls fall on the same local day, so the second raises the row that the first made.
// updated_at must move from 9:00 to 18:30, while uploaded_at stays null because only marking sets
// it.
TEST_F(SQLiteUsageTest, AnIncrementTakesTheNewStampAndLeavesTheRowUnsent)
{
    SQLiteStorage &store = openUsageStore();
    auto db = rawUserDb(store);
    const qint64 first = localMs(kToday, QTime(9, 0));
    const qint64 second = localMs(kToday, QTime(18, 30));
    setNow(first);
    awaitStore(store.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 1, 2));
    EXPECT_EQ(db->queryFirst(QStringLiteral("SELECT updated_at FROM usage_stats"))->integer(QStringLiteral("updated_at")),
              first);
    setNow(second);
    awaitStore(store.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 1, 2));
    const auto row = db->queryFirst(QStringLiteral("SELECT updated_at, uploaded_at FROM usage_stats"));
    EXPECT_EQ(row->integer(QStringLiteral("updated_at")), second);
    EXPECT_EQ(row->integer(QStringLiteral("uploaded_at")), std::nullopt);
}

// Raising a counter adds to its totals without touching uploaded_at. The row goes from 10/20 to
// 11/21 and keeps its 11:00 mark, so what is added after marking is not offered again. Marking
// goes by id and also accepts a row of the current day.
TEST_F(SQLiteUsageTest, ACounterMarkedSentKeepsItsMarkWhenRaisedAgain)
{
    SQLiteStorage &store = openUsageStore();
    auto db = rawUserDb(store);
    setNow(kToday, QTime(10, 0));
    awaitStore(store.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 10, 20));
    const qint64 id = db->queryFirst(QStringLiteral("SELECT id FROM usage_stats"))->requireInteger(QStringLiteral("id"));
    setNow(kToday, QTime(11, 0));
    awaitStore(store.markUsageStatsUploaded({id}));
    const qint64 markedAt = localMs(kToday, QTime(11, 0));

    setNow(kToday, QTime(12, 0));
    awaitStore(store.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 1, 1));
    EXPECT_EQ(usageRows(*db), QStringList{"2024-03-07 openai/gpt/text 11/21 x2"});
    EXPECT_EQ(db->queryFirst(QStringLiteral("SELECT uploaded_at FROM usage_stats"))->integer(QStringLiteral("uploaded_at")),
              markedAt);
    // Rows of the current day are not offered in any case. Moving to the next day makes the mark
    // the only reason for the empty list.
    setNow(kToday.addDays(1), QTime(12, 0));
    EXPECT_TRUE(awaitStore(store.getUploadableUsageStats()).isEmpty());
}

// ---- Day text -------------------------------------------------------------------------------------

TEST_F(SQLiteUsageTest, RowsCarryTheLocalDayAsYearMonthDay)
{
    struct Case {
        QDate date;
        QTime time;
        const char *text;
    };
    // The expected texts are written out because the store leaves the year 999 unpadded, where
    // dayText would give 0999-01-05. The times just after and just before midnight check that the
    // day is the local one: a day taken in UTC would be wrong for one of them in most time zones.
    const QList<Case> cases = {
        {QDate(2024, 3, 7), QTime(12, 0), "2024-03-07"},
        {QDate(2024, 12, 25), QTime(12, 0), "2024-12-25"},
        {QDate(999, 1, 5), QTime(12, 0), "999-01-05"},
        {QDate(2024, 3, 7), QTime(0, 0, 1), "2024-03-07"},
        {QDate(2024, 3, 7), QTime(23, 59, 58), "2024-03-07"},
    };
    SQLiteStorage &store = openUsageStore();
    auto db = rawUserDb(store);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The checks below take the first row without a condition, so each table must hold only
        // the row of the current case.
        db->execute(QStringLiteral("DELETE FROM usage_stats"));
        db->execute(QStringLiteral("DELETE FROM voice_sessions"));
        setNow(c.date, c.time);
        awaitStore(store.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 1, 1));
        // recordUsage has already moved the clock. Starting from 23:59:58, a few more readings
        // would pass midnight and give the voice row the next day.
        setNow(c.date, c.time);
        awaitStore(store.recordVoiceSession(std::nullopt, std::nullopt, 1.0, 1.0));
        EXPECT_EQ(db->queryFirst(QStringLiteral("SELECT date FROM usage_stats"))->text(QStringLiteral("date")),
                  QString::fromUtf8(c.text));
        EXPECT_EQ(db->queryFirst(QStringLiteral("SELECT date FROM voice_sessions"))->text(QStringLiteral("date")),
                  QString::fromUtf8(c.text));
    }
}

// ---- Voice sessions -----------------------------------------------------------------------------

TEST_F(SQLiteUsageTest, RecordVoiceSessionAddsOneRowPerSession)
{
    // Unlike usage counters, sessions are not merged: two on the same day give two rows, each with
    // its own created_at.
    SQLiteStorage &store = openUsageStore();
    auto db = rawUserDb(store);
    const qint64 first = localMs(kToday, QTime(9, 0));
    const qint64 second = localMs(kToday, QTime(9, 5));
    setNow(first);
    awaitStore(store.recordVoiceSession(QStringLiteral("whisper"), QStringLiteral("piper"), 12.5, 30.25));
    setNow(second);
    awaitStore(store.recordVoiceSession(std::nullopt, std::nullopt, 0.0, 4.0));

    const auto rows = db->query(QStringLiteral("SELECT * FROM voice_sessions ORDER BY id"));
    ASSERT_EQ(rows.size(), std::size_t(2));
    // Comparing the whole dump also fixes the order of the columns, the null for a missing
    // provider and the decimal form of whole seconds, such as 0.0 in the second row. The fractions
    // used are exact in binary, so they print back unchanged. The ids start at 1 because the
    // database is new.
    EXPECT_EQ(rows[0].toJson().dump(),
              QStringLiteral(R"({"id":1,"date":"2024-03-07","input_seconds":12.5,"output_seconds":30.25,)"
                             R"("stt_provider":"whisper","tts_provider":"piper","created_at":%1,"uploaded_at":null})")
                  .arg(first)
                  .toStdString());
    EXPECT_EQ(rows[1].toJson().dump(),
              QStringLiteral(R"({"id":2,"date":"2024-03-07","input_seconds":0.0,"output_seconds":4.0,)"
                             R"("stt_provider":null,"tts_provider":null,"created_at":%1,"uploaded_at":null})")
                  .arg(second)
                  .toStdString());
}

// ---- Which days are offered for upload ------------------------------------------------------------

// Rows are written by hand so that their days and marks are exactly the case's.
TEST_F(SQLiteUsageTest, OnlyUnsentRowsOfDaysBeforeTodayAreUploadable)
{
    // The time is the clock's time on kToday, and the offset places the row's day relative to
    // kToday. The outcome must depend on the two days and the mark, not on the time of day.
    struct Case {
        const char *name;
        QTime now;
        int rowDayOffset;
        bool sent;
        bool uploadable;
    };
    // The times close to midnight would expose a rule that counts 24 hours back instead of
    // comparing days. A row dated tomorrow is held back like one of today, until its day has
    // passed.
    const QList<Case> cases = {
        {"today at noon", QTime(12, 0), 0, false, false},
        {"today, just after midnight", QTime(0, 0, 1), 0, false, false},
        {"today, just before midnight", QTime(23, 59, 58), 0, false, false},
        {"yesterday", QTime(12, 0), -1, false, true},
        {"yesterday, just after midnight", QTime(0, 0, 1), -1, false, true},
        {"yesterday, just before midnight", QTime(23, 59, 58), -1, false, true},
        {"a month ago", QTime(12, 0), -31, false, true},
        {"last year", QTime(12, 0), -400, false, true},
        {"yesterday, already sent", QTime(12, 0), -1, true, false},
        {"a month ago, already sent", QTime(12, 0), -31, true, false},
        {"tomorrow (clock set back)", QTime(12, 0), 1, false, false},
    };

    SQLiteStorage &store = openUsageStore();
    auto db = rawUserDb(store);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db->execute(QStringLiteral("DELETE FROM usage_stats"));
        db->execute(QStringLiteral("DELETE FROM voice_sessions"));
        const QString day = dayText(kToday.addDays(c.rowDayOffset));
        // Any non-null value counts as sent, whatever time it stands for.
        const std::optional<qint64> sentAt = c.sent ? std::optional<qint64>(42) : std::nullopt;
        db->execute(QStringLiteral("INSERT INTO usage_stats (date, provider, model, source, tokens_in, tokens_out, "
                                   "request_count, updated_at, uploaded_at) VALUES (?, 'p', 'm', 'text', 1, 1, 1, 7, ?)"),
                    {day, sentAt});
        db->execute(QStringLiteral("INSERT INTO voice_sessions (date, input_seconds, output_seconds, created_at, "
                                   "uploaded_at) VALUES (?, 1.0, 1.0, 7, ?)"),
                    {day, sentAt});
        setNow(kToday, c.now);
        EXPECT_EQ(awaitStore(store.getUploadableUsageStats()).size(), c.uploadable ? 1 : 0);
        // The first query has read the clock, so it is set again to give both queries the same
        // time.
        setNow(kToday, c.now);
        EXPECT_EQ(awaitStore(store.getUploadableVoiceSessions()).size(), c.uploadable ? 1 : 0);
    }
}

// The day before today is the last uploadable one even on the days that daylight saving time
// makes 23 or 25 hours long.
TEST_F(SQLiteUsageTest, TheUploadableDaysFollowTheCalendarAcrossDaylightSavingChanges)
{
    // With an unknown zone the C library falls back to UTC, where every day has 24 hours, and the
    // test would pass without checking anything.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
        GTEST_SKIP() << "no time zone data";
    // Must come before the first localMs call and before the store works out a day, so that both
    // use Berlin time throughout.
    ScopedTimeZone zone("Europe/Berlin");
    struct Case {
        const char *name;
        QDate today;
        QTime now;
    };
    // Subtracting 24 hours would fail both cases. From 23:30 on 27 October it leads to 00:30 of
    // the same day, so today's row would be offered. From 00:30 on 1 April it leads to 23:30 on 30
    // March, so the row of 31 March would be left out.
    const QList<Case> cases = {
        // Berlin's clocks went back on 2024-10-27: that day had 25 hours.
        {"last half hour of a 25-hour day", QDate(2024, 10, 27), QTime(23, 30)},
        // and forward on 2024-03-31: that day had 23 hours.
        {"first half hour after a 23-hour day", QDate(2024, 4, 1), QTime(0, 30)},
    };
    SQLiteStorage &store = openUsageStore();
    auto db = rawUserDb(store);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db->execute(QStringLiteral("DELETE FROM usage_stats"));
        // Writes one row for each of the two days before and one for today. The list must hold
        // exactly the first two: a missing yesterday and an included today both fail the
        // comparison.
        for (int offset : {-2, -1, 0}) {
            setNow(c.today.addDays(offset), QTime(12, 0));
            awaitStore(store.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 1, 1));
        }
        setNow(c.today, c.now);
        EXPECT_EQ(datesOf(awaitStore(store.getUploadableUsageStats())),
                  (QStringList{dayText(c.today.addDays(-2)), dayText(c.today.addDays(-1))}));
    }
}

TEST_F(SQLiteUsageTest, UploadableRowsComeOldestDayFirstWithAllTheirColumns)
{
    SQLiteStorage &store = openUsageStore();
    auto db = rawUserDb(store);
    // Written newest first so that the order cannot come from the ids.
    for (int offset : {-1, -3, -2}) {
        // The row of 2024-03-06 gets id 1, that of 03-04 id 2 and that of 03-05 id 3. That is why
        // the oldest row, first in both lists below, is expected with id 2.
        const qint64 at = localMs(kToday.addDays(offset), QTime(12, 0));
        setNow(at);
        awaitStore(store.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("voice"), 10, 20));
        setNow(at);
        awaitStore(store.recordVoiceSession(QStringLiteral("whisper"), std::nullopt, 1.5, 2.0));
    }
    setNow(kToday, QTime(12, 0));
    const QList<OrderedJson> usage = awaitStore(store.getUploadableUsageStats());
    EXPECT_EQ(datesOf(usage), (QStringList{"2024-03-04", "2024-03-05", "2024-03-06"}));
    // Stops the test here if the count is wrong, since the next check indexes the list.
    ASSERT_EQ(usage.size(), 3);
    EXPECT_EQ(usage[0].dump(),
              QStringLiteral(R"({"id":2,"date":"2024-03-04","provider":"openai","model":"gpt","source":"voice",)"
                             R"("tokens_in":10,"tokens_out":20,"request_count":1,"updated_at":%1,"uploaded_at":null})")
                  .arg(localMs(kToday.addDays(-3), QTime(12, 0)))
                  .toStdString());

    setNow(kToday, QTime(12, 0));
    const QList<OrderedJson> voice = awaitStore(store.getUploadableVoiceSessions());
    EXPECT_EQ(datesOf(voice), (QStringList{"2024-03-04", "2024-03-05", "2024-03-06"}));
    ASSERT_EQ(voice.size(), 3);
    EXPECT_EQ(voice[0].dump(),
              QStringLiteral(R"({"id":2,"date":"2024-03-04","input_seconds":1.5,"output_seconds":2.0,)"
                             R"("stt_provider":"whisper","tts_provider":null,"created_at":%1,"uploaded_at":null})")
                  .arg(localMs(kToday.addDays(-3), QTime(12, 0)))
                  .toStdString());
}

// ---- Marking rows sent ----------------------------------------------------------------------------

TEST_F(SQLiteUsageTest, MarkingStampsExactlyTheGivenRowsWithOneTime)
{
    // Positions count from the oldest day: 0 is 2024-03-04, 1 is 03-05 and 2 is 03-06. The same
    // positions are used for both tables.
    struct Case {
        const char *name;
        QList<int> marked; // positions of the three rows; -1 names no row
        QList<int> stillUploadable;
    };
    const QList<Case> cases = {
        {"no ids", {}, {0, 1, 2}},
        {"one id", {1}, {0, 2}},
        {"several ids", {2, 0}, {1}},
        {"every id", {0, 1, 2}, {}},
        {"an id no row has", {-1}, {0, 1, 2}},
        {"known and unknown ids", {-1, 0}, {1, 2}},
    };

    SQLiteStorage &store = openUsageStore();
    auto db = rawUserDb(store);
    const qint64 markAt = localMs(kToday, QTime(15, 0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        db->execute(QStringLiteral("DELETE FROM usage_stats"));
        db->execute(QStringLiteral("DELETE FROM voice_sessions"));
        for (int offset : {-3, -2, -1}) {
            setNow(kToday.addDays(offset), QTime(12, 0));
            awaitStore(store.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 1, 1));
            setNow(kToday.addDays(offset), QTime(12, 0));
            awaitStore(store.recordVoiceSession(std::nullopt, std::nullopt, 1.0, 1.0));
        }
        setNow(kToday, QTime(12, 0));
        // The ids are read back instead of assumed, so the test does not depend on how SQLite
        // numbers rows after the deletes above.
        const QList<qint64> usageIds = idsOf(awaitStore(store.getUploadableUsageStats()));
        setNow(kToday, QTime(12, 0));
        const QList<qint64> voiceIds = idsOf(awaitStore(store.getUploadableVoiceSessions()));
        ASSERT_EQ(usageIds.size(), 3);
        ASSERT_EQ(voiceIds.size(), 3);

        QList<qint64> markUsage;
        QList<qint64> markVoice;
        for (int position : c.marked) {
            // 999'999 is far above any id these few inserts produce. Marking it must neither fail
            // nor keep the known ids in the same call from being marked.
            markUsage.append(position < 0 ? 999'999 : usageIds[position]);
            markVoice.append(position < 0 ? 999'999 : voiceIds[position]);
        }
        QList<qint64> expectedUsage;
        QList<qint64> expectedVoice;
        for (int position : c.stillUploadable) {
            expectedUsage.append(usageIds[position]);
            expectedVoice.append(voiceIds[position]);
        }

        setNow(markAt);
        awaitStore(store.markUsageStatsUploaded(markUsage));
        setNow(markAt);
        awaitStore(store.markVoiceSessionsUploaded(markVoice));

        // Still the same day as the marking, so the list can differ from the one read at noon only
        // through the marks.
        setNow(kToday, QTime(16, 0));
        EXPECT_EQ(idsOf(awaitStore(store.getUploadableUsageStats())), expectedUsage);
        setNow(kToday, QTime(16, 0));
        EXPECT_EQ(idsOf(awaitStore(store.getUploadableVoiceSessions())), expectedVoice);

        // One stamp for the whole call, however many rows it marks.
        for (const char *table : {"usage_stats", "voice_sessions"}) {
            SCOPED_TRACE(table);
            // The clock moves a second per reading, so a stamp read anew for each row would give
            // 15:00:00, 15:00:01 and so on, and DISTINCT would return more than one line.
            const auto stamps = db->query(
                QStringLiteral("SELECT DISTINCT uploaded_at FROM %1 WHERE uploaded_at IS NOT NULL").arg(QLatin1String(table)));
            // All three rows are still offered only when the call named no existing row, so no
            // stamp may be present.
            if (c.stillUploadable.size() == 3) {
                EXPECT_TRUE(stamps.empty());
            } else {
                ASSERT_EQ(stamps.size(), std::size_t(1));
                EXPECT_EQ(stamps[0].integer(QStringLiteral("uploaded_at")), markAt);
            }
        }
        // Marked rows stay in the table.
        EXPECT_EQ(db->query(QStringLiteral("SELECT id FROM usage_stats")).size(), std::size_t(3));
        EXPECT_EQ(db->query(QStringLiteral("SELECT id FROM voice_sessions")).size(), std::size_t(3));
    }
}

// ---- Users and missing databases ------------------------------------------------------------------

TEST_F(SQLiteUsageTest, UsageGoesToAndIsReadFromTheCurrentUsersDatabase)
{
    SQLiteStorage &store = openUsageStore();
    const QString first = store.getCurrentUser()->id();
    setNow(kToday.addDays(-1), QTime(12, 0));
    awaitStore(store.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 1, 1));

    const User second = awaitStore(store.createUser(QStringLiteral("Second")));
    awaitStore(store.switchUser(second.id()));
    // Switching users also starts a messages snapshot without awaiting it, so the test waits for
    // it before it goes on.
    settle();
    setNow(kToday.addDays(-1), QTime(12, 0));
    awaitStore(store.recordUsage(QStringLiteral("mini"), QStringLiteral("groq"), QStringLiteral("voice"), 2, 2));
    setNow(kToday.addDays(-1), QTime(12, 0));
    awaitStore(store.recordVoiceSession(std::nullopt, std::nullopt, 1.0, 1.0));

    EXPECT_EQ(usageRows(*rawOpen(userPath(first))), QStringList{"2024-03-06 openai/gpt/text 1/1 x1"});
    EXPECT_EQ(usageRows(*rawOpen(userPath(second.id()))), QStringList{"2024-03-06 groq/mini/voice 2/2 x1"});
    // The session was recorded after the switch, so the first user's file must hold none.
    EXPECT_TRUE(rawOpen(userPath(first))->query(QStringLiteral("SELECT id FROM voice_sessions")).empty());

    setNow(kToday, QTime(12, 0));
    // Both users have an unsent row of yesterday. Getting only the second user's row shows that
    // reading, like writing, follows the current user.
    const QList<OrderedJson> rows = awaitStore(store.getUploadableUsageStats());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]["model"].get<std::string>(), "mini");
}

TEST_F(SQLiteUsageTest, WithoutAUserDatabaseEveryOperationReturnsQuietly)
{
    // One store that was never initialised, one that was closed after writing a day's rows.
    SQLiteStorage &unopened = newStore();
    SQLiteStorage &closed = openUsageStore();
    // Taken while the store is open, because the path of the file is needed after it has been
    // closed.
    const QString userId = closed.getCurrentUser()->id();
    setNow(kToday.addDays(-1), QTime(12, 0));
    awaitStore(closed.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 1, 1));
    awaitStore(closed.recordVoiceSession(std::nullopt, std::nullopt, 1.0, 1.0));
    awaitStore(closed.close());

    for (SQLiteStorage *store : {&unopened, &closed}) {
        SCOPED_TRACE(store == &unopened ? "never opened" : "closed");
        setNow(kToday, QTime(12, 0));
        // The clock stands at today and the amounts differ from the row written earlier, so a
        // write that still got through would show up in the final check of the file.
        EXPECT_EQ(failureOf(store->recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 5, 5)),
                  QString());
        EXPECT_EQ(failureOf(store->recordVoiceSession(std::nullopt, std::nullopt, 2.0, 2.0)), QString());
        EXPECT_TRUE(awaitStore(store->getUploadableUsageStats()).isEmpty());
        EXPECT_TRUE(awaitStore(store->getUploadableVoiceSessions()).isEmpty());
        // Id 1 is the first row in each of the closed store's tables. A mark that reached the file
        // would therefore make the final counts of unsent rows drop to zero.
        EXPECT_EQ(failureOf(store->markUsageStatsUploaded({1})), QString());
        EXPECT_EQ(failureOf(store->markVoiceSessionsUploaded({1})), QString());
    }
    auto db = rawOpen(userPath(userId));
    EXPECT_EQ(usageRows(*db), QStringList{"2024-03-06 openai/gpt/text 1/1 x1"});
    EXPECT_EQ(db->query(QStringLiteral("SELECT id FROM voice_sessions WHERE uploaded_at IS NULL")).size(), std::size_t(1));
    EXPECT_EQ(db->query(QStringLiteral("SELECT id FROM usage_stats WHERE uploaded_at IS NULL")).size(), std::size_t(1));
}

// A missing database is passed over quietly, but a failing statement in an open one must throw
// through the awaited task. The tables are dropped over the second connection, and the store's own
// connection meets the change at its next statement. failureOf returns an empty text on success,
// so a swallowed error fails these checks too.
TEST_F(SQLiteUsageTest, AFailingStatementReachesTheCaller)
{
    SQLiteStorage &store = openUsageStore();
    auto db = rawUserDb(store);
    db->executeScript(QStringLiteral("DROP TABLE usage_stats; DROP TABLE voice_sessions"));
    EXPECT_TRUE(failureOf(store.recordUsage(QStringLiteral("gpt"), QStringLiteral("openai"), QStringLiteral("text"), 1, 1))
                    .startsWith(QStringLiteral("SqliteException: no such table: usage_stats")));
    EXPECT_TRUE(failureOf(store.recordVoiceSession(std::nullopt, std::nullopt, 1.0, 1.0))
                    .startsWith(QStringLiteral("SqliteException: no such table: voice_sessions")));
    EXPECT_TRUE(failureOf(store.getUploadableUsageStats()).startsWith(QStringLiteral("SqliteException")));
    EXPECT_TRUE(failureOf(store.markVoiceSessionsUploaded({1})).startsWith(QStringLiteral("SqliteException")));
}

} // namespace
