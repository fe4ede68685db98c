// The chat screen's operations on conversations, notes and folders over a real store: what each
// writer stores and when, folder moves, deletes of whole folders, the root's refusals, store
// failures, and the settings sheet that leads back to the drawer.

#include "screens/chat/chat_screen_test_support.h"

#include "screens/settings/settings_sheet_launcher.h"
#include "utils/json_utils.h"

#include <sqlite3.h>

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;
using conversation_record::Kind;

// A presenter of the settings sheet that only records; closing it reports the sheet closed.
class RecordingPresenter : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void openSettings() { ++opened; }
    Q_INVOKABLE void closeSettings() { SettingsSheetLauncher::instance().sheetClosed(); }
    int opened = 0;
};

class ChatScreenFoldersTest : public ChatScreenStateTest {
protected:
    void putRecord(const QString &key, Kind kind, const QString &parent, const QString &createdAt)
    {
        awaitStore(store->putConversation(key, conversation_record::make(QStringLiteral("Label ") + key, kind, parent,
                                                                         QDateTime::fromString(createdAt, Qt::ISODate))));
    }
    void putMessage(const QString &conversation, const QString &text)
    {
        Message m(newUniqueItemId(), QStringLiteral("user"), text, conversation, QDateTime::currentDateTime());
        awaitStore(store->addMessage(m));
    }
    const OrderedJson *stored(const QString &key) const { return store->conversations()->find(key); }
    // The stored record's member names in order; empty when nothing is stored.
    QStringList storedKeys(const QString &key) const
    {
        QStringList out;
        if (const OrderedJson *value = stored(key))
            for (const auto &[name, member] : value->items())
                out.append(json::toQ(name));
        return out;
    }
    QString storedMember(const QString &key, const char *member) const
    {
        const OrderedJson *value = stored(key);
        return value && value->contains(member) ? json::toQ(value->at(member).get<std::string>()) : QString();
    }
    // Runs `sql` on the current workspace's database file beside the store (a trigger that
    // makes the store's writes fail).
    void refuseInWorkspaceDatabase(const char *sql)
    {
        const QString path = await(directories->getDatabaseDirectory()) + QLatin1Char('/')
            + SQLiteStorageTestPeer::workspaceDbFileName(store->getCurrentUser()->id(), store->getCurrentWorkspace()->id());
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK) << path.toStdString();
        sqlite3_busy_timeout(db, 10000);
        char *error = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }
    // Every notice the screen shows from now on.
    std::unique_ptr<QSignalSpy> watchNotices() { return std::make_unique<QSignalSpy>(state.get(), &ChatScreenState::notify); }
    // The key of the folder the screen made last (the newest stored folder record).
    QString lastFolder() const
    {
        QString found;
        for (const auto &[key, value] : *store->conversations())
            if (conversation_record::kindOf(value) == Kind::Folder && key != QStringLiteral("/"))
                found = key;
        return found;
    }
};

TEST_F(ChatScreenFoldersTest, EachWriterStoresItsRecordWhenItShould)
{
    ChatScreenState &s = startState();
    ASSERT_TRUE(runUntil([&] { return stored(QStringLiteral("/")) != nullptr; }, 30s));
    // The root record as the screen refreshes it from an empty record.
    EXPECT_EQ(storedKeys(QStringLiteral("/")), (QStringList{"label", "createdAt", "type", "parent"}));

    // A new folder is stored at once, named as typed less the blanks around it.
    await(s.createFolderTask(QStringLiteral("/"), QStringLiteral("  Projects  ")));
    const QString folder = lastFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(storedKeys(folder), (QStringList{"label", "createdAt", "type", "parent"}));
    EXPECT_EQ(storedMember(folder, "label"), QStringLiteral("Projects"));
    EXPECT_EQ(storedMember(folder, "type"), QStringLiteral("folder"));
    EXPECT_EQ(storedMember(folder, "parent"), QStringLiteral("/"));
    // A blank name makes nothing.
    await(s.createFolderTask(QStringLiteral("/"), QStringLiteral("   ")));
    EXPECT_EQ(lastFolder(), folder);

    // A new note and a new conversation are stored by nothing here.
    s.setSelectedFolderId(folder);
    s.createNewNote();
    const QString note = s.currentConversationId();
    EXPECT_EQ(s.conversationRecord(note).value(QStringLiteral("parent")), folder);
    EXPECT_EQ(s.defaultLabelForConversation(note), QStringLiteral("New Note"));
    chatAnswers.append(ScriptedResponse::sse(wire::answer({"Hello"})));
    s.createNewConversation();
    const QString conversation = s.currentConversationId();
    EXPECT_EQ(s.defaultLabelForConversation(conversation), QStringLiteral("New Conversation"));
    processEvents();
    EXPECT_EQ(stored(note), nullptr);
    EXPECT_EQ(stored(conversation), nullptr);
    EXPECT_TRUE(s.isUnsavedConversation(note));

    // The first send stores the conversation in the selected folder, its type included.
    await(s.sendTurn(QStringLiteral("Hi")), kTurnTimeout);
    ASSERT_NE(stored(conversation), nullptr);
    EXPECT_EQ(storedKeys(conversation), (QStringList{"label", "createdAt", "parent", "type"}));
    EXPECT_EQ(storedMember(conversation, "parent"), folder);
    EXPECT_EQ(storedMember(conversation, "type"), QStringLiteral("conversation"));
    EXPECT_EQ(stored(note), nullptr);

    // A rename and a move store the screen's normalised record: its members in its order,
    // those only the store held dropped.
    OrderedJson extra = *stored(conversation);
    extra["lastUpdate"] = "2025-01-01T00:00:00.000";
    QSignalSpy applied(s.records(), &ConversationRecordsModel::snapshotApplied);
    awaitStore(store->putConversation(conversation, extra));
    ASSERT_TRUE(applied.count() > 0 || applied.wait(30000));
    const QStringList normalised{"label", "createdAt", "type", "parent"};
    await(s.renameItemTask(conversation, QStringLiteral("Trip plans")));
    EXPECT_EQ(storedMember(conversation, "label"), QStringLiteral("Trip plans"));
    EXPECT_EQ(storedKeys(conversation), normalised);
    await(s.moveConversationToFolderTask(conversation, QStringLiteral("/")));
    ASSERT_TRUE(runUntil([&] { return storedMember(conversation, "parent") == QStringLiteral("/"); }, 30s));
    EXPECT_EQ(storedKeys(conversation), normalised);
    EXPECT_EQ(storedMember(conversation, "label"), QStringLiteral("Trip plans"));
}

TEST_F(ChatScreenFoldersTest, FolderMovesFollowTheTreeRules)
{
    // / > A > B, / > D, and a conversation x.
    putRecord(QStringLiteral("A"), Kind::Folder, QStringLiteral("/"), QStringLiteral("2025-01-01T10:00:00"));
    putRecord(QStringLiteral("B"), Kind::Folder, QStringLiteral("A"), QStringLiteral("2025-01-02T10:00:00"));
    putRecord(QStringLiteral("D"), Kind::Folder, QStringLiteral("/"), QStringLiteral("2025-01-03T10:00:00"));
    putRecord(QStringLiteral("x"), Kind::Conversation, QStringLiteral("/"), QStringLiteral("2025-01-04T10:00:00"));
    ChatScreenState &s = startState();
    struct Case {
        const char *folder;
        const char *target;
        const char *parentAfter;
    };
    const Case cases[] = {
        {"A", "A", "/"},  // into itself
        {"A", "B", "/"},  // into its child
        {"D", "x", "/"},  // onto a conversation
        {"/", "D", "/"},  // the root
        {"D", "A", "A"},  // allowed
        {"D", "B", "B"},  // allowed, deeper
        {"A", "D", "/"},  // D is now inside A
        {"D", "/", "/"},  // back to the top
    };
    for (const Case &c : cases) {
        await(s.moveFolderToFolderTask(QString::fromLatin1(c.folder), QString::fromLatin1(c.target)));
        EXPECT_TRUE(runUntil([&] { return storedMember(QString::fromLatin1(c.folder), "parent") == QString::fromLatin1(c.parentAfter); }, 30s))
            << c.folder << " to " << c.target;
    }
    // The root's record never moves.
    EXPECT_EQ(storedMember(QStringLiteral("/"), "parent"), QStringLiteral("/"));
}

TEST_F(ChatScreenFoldersTest, DeletingAFolderTakesEverythingBelowItAndTheOpenConversationGivesWay)
{
    putRecord(QStringLiteral("f1"), Kind::Folder, QStringLiteral("/"), QStringLiteral("2024-01-01T10:00:00"));
    putRecord(QStringLiteral("f2"), Kind::Folder, QStringLiteral("f1"), QStringLiteral("2024-01-02T10:00:00"));
    putRecord(QStringLiteral("c-other"), Kind::Conversation, QStringLiteral("/"), QStringLiteral("2024-06-01T10:00:00"));
    putRecord(QStringLiteral("c-in"), Kind::Conversation, QStringLiteral("f1"), QStringLiteral("2025-01-01T10:00:00"));
    putRecord(QStringLiteral("n-deep"), Kind::Note, QStringLiteral("f2"), QStringLiteral("2024-02-01T10:00:00"));
    putMessage(QStringLiteral("c-in"), QStringLiteral("inside"));
    putMessage(QStringLiteral("n-deep"), QStringLiteral("deep note"));
    putMessage(QStringLiteral("c-other"), QStringLiteral("outside"));
    ChatScreenState &s = startState();
    ASSERT_EQ(s.currentConversationId(), QStringLiteral("c-in"));

    await(s.deleteItemTask(QStringLiteral("f1")));
    for (const char *key : {"f1", "f2", "c-in", "n-deep"}) {
        EXPECT_EQ(stored(QString::fromLatin1(key)), nullptr) << key;
        EXPECT_TRUE(s.conversationRecord(QString::fromLatin1(key)).isEmpty()) << key;
    }
    EXPECT_TRUE(awaitStore(store->getMessagesForConversation(QStringLiteral("c-in"))).isEmpty());
    EXPECT_TRUE(awaitStore(store->getMessagesForConversation(QStringLiteral("n-deep"))).isEmpty());
    EXPECT_EQ(s.conversationIds(), QStringList{QStringLiteral("c-other")});
    EXPECT_EQ(s.currentConversationId(), QStringLiteral("c-other"));
    ASSERT_TRUE(runUntil([&] { return shownContents() == QStringList{QStringLiteral("outside")}; }, 30s));

    // The last conversation gone: an empty screen.
    await(s.deleteItemTask(QStringLiteral("c-other")));
    EXPECT_TRUE(s.currentConversationId().isEmpty());
    EXPECT_EQ(s.messages()->count(), 0);
}

TEST_F(ChatScreenFoldersTest, TheRootRefusesAndSaysSo)
{
    ChatScreenState &s = startState();
    ASSERT_TRUE(runUntil([&] { return stored(QStringLiteral("/")) != nullptr; }, 30s));
    const std::string root = stored(QStringLiteral("/"))->dump();
    auto notices = watchNotices();
    await(s.deleteItemTask(QStringLiteral("/")));
    await(s.renameItemTask(QStringLiteral("/"), QStringLiteral("Elsewhere")));
    await(s.moveFolderToFolderTask(QStringLiteral("/"), QStringLiteral("/")));
    ASSERT_EQ(notices->count(), 2);
    EXPECT_EQ(notices->at(0).at(0).toString(), QStringLiteral("The root \"Folders\" folder cannot be deleted."));
    EXPECT_EQ(notices->at(1).at(0).toString(), QStringLiteral("The root \"Folders\" folder cannot be renamed."));
    processEvents();
    EXPECT_EQ(stored(QStringLiteral("/"))->dump(), root);
}

TEST_F(ChatScreenFoldersTest, StoreFailuresAreReportedAndTheScreenShowsWhatIsStored)
{
    // f1 holds c-in and f3, which holds n-deep; f2 stands beside it.
    putRecord(QStringLiteral("f1"), Kind::Folder, QStringLiteral("/"), QStringLiteral("2024-01-01T10:00:00"));
    putRecord(QStringLiteral("f2"), Kind::Folder, QStringLiteral("/"), QStringLiteral("2024-01-01T11:00:00"));
    putRecord(QStringLiteral("c-in"), Kind::Conversation, QStringLiteral("f1"), QStringLiteral("2025-01-01T10:00:00"));
    putRecord(QStringLiteral("f3"), Kind::Folder, QStringLiteral("f1"), QStringLiteral("2024-01-02T10:00:00"));
    putRecord(QStringLiteral("n-deep"), Kind::Note, QStringLiteral("f3"), QStringLiteral("2024-02-01T10:00:00"));
    putMessage(QStringLiteral("c-in"), QStringLiteral("inside"));
    ChatScreenState &s = startState();
    auto notices = watchNotices();

    // The database refuses to delete f3: the delete stops there, after f1 and c-in.
    refuseInWorkspaceDatabase("CREATE TRIGGER keep_f3 BEFORE UPDATE OF deletedAt ON conversations "
                              "WHEN NEW.key = 'f3' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    await(s.deleteItemTask(QStringLiteral("f1")));
    ASSERT_EQ(notices->count(), 1);
    EXPECT_TRUE(notices->at(0).at(0).toString().startsWith(QStringLiteral("Delete failed: ")))
        << notices->at(0).at(0).toString().toStdString();
    // What is still stored shows again; what went stays gone.
    EXPECT_FALSE(s.conversationRecord(QStringLiteral("f3")).isEmpty());
    EXPECT_FALSE(s.conversationRecord(QStringLiteral("n-deep")).isEmpty());
    EXPECT_TRUE(s.conversationIds().contains(QStringLiteral("n-deep")));
    EXPECT_TRUE(s.conversationRecord(QStringLiteral("f1")).isEmpty());
    EXPECT_TRUE(s.conversationRecord(QStringLiteral("c-in")).isEmpty());
    EXPECT_EQ(stored(QStringLiteral("c-in")), nullptr);
    EXPECT_TRUE(awaitStore(store->getMessagesForConversation(QStringLiteral("c-in"))).isEmpty());

    // Now it takes no record at all.
    refuseInWorkspaceDatabase("CREATE TRIGGER no_writes BEFORE INSERT ON conversations "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    await(s.createFolderTask(QStringLiteral("/"), QStringLiteral("Unstored")));
    ASSERT_EQ(notices->count(), 2);
    EXPECT_TRUE(notices->at(1).at(0).toString().startsWith(QStringLiteral("Failed to create folder: ")));
    for (const auto &folder : s.records()->folderRecords())
        EXPECT_NE(folder.label, QStringLiteral("Unstored"));

    await(s.renameItemTask(QStringLiteral("n-deep"), QStringLiteral("Renamed")));
    ASSERT_EQ(notices->count(), 3);
    EXPECT_TRUE(notices->at(2).at(0).toString().startsWith(QStringLiteral("Failed to rename conversation: ")));
    // The new label stays on screen.
    EXPECT_EQ(s.conversationRecord(QStringLiteral("n-deep")).value(QStringLiteral("label")), QStringLiteral("Renamed"));

    await(s.moveFolderToFolderTask(QStringLiteral("f3"), QStringLiteral("f2")));
    ASSERT_EQ(notices->count(), 4);
    EXPECT_TRUE(notices->at(3).at(0).toString().startsWith(QStringLiteral("Failed to move: ")));
    // The screen shows the stored parent again.
    EXPECT_EQ(s.conversationRecord(QStringLiteral("f3")).value(QStringLiteral("parent")), QStringLiteral("f1"));
}

TEST_F(ChatScreenFoldersTest, TheSettingsSheetLeadsBackToTheDrawerUnlessAMenuCommandCameBetween)
{
    ChatScreenState &s = startState();
    RecordingPresenter presenter;
    SettingsSheetLauncher &launcher = SettingsSheetLauncher::instance();
    launcher.setPresenter(&presenter);
    QSignalSpy reopened(&s, &ChatScreenState::drawerOpenRequested);

    // From the drawer's settings button: the drawer opens again when the sheet closes.
    s.setDrawerOpen(true);
    s.showSettingsSheet(true);
    s.setDrawerOpen(false);
    ASSERT_EQ(presenter.opened, 1);
    launcher.sheetClosed();
    ASSERT_TRUE(runUntil([&] { return reopened.count() == 1; }, 30s));

    // A menu-bar command while the sheet is open closes it and leaves the drawer closed.
    s.showSettingsSheet(true);
    ASSERT_EQ(presenter.opened, 2);
    s.createNewConversation();
    EXPECT_FALSE(launcher.isOpen());
    processEvents();
    EXPECT_EQ(reopened.count(), 1);

    // That command does not reach a later opening of the sheet.
    s.showSettingsSheet(true);
    launcher.sheetClosed();
    ASSERT_TRUE(runUntil([&] { return reopened.count() == 2; }, 30s));

    // Opened without the drawer (the conversation menu): nothing reopens.
    s.showSettingsSheet(false);
    launcher.sheetClosed();
    processEvents();
    EXPECT_EQ(reopened.count(), 2);
    launcher.clearPresenter(&presenter);
}

} // namespace
} // namespace zolvi::test

#include "chat_screen_folders_test.moc"
