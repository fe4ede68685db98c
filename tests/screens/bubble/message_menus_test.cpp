// The message menu's entries per role and situation, and the selection menu.

#include "screens/bubble/message_menus.h"

#include <QVariantMap>

#include <gtest/gtest.h>

using namespace zolvi::bubble;

namespace {

// Reduces the entries to their values in menu order, so that a single list comparison catches a
// missing, an extra and a misplaced entry alike.
QStringList values(const std::vector<MenuEntry> &entries)
{
    QStringList out;
    for (const MenuEntry &e : entries)
        out << e.value;
    return out;
}

// Runs a table of role and option combinations through messageMenuEntries. The option sets are
// built first and copied into the rows, so each row differs from the full menu by one or two
// conditions.
TEST(MessageMenus, EntriesPerRoleAndSituation)
{
    // The name only labels a failure, while role and options are the real input. The expected list
    // is ordered, so a new menu entry has to be added at its right place in each row that should
    // show it.
    struct Case {
        const char *name;
        const char *role;
        MessageMenuOptions options;
        QStringList expected;
    };
    MessageMenuOptions all;
    all.speakAvailable = true;
    all.editAvailable = true;
    // Locking takes out edit, regenerate and delete_following, the entries that would change the
    // conversation. Reading entries such as speak, copy, info and share stay.
    MessageMenuOptions allLocked = all;
    allLocked.locked = true;
    MessageMenuOptions devTools = all;
    devTools.devTools = true;
    MessageMenuOptions noRegenerate = all;
    noRegenerate.canRegenerate = false;
    const MessageMenuOptions thisBuild; // read-aloud not built yet
    // Starts from the defaults and not from the full set, so read-aloud is off here as well: the
    // expected list lacks both speak and edit.
    MessageMenuOptions noEditor;
    noEditor.editAvailable = false;

    const Case cases[] = {
        {"user", "user", all, {"speak", "copy", "edit", "regenerate", "info", "share", "delete_following"}},
        {"assistant", "assistant", all, {"speak", "copy", "edit", "regenerate", "info", "share", "delete_following"}},
        {"system", "system", all, {"speak", "copy", "edit", "regenerate", "info", "share", "delete_following"}},
        // A note has no answer to regenerate.
        {"note", "note", all, {"speak", "copy", "edit", "info", "share", "delete_following"}},
        {"usage row", "usage", all, {"info"}},
        {"usage row with dev tools", "usage", devTools, {"info"}},
        {"locked user", "user", allLocked, {"speak", "copy", "info", "share"}},
        {"locked assistant with dev tools", "assistant",
         [&] {
             // Copies allLocked before adding dev tools, which leaves the shared set as it is for
             // the other rows. The result shows that copy_raw survives the lock, as it only reads
             // the message.
             auto o = allLocked;
             o.devTools = true;
             return o;
         }(),
         {"speak", "copy", "copy_raw", "info", "share"}},
        {"dev tools", "assistant", devTools,
         {"speak", "copy", "copy_raw", "edit", "regenerate", "info", "share", "delete_following"}},
        {"screen cannot regenerate", "assistant", noRegenerate,
         {"speak", "copy", "edit", "info", "share", "delete_following"}},
        {"this build: no speak", "assistant", thisBuild, {"copy", "edit", "regenerate", "info", "share", "delete_following"}},
        {"this build, note", "note", thisBuild, {"copy", "edit", "info", "share", "delete_following"}},
        {"no editor", "assistant", noEditor, {"copy", "regenerate", "info", "share", "delete_following"}},
        // Role names are exact.
        {"Usage is not usage", "Usage", thisBuild, {"copy", "edit", "regenerate", "info", "share", "delete_following"}},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports all failing rows by name.
    for (const Case &c : cases)
        EXPECT_EQ(values(messageMenuEntries(QString::fromLatin1(c.role), c.options)), c.expected) << c.name;
}

TEST(MessageMenus, OnlyDeleteFollowingIsDestructiveAndEveryEntryHasLabelAndIcon)
{
    MessageMenuOptions all;
    // Turns on the three options that add entries, so the checks below also reach copy_raw, speak
    // and edit.
    all.speakAvailable = all.editAvailable = all.devTools = true;
    for (const MenuEntry &e : messageMenuEntries(QStringLiteral("assistant"), all)) {
        // Comparing the two booleans tests both directions: delete_following must be destructive,
        // and no other entry may be.
        EXPECT_EQ(e.isDestructive, e.value == QLatin1String("delete_following")) << e.value.toStdString();
        EXPECT_FALSE(e.icon.isEmpty()) << e.value.toStdString();
    }
    // The second half checks the form handed to QML: menuItems turns entries into maps with a
    // translated label and an enabled flag, in the same order as the entries.
    const QVariantList items = menuItems(messageMenuEntries(QStringLiteral("assistant"), all), QStringLiteral("en"));
    QStringList labels;
    for (const QVariant &item : items) {
        const QVariantMap m = item.toMap();
        EXPECT_TRUE(m.value(QStringLiteral("enabled")).toBool());
        labels << m.value(QStringLiteral("label")).toString();
    }
    EXPECT_EQ(labels, (QStringList{"Speak text", "Copy", "Copy Raw", "Edit", "Regenerate", "Info", "Share",
                                   "Delete this and following messages"}));
    // Labels follow the language.
    const QVariantList german = menuItems(selectionMenuEntries(false), QStringLiteral("de"));
    // Must stop the test on a wrong size, because the next line indexes the first item.
    ASSERT_EQ(german.size(), 1);
    // Only requires a label that differs from the English one, so the German wording can change
    // without breaking the test.
    EXPECT_NE(german[0].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Copy"));
}

TEST(MessageMenus, SelectionMenuOffersSpeakOnlyWhereReadAloudExists)
{
    // The whole selection menu is these two entries. Without read-aloud, copy alone remains, so
    // the menu is not empty.
    EXPECT_EQ(values(selectionMenuEntries(true)), (QStringList{"speak", "copy"}));
    EXPECT_EQ(values(selectionMenuEntries(false)), QStringList{"copy"});
}

} // namespace
