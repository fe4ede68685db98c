// Export and import over a real store: the archive's layout read back (directory entries
// first and stored, files deflated, 0644, names flagged UTF-8, unique names, hostile labels kept
// inside), what an import stores (folders, notes, conversations, labels made unique against
// existing siblings, counts), a refused archive storing nothing, a cancel, and a round trip.

#include "services/archive/zip_archive.h"
#include "services/archive/zip_exporter.h"
#include "services/archive/zip_importer.h"
#include "storage/sqlite_test_support.h"
#include "support/zip_bytes.h"

#include <QtEndian>

namespace zolvi::test {
namespace {

using conversation_record::Kind;
namespace cr = conversation_record;

// What the central directory says of one entry.
struct RawEntry {
    QString name;
    quint16 flags = 0;
    quint16 method = 0;
    // The Unix permission and type bits, taken from the upper half of the entry's external
    // attributes.
    quint32 mode = 0;
};

// Reads the directory's bytes directly instead of through ZipReader, so the flags, methods and
// modes are checked as written. It does no bounds checks and expects a complete archive, such as
// the exporter's output.
QList<RawEntry> centralDirectory(const QByteArray &zip)
{
    const auto u16 = [&zip](qsizetype at) { return qFromLittleEndian<quint16>(zip.constData() + at); };
    const auto u32 = [&zip](qsizetype at) { return qFromLittleEndian<quint32>(zip.constData() + at); };
    // The end record closes the archive, so the search runs from the back. It holds the number of
    // entries at offset 10 and the start of the central directory at offset 16.
    const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
    QList<RawEntry> out;
    qsizetype at = u32(end + 16);
    for (int i = 0; i < u16(end + 10); ++i) {
        RawEntry e;
        e.flags = u16(at + 8);
        e.method = u16(at + 10);
        e.mode = u32(at + 38) >> 16;
        const quint16 nameLength = u16(at + 28);
        e.name = QString::fromUtf8(zip.mid(at + 46, nameLength));
        out.append(e);
        // Each header has 46 fixed bytes followed by the name, the extra field and the comment,
        // whose lengths stand at 28, 30 and 32. All of them must be added or the next header is
        // read from the wrong place.
        at += 46 + nameLength + u16(at + 30) + u16(at + 32);
    }
    return out;
}

// Maps each file's name to its inflated bytes and leaves directories out. A repeated name would
// overwrite the earlier one, so this relies on the unique names that the exporter gives.
QMap<QString, QByteArray> contents(const QByteArray &zip)
{
    QMap<QString, QByteArray> out;
    zip::ZipReader reader(zip);
    while (std::optional<zip::EntryInfo> e = reader.next())
        if (e->isFile)
            out.insert(e->name, *reader.read(1 << 20));
    return out;
}

class ZipStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        store = makeStore();
        awaitStore(store->init());
        settle();
    }
    void TearDown() override
    {
        // Lets queued work run while the store still exists; the store then goes before the base
        // class takes down what it was built on.
        processEvents();
        store.reset();
        StoreTest::TearDown();
    }

    // Adds a record to a plain map and not to the store. An export takes its records from such a
    // map and its messages from the store, joined by the key.
    void put(ConversationMap &map, const QString &key, const QString &label, Kind kind, const QString &parent)
    {
        OrderedJson value = cr::make(label, kind, parent, QDateTime::currentDateTime());
        map.insert(key, value);
    }
    // Writes to the real store under the given key, whether or not a record for it exists there.
    // The explicit time in milliseconds fixes the order of the messages.
    void addMessage(const QString &conversation, const QString &role, const QString &content, qint64 ms)
    {
        Message m(QUuid::createUuid().toString(QUuid::WithoutBraces), role, content, conversation,
                  QDateTime::fromMSecsSinceEpoch(ms));
        awaitStore(store->addMessage(m));
    }
    ZipExport exportMap(const ConversationMap &map, const QString &folder)
    {
        // The exporter takes a shared, constant snapshot, so the map is copied and the test's own
        // one can be exported again for another folder.
        auto snapshot = std::make_shared<const ConversationMap>(map);
        return awaitStore(ZipExporter::exportToZipBytes(snapshot, folder, store, 1'700'000'000));
    }
    // The stored records: label -> (parent, type).
    QMap<QString, QStringList> records()
    {
        QMap<QString, QStringList> out;
        for (const auto &[key, value] : *store->conversations())
            out.insert(cr::labelOf(value) + QLatin1Char('@') + key,
                       {cr::parentOf(value), value.contains("type") ? json::textForm(value["type"]) : QString()});
        return out;
    }
    // The importer picks the keys itself, so tests find a record by its label. The parent is part
    // of the search because the same label can occur in several folders. An empty string means no
    // match.
    QString keyOfLabel(const QString &label, const QString &parent)
    {
        for (const auto &[key, value] : *store->conversations())
            if (cr::labelOf(value) == label && cr::parentOf(value) == parent)
                return key;
        return QString();
    }
    ImportResult import(const QByteArray &zip, const QString &target, CancelToken token = {},
                        QStringList *progress = nullptr, int cancelAfter = -1)
    {
        // Records each step as text and can cancel from inside the callback. Steps count from 1,
        // so the default of -1 never cancels, and 3 cancels right after the third item is
        // reported.
        ZipImporter::Progress onProgress = [&](int done, int total, const QString &message) {
            if (progress)
                progress->append(QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(message));
            if (done == cancelAfter)
                token.cancel();
        };
        const ImportResult result = awaitStore(ZipImporter::importZip(zip, token, onProgress, target, store));
        // Lets pending updates reach the store's conversation map, which the tests read right
        // after this call.
        processEvents();
        return result;
    }

    std::shared_ptr<SQLiteStorage> store;
};

TEST_F(ZipStoreTest, ExportLaysOutFoldersAndUniqueNames)
{
    ConversationMap map;
    // The root is its own parent and gets no directory entry: its children stand at the top of the
    // archive.
    put(map, QStringLiteral("/"), QStringLiteral("Workspace"), Kind::Folder, QStringLiteral("/"));
    put(map, QStringLiteral("F1"), QStringLiteral("Projects"), Kind::Folder, QStringLiteral("/"));
    put(map, QStringLiteral("F2"), QStringLiteral("Alpha"), Kind::Folder, QStringLiteral("F1"));
    // A second folder named "Projects" beside F1. Both end up in the one directory "Projects/", so
    // the note N8 in this folder competes with the notes of F1 and becomes "Plan (3).md".
    put(map, QStringLiteral("F4"), QStringLiteral("Projects"), Kind::Folder, QStringLiteral("/"));
    // Labels that could lead out of the target are neutralised: ".." becomes "folder" and "/etc/"
    // becomes "etc", with their notes inside these directories.
    put(map, QStringLiteral("H1"), QStringLiteral(".."), Kind::Folder, QStringLiteral("/"));
    put(map, QStringLiteral("H2"), QStringLiteral("/etc/"), Kind::Folder, QStringLiteral("/"));
    for (const char *key : {"N1", "N2", "N3"})
        put(map, QString::fromLatin1(key), QStringLiteral("Plan"), Kind::Note, QStringLiteral("F1"));
    // This label equals the name already given to the second "Plan", so it receives a suffix of
    // its own and becomes "Plan (1) (1).md".
    put(map, QStringLiteral("N4"), QStringLiteral("Plan (1)"), Kind::Note, QStringLiteral("F1"));
    put(map, QStringLiteral("N5"), QStringLiteral("???"), Kind::Note, QStringLiteral("/"));
    put(map, QStringLiteral("N6"), QStringLiteral("a/b:c"), Kind::Note, QStringLiteral("/"));
    map.insert(QStringLiteral("N7"), OrderedJson{{"type", "note"}, {"parent", "/"}});
    put(map, QStringLiteral("N8"), QStringLiteral("Plan"), Kind::Note, QStringLiteral("F4"));
    put(map, QStringLiteral("X"), QStringLiteral("inside"), Kind::Note, QStringLiteral("H1"));
    put(map, QStringLiteral("Y"), QStringLiteral("Über"), Kind::Note, QStringLiteral("H2"));
    put(map, QStringLiteral("C1"), QStringLiteral("Chat"), Kind::Conversation, QStringLiteral("F2"));
    addMessage(QStringLiteral("C1"), QStringLiteral("user"), QStringLiteral("Hi"), 1000);
    addMessage(QStringLiteral("C1"), QStringLiteral("assistant"), QStringLiteral("Hello"), 2000);
    // A row with the role "usage" is stored with the conversation but must not show up in the
    // exported text, which is checked below.
    addMessage(QStringLiteral("C1"), QStringLiteral("usage"), QStringLiteral("usage row"), 3000);
    addMessage(QStringLiteral("N1"), QStringLiteral("note"), QStringLiteral("<p>one</p>"), 1000);

    const ZipExport all = exportMap(map, QStringLiteral("/"));
    EXPECT_TRUE(all.leftOut.isEmpty());
    const QList<RawEntry> raw = centralDirectory(all.bytes);
    QStringList names;
    for (const RawEntry &e : raw) {
        names.append(e.name);
        const bool dir = e.name.endsWith(QLatin1Char('/'));
        // Method 0 is stored and 8 is deflated: a directory has no data to compress.
        EXPECT_EQ(e.method, dir ? 0 : 8) << qPrintable(e.name);
        EXPECT_EQ(e.mode & 0777, 0644u) << qPrintable(e.name);
        // Names beyond ASCII are flagged as UTF-8 (ASCII reads the same either way).
        const bool ascii = std::all_of(e.name.begin(), e.name.end(), [](QChar c) { return c.unicode() < 0x80; });
        // Bit 11 (0x0800) says that the name is UTF-8. Among these entries only "etc/Über.md"
        // needs it.
        EXPECT_EQ(bool(e.flags & 0x0800), !ascii) << qPrintable(e.name);
    }
    // Compared as an ordered list: the top directories first, then the content of each with
    // subfolders ahead of notes, and the root's own notes last.
    EXPECT_EQ(names, (QStringList{
                         QStringLiteral("Projects/"), QStringLiteral("folder/"), QStringLiteral("etc/"),
                         QStringLiteral("Projects/Alpha/"), QStringLiteral("Projects/Alpha/Chat.md"),
                         QStringLiteral("Projects/Plan.md"), QStringLiteral("Projects/Plan (1).md"),
                         QStringLiteral("Projects/Plan (2).md"), QStringLiteral("Projects/Plan (1) (1).md"),
                         QStringLiteral("Projects/Plan (3).md"), QStringLiteral("folder/inside.md"),
                         QStringLiteral("etc/Über.md"), QStringLiteral("untitled.md"), QStringLiteral("abc.md"),
                         QStringLiteral("note.md"),
                     }));
    const QMap<QString, QByteArray> files = contents(all.bytes);
    EXPECT_EQ(files.value(QStringLiteral("Projects/Alpha/Chat.md")),
              QByteArray("\n=== USER ===\nHi\n\n=== ASSISTANT ===\nHello\n"));
    EXPECT_EQ(files.value(QStringLiteral("Projects/Plan.md")), QByteArray("<p>one</p>"));
    // A note without messages gives an empty file. A missing name would give the same value here;
    // the list of names above is what proves that the entry exists.
    EXPECT_EQ(files.value(QStringLiteral("note.md")), QByteArray());

    // A subfolder keeps its full path; its parent gets no entry of its own.
    const ZipExport alpha = exportMap(map, QStringLiteral("F2"));
    QStringList alphaNames;
    for (const RawEntry &e : centralDirectory(alpha.bytes))
        alphaNames.append(e.name);
    EXPECT_EQ(alphaNames, (QStringList{QStringLiteral("Projects/Alpha/"), QStringLiteral("Projects/Alpha/Chat.md")}));
}

TEST_F(ZipStoreTest, ImportStoresFoldersAndNotesBesideExistingOnes)
{
    awaitStore(store->putConversation(QStringLiteral("T"), cr::make(QStringLiteral("Target"), Kind::Folder,
                                                                      QStringLiteral("/"), QDateTime::currentDateTime())));
    awaitStore(store->putConversation(QStringLiteral("W"), cr::make(QStringLiteral("Work"), Kind::Folder,
                                                                      QStringLiteral("T"), QDateTime::currentDateTime())));
    // The put has finished, but the conversation map may show it later. Importing before "Work" is
    // visible there could miss the clash of names that this test needs.
    ASSERT_TRUE(runUntil([&] { return store->conversations()->contains(QStringLiteral("W")); }, std::chrono::seconds(30)));
    // "Plan.md" and "Plan_.md" both give the label "Plan", since trailing underscores are cut, so
    // the second is stored as "Plan (1)". The unsafe name and the text file never become notes.
    const QByteArray zip = buildZip({zipFile("Work/Plan.md", "# Plan\nfirst\nsecond"), zipFile("Work/Plan_.md", "x"),
                                     zipFile("top.md", "t"), zipFile("../evil.md", "x"), zipFile("a.txt", "x")});
    QStringList progress;
    const ImportResult result = import(zip, QStringLiteral("T"), {}, &progress);
    // An existing folder is not merged into: the archive's "Work" becomes the new folder "Work
    // (1)" beside it. Notes count as conversations with one message each, and entries dropped by
    // the scan are not counted as skipped.
    EXPECT_EQ(result.foldersCreated, 1);
    EXPECT_EQ(result.conversationsCreated, 3);
    EXPECT_EQ(result.messagesAdded, 3);
    EXPECT_EQ(result.skipped, 0);
    EXPECT_EQ(progress, (QStringList{QStringLiteral("1/3 Imported top.md"), QStringLiteral("2/3 Imported Work/Plan.md"),
                                     QStringLiteral("3/3 Imported Work/Plan_.md")}));

    const QString folder = keyOfLabel(QStringLiteral("Work (1)"), QStringLiteral("T"));
    ASSERT_FALSE(folder.isEmpty());
    const QString plan = keyOfLabel(QStringLiteral("Plan"), folder);
    ASSERT_FALSE(plan.isEmpty());
    EXPECT_FALSE(keyOfLabel(QStringLiteral("Plan (1)"), folder).isEmpty());
    EXPECT_FALSE(keyOfLabel(QStringLiteral("top"), QStringLiteral("T")).isEmpty());
    const QList<Message> messages = awaitStore(store->getMessagesForConversation(plan));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].role, QStringLiteral("note"));
    // The heading equals the label "Plan" and is dropped, and the single line break between the
    // other two lines becomes a hard one.
    EXPECT_EQ(messages[0].content, QStringLiteral("<p>first<br />\nsecond</p>"));
}

TEST_F(ZipStoreTest, ARefusedArchiveStoresNothingAndACancelKeepsWhatWasDone)
{
    const int before = int(store->conversations()->size());
    // Placed behind two sound notes on purpose. An importer that stored notes while reading would
    // have saved both before reaching this one, so the unchanged count shows that the archive is
    // read in full first.
    ZipSpec liar = zipFile("z-liar.md", {});
    liar.zeros = 1 << 20;
    liar.declaredSize = 16;
    EXPECT_THROW(import(buildZip({zipFile("a.md", "x"), zipFile("b.md", "y"), liar}), QStringLiteral("/")), Exception);
    EXPECT_EQ(int(store->conversations()->size()), before);

    QList<ZipSpec> ten;
    for (int i = 0; i < 10; ++i)
        ten.append(zipFile(qPrintable(QStringLiteral("n%1.md").arg(i)), "x"));
    // A cancel is not an error: the call returns normally with counts for the three notes done,
    // and these stay in the store.
    const ImportResult result = import(buildZip(ten), QStringLiteral("/"), {}, nullptr, 3);
    EXPECT_EQ(result.conversationsCreated, 3);
    EXPECT_EQ(result.messagesAdded, 3);
    EXPECT_EQ(int(store->conversations()->size()), before + 3);
}

TEST_F(ZipStoreTest, AChatExportBecomesConversations)
{
    // The first two have no title and so compete for "Untitled Chat"; the second gets " (1)". The
    // third has neither a mapping nor a current node and is skipped as incomplete.
    const QByteArray json = R"([
      {"current_node": "b", "mapping": {
        "a": {"message": {"author": {"role": "user"}, "content": {"parts": ["Q"]}, "create_time": 1700000000}},
        "b": {"parent": "a", "message": {"author": {"role": "assistant"}, "content": {"parts": ["A"]},
              "metadata": {"model_slug": "m-1"}, "create_time": 1700000005}}}},
      {"current_node": "a", "mapping": {"a": {"message": {"author": {"role": "user"}, "content": {"parts": ["Q2"]}}}}},
      {"title": "Broken"}
    ])";
    QStringList progress;
    const ImportResult result = import(buildZip({zipFile("conversations.json", json)}), QStringLiteral("/"), {}, &progress);
    EXPECT_EQ(result.foldersCreated, 0);
    EXPECT_EQ(result.conversationsCreated, 2);
    EXPECT_EQ(result.messagesAdded, 3);
    EXPECT_EQ(result.skipped, 1);
    // A skipped conversation still takes a step and counts in the total, so the progress reaches
    // 3/3 although only two were created.
    EXPECT_EQ(progress, (QStringList{QStringLiteral("1/3 Imported \"Untitled Chat\""),
                                     QStringLiteral("2/3 Imported \"Untitled Chat (1)\""),
                                     QStringLiteral("3/3 Skipped incomplete: Broken")}));
    const QString key = keyOfLabel(QStringLiteral("Untitled Chat"), QStringLiteral("/"));
    const QList<Message> messages = awaitStore(store->getMessagesForConversation(key));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].role, QStringLiteral("assistant"));
    // Chat messages keep their text and are marked as markdown, unlike imported notes, whose text
    // is turned into HTML before it is stored.
    EXPECT_EQ(messages[1].contentFormat, QStringLiteral("markdown"));
    EXPECT_EQ(messages[1].modelName, QStringLiteral("m-1"));
    EXPECT_EQ(messages[1].timestamp, QDateTime::fromMSecsSinceEpoch(1'700'000'005'000));
}

TEST_F(ZipStoreTest, AnExportImportsBack)
{
    ConversationMap map;
    put(map, QStringLiteral("F"), QStringLiteral("Ideas"), Kind::Folder, QStringLiteral("/"));
    put(map, QStringLiteral("N"), QStringLiteral("Plan"), Kind::Note, QStringLiteral("F"));
    // The round trip keeps the structure but not the exact text: the export writes this content
    // unchanged, and the import then reads it as Markdown and stores the HTML for it.
    addMessage(QStringLiteral("N"), QStringLiteral("note"), QStringLiteral("**bold** text"), 1000);
    const ZipExport exported = exportMap(map, QStringLiteral("/"));
    // The folder and note exist only in the map and not in the store, so the import finds no
    // siblings with these labels and adds no suffix.
    const ImportResult result = import(exported.bytes, QStringLiteral("/"));
    EXPECT_EQ(result.foldersCreated, 1);
    EXPECT_EQ(result.conversationsCreated, 1);
    const QString folder = keyOfLabel(QStringLiteral("Ideas"), QStringLiteral("/"));
    const QString note = keyOfLabel(QStringLiteral("Plan"), folder);
    const QList<Message> messages = awaitStore(store->getMessagesForConversation(note));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0].content, QStringLiteral("<p><strong>bold</strong> text</p>"));
}

} // namespace
} // namespace zolvi::test
