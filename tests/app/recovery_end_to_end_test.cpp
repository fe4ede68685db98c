// What the application keeps through what goes wrong outside it, seen from the outside: killed
// while an answer streams, the next start shows what had arrived, cut off; with the keyring
// cleared under stored messages, the next start says so and waits for the user's choice.

#include "app/app_end_to_end.h"

#include "models/conversation_record.h"
#include "storage/sqlite_database.h"

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

class RecoveryEndToEnd : public AppEndToEndTest {
protected:
    // The id of the installation's only user, from the common database.
    QString userId() const
    {
        const auto db = SqliteDatabase::open(QDir(testHome()).filePath(
            QStringLiteral(".local/share/VovovUZ/databases/zolvi_chat_common.db")));
        const auto row = db->queryFirst(QStringLiteral("SELECT id FROM users"));
        return row ? row->requireText(QStringLiteral("id")) : QString();
    }
};

// The application is killed while an answer streams: the next start shows the text that had
// arrived, cut off and with its Continue, without asking the model again.
TEST_F(RecoveryEndToEnd, AnAnswerCutOffByACrashIsFoundAgainMarked)
{
    ScriptedResponse response = ScriptedResponse::sse({});
    response.chunks = {BodyChunk{chunk(QStringLiteral("The part that arrived ")) + "\n\n"},
                       BodyChunk{chunk(QStringLiteral("before the crash.")) + "\n\n", 200ms},
                       BodyChunk{"data: [DONE]\n\n", 600s}};
    server.route("POST", "/v1/chat/completions", response);
    ASSERT_NO_FATAL_FAILURE(seedReturningUser());
    const QString shown = QStringLiteral("The part that arrived before the crash.");
    const QString saved = QStringLiteral("so far (%1 characters)").arg(shown.size());

    const RunResult crashed = run({
        QStringLiteral("wait messageField"),
        QStringLiteral("waitText selectorLabel Loopback Model"),
        QStringLiteral("type messageField Tell me a story"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText messageBubble before the crash."),
    }, QStringLiteral("crash"), {},
        [&saved](const QString &output) { return output.contains(saved); });
    ASSERT_EQ(crashed.exitCode, -1) << crashed.output.toStdString();

    const RunResult restarted = run({
        QStringLiteral("waitText messageBubble ") + shown,
        QStringLiteral("wait continueButton"),
        QStringLiteral("grab %1/e2e_after_crash_en.png").arg(kPngDir),
        QStringLiteral("quit"),
    }, QStringLiteral("restart"));
    EXPECT_EQ(restarted.exitCode, 0) << restarted.output.toStdString();
    EXPECT_EQ(chatRequests().size(), 1);
}

// The keyring loses the encryption key while messages are stored under it: the next start says
// so and waits. Quitting leaves everything as it was (no new key); going on makes a new key, the
// old messages show as unreadable, and new ones are written and read under the new key.
TEST_F(RecoveryEndToEnd, AClearedKeyringIsSaidOutLoudAndOldMessagesShowAsUnreadable)
{
    server.route("POST", "/v1/chat/completions",
                 ScriptedResponse::sse({chunk(QStringLiteral("Stored under a key.")), "data: [DONE]"}, 0, 50ms));
    ASSERT_NO_FATAL_FAILURE(seedReturningUser());
    const RunResult first = run({
        QStringLiteral("type messageField Remember this"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitText messageBubble Stored under a key."),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("quit"),
    }, QStringLiteral("before_reset"));
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    const QString user = userId();
    ASSERT_FALSE(user.isEmpty());
    const QString phraseItem = QStringLiteral("user_%1_encryption_mnemonic").arg(user);
    ASSERT_TRUE(await(keychain->read(phraseItem)).has_value());

    // The keyring is cleared; only the endpoint is set up again.
    await(keychain->deleteAll());
    storeEndpoint();

    const RunResult quit = run({
        QStringLiteral("waitText failureTitle The key to your messages is missing"),
        QStringLiteral("wait goOnButton"),
        QStringLiteral("grab %1/e2e_missing_key_en.png").arg(kPngDir),
        QStringLiteral("click quitButton"),
    }, QStringLiteral("missing_key_quit"));
    EXPECT_EQ(quit.exitCode, 0) << quit.output.toStdString();
    EXPECT_FALSE(await(keychain->read(phraseItem)).has_value()) << "a key was made behind the user's back";

    const RunResult goOn = run({
        QStringLiteral("click goOnButton"),
        QStringLiteral("waitCount unreadableNotice 2"),
        QStringLiteral("waitText unreadableNotice This message can't be read on this device"),
        QStringLiteral("grab %1/e2e_unreadable_messages_en.png").arg(kPngDir),
        QStringLiteral("type messageField Written under the new key"),
        QStringLiteral("click sendButton"),
        QStringLiteral("waitCount messageBubble 4"),
        QStringLiteral("waitCount stopButton 0"),
        QStringLiteral("waitText messageBubble Written under the new key"),
        QStringLiteral("waitCount unreadableNotice 2"),
        QStringLiteral("quit"),
    }, QStringLiteral("missing_key_go_on"));
    EXPECT_EQ(goOn.exitCode, 0) << goOn.output.toStdString();
    EXPECT_TRUE(await(keychain->read(phraseItem)).has_value());
    EXPECT_EQ(chatRequests().size(), 2);
}

// Quitting while the window still reads a long conversation: the store's worker stops before
// the process tears down, and the application exits cleanly.
TEST_F(RecoveryEndToEnd, QuittingWhileALongConversationLoadsExitsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(seedReturningUser());
    const RunResult first = run({QStringLiteral("wait messageField"), QStringLiteral("quit")}, QStringLiteral("first_start"));
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    const QDir databases(QDir(testHome()).filePath(QStringLiteral(".local/share/VovovUZ/databases")));
    const QStringList files = databases.entryList({QStringLiteral("zolvi_chat_workspace_*.db")});
    ASSERT_EQ(files.size(), 1) << files.join(',').toStdString();
    {
        auto db = SqliteDatabase::open(databases.filePath(files.first()));
        const QDateTime created = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
        const QString record = QString::fromStdString(
            conversation_record::make(QStringLiteral("Long"), conversation_record::Kind::Conversation,
                                      conversation_record::kRootKey, created)
                .dump());
        db->execute(QStringLiteral("BEGIN"));
        db->execute(QStringLiteral("INSERT INTO conversations (key, value) VALUES ('c-long', ?)"), {record});
        const QString text = QStringLiteral("A stored message of a long conversation. ").repeated(12);
        for (int i = 0; i < 4000; ++i)
            db->execute(QStringLiteral("INSERT INTO messages (id, role, content, timestamp, conversationId, contentFormat) "
                                       "VALUES (?, ?, ?, ?, 'c-long', 'markdown')"),
                        {QStringLiteral("m%1").arg(i), i % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), text,
                         qint64(1'700'000'000'000) + i});
        db->execute(QStringLiteral("COMMIT"));
    }
    const RunResult quit = run({QStringLiteral("quit")}, QStringLiteral("quit_while_loading"));
    EXPECT_EQ(quit.exitCode, 0) << quit.output.toStdString();
    EXPECT_TRUE(quit.output.contains(QStringLiteral("[SQLiteStorage] Stopping for quit"))) << quit.output.toStdString();
}

} // namespace
