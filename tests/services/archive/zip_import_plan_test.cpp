// Reading an archive someone gave us, as a pure step: which entries become notes and under
// which directories, the limits on the bytes really inflated, hostile names and file types,
// each note's HTML, and the conversations of a chat export. Archives are written byte by byte
// (support/zip_bytes.h) so that names, flags and sizes are exactly what a hostile tool writes.

#include "services/archive/zip_import_plan.h"
#include "support/zip_bytes.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

namespace zolvi::test {
namespace {

using namespace zip_import;

// A fixed time handed in as the current one, so that messages without a time of their own can be
// compared exactly.
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);

// Runs only the scan and returns the names as the scan leaves them: decoded, with forward slashes,
// and in the order the notes would be imported.
QStringList importedNames(const QList<ZipSpec> &entries)
{
    QStringList names;
    for (const NoteEntry &note : scanArchive(buildZip(entries)).notes)
        names.append(note.name);
    return names;
}

// Runs the whole planning step and turns its outcome into text: an empty string means that the
// plan was made, anything else is the message of the error. Exceptions of other types are not
// caught and fail the test.
QString failureOf(const QByteArray &archive)
{
    try {
        planImport(archive, kNow);
    } catch (const Error &e) {
        return e.message();
    }
    return QString();
}

TEST(ZipImportPlan, HostileNamesAndFileTypesNeverBecomeNotes)
{
    ZipSpec link = zipFile("link.md", "/etc/passwd");
    // 0120000 is the Unix file type of a symbolic link. The name alone would pass as a note, so
    // only the mode tells the scan to leave it out.
    link.mode = 0120777;
    // The byte 0xE9 followed by "-" is not valid UTF-8. With the flag set the name contradicts
    // itself and is refused, whereas the unflagged name with the same byte below falls back to
    // CP437 and is kept.
    ZipSpec falselyFlagged = zipFile("caf\xe9-flagged.md", "x");
    falselyFlagged.utf8Flag = true;
    // Four of these entries survive. Two dots are refused anywhere in a name, even inside
    // "v1..2.md", and a drive letter or a leading separator is refused with either kind of slash.
    const QList<ZipSpec> entries{
        zipFile("../evil.md", "x"),      zipFile("/abs.md", "x"),          zipFile("v1..2.md", "x"),
        zipFile("C:/drive.md", "x"),     zipFile("c:\\drive2.md", "x"),    zipFile("\\root.md", "x"),
        link,                            falselyFlagged,                   zipDirectory("dir.md/"),
        zipFile("notes\\a.md", "x"),     zipFile("caf\xe9.md", "x"),       zipFile("caf\xc3\xa9.md", "x"),
        zipFile("README.MD", "x"),       zipFile("image.png", "x"),
    };
    // Backslashes are separators; raw names decode as UTF-8, else as CP437 (0xE9 is Θ there);
    // the ending counts in any case.
    EXPECT_EQ(importedNames(entries), (QStringList{QStringLiteral("caf\u0398.md"), QStringLiteral("caf\u00e9.md"),
                                                   QStringLiteral("README.MD"), QStringLiteral("notes/a.md")}));
}

TEST(ZipImportPlan, FilesAtTheTopComeFirst)
{
    const QList<ZipSpec> entries{zipFile("b/c/deep.md", "x"), zipFile("top.md", "x"), zipFile("b/mid.md", "x"),
                                 zipFile("a//double.md", "x")};
    // Notes are ordered by depth, and notes of equal depth keep the archive's order: "b/mid.md"
    // stays ahead of "a//double.md" although a sorts before b. The empty part in "a//double.md" is
    // dropped, leaving the single directory a.
    const Scan scan = scanArchive(buildZip(entries));
    QStringList order;
    for (const NoteEntry &note : scan.notes)
        order.append(note.directories.join(QLatin1Char('|')) + QLatin1Char(':') + note.fileName);
    EXPECT_EQ(order, (QStringList{QStringLiteral(":top.md"), QStringLiteral("b:mid.md"), QStringLiteral("a:double.md"),
                                  QStringLiteral("b|c:deep.md")}));
}

TEST(ZipImportPlan, LimitsCountTheBytesReallyInflated)
{
    const qint64 mib = 1 << 20;
    ZipSpec noteAtLimit = zipFile("at.md", {});
    noteAtLimit.zeros = kMaxNoteBytes;
    ZipSpec noteOver = zipFile("over.md", {});
    noteOver.zeros = kMaxNoteBytes + 1;
    // A note over its limit is left out silently; one at it stays.
    EXPECT_EQ(importedNames({noteAtLimit, noteOver}), QStringList{QStringLiteral("at.md")});

    // The sum of every file with an acceptable name counts, ".md" or not.
    QList<ZipSpec> atTotal;
    // Ten files of 10 MiB make exactly 100 MiB, which is still accepted. They are zeros, so the
    // archive itself stays small and only the inflated total is tested.
    for (int i = 0; i < 10; ++i) {
        ZipSpec bin = zipFile(qPrintable(QStringLiteral("f%1.bin").arg(i)), {});
        bin.zeros = 10 * mib;
        atTotal.append(bin);
    }
    EXPECT_EQ(failureOf(buildZip(atTotal)), QString());
    QList<ZipSpec> overTotal = atTotal;
    // A single byte more takes the sum over the limit, which shows that the limit is exact and
    // that a text file counts towards it.
    overTotal.append(zipFile("one-more.txt", "x"));
    EXPECT_EQ(failureOf(buildZip(overTotal)), QStringLiteral("Archive uncompressed size too large (> 100MB)"));
    // Names refused as unsafe are not inflated at all.
    QList<ZipSpec> unsafeExtra = atTotal;
    // The same extra byte under a refused name leaves the total at 100 MiB, so the archive still
    // passes.
    unsafeExtra.append(zipFile("../one-more.txt", "x"));
    EXPECT_EQ(failureOf(buildZip(unsafeExtra)), QString());

    // A bomb: 200 MiB of zeros in a small archive, refused without inflating it all.
    ZipSpec bomb = zipFile("bomb.bin", {});
    bomb.zeros = 200 * mib;
    // The good note beside the bomb makes no difference: exceeding the total refuses the whole
    // archive, unlike a single note that is too large, which is only left out.
    const QByteArray bombArchive = buildZip({bomb, zipFile("a.md", "x")});
    EXPECT_LT(bombArchive.size(), mib);
    EXPECT_EQ(failureOf(bombArchive), QStringLiteral("Archive uncompressed size too large (> 100MB)"));
}

TEST(ZipImportPlan, ADeclaredSizeThatLiesMakesTheArchiveCorrupt)
{
    ZipSpec liar = zipFile("liar.md", {});
    liar.zeros = 16 * (1 << 20);
    // The header promises 16 bytes while the data inflates to 16 MiB. The sound note in front
    // doesn't save the archive, so nothing of it would be imported.
    liar.declaredSize = 16;
    EXPECT_TRUE(failureOf(buildZip({zipFile("fine.md", "x"), liar})).startsWith(QLatin1String("Archive is corrupt")));
    // Garbage is refused too.
    EXPECT_FALSE(failureOf(QByteArray("PK\x03\x04 not really a zip")).isEmpty());
}

TEST(ZipImportPlan, TheCompressedLimitHoldsAtItsValue)
{
    // One stored file whose archive is exactly the limit: 30 + 46 header bytes, twice the
    // name, 22 for the end record.
    const qint64 overhead = 30 + 46 + 2 * 5 + 22;
    ZipSpec big = zipFile("a.bin", {});
    // Stored without compression, so the archive's size is the data plus the 108 bytes of
    // overhead. Deflated zeros would shrink far below the limit.
    big.deflate = false;
    big.zeros = kMaxArchiveBytes - overhead;
    const QByteArray atLimit = buildZip({big});
    // Confirms the arithmetic above. If the archive were a byte off, the two checks around the
    // limit would no longer test its edge.
    ASSERT_EQ(atLimit.size(), kMaxArchiveBytes);
    EXPECT_EQ(failureOf(atLimit), QString());
    big.zeros += 1;
    EXPECT_EQ(failureOf(buildZip({big})), QStringLiteral("Archive too large (compressed size > 100MB)"));
}

TEST(ZipImportPlan, NoteLabelsAndHtml)
{
    // Underscores at the end go together with ".md", unless nothing would be left, as with
    // "___.md". The ending is only removed in lower case, though the scan accepts ".MD" as a note
    // too.
    EXPECT_EQ(noteBaseLabel(QStringLiteral("ideas__.md")), QStringLiteral("ideas"));
    EXPECT_EQ(noteBaseLabel(QStringLiteral("___.md")), QStringLiteral("___"));
    EXPECT_EQ(noteBaseLabel(QStringLiteral("README.MD")), QStringLiteral("README.MD"));

    struct Case {
        const char *name;
        QByteArray text;
        const char *html;
    };
    // Each text is rendered for the label "Plan". A first heading of level one or two goes only if
    // it equals that label exactly, so "# plan" stays. Bytes that are not UTF-8 are read as
    // Latin-1 here, so 0xE9 becomes é, while in an entry name it becomes Θ.
    const Case cases[] = {
        {"title heading dropped", "# Plan\nbody", "<p>body</p>"},
        {"level two with blanks dropped", "## Plan   \nbody", "<p>body</p>"},
        {"other case kept", "# plan\nbody", "<h1 id=\"plan\">plan</h1>\n<p>body</p>"},
        {"single break made hard", "one\ntwo", "<p>one<br />\ntwo</p>"},
        {"blank line keeps paragraphs", "one\n\ntwo", "<p>one</p>\n<p>two</p>"},
        {"CR line ends", "one\r\ntwo\rthree", "<p>one<br />\ntwo<br />\nthree</p>"},
        {"Latin-1 bytes", "caf\xe9", "<p>caf\u00e9</p>"},
        {"only the title", "# Plan", ""},
        {"blank", " \n\t", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(noteHtml(c.text, QStringLiteral("Plan")), QString::fromUtf8(c.html)) << c.name;
}

TEST(ZipImportPlan, AChatExportAtTheRootWins)
{
    // Messages form a tree linked by parent, and only the path from current_node back to the root
    // is taken, then turned into reading order. From c2 that is e, t, u, a and root, so the
    // sibling c1 is left out. Tool messages, null messages and messages whose parts are all empty
    // are dropped, and parts are joined without a separator.
    const QByteArray json = R"([
      {"title": "Side", "create_time": 1700000000.5, "current_node": "c2",
       "mapping": {
         "root": {"message": null, "parent": null},
         "a": {"parent": "root", "message": {"author": {"role": "system"}, "content": {"parts": ["be brief"]}}},
         "u": {"parent": "a", "message": {"author": {"role": "user"}, "content": {"parts": ["Hi ", "there"]},
               "create_time": 1700000001}},
         "t": {"parent": "u", "message": {"author": {"role": "tool"}, "content": {"parts": ["tool output"]}}},
         "e": {"parent": "t", "message": {"author": {"role": "assistant"}, "content": {"parts": ["", ""]}}},
         "c1": {"parent": "e", "message": {"author": {"role": "assistant"}, "content": {"parts": ["main branch"]}}},
         "c2": {"parent": "e", "message": {"author": {"role": "assistant"}, "content": {"parts": ["side branch"]},
                "metadata": {"model_slug": "gpt-x"}}}
       }},
      {"current_node": "x", "mapping": {"x": {"parent": "y", "message": {"author": {"role": "user"},
         "content": {"parts": ["loop"]}}}, "y": {"parent": "x", "message": null}}},
      {"title": null, "mapping": {}},
      {"title": "Nothing", "current_node": "n", "mapping": {"n": {"message": {"author": {"role": "tool"},
         "content": {"parts": ["x"]}}}}}
    ])";
    const QByteArray archive = buildZip({zipFile("notes/a.md", "x"), zipFile("conversations.json", json)});
    const Plan plan = planImport(archive, kNow);
    ASSERT_TRUE(plan.isChatExport);
    EXPECT_TRUE(plan.notes.isEmpty());
    // All four stay in the plan, including those that won't be imported; these carry a skipReason,
    // so the importer can count and report them.
    ASSERT_EQ(plan.conversations.size(), 4);

    const ChatConversation &side = plan.conversations[0];
    EXPECT_EQ(side.title, QStringLiteral("Side"));
    // Times are seconds with a fraction: 1700000000.5 becomes 1,700,000,000,500 milliseconds, so
    // rounding to whole seconds would fail here.
    EXPECT_EQ(side.created, QDateTime::fromMSecsSinceEpoch(1'700'000'000'500));
    QStringList texts;
    for (const ChatMessage &m : side.messages)
        texts.append(m.role + QLatin1Char(':') + m.text);
    EXPECT_EQ(texts, (QStringList{QStringLiteral("system:be brief"), QStringLiteral("user:Hi there"),
                                  QStringLiteral("assistant:side branch")}));
    EXPECT_EQ(side.messages[1].time, QDateTime::fromMSecsSinceEpoch(1'700'000'001'000));
    EXPECT_EQ(side.messages[0].time, kNow);
    EXPECT_EQ(side.messages[2].model, QStringLiteral("gpt-x"));

    // Looping parents end the walk; a missing title is "Untitled Chat".
    EXPECT_EQ(plan.conversations[1].title, QStringLiteral("Untitled Chat"));
    ASSERT_EQ(plan.conversations[1].messages.size(), 1);
    EXPECT_EQ(plan.conversations[2].title, QStringLiteral("Untitled Chat"));
    // Without a current_node there is no path to follow, hence "incomplete". The next one has a
    // path, but its only message is from a tool, so nothing remains and it is "empty".
    EXPECT_EQ(plan.conversations[2].skipReason, QStringLiteral("incomplete"));
    EXPECT_EQ(plan.conversations[3].skipReason, QStringLiteral("empty"));
}

TEST(ZipImportPlan, AChatExportOfTheWrongShapeFails)
{
    // A field of the wrong type fails the whole export, unlike a missing one, which only skips its
    // conversation. The rows are an object for the list, a number for a conversation, a list for
    // the mapping, a number for current_node, and text that is not JSON.
    const char *cases[] = {
        R"({"not": "a list"})",
        R"([1])",
        R"([{"mapping": [], "current_node": "a"}])",
        R"([{"mapping": {}, "current_node": 5}])",
        "not json",
    };
    for (const char *json : cases)
        EXPECT_THROW(parseChatExport(QByteArray(json), kNow), Exception) << json;
}

} // namespace
} // namespace zolvi::test
