/*
 * Checks how the chat screen's state follows the conversation records in the store: which
 * conversation it opens, which ones it lists, and how it reacts to deletions, odd records,
 * workspace switches and a second screen. Records written before startState() are part of the
 * first load, while those written after it arrive as live updates. Live updates reach the screen
 * through the event loop, so the tests poll with runUntil() before they assert. The helpers write
 * into whichever workspace is current at that moment.
 */
#include "screens/chat/chat_screen_test_support.h"

#include "screens/screen_hooks.h"
#include "utils/json_utils.h"

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;
using conversation_record::Kind;

class ChatScreenRecordsTest : public ChatScreenStateTest {
protected:
    // The creation time is a parameter because the screen orders conversations by it. The strings
    // carry no offset, so Qt reads them as local time; since they all have the same form, their
    // order holds in any time zone. The label is derived from the key, so "c-old" becomes "Label
    // c-old".
    void putRecord(const QString &key, Kind kind, const QString &createdAt)
    {
        const QDateTime created = QDateTime::fromString(createdAt, Qt::ISODate);
        awaitStore(store->putConversation(key, conversation_record::make(QStringLiteral("Label ") + key, kind,
                                                                         conversation_record::kRootKey, created)));
    }
    // A fresh id per call keeps repeated calls from writing to the same message. Callers store the
    // conversation's record first with putRecord(), and the message takes the present time
    // whatever date that record has.
    void putMessage(const QString &conversation, const QString &text)
    {
        Message m(newUniqueItemId(), QStringLiteral("user"), text, conversation, QDateTime::currentDateTime());
        awaitStore(store->addMessage(m));
    }
    // The label of a stored record; empty when there is none.
    QString storedLabel(const QString &key) const
    {
        // The lookup gives null until the record exists, so this can be polled from runUntil()
        // before the store has written anything.
        const OrderedJson *value = store->conversations()->find(key);
        return value ? conversation_record::labelOf(*value) : QString();
    }
};

TEST_F(ChatScreenRecordsTest, StartOpensTheNewestConversationAndStoresTheRootRecord)
{
    putRecord(QStringLiteral("c-old"), Kind::Conversation, QStringLiteral("2024-01-01T10:00:00"));
    putRecord(QStringLiteral("c-new"), Kind::Conversation, QStringLiteral("2025-01-01T10:00:00"));
    // The folder has the latest date of the three. If folders counted as conversations, it would
    // be listed first and opened instead of c-new.
    putRecord(QStringLiteral("f-1"), Kind::Folder, QStringLiteral("2026-01-01T10:00:00"));
    putMessage(QStringLiteral("c-old"), QStringLiteral("old text"));
    putMessage(QStringLiteral("c-new"), QStringLiteral("new text"));

    ChatScreenState &s = startState();
    EXPECT_EQ(s.conversationIds(), (QStringList{QStringLiteral("c-new"), QStringLiteral("c-old")}));
    EXPECT_EQ(s.currentConversationId(), QStringLiteral("c-new"));
    EXPECT_EQ(shownContents(), QStringList{QStringLiteral("new text")});
    // The root folder is stored with its type and the workspace's name.
    ASSERT_TRUE(runUntil([&] { return store->conversations()->contains(QStringLiteral("/")); }, 30s));
    // The wait above makes sure the lookup is not null here. The record is copied out, so the
    // check does not lean on a pointer into a store that is still changing.
    const OrderedJson root = *store->conversations()->find(QStringLiteral("/"));
    EXPECT_EQ(conversation_record::kindOf(root), Kind::Folder);
    EXPECT_EQ(s.conversationRecord(QStringLiteral("/")).value(QStringLiteral("type")), QStringLiteral("folder"));

    // Renaming the workspace relabels the root at once and stores it.
    const Workspace workspace = *store->getCurrentWorkspace();
    // The name is padded on purpose: "  Home  " has to arrive as the label "Home", so the trimmed
    // name is what both the store and the screen must hold.
    awaitStore(store->updateWorkspace(workspace.copyWith({.name = QStringLiteral("  Home  ")})));
    ASSERT_TRUE(runUntil([&] { return storedLabel(QStringLiteral("/")) == QStringLiteral("Home"); }, 30s));
    // There is no wait here: once the store holds the new label, the screen must already show it.
    EXPECT_EQ(s.conversationRecord(QStringLiteral("/")).value(QStringLiteral("label")), QStringLiteral("Home"));
}

TEST_F(ChatScreenRecordsTest, AConversationDeletedElsewhereGivesWayToTheNewestLeft)
{
    putRecord(QStringLiteral("c-old"), Kind::Conversation, QStringLiteral("2024-01-01T10:00:00"));
    putRecord(QStringLiteral("c-new"), Kind::Conversation, QStringLiteral("2025-01-01T10:00:00"));
    putMessage(QStringLiteral("c-old"), QStringLiteral("old text"));
    ChatScreenState &s = startState();
    ASSERT_EQ(s.currentConversationId(), QStringLiteral("c-new"));

    // c-new is the open conversation, so its deletion forces a choice, and c-old is what remains.
    awaitStore(store->softDeleteConversation(QStringLiteral("c-new")));
    ASSERT_TRUE(runUntil([&] { return s.currentConversationId() == QStringLiteral("c-old"); }, 30s));
    // The id changes before the messages have been read, so the rows need a wait of their own.
    ASSERT_TRUE(runUntil([&] { return shownContents() == QStringList{QStringLiteral("old text")}; }, 30s));

    awaitStore(store->softDeleteConversation(QStringLiteral("c-old")));
    // With no conversation left the screen has none open, which shows as an empty id. The rows
    // must be gone by the same moment, hence no second wait for them.
    ASSERT_TRUE(runUntil([&] { return s.currentConversationId().isEmpty(); }, 30s));
    EXPECT_EQ(s.messages()->count(), 0);
    EXPECT_TRUE(s.conversationIds().isEmpty());

    // A conversation not yet sent stays open through later snapshots.
    s.createNewConversation();
    const QString unsaved = s.currentConversationId();
    // c-3 is newer than everything before it, so a screen that simply followed the newest record
    // would jump to it.
    putRecord(QStringLiteral("c-3"), Kind::Conversation, QStringLiteral("2026-01-01T10:00:00"));
    // Seeing c-3 in the list proves that the snapshot was handled. Without this wait the next
    // check could pass before the update had even arrived.
    ASSERT_TRUE(runUntil([&] { return s.conversationIds().contains(QStringLiteral("c-3")); }, 30s));
    EXPECT_EQ(s.currentConversationId(), unsaved);
}

TEST_F(ChatScreenRecordsTest, OpeningConversationsInQuickSuccessionShowsTheLastOne)
{
    // c-new has the latest date and is opened at the start, which leaves c-a and c-b still to be
    // read. Those two share a date, but nothing below depends on their order.
    for (const char *id : {"c-a", "c-b", "c-new"}) {
        putRecord(QString::fromLatin1(id), Kind::Conversation,
                  id == QByteArray("c-new") ? QStringLiteral("2026-01-01T10:00:00") : QStringLiteral("2025-01-01T10:00:00"));
        putMessage(QString::fromLatin1(id), QString::fromLatin1(id) + QStringLiteral(" text"));
    }
    ChatScreenState &s = startState();
    ASSERT_EQ(s.currentConversationId(), QStringLiteral("c-new"));
    // The second opening comes while the first one's read is still running.
    s.openConversation(QStringLiteral("c-a"));
    s.openConversation(QStringLiteral("c-b"));
    ASSERT_TRUE(runUntil([&] { return !s.isLoadingMessages(); }, 30s));
    EXPECT_EQ(s.currentConversationId(), QStringLiteral("c-b"));
    // If the late result of the first read were applied, the row would say "c-a text" under the id
    // c-b.
    EXPECT_EQ(shownContents(), QStringList{QStringLiteral("c-b text")});
}

TEST_F(ChatScreenRecordsTest, AnUnreadableRecordDoesNotStopTheScreenFollowingTheStore)
{
    ChatScreenState &s = startState();
    // A record stored as bare text (an older or foreign writer).
    awaitStore(store->putConversation(QStringLiteral("raw"), OrderedJson("not a record")));
    // The good record is written after the unreadable one, so its arrival shows that the screen
    // got past the bad one and still follows the store.
    putRecord(QStringLiteral("c-after"), Kind::Conversation, QStringLiteral("2025-01-01T10:00:00"));
    ASSERT_TRUE(runUntil([&] { return s.conversationIds().contains(QStringLiteral("c-after")); }, 30s));
    EXPECT_FALSE(s.conversationIds().contains(QStringLiteral("raw")));
}

TEST_F(ChatScreenRecordsTest, AWorkspaceSwitchShowsTheNewWorkspace)
{
    putRecord(QStringLiteral("c-first"), Kind::Conversation, QStringLiteral("2025-01-01T10:00:00"));
    // With no delay, the switches below take effect without waiting out the usual pause.
    ChatScreenState &s = startState([](ChatScreenDependencies &deps) { deps.workspaceSwitchDelay = 0ms; });
    ASSERT_EQ(s.currentConversationId(), QStringLiteral("c-first"));

    // Copied before the switch, because the current workspace is a different one afterwards and
    // the test needs this id to come back.
    const Workspace first = *store->getCurrentWorkspace();
    const Workspace second = awaitStore(store->createWorkspace(QStringLiteral("Second")));
    awaitStore(store->switchWorkspace(second.id()));
    // A workspace without conversations opens none.
    ASSERT_TRUE(runUntil([&] { return s.currentConversationId().isEmpty(); }, 30s));
    EXPECT_FALSE(s.conversationIds().contains(QStringLiteral("c-first")));
    // The second workspace is current now, so this record belongs to it. It is checked on the
    // return to that workspace, further down.
    putRecord(QStringLiteral("c-second"), Kind::Conversation, QStringLiteral("2025-02-01T10:00:00"));
    putMessage(QStringLiteral("c-second"), QStringLiteral("second text"));

    awaitStore(store->switchWorkspace(first.id()));
    ASSERT_TRUE(runUntil([&] { return s.currentConversationId() == QStringLiteral("c-first"); }, 30s));
    awaitStore(store->switchWorkspace(second.id()));
    ASSERT_TRUE(runUntil([&] { return s.currentConversationId() == QStringLiteral("c-second"); }, 30s));
    ASSERT_TRUE(runUntil([&] { return shownContents() == QStringList{QStringLiteral("second text")}; }, 30s));
    EXPECT_FALSE(s.conversationIds().contains(QStringLiteral("c-first")));
}

TEST_F(ChatScreenRecordsTest, TheMenuHooksFollowTheLatestScreen)
{
    ChatScreenState &first = startState();
    // The hooks are reached through free functions, so all screens share them, and start() is what
    // sets them.
    ASSERT_TRUE(newConversationHook().isSet());
    ASSERT_TRUE(newConversationHook().call());
    const QString created = first.currentConversationId();
    EXPECT_TRUE(first.isUnsavedConversation(created));
    EXPECT_EQ(first.conversationRecord(created).value(QStringLiteral("type")), QStringLiteral("conversation"));

    // The spy has to exist before the hook is called. The count is read straight after, with no
    // wait, so the note must be created within the call itself.
    QSignalSpy notes(&first, &ChatScreenState::noteCreated);
    ASSERT_TRUE(newNoteHook().call());
    ASSERT_EQ(notes.count(), 1);
    EXPECT_EQ(first.messages()->count(), 1);
    EXPECT_EQ(first.messages()->at(0).role, QStringLiteral("note"));

    // A second screen takes the hooks; the first one's going leaves them with the second.
    ChatScreenState second(container);
    second.start();
    first.dispose();
    ASSERT_TRUE(newConversationHook().isSet());
    // Remembering the second screen's id shows that the hook acts on that screen, and not just
    // that some handler is still set.
    const QString before = second.currentConversationId();
    ASSERT_TRUE(newConversationHook().call());
    EXPECT_NE(second.currentConversationId(), before);
    // This screen holds the hooks now, so its dispose() clears both of them.
    second.dispose();
    EXPECT_FALSE(newConversationHook().isSet());
    EXPECT_FALSE(newNoteHook().isSet());
}

} // namespace
} // namespace zolvi::test
