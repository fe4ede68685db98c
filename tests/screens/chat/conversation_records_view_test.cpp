// A Qt Quick ListView bound to the chat screen's records, as the conversations drawer binds to
// them, over a real store: each change reaches it as the change of its own rows.

#include "screens/chat/chat_screen_test_support.h"
#include "support/view_capture.h"

#include <QQmlComponent>
#include <QQuickItem>

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;
using conversation_record::Kind;

// Every row signal of a model, counted from the last clear().
struct RowSignals {
    // The spies count from the moment of construction, so this is built after the list has loaded.
    // The first rows are then not taken for changes.
    explicit RowSignals(QAbstractItemModel *model)
        : changed(model, &QAbstractItemModel::dataChanged)
        , inserted(model, &QAbstractItemModel::rowsInserted)
        , removed(model, &QAbstractItemModel::rowsRemoved)
        , moved(model, &QAbstractItemModel::rowsMoved)
        , reset(model, &QAbstractItemModel::modelReset)
    {
    }
    void clear()
    {
        // Emptying the spies between steps lets each step state its counts from zero.
        for (QSignalSpy *spy : {&changed, &inserted, &removed, &moved, &reset})
            spy->clear();
    }
    // "changed 1, inserted 0, ..." so that a failure shows every count.
    std::string counts() const
    {
        return QStringLiteral("changed %1, inserted %2, removed %3, moved %4, reset %5")
            .arg(changed.count())
            .arg(inserted.count())
            .arg(removed.count())
            .arg(moved.count())
            .arg(reset.count())
            .toStdString();
    }
    QSignalSpy changed;
    QSignalSpy inserted;
    QSignalSpy removed;
    QSignalSpy moved;
    QSignalSpy reset;
};

class ConversationRecordsViewTest : public ChatScreenStateTest {
protected:
    void TearDown() override
    {
        // The list goes first, while the view and its engine still exist. It has only a visual
        // parent, which does not own it, so it must be deleted here; deleting null is harmless if
        // showList() never made one. The base class comes last, so the view is gone before the
        // base is torn down.
        delete list;
        if (view)
            closeTestView(view, warnings);
        ChatScreenStateTest::TearDown();
    }

    // Writing an existing key again replaces its record, which is how the test renames a
    // conversation from outside the screen. The call returns once the store has finished the
    // write.
    void putRecord(const QString &key, const QString &label, Kind kind, const QString &createdAt)
    {
        const QDateTime created = QDateTime::fromString(createdAt, Qt::ISODate);
        awaitStore(store->putConversation(key, conversation_record::make(label, kind, conversation_record::kRootKey, created)));
    }

    // Builds the list from inline QML. A delegate's object name carries its record id, which row()
    // searches for, and its text ends in " *" for an unsaved record. At 24 pixels a row, the five
    // rows the test reaches take 120 of the 480 pixels, so each has a delegate on screen to look
    // up.
    void showList(ChatScreenState &chat)
    {
        view = makeTestView(warnings);
        QQmlComponent component(view->engine());
        component.setData(QByteArrayLiteral("import QtQuick\nimport Zolvi.Screens\n"
                                            "ListView {\n"
                                            "  required property ChatScreenState chat\n"
                                            "  width: 320; height: 480\n"
                                            "  model: chat.records\n"
                                            "  delegate: Text {\n"
                                            "    required property string recordId\n"
                                            "    required property string label\n"
                                            "    required property bool isUnsaved\n"
                                            "    objectName: 'record ' + recordId\n"
                                            "    width: ListView.view.width; height: 24\n"
                                            "    text: label + (isUnsaved ? ' *' : '')\n"
                                            "  }\n"
                                            "}\n"),
                          QUrl(QStringLiteral("qrc:/test/RecordsList.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // The chat property is required, so it has to be given at creation; setting it afterwards
        // would be too late.
        QObject *object = component.createWithInitialProperties({{QStringLiteral("chat"), QVariant::fromValue(&chat)}});
        list = qobject_cast<QQuickItem *>(object);
        ASSERT_TRUE(list) << component.errorString().toStdString();
        list->setParentItem(view->contentItem());
        view->resize(320, 480);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    // Asks the ListView, not the model, so it shows what has actually reached the view.
    int listCount() const { return list->property("count").toInt(); }
    // The stored rows are the store's records in the store's order (a written record goes to
    // the end of it).
    bool rowsFollowTheStore(ChatScreenState &chat) const
    {
        // Unsaved rows are skipped because the store has no record of them. The ids are compared
        // in order, so a right set of rows in the wrong order counts as not yet following.
        QStringList rows;
        for (int i = 0; i < chat.records()->rowCount(); ++i) {
            const QModelIndex index = chat.records()->index(i);
            if (!index.data(ConversationRecordsModel::IsUnsavedRole).toBool())
                rows.append(index.data(ConversationRecordsModel::IdRole).toString());
        }
        QStringList stored;
        for (const auto &[key, value] : *store->conversations())
            stored.append(key);
        return rows == stored;
    }
    QQuickItem *row(const QString &key) const { return findItem(list, QStringLiteral("record ") + key); }
    // Gives an empty string while a row has no delegate yet, so it can be polled.
    QString rowText(const QString &key) const
    {
        QQuickItem *item = row(key);
        return item ? item->property("text").toString() : QString();
    }

    QStringList warnings;
    std::unique_ptr<QQuickView> view;
    // Owned by the fixture and deleted in TearDown().
    QQuickItem *list = nullptr;
};

TEST_F(ConversationRecordsViewTest, EachChangeReachesTheListAsTheChangeOfItsOwnRows)
{
    const Workspace first = *store->getCurrentWorkspace();
    putRecord(QStringLiteral("c-1"), QStringLiteral("First"), Kind::Conversation, QStringLiteral("2025-01-01T10:00:00"));
    putRecord(QStringLiteral("c-2"), QStringLiteral("Second"), Kind::Conversation, QStringLiteral("2025-02-01T10:00:00"));
    // The root as the screen keeps it, so that starting writes nothing.
    putRecord(QStringLiteral("/"), first.name().trimmed(), Kind::Folder, QStringLiteral("2024-01-01T10:00:00"));
    // Without a delay the workspace switch at the end does not have to be waited out.
    ChatScreenState &s = startState([](ChatScreenDependencies &deps) { deps.workspaceSwitchDelay = 0ms; });
    ASSERT_NO_FATAL_FAILURE(showList(s));
    ASSERT_EQ(listCount(), 3);
    RowSignals rows(s.records());

    // A conversation renamed elsewhere: its row changes (and moves where the store now keeps
    // it); the others stay as they are.
    QQuickItem *renamed = row(QStringLiteral("c-1"));
    QQuickItem *other = row(QStringLiteral("c-2"));
    ASSERT_TRUE(renamed && other);
    putRecord(QStringLiteral("c-1"), QStringLiteral("Renamed"), Kind::Conversation, QStringLiteral("2025-01-01T10:00:00"));
    // Waits for the new text and for the store's order, so that a move belonging to the rename is
    // already counted when the signals are checked.
    ASSERT_TRUE(runUntil([&] { return rowText(QStringLiteral("c-1")) == QStringLiteral("Renamed") && rowsFollowTheStore(s); }, 30s));
    ASSERT_EQ(rows.changed.count(), 1) << rows.counts();
    // The first two arguments of dataChanged are the top left and bottom right index. Equal rows
    // mean that a single row was reported, and looking it up in the model as it now stands must
    // give c-1.
    const int renamedRow = rows.changed.at(0).at(0).toModelIndex().row();
    EXPECT_EQ(rows.changed.at(0).at(1).toModelIndex().row(), renamedRow);
    EXPECT_EQ(s.records()->index(renamedRow).data(ConversationRecordsModel::IdRole), QStringLiteral("c-1"));
    EXPECT_LE(rows.moved.count(), 1) << rows.counts();
    // One sum covers three counts: none can be negative, so zero means none of them occurred.
    EXPECT_EQ(rows.inserted.count() + rows.removed.count() + rows.reset.count(), 0) << rows.counts();
    EXPECT_EQ(row(QStringLiteral("c-1")), renamed) << "the delegate was made anew";
    EXPECT_EQ(row(QStringLiteral("c-2")), other);

    // A workspace renamed: the root's row.
    rows.clear();
    // Only the workspace is written here. The root record takes its label from the workspace's
    // name, so the wait is for "Home" to show up in the stored root record.
    awaitStore(store->updateWorkspace(first.copyWith({.name = QStringLiteral("Home")})));
    ASSERT_TRUE(runUntil([&] {
        const OrderedJson *root = store->conversations()->find(QStringLiteral("/"));
        return root && conversation_record::labelOf(*root) == QStringLiteral("Home") && rowsFollowTheStore(s);
    }, 30s));
    EXPECT_EQ(rowText(QStringLiteral("/")), QStringLiteral("Home"));
    EXPECT_EQ(rows.changed.count(), 1) << rows.counts();
    EXPECT_LE(rows.moved.count(), 1) << rows.counts();
    EXPECT_EQ(rows.inserted.count() + rows.removed.count() + rows.reset.count(), 0) << rows.counts();

    // A new conversation, stored elsewhere or made on screen: one row each.
    rows.clear();
    putRecord(QStringLiteral("c-3"), QStringLiteral("Third"), Kind::Conversation, QStringLiteral("2025-03-01T10:00:00"));
    ASSERT_TRUE(runUntil([&] { return listCount() == 4 && rowsFollowTheStore(s); }, 30s));
    s.createNewConversation();
    // Checked without waiting: the row must be in the list as soon as createNewConversation()
    // returns. The stored c-3 made it four, this one five, hence two insertions.
    EXPECT_EQ(listCount(), 5);
    EXPECT_EQ(rows.inserted.count(), 2) << rows.counts();
    EXPECT_EQ(rows.removed.count() + rows.reset.count(), 0) << rows.counts();
    // The unsaved one is marked as such (its delegate comes with the next frame).
    EXPECT_TRUE(runUntil([&] { return rowText(s.currentConversationId()) == QStringLiteral(" *"); }, 30s));

    // A switch of workspace: one reset to the other workspace's records.
    rows.clear();
    // Creating the workspace and switching to it both fall after the clear, so the single reset
    // expected below covers the two steps together.
    const Workspace second = awaitStore(store->createWorkspace(QStringLiteral("Second")));
    awaitStore(store->switchWorkspace(second.id()));
    ASSERT_TRUE(runUntil([&] { return rows.reset.count() > 0; }, 30s));
    EXPECT_EQ(rows.reset.count(), 1) << rows.counts();
    EXPECT_FALSE(s.records()->find(QStringLiteral("c-1")));
    // The reset may come before the delegates are made, so the new root row is awaited separately.
    // Its label is the name of the second workspace.
    ASSERT_TRUE(runUntil([&] { return rowText(QStringLiteral("/")) == QStringLiteral("Second"); }, 30s));
    EXPECT_EQ(listCount(), s.records()->count());
}

} // namespace
} // namespace zolvi::test
