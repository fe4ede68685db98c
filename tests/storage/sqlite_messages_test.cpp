// Conversation records and messages of the workspace database: what lands in the tables, what
// reads back, which events each operation sends, and that a killed writer loses nothing it
// finished.

#include "storage/sqlite_test_support.h"

#include "support/await.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// The tests append the user's id to this prefix and put "Exception: " in front, then compare the
// whole failure text, so a change of wording in the store has to be made here too. The two
// refusals differ only in the verb, which shows whether addMessage or updateMessage refused.
const QString kStoreRefusal = QStringLiteral("ENCRYPTION VIOLATION: Cannot store message - no encryption key for user ");
const QString kUpdateRefusal = QStringLiteral("ENCRYPTION VIOLATION: Cannot update message - no encryption key for user ");

// The role is fixed to "user" and the time is given in milliseconds since the epoch, so a test
// controls the reading order with small numbers such as 1 and 2.
Message makeMessage(const QString &id, const QString &conversationId, const QString &content, qint64 timestampMs)
{
    return Message(id, QStringLiteral("user"), content, conversationId, QDateTime::fromMSecsSinceEpoch(timestampMs));
}

// Keeps the order of the input, so comparing the result with a literal list checks the sequence of
// the messages as well as which ones came back.
QList<QString> idsOf(const QList<Message> &messages)
{
    QList<QString> ids;
    for (const Message &m : messages)
        ids.append(m.id);
    return ids;
}

// The helpers look at the database from two sides: through the store, as the application does, and
// through rawOpen, which shows the columns as they lie in the file. Expectations about encryption,
// deletion marks and sync columns use the second side, because a store read gives back decrypted
// messages and leaves out deleted ones.
class SQLiteMessagesTest : public StoreTest {
protected:
    // Settles after opening, before the store is handed out, because the other helpers dereference
    // the current user and workspace without a check.
    SQLiteStorage &ready()
    {
        SQLiteStorage &store = openStore();
        settle();
        return store;
    }
    // Needs a store that has a current user and workspace. A test that closes the store and still
    // wants the file takes the path beforehand.
    QString pathOf(const SQLiteStorage &store) const
    {
        return workspacePath(store.getCurrentUser()->id(), store.getCurrentWorkspace()->id());
    }
    // Dereferences the lookup's result unchecked, so it has to be called while the keychain still
    // answers and holds the user's key. Tests that take the key away do so without calling this
    // afterwards.
    ContentKey keyOf(const SQLiteStorage &store) const
    {
        return *awaitStore(encryption->existingUserKey(store.getCurrentUser()->id()));
    }
    // Finds soft-deleted rows too, since it does not filter on deletedAt. A missing row is
    // recorded as a failure and an empty row is returned, so the test carries on; where absence is
    // the expected outcome, query directly instead.
    static SqlRow messageRow(const QString &path, const QString &id)
    {
        const auto row = rawOpen(path)->queryFirst(QStringLiteral("SELECT * FROM messages WHERE id = ?"), {id});
        EXPECT_TRUE(row) << id.toStdString();
        return row.value_or(SqlRow());
    }
    // Selects by key alone, so a record that has left the conversation map through soft deletion
    // can still be examined here.
    static SqlRow conversationRow(const QString &path, const QString &key)
    {
        const auto row = rawOpen(path)->queryFirst(QStringLiteral("SELECT * FROM conversations WHERE key = ?"), {key});
        EXPECT_TRUE(row) << key.toStdString();
        return row.value_or(SqlRow());
    }
    // The keychain answers nothing any more, and nothing is cached in front of it.
    void lockKeychain(SQLiteStorage &store)
    {
        // The switches are set before the cached keys are dropped, so that the renewed encryption
        // service meets a failing keychain from its first request.
        keychain->failReads = true;
        keychain->failWrites = true;
        forgetCachedKeys(store);
    }
    // Failing reads alone would not stop a store that still remembers the key, so tests of a
    // missing or locked key go through here before they write or read.
    void forgetCachedKeys(SQLiteStorage &store)
    {
        restartEncryption();
        // The store is given the fixture's encryption only after restartEncryption; in the
        // opposite order it would be handed the service from before the restart, with whatever
        // that one had cached.
        SQLiteStorageTestPeer::replaceEncryption(store, encryption);
    }
};

// ---- Messages: encryption at rest -------------------------------------------------------------

TEST_F(SQLiteMessagesTest, AMessageRoundTripsWithCiphertextInTheTable)
{
    // The two flags describe the table, not what reads back: empty content is stored as it is,
    // without encryption, and reasoning that is empty or absent leaves its column NULL.
    struct Case {
        const char *name;
        QString content;
        std::optional<QString> reasoning;
        bool contentIsCiphertext;
        bool reasoningStored;
    };
    const std::vector<Case> cases{
        {"text and reasoning", QStringLiteral("Bonjour, naïve ☕ text\nwith two lines"), QStringLiteral("because"), true, true},
        {"empty reasoning is NULL", QStringLiteral("answer"), QString(), true, false},
        {"no reasoning", QStringLiteral("prompt"), std::nullopt, true, false},
        {"empty content stays empty", QString(), QStringLiteral("only thinking"), false, true},
    };
    SQLiteStorage &store = ready();
    const QString path = pathOf(store);
    const ContentKey key = keyOf(store);
    // The index gives both the id and the time, m0 at 1,000,000 up to m3 at 1,000,003, so the
    // later read by conversation returns the messages in the order of the cases.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        Message message(QStringLiteral("m%1").arg(i), QStringLiteral("assistant"), c.content, QStringLiteral("conv"),
                        QDateTime::fromMSecsSinceEpoch(1'000'000 + qint64(i)));
        message.modelName = QStringLiteral("model-x");
        message.provider = QStringLiteral("provider-y");
        message.promptTokens = 11;
        message.completionTokens = 22;
        message.totalTokens = 33;
        message.actualTotalCost = 0.0125;
        message.contentFormat = QStringLiteral("markdown");
        message.reasoningContent = c.reasoning;
        // The fixture's clock is noted before the write, and updatedAt must be strictly greater.
        // That ties updatedAt to the moment of writing, while the timestamp column keeps the
        // message's own time.
        const qint64 before = clock;
        EXPECT_EQ(awaitStore(store.addMessage(message)), 1);

        const SqlRow row = messageRow(path, message.id);
        // A null QString equals an empty one in Qt, so falling back to QString() would let a NULL
        // column pass as empty content. The marker text makes NULL fail in the "empty content
        // stays empty" case.
        const QString storedContent = row.text(QStringLiteral("content")).value_or(QStringLiteral("<NULL>"));
        if (c.contentIsCiphertext) {
            // The three checks complement each other: the value has the form of ciphertext, the
            // plain text does not appear in it, and the user's key turns it back into exactly what
            // was added.
            EXPECT_TRUE(content_cipher::looksLikeCiphertext(storedContent)) << storedContent.toStdString();
            EXPECT_FALSE(storedContent.contains(c.content));
            EXPECT_EQ(content_cipher::decrypt(*key, storedContent).text, c.content);
        } else {
            EXPECT_EQ(storedContent, QString());
        }
        // Kept as an optional because an empty string and NULL mean different things here: for
        // empty reasoning the column must be NULL, and a stored empty string would fail the
        // comparison with nullopt.
        const std::optional<QString> storedReasoning = row.text(QStringLiteral("reasoningContent"));
        if (c.reasoningStored) {
            ASSERT_TRUE(storedReasoning);
            EXPECT_TRUE(content_cipher::looksLikeCiphertext(*storedReasoning));
            EXPECT_EQ(content_cipher::decrypt(*key, *storedReasoning).text, *c.reasoning);
        } else {
            EXPECT_EQ(storedReasoning, std::nullopt);
        }
        EXPECT_EQ(row.integer(QStringLiteral("timestamp")), 1'000'000 + qint64(i));
        EXPECT_GT(row.integer(QStringLiteral("updatedAt")).value_or(0), before);
        EXPECT_EQ(row.integer(QStringLiteral("deletedAt")), std::nullopt);
        EXPECT_EQ(row.integer(QStringLiteral("syncVersion")), 0);
        EXPECT_EQ(row.integer(QStringLiteral("isDirty")), 1);
    }

    const QList<Message> read = awaitStore(store.getMessagesForConversation(QStringLiteral("conv")));
    ASSERT_EQ(read.size(), int(cases.size()));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const Message &m = read[int(i)];
        EXPECT_EQ(m.id, QStringLiteral("m%1").arg(i));
        EXPECT_EQ(m.role, QStringLiteral("assistant"));
        EXPECT_EQ(m.content, c.content);
        // Reasoning that is present but empty comes back as absent. The second case goes in as an
        // empty string and returns as nullopt; the first and the last return their text unchanged.
        EXPECT_EQ(m.reasoningContent, c.reasoning && !c.reasoning->isEmpty() ? c.reasoning : std::nullopt);
        EXPECT_EQ(m.timestamp.toMSecsSinceEpoch(), 1'000'000 + qint64(i));
        EXPECT_EQ(m.conversationId, QStringLiteral("conv"));
        EXPECT_EQ(m.modelName, QStringLiteral("model-x"));
        EXPECT_EQ(m.provider, QStringLiteral("provider-y"));
        EXPECT_EQ(m.promptTokens, 11);
        EXPECT_EQ(m.completionTokens, 22);
        EXPECT_EQ(m.totalTokens, 33);
        // Comparing doubles exactly works because SQLite keeps a real number as the same 8-byte
        // value; nothing is rounded on the way in or out.
        EXPECT_EQ(m.actualTotalCost, 0.0125);
        EXPECT_EQ(m.contentFormat, QStringLiteral("markdown"));
        EXPECT_FALSE(m.isUndecryptable);
    }
}

// An update works on the existing row: it replaces the message's columns and marks the row dirty,
// but leaves the sync version alone. Adding an id again behaves differently and sets the version
// back to 0.
TEST_F(SQLiteMessagesTest, AnUpdateRewritesTheColumnsEncryptedAndKeepsDeletionAndSyncVersion)
{
    SQLiteStorage &store = ready();
    const QString path = pathOf(store);
    const ContentKey key = keyOf(store);
    Message message(QStringLiteral("answer"), QStringLiteral("assistant"), QString(), QStringLiteral("c1"),
                    QDateTime::fromMSecsSinceEpoch(5000));
    message.reasoningContent = QStringLiteral("first thoughts");
    awaitStore(store.addMessage(message));
    // Gives the row values that a fresh insert does not have, since addMessage leaves syncVersion
    // 0 and isDirty 1. Without this, the checks below could not tell a kept version from a reset
    // one, or a newly set dirty flag from the old one.
    rawOpen(path)->execute(QStringLiteral("UPDATE messages SET syncVersion = 7, isDirty = 0 WHERE id = 'answer'"));

    // The edit also moves the message from c1 to c2 and its time from 5000 to 6000, so the row
    // must follow the message in those columns too, not just in its text.
    message.content = QStringLiteral("the finished answer");
    message.reasoningContent = QString(); // cleared: stored as NULL again
    message.conversationId = QStringLiteral("c2");
    message.totalTokens = 99;
    message.contentFormat = QStringLiteral("markdown");
    message.timestamp = QDateTime::fromMSecsSinceEpoch(6000);
    awaitStore(store.updateMessage(message));

    const SqlRow row = messageRow(path, QStringLiteral("answer"));
    EXPECT_EQ(content_cipher::decrypt(*key, *row.text(QStringLiteral("content"))).text, QStringLiteral("the finished answer"));
    EXPECT_EQ(row.text(QStringLiteral("reasoningContent")), std::nullopt);
    EXPECT_EQ(row.text(QStringLiteral("conversationId")), QStringLiteral("c2"));
    EXPECT_EQ(row.integer(QStringLiteral("totalTokens")), 99);
    EXPECT_EQ(row.integer(QStringLiteral("timestamp")), 6000);
    // 7 is the value written by hand above, so the update did not touch it, while isDirty went
    // from 0 back to 1.
    EXPECT_EQ(row.integer(QStringLiteral("syncVersion")), 7);
    EXPECT_EQ(row.integer(QStringLiteral("isDirty")), 1);
    EXPECT_EQ(row.integer(QStringLiteral("deletedAt")), std::nullopt);

    // An id no row has: nothing changes and nothing fails.
    Message stranger = makeMessage(QStringLiteral("nobody"), QStringLiteral("c2"), QStringLiteral("x"), 1);
    awaitStore(store.updateMessage(stranger));
    // The count stays 1, the row of "answer": updating an unknown id must not insert it.
    EXPECT_EQ(rawOpen(path)->queryFirst(QStringLiteral("SELECT COUNT(*) AS n FROM messages"))->integer(QStringLiteral("n")), 1);
}

// Covers rows whose text was stored without encryption, and rows with NULL in columns that the
// model expects to hold something. Neither may be reported as undecryptable.
TEST_F(SQLiteMessagesTest, LegacyPlainRowsReadAsTheyAreStored)
{
    SQLiteStorage &store = ready();
    const QString path = pathOf(store);
    const QString insert = QStringLiteral(
        "INSERT INTO messages (id, role, content, timestamp, conversationId, reasoningContent) VALUES (?, ?, ?, ?, ?, ?)");
    // The rows go in through a raw connection because addMessage would encrypt their text.
    auto db = rawOpen(path);
    // Text that merely looks like Base64 but does not have the length of our ciphertext is plain.
    db->execute(insert, {QStringLiteral("p1"), QStringLiteral("user"), QStringLiteral("written before encryption"),
                         qint64(1), QStringLiteral("old"), QStringLiteral("plain reasoning")});
    db->execute(insert, {QStringLiteral("p2"), nullptr, QStringLiteral("QUJDRA=="), qint64(2), QStringLiteral("old"), QString()});
    db->execute(insert, {QStringLiteral("p3"), QStringLiteral("assistant"), nullptr, qint64(3), QStringLiteral("old"), nullptr});

    const QList<Message> read = awaitStore(store.getMessagesForConversation(QStringLiteral("old")));
    ASSERT_EQ(idsOf(read), (QList<QString>{"p1", "p2", "p3"}));
    EXPECT_EQ(read[0].content, QStringLiteral("written before encryption"));
    EXPECT_EQ(read[0].reasoningContent, QStringLiteral("plain reasoning"));
    // The text must come back character for character. Treating it as ciphertext would produce an
    // undecryptable message with empty content instead.
    EXPECT_EQ(read[1].content, QStringLiteral("QUJDRA=="));
    // p2 was inserted with a NULL role, which reads as "user". In the same way p3's NULL content
    // reads as empty text.
    EXPECT_EQ(read[1].role, QStringLiteral("user"));
    EXPECT_EQ(read[1].reasoningContent, std::nullopt);
    EXPECT_EQ(read[2].content, QString());
    for (const Message &m : read)
        EXPECT_FALSE(m.isUndecryptable) << m.id.toStdString();

    // Rewriting a legacy row encrypts it from then on.
    Message edited = read[0];
    edited.content = QStringLiteral("edited");
    awaitStore(store.updateMessage(edited));
    const QString stored = *messageRow(path, QStringLiteral("p1")).text(QStringLiteral("content"));
    EXPECT_TRUE(content_cipher::looksLikeCiphertext(stored));
    EXPECT_EQ(awaitStore(store.getMessagesForConversation(QStringLiteral("old")))[0].content, QStringLiteral("edited"));
}

TEST_F(SQLiteMessagesTest, AnUndecryptableRowStaysUndecryptableAndItsUpdateIsRefused)
{
    SQLiteStorage &store = ready();
    const QString path = pathOf(store);
    const ContentKey key = keyOf(store);
    // A key of usable length that is not the user's. What it encrypts is well-formed ciphertext,
    // so the rows are recognised as encrypted and then fail to decrypt, which is a different path
    // from plain legacy text.
    const QByteArray lostKey(32, 'L');
    const QString lostContent = content_cipher::encrypt(lostKey, QStringLiteral("written under a lost key"));
    const QString lostReasoning = content_cipher::encrypt(lostKey, QStringLiteral("lost thoughts"));
    const QString goodContent = content_cipher::encrypt(*key, QStringLiteral("readable"));
    // isDirty is inserted as 0 so that a refused write which touched the row after all would show
    // up in the check further down.
    const QString insert = QStringLiteral(
        "INSERT INTO messages (id, role, content, timestamp, conversationId, reasoningContent, isDirty) "
        "VALUES (?, 'assistant', ?, ?, 'c', ?, 0)");
    rawOpen(path)->execute(insert, {QStringLiteral("lost"), lostContent, qint64(1), nullptr});
    // Only the reasoning is unreadable: rewriting the row would drop it for good.
    rawOpen(path)->execute(insert, {QStringLiteral("half"), goodContent, qint64(2), lostReasoning});

    // One unreadable column is enough to mark the whole message: "half" has readable content and
    // is still flagged, because its reasoning cannot be opened.
    QList<Message> read = awaitStore(store.getMessagesForConversation(QStringLiteral("c")));
    ASSERT_EQ(idsOf(read), (QList<QString>{"lost", "half"}));
    EXPECT_TRUE(read[0].isUndecryptable);
    EXPECT_EQ(read[0].content, QString()); // never the ciphertext
    EXPECT_TRUE(read[1].isUndecryptable);
    EXPECT_EQ(read[1].reasoningContent, std::nullopt);

    StreamRecorder recorder(store);
    // Each message is a copy that still carries the undecryptable mark from the read; only its
    // content is replaced. Supplying new text must not be enough to get past the refusal, neither
    // through updateMessage nor through addMessage, which would overwrite the row with the same
    // id.
    for (Message message : read) {
        SCOPED_TRACE(message.id.toStdString());
        message.content = QStringLiteral("an attempt to overwrite");
        const QString update = failureOf(store.updateMessage(message));
        EXPECT_TRUE(update.startsWith(QStringLiteral("Exception: Refusing to store message ") + message.id)) << update.toStdString();
        const QString add = failureOf(store.addMessage(message));
        EXPECT_TRUE(add.startsWith(QStringLiteral("Exception: Refusing to store message ") + message.id)) << add.toStdString();
    }
    // The recorder spans all four refused calls, so listeners are not told of a change that did
    // not happen.
    EXPECT_TRUE(recorder.events.isEmpty());

    const SqlRow lost = messageRow(path, QStringLiteral("lost"));
    EXPECT_EQ(lost.text(QStringLiteral("content")), lostContent);
    EXPECT_EQ(lost.integer(QStringLiteral("isDirty")), 0);
    // Compares the stored ciphertext itself. Whoever regains the lost key can still read the
    // reasoning only if this text is left exactly as it was.
    EXPECT_EQ(messageRow(path, QStringLiteral("half")).text(QStringLiteral("reasoningContent")), lostReasoning);
    read = awaitStore(store.getMessagesForConversation(QStringLiteral("c")));
    ASSERT_EQ(read.size(), 2);
    EXPECT_TRUE(read[0].isUndecryptable);
    EXPECT_TRUE(read[1].isUndecryptable);
}

// ---- Messages: refusals -----------------------------------------------------------------------

TEST_F(SQLiteMessagesTest, MessageWritesAreRefusedWithoutAUsableKey)
{
    SQLiteStorage &store = ready();
    const QString userId = store.getCurrentUser()->id();
    const QString path = pathOf(store);
    Message existing = makeMessage(QStringLiteral("kept"), QStringLiteral("c"), QStringLiteral("before"), 1);
    awaitStore(store.addMessage(existing));
    // The raw column text is kept so that the later comparison also notices a rewrite of the kept
    // row, not merely the loss of its readable content.
    const QString storedBefore = *messageRow(path, QStringLiteral("kept")).text(QStringLiteral("content"));

    struct Case {
        const char *name;
        bool keychainLocked; // else the keychain answers but holds no key
    };
    // The order of the cases matters: the second one first lifts the failures that the first one
    // switched on.
    for (const Case &c : {Case{"keychain locked", true}, Case{"no key stored", false}}) {
        SCOPED_TRACE(c.name);
        if (c.keychainLocked) {
            lockKeychain(store);
        } else {
            keychain->failReads = false;
            keychain->failWrites = false;
            // Empties the storage behind the switchable wrapper. With the failures lifted, a read
            // now succeeds and finds no key, which is the situation that this case needs.
            awaitStore(keychain->inner().deleteAll());
            forgetCachedKeys(store);
        }
        StreamRecorder recorder(store);
        Message fresh = makeMessage(QStringLiteral("new"), QStringLiteral("c"), QStringLiteral("not stored"), 2);
        Message changed = existing;
        changed.content = QStringLiteral("not stored either");
        const QString add = failureOf(store.addMessage(fresh));
        const QString update = failureOf(store.updateMessage(changed));
        // The two causes must stay distinguishable. A locked keychain passes its own error on and
        // marks encryption as unavailable; a keychain that answers without a key leads to the
        // refusal that names the user.
        if (c.keychainLocked) {
            EXPECT_TRUE(add.contains(QStringLiteral("locked collection"))) << add.toStdString();
            EXPECT_TRUE(update.contains(QStringLiteral("locked collection"))) << update.toStdString();
            EXPECT_TRUE(store.isEncryptionUnavailable());
        } else {
            EXPECT_EQ(add, QStringLiteral("Exception: ") + kStoreRefusal + userId);
            EXPECT_EQ(update, QStringLiteral("Exception: ") + kUpdateRefusal + userId);
        }
        EXPECT_TRUE(recorder.events.isEmpty());
        // Asked directly rather than through messageRow, which would count the missing row as a
        // failure.
        EXPECT_FALSE(rawOpen(path)->queryFirst(QStringLiteral("SELECT id FROM messages WHERE id = 'new'")));
        EXPECT_EQ(messageRow(path, QStringLiteral("kept")).text(QStringLiteral("content")), storedBefore);
    }
}

TEST_F(SQLiteMessagesTest, ReadingWhileTheKeychainIsLockedMarksCiphertextUndecryptable)
{
    // The plain row gets time 1 and the encrypted one time 2, so they are read as p, then s.
    // Losing the keychain may hide only what needs a key: p keeps its text, s comes back marked
    // and empty, and the read as a whole does not fail.
    SQLiteStorage &store = ready();
    const QString path = pathOf(store);
    Message secret = makeMessage(QStringLiteral("s"), QStringLiteral("c"), QStringLiteral("secret"), 2);
    awaitStore(store.addMessage(secret));
    rawOpen(path)->execute(QStringLiteral("INSERT INTO messages (id, content, timestamp, conversationId) "
                                          "VALUES ('p', 'plain words', 1, 'c')"));
    lockKeychain(store);
    // Attached after the keychain is locked and before the read, so the single signal counted
    // belongs to that read.
    QSignalSpy unavailable(&store, &SQLiteStorage::encryptionUnavailable);
    const QList<Message> read = awaitStore(store.getMessagesForConversation(QStringLiteral("c")));
    ASSERT_EQ(idsOf(read), (QList<QString>{"p", "s"}));
    EXPECT_EQ(read[0].content, QStringLiteral("plain words"));
    EXPECT_FALSE(read[0].isUndecryptable);
    EXPECT_EQ(read[1].content, QString());
    EXPECT_TRUE(read[1].isUndecryptable);
    EXPECT_TRUE(store.isEncryptionUnavailable());
    EXPECT_EQ(unavailable.count(), 1);
}

// Without an open workspace database a write has to fail loudly, since its data would otherwise be
// lost unnoticed, while a read simply answers with an empty list.
TEST_F(SQLiteMessagesTest, WithoutAWorkspaceDatabaseWritesFailAndReadsAreEmpty)
{
    SQLiteStorage &store = ready();
    Message message = makeMessage(QStringLiteral("m"), QStringLiteral("c"), QStringLiteral("x"), 1);
    // Stored before closing, so that the empty read at the end comes from the closed database and
    // not from a conversation that had no messages.
    awaitStore(store.addMessage(message));
    awaitStore(store.close());

    const QString notOpen = QStringLiteral("Exception: Workspace database not open");
    const std::optional<OrderedJson> value = OrderedJson::object();
    EXPECT_EQ(failureOf(store.putConversation(QStringLiteral("k"), value)), notOpen);
    EXPECT_EQ(failureOf(store.softDeleteConversation(QStringLiteral("k"))), notOpen);
    EXPECT_EQ(failureOf(store.addMessage(message)), notOpen);
    EXPECT_EQ(failureOf(store.updateMessage(message)), notOpen);
    EXPECT_EQ(failureOf(store.softDeleteMessage(QStringLiteral("m"))), notOpen);
    EXPECT_TRUE(awaitStore(store.getMessagesForConversation(QStringLiteral("c"))).isEmpty());
}

// ---- Reading a conversation -------------------------------------------------------------------

TEST_F(SQLiteMessagesTest, AConversationReadsItsLiveMessagesOldestFirst)
{
    SQLiteStorage &store = ready();
    const QString path = pathOf(store);
    // Sorted by time, conversation a holds early at 100, middle at 200, gone at 250 and late at
    // 300. The deleted row would fall between middle and late, and other at 150 between early and
    // middle, so a missing filter shows up in the middle of the list.
    struct Row {
        const char *id;
        const char *conversation;
        qint64 timestamp;
    };
    // Added out of order, across two conversations.
    for (const Row &r : {Row{"late", "a", 300}, Row{"early", "a", 100}, Row{"other", "b", 150}, Row{"middle", "a", 200},
                         Row{"gone", "a", 250}}) {
        Message m = makeMessage(QLatin1String(r.id), QLatin1String(r.conversation), QLatin1String(r.id), r.timestamp);
        awaitStore(store.addMessage(m));
    }
    awaitStore(store.softDeleteMessage(QStringLiteral("gone")));
    const SqlRow gone = messageRow(path, QStringLiteral("gone"));
    ASSERT_TRUE(gone.integer(QStringLiteral("deletedAt")));
    // Both columns carry the same instant, and the row is marked dirty: a soft deletion is an
    // ordinary change to the row and not its removal.
    EXPECT_EQ(gone.integer(QStringLiteral("updatedAt")), gone.integer(QStringLiteral("deletedAt")));
    EXPECT_EQ(gone.integer(QStringLiteral("isDirty")), 1);

    EXPECT_EQ(idsOf(awaitStore(store.getMessagesForConversation(QStringLiteral("a")))),
              (QList<QString>{"early", "middle", "late"}));
    EXPECT_EQ(idsOf(awaitStore(store.getMessagesForConversation(QStringLiteral("b")))), QList<QString>{"other"});
    EXPECT_TRUE(awaitStore(store.getMessagesForConversation(QStringLiteral("nothing here"))).isEmpty());
}

// Updating and adding treat a deletion mark in opposite ways. updateMessage changes the content
// underneath it and the message stays hidden; addMessage with the same id clears the mark and
// makes the message visible again.
TEST_F(SQLiteMessagesTest, SoftDeletedMessagesStayDeletedWhenUpdatedAndComeBackWhenAddedAgain)
{
    SQLiteStorage &store = ready();
    const QString path = pathOf(store);
    Message message = makeMessage(QStringLiteral("m"), QStringLiteral("c"), QStringLiteral("first"), 1);
    awaitStore(store.addMessage(message));
    awaitStore(store.softDeleteMessage(QStringLiteral("m")));
    // Keeps the exact value, so the check after the update notices a deletion time that was
    // renewed as well as one that was cleared.
    const qint64 deletedAt = *messageRow(path, QStringLiteral("m")).integer(QStringLiteral("deletedAt"));

    message.content = QStringLiteral("second");
    awaitStore(store.updateMessage(message));
    EXPECT_EQ(messageRow(path, QStringLiteral("m")).integer(QStringLiteral("deletedAt")), deletedAt);
    EXPECT_TRUE(awaitStore(store.getMessagesForConversation(QStringLiteral("c"))).isEmpty());

    // Sets a version other than 0 so that the reset by addMessage can be seen.
    rawOpen(path)->execute(QStringLiteral("UPDATE messages SET syncVersion = 4 WHERE id = 'm'"));
    message.content = QStringLiteral("third");
    awaitStore(store.addMessage(message));
    const SqlRow row = messageRow(path, QStringLiteral("m"));
    EXPECT_EQ(row.integer(QStringLiteral("deletedAt")), std::nullopt);
    EXPECT_EQ(row.integer(QStringLiteral("syncVersion")), 0);
    const QList<Message> read = awaitStore(store.getMessagesForConversation(QStringLiteral("c")));
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].content, QStringLiteral("third"));

    // An id no row has.
    awaitStore(store.softDeleteMessage(QStringLiteral("nobody")));
    // The only row is m. The unknown id was not inserted, and the earlier deletion of m had not
    // removed its row either.
    EXPECT_EQ(rawOpen(path)->queryFirst(QStringLiteral("SELECT COUNT(*) AS n FROM messages"))->integer(QStringLiteral("n")), 1);
}

// ---- Events -----------------------------------------------------------------------------------

TEST_F(SQLiteMessagesTest, EachOperationSendsItsEventsAfterItsWrite)
{
    // The expected events are compared as a whole list, so an extra event or a repeated one fails
    // the case just as a missing one does. An empty list means that the operation stays silent.
    struct Case {
        const char *name;
        std::function<void(SQLiteStorage &)> run;
        QStringList events;
    };
    const std::optional<OrderedJson> record = conversation_record::make(
        QStringLiteral("Chat"), conversation_record::Kind::Conversation, QStringLiteral("/"), QDateTime::currentDateTime());
    // The cases share one store and run in this order, so each builds on the rows left by those
    // before it: k is deleted by the second case, and m is updated before it is soft-deleted.
    // Moving a case can change what later ones find.
    const std::vector<Case> cases{
        {"putConversation", [&](SQLiteStorage &s) { awaitStore(s.putConversation(QStringLiteral("new"), record)); },
         {"conversations"}},
        {"softDeleteConversation", [](SQLiteStorage &s) { awaitStore(s.softDeleteConversation(QStringLiteral("k"))); },
         {"conversations"}},
        {"refreshConversationsSnapshot", [](SQLiteStorage &s) { awaitStore(s.refreshConversationsSnapshot()); },
         {"conversations"}},
        {"addMessage",
         [](SQLiteStorage &s) {
             Message m = makeMessage(QStringLiteral("added"), QStringLiteral("c"), QStringLiteral("hi"), 5);
             awaitStore(s.addMessage(m));
         },
         {"messages"}},
        {"updateMessage",
         [](SQLiteStorage &s) {
             Message m = makeMessage(QStringLiteral("m"), QStringLiteral("c"), QStringLiteral("changed"), 1);
             awaitStore(s.updateMessage(m));
         },
         {"messages"}},
        {"softDeleteMessage", [](SQLiteStorage &s) { awaitStore(s.softDeleteMessage(QStringLiteral("m"))); }, {}},
        {"getMessagesForConversation",
         [](SQLiteStorage &s) { awaitStore(s.getMessagesForConversation(QStringLiteral("c"))); },
         {}},
    };
    SQLiteStorage &store = ready();
    const QString path = pathOf(store);
    const std::optional<OrderedJson> existing = OrderedJson::object();
    awaitStore(store.putConversation(QStringLiteral("k"), existing));
    Message m = makeMessage(QStringLiteral("m"), QStringLiteral("c"), QStringLiteral("hello"), 1);
    awaitStore(store.addMessage(m));
    // A connection apart from the store's. It sees only what has been committed, so a listener
    // that finds a row through it proves that the write was finished before the event was sent.
    auto db = rawOpen(path);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case and after the setup writes, so it records the events of this
        // one operation only.
        StreamRecorder recorder(store);
        // What a listener that re-reads on the event finds.
        QStringList liveMessageIds;
        // Limits the connection to this iteration. It is declared after the list that the lambda
        // fills and is therefore destroyed first; without it, the slot of an earlier case would
        // run in the next one and append to a list that is gone.
        QObject context;
        QObject::connect(&store, &SQLiteStorage::messagesStream, &context, [&](const QList<Message> &) {
            for (const SqlRow &row : db->query(QStringLiteral("SELECT id FROM messages WHERE deletedAt IS NULL")))
                liveMessageIds.append(*row.text(QStringLiteral("id")));
        });
        c.run(store);
        EXPECT_EQ(recorder.events, c.events);
        if (c.events.contains(QStringLiteral("messages"))) {
            EXPECT_TRUE(recorder.messages.isEmpty()); // the bare change signal
        }
        if (QLatin1String(c.name) == QLatin1String("addMessage")) {
            EXPECT_TRUE(liveMessageIds.contains(QStringLiteral("added"))) << liveMessageIds.join(',').toStdString();
        }
        // Unlike the messages event, this one brings its data along: the snapshot sent is the one
        // the store itself now returns.
        if (c.events.contains(QStringLiteral("conversations"))) {
            ASSERT_TRUE(recorder.conversations);
            EXPECT_EQ(recorder.conversations, store.conversations());
        }
    }
    // The snapshot was already there when putConversation completed.
    EXPECT_TRUE(store.conversations()->contains(QStringLiteral("new")));
    // k was put during the setup and deleted by the second case; later snapshots must not bring it
    // back.
    EXPECT_FALSE(store.conversations()->contains(QStringLiteral("k")));
}

// ---- Conversation records ---------------------------------------------------------------------

TEST_F(SQLiteMessagesTest, TheConversationMapHoldsWhatWasPutAndDropsWhatWasDeleted)
{
    SQLiteStorage &store = ready();
    const QString path = pathOf(store);
    LogCapture log;
    const QDateTime created = QDateTime::fromString(QStringLiteral("2024-03-07T09:05:01.250"), Qt::ISODateWithMs);
    const std::optional<OrderedJson> root =
        conversation_record::make(QStringLiteral("Work"), conversation_record::Kind::Folder, QStringLiteral("/"), created);
    awaitStore(store.putConversation(QStringLiteral("/"), root));
    // A record without a value is still a record. It is stored as SQL NULL and appears in the map
    // as JSON null under its key, so the map below has two entries.
    const std::optional<OrderedJson> none;
    awaitStore(store.putConversation(QStringLiteral("u_empty"), none));

    ConversationSnapshot snapshot = store.conversations();
    ASSERT_EQ(snapshot->size(), 2);
    EXPECT_EQ(*snapshot->find(QStringLiteral("/")), *root);
    // Compares the exact text, which fixes the order of the fields and the milliseconds in
    // createdAt, and not just the values.
    EXPECT_EQ(snapshot->find(QStringLiteral("/"))->dump(),
              R"({"label":"Work","type":"folder","parent":"/","createdAt":"2024-03-07T09:05:01.250"})");
    EXPECT_TRUE(snapshot->find(QStringLiteral("u_empty"))->is_null());
    const SqlRow rootRow = conversationRow(path, QStringLiteral("/"));
    EXPECT_EQ(rootRow.text(QStringLiteral("value")), json::dump(*root));
    EXPECT_EQ(rootRow.integer(QStringLiteral("isDirty")), 1);
    EXPECT_EQ(rootRow.integer(QStringLiteral("syncVersion")), 0);
    EXPECT_EQ(conversationRow(path, QStringLiteral("u_empty")).text(QStringLiteral("value")), std::nullopt);
    for (const QString &line :
         {QStringLiteral("[SQLiteStorage] putConversation START: key=/ value=%1 workspace=%2")
              .arg(json::dump(*root), store.getCurrentWorkspace()->id()),
          QStringLiteral("[SQLiteStorage] putConversation INSERT COMPLETED: key=/ (attempt 1)"),
          QStringLiteral("[SQLiteStorage] putConversation VERIFIED: key=/"),
          QStringLiteral("[SQLiteStorage] putConversation FINISHED: key=/ (snapshot emitted)"),
          QStringLiteral("[SQLiteStorage] putConversation START: key=u_empty value=null workspace=")})
        EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.joined().toStdString();

    // Soft deletion hides the record; putting it again brings it back whole.
    awaitStore(store.softDeleteConversation(QStringLiteral("/")));
    EXPECT_FALSE(store.conversations()->contains(QStringLiteral("/")));
    const SqlRow deleted = conversationRow(path, QStringLiteral("/"));
    ASSERT_TRUE(deleted.integer(QStringLiteral("deletedAt")));
    EXPECT_EQ(deleted.integer(QStringLiteral("updatedAt")), deleted.integer(QStringLiteral("deletedAt")));
    // Puts in values that differ from those of a new row, so that the following put can be seen to
    // reset the version to 0 and the dirty flag to 1.
    rawOpen(path)->execute(QStringLiteral("UPDATE conversations SET syncVersion = 3, isDirty = 0 WHERE key = '/'"));
    awaitStore(store.putConversation(QStringLiteral("/"), root));
    EXPECT_TRUE(store.conversations()->contains(QStringLiteral("/")));
    const SqlRow back = conversationRow(path, QStringLiteral("/"));
    EXPECT_EQ(back.integer(QStringLiteral("deletedAt")), std::nullopt);
    EXPECT_EQ(back.integer(QStringLiteral("syncVersion")), 0);
    EXPECT_EQ(back.integer(QStringLiteral("isDirty")), 1);

    // Deleting a key no row has changes nothing, and still sends the map.
    StreamRecorder recorder(store);
    awaitStore(store.softDeleteConversation(QStringLiteral("nobody")));
    EXPECT_EQ(recorder.events, QStringList{QStringLiteral("conversations")});
    // The root folder, which was put back, and u_empty.
    EXPECT_EQ(store.conversations()->size(), 2);
}

// The trigger counts down by itself. It raises FAIL, which in SQLite ends the statement but keeps
// the changes already made, so the decrement survives the failed insert. With ABORT the decrement
// would be undone and the counter would never reach 0.
TEST_F(SQLiteMessagesTest, PutConversationRetriesAFailingWriteTwiceThenGivesUp)
{
    SQLiteStorage &store = ready();
    // The write fails as often as the counter says, then goes through.
    rawOpen(pathOf(store))
        ->executeScript(QStringLiteral(
            "CREATE TABLE failures (remaining INTEGER);"
            "INSERT INTO failures VALUES (0);"
            "CREATE TRIGGER failing_put BEFORE INSERT ON conversations WHEN (SELECT remaining FROM failures) > 0 "
            "BEGIN UPDATE failures SET remaining = remaining - 1; SELECT RAISE(FAIL, 'simulated write failure'); END;"));
    struct Case {
        const char *key;
        int failures;
        bool succeeds;
    };
    // With 2 failures the counter goes 2, 1, 0 and the third attempt gets through. With 3 it
    // reaches 0 only on the third attempt, which still fails; a fourth would succeed, so this case
    // shows that the store stops after three.
    for (const Case &c : {Case{"twice", 2, true}, Case{"always", 3, false}}) {
        SCOPED_TRACE(c.key);
        const QString key = QLatin1String(c.key);
        rawOpen(pathOf(store))->execute(QStringLiteral("UPDATE failures SET remaining = ?"), {c.failures});
        // Renewed for each case, so the attempts logged for the first key cannot satisfy the
        // checks for the second.
        LogCapture log;
        StreamRecorder recorder(store);
        const std::optional<OrderedJson> value = OrderedJson::object();
        // failureOf gives an empty string when the operation succeeds, which is how the successful
        // case is recognised below.
        const QString failure = failureOf(store.putConversation(key, value));
        for (int attempt = 1; attempt <= c.failures; ++attempt)
            EXPECT_TRUE(log.contains(QStringLiteral("[SQLiteStorage] putConversation FAILED (attempt %1/3): "
                                                    "SqliteException: simulated write failure")
                                         .arg(attempt)))
                << log.joined().toStdString();
        if (c.succeeds) {
            EXPECT_EQ(failure, QString());
            EXPECT_TRUE(log.contains(QStringLiteral("putConversation INSERT COMPLETED: key=%1 (attempt 3)").arg(key)));
            EXPECT_FALSE(log.contains(QStringLiteral("FATAL")));
            EXPECT_EQ(recorder.events, QStringList{QStringLiteral("conversations")});
            EXPECT_TRUE(store.conversations()->contains(key));
        } else {
            EXPECT_TRUE(failure.startsWith(QStringLiteral("SqliteException: simulated write failure"))) << failure.toStdString();
            EXPECT_TRUE(log.contains(
                QStringLiteral("[SQLiteStorage] putConversation FATAL: All 3 attempts failed for key=%1").arg(key)));
            // Giving up leaves no trace for listeners: no event is sent and the key does not show
            // up in the map.
            EXPECT_TRUE(recorder.events.isEmpty());
            EXPECT_FALSE(store.conversations()->contains(key));
        }
    }
}

// ---- A writer killed mid-burst ----------------------------------------------------------------
// The writer is a child process running a disabled test of this binary, told by environment
// variables where the data directory, the keychain items and its record of completed writes are.
// Both processes use the real Secret Service, so that the parent reads with the child's key.

const char *const kBurstDataEnv = "ZOLVI_TEST_BURST_DATA_DIR";
const char *const kBurstServiceEnv = "ZOLVI_TEST_BURST_KEYCHAIN_SERVICE";
const char *const kBurstRecordEnv = "ZOLVI_TEST_BURST_RECORD";
const QString kBurstConversation = QStringLiteral("burst-conversation");

// Depends on the id alone, so the parent can work out what each message must contain without being
// told by the child. For burst-7 that is "content of burst-7 " followed by 200 times x, 219
// characters in all.
QString burstContent(const QString &id)
{
    return QStringLiteral("content of ") + id + QStringLiteral(" ") + QString(200, QLatin1Char('x'));
}

// GoogleTest skips a test with the DISABLED_ prefix unless it is asked to run such tests too, and
// the check of the environment variable covers a run that asks for all of them without being the
// child.
TEST_F(SQLiteMessagesTest, DISABLED_BurstWriterChild)
{
    const QString dataDir = qEnvironmentVariable(kBurstDataEnv);
    if (dataDir.isEmpty())
        GTEST_SKIP() << "runs only as the child of AKilledWriterLeavesAnIntactDatabaseWithEveryCompletedWrite";
    const std::optional<QString> custom = dataDir;
    awaitStore(directories->setCustomDirectory(custom));
    // The directory and the keychain are both switched to the parent's before the store is opened,
    // so the child writes to the same database with the same key.
    keychain = std::make_shared<SwitchableKeychain>(
        std::make_shared<SecureKeyValueStorage>(qEnvironmentVariable(kBurstServiceEnv)));
    restartEncryption();
    SQLiteStorage &store = ready();

    const QByteArray recordPath = QFile::encodeName(qEnvironmentVariable(kBurstRecordEnv));
    // Uses the system calls directly, so a line does not wait in a buffer of the process, where
    // SIGKILL would discard it.
    const int record = ::open(recordPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_GE(record, 0);
    // Runs until the parent kills it; the limit only ends an orphan.
    for (int i = 0; i < 200'000; ++i) {
        const QString id = QStringLiteral("burst-%1").arg(i);
        Message message = makeMessage(id, kBurstConversation, burstContent(id), 1'000 + i);
        awaitStore(store.addMessage(message));
        // The id is noted only after addMessage has completed. A kill between the two leaves a
        // stored message without a line, but not a line without its message. As one message is
        // awaited at a time, the table can be ahead of the record by one at most.
        const QByteArray line = id.toUtf8() + '\n';
        ASSERT_EQ(::write(record, line.constData(), size_t(line.size())), ssize_t(line.size()));
        // Brings the line to the disk before the next message is started, so the record keeps pace
        // with the writes.
        ASSERT_EQ(::fsync(record), 0);
    }
    ::close(record);
}

TEST_F(SQLiteMessagesTest, AKilledWriterLeavesAnIntactDatabaseWithEveryCompletedWrite)
{
    // A unique name for each run keeps the items apart from those of other runs in the real
    // keychain.
    const QString service = QStringLiteral("zolvi-sqlite-burst-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    realKeychain = true; // the items are removed when the test ends
    keychain = std::make_shared<SwitchableKeychain>(std::make_shared<SecureKeyValueStorage>(service));
    restartEncryption();

    // The user, the key and the workspace exist before the child starts.
    SQLiteStorage &first = ready();
    // Taken while the store still has its user and workspace. It is also used at the end to
    // confirm that the reopened store works on the same file.
    const QString path = pathOf(first);
    // Closed before the child starts, so that the child is the only writer during the burst.
    awaitStore(first.close());

    const QString recordPath = testHome() + QStringLiteral("/completed-writes.txt");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kBurstDataEnv), dataDirectory);
    env.insert(QString::fromLatin1(kBurstServiceEnv), service);
    env.insert(QString::fromLatin1(kBurstRecordEnv), recordPath);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zolvi.debug=false"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same test binary. The child needs both arguments: the filter picks the writer,
    // and the second one lifts the DISABLED_ prefix.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SQLiteMessagesTest.DISABLED_BurstWriterChild"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();

    // Before the child has created the file, the result is an empty list, which lets the wait
    // below poll from the start. The part after the last newline is dropped:
    // "burst-0\nburst-1\nbur" gives two lines.
    auto completedLines = [&recordPath]() {
        QFile file(recordPath);
        if (!file.open(QIODevice::ReadOnly))
            return QList<QByteArray>();
        QList<QByteArray> lines = file.readAll().split('\n');
        lines.removeLast(); // empty, or a line whose newline was not written yet
        return lines;
    };
    // Kill it well into the burst, while it keeps writing.
    const bool burstRunning = runUntil(
        [&] { return child.state() == QProcess::NotRunning || completedLines().size() >= 150; }, 120s);
    // The wait also ends when the child stops early, so its result alone does not show that the
    // burst is going. The process must still be running, or there would be nothing to kill.
    ASSERT_TRUE(burstRunning && child.state() == QProcess::Running)
        << "the writer did not get going:\n" << child.readAll().toStdString();
    // SIGKILL cannot be caught, so the child has no chance to close the database or finish its
    // write.
    ASSERT_EQ(::kill(pid_t(child.processId()), SIGKILL), 0);
    // The record is final only once the process is gone; reading it earlier could miss lines still
    // being added.
    ASSERT_TRUE(runUntil([&] { return child.state() == QProcess::NotRunning; }, 30s));
    // QProcess reports death by a signal as a crash, so this rules out a child that had come to
    // its end by itself.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    // Read again after the death of the child, as more writes were usually completed between the
    // wait and the kill.
    const QList<QByteArray> completed = completedLines();
    ASSERT_GE(completed.size(), 150);
    {
        // The inner block closes this connection before the store opens the file again. SQLite
        // answers the check with a single row "ok" when it finds nothing wrong.
        auto db = rawOpen(path);
        EXPECT_EQ(db->queryFirst(QStringLiteral("PRAGMA integrity_check"))->at(0), SqlValue(QStringLiteral("ok")));
    }
    SQLiteStorage &reopened = ready();
    // If another user or workspace had been opened, the missing messages would look like lost
    // writes; this stops the test before that misleading result.
    ASSERT_EQ(pathOf(reopened), path);
    const QList<Message> stored = awaitStore(reopened.getMessagesForConversation(kBurstConversation));
    // Holds pointers into `stored`, which therefore has to stay alive and unchanged while the map
    // is in use.
    QHash<QString, const Message *> byId;
    for (const Message &m : stored)
        byId.insert(m.id, &m);
    // Every completed write is there and reads back; at most the one in flight got in besides.
    EXPECT_GE(stored.size(), completed.size());
    EXPECT_LE(stored.size(), completed.size() + 1);
    for (const QByteArray &line : completed) {
        const QString id = QString::fromUtf8(line);
        const Message *m = byId.value(id);
        // An assertion rather than an expectation, because the lines after it dereference the
        // pointer.
        ASSERT_NE(m, nullptr) << id.toStdString();
        EXPECT_EQ(m->content, burstContent(id));
        EXPECT_FALSE(m->isUndecryptable);
    }
}

} // namespace
