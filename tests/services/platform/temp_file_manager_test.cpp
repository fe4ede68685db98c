/*
 * Exercises the temporary file manager, first its name sanitisers as plain input and output
 * tables, then the manager itself on real folders in the test home. The manager keeps one root per
 * user, holding a run_ folder for its session with subfolders such as tts, stt and exports. The
 * tests check that names cannot climb out of the session folder, that deletion and the startup
 * sweep spare whatever the manager does not own, and that the first outcome of initialisation is
 * kept. Several tests build the root on disk before the manager initialises, because that is when
 * an existing root is examined.
 */
#include "support/await.h"
#include "support/test_environment.h"
#include "support/write_protection.h"

#include "services/platform/temp_file_manager.h"
#include "utils/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace zolvi;

namespace {

// ---------------------------------------------------------------------------------------------
// Sanitisers

struct SanitizeCase {
    const char *input;
    const char *expected;
};

TEST(TempFileManagerSanitize, FileComponent)
{
    // Outer spaces are trimmed before replacement, so they vanish, while an inner space becomes an
    // underscore. Replacement counts characters and not UTF-8 bytes: the two-byte é gives a single
    // underscore. An empty result becomes "tmp".
    const SanitizeCase cases[] = {
        {"", "tmp"},
        {"    ", "tmp"},
        {"vad_audio", "vad_audio"},
        {"vad audio", "vad_audio"},
        {"  tts_openai  ", "tts_openai"},
        {"Ok.-_Z9", "Ok.-_Z9"},
        {"a/b\\c", "a_b_c"},
        {"caf\u00e9", "caf_"},
        {"a\tb", "a_b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TempFileManager::_sanitizeFileComponent(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

TEST(TempFileManagerSanitize, FileName)
{
    // Looser than the component rule: inner spaces and parentheses stay, while separators,
    // reserved punctuation and control characters each become an underscore. The control character
    // row is split into several literals because a hex escape takes every hex digit after it, so
    // "\x01b" would be read as one escape.
    const SanitizeCase cases[] = {
        {"a/b:c?.zip", "a_b_c_.zip"},
        {"", "tmp_file"},
        {"   ", "tmp_file"},
        {"<>\"\\|*x", "______x"},
        {"a\x01" "b\x1f" "c.zip", "a_b_c.zip"},
        {"my chat (1).zip", "my chat (1).zip"},
        {" export.zip ", "export.zip"},
        // Would name a folder rather than a file in the exports folder.
        {".", "tmp_file"},
        {"..", "tmp_file"},
        {"...", "..."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TempFileManager::_sanitizeFileName(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

TEST(TempFileManagerSanitize, RelativePath)
{
    // Both kinds of slash split the path, and dot segments are dropped, not resolved: "x/../y"
    // gives "x/y" and not "y". Segments are trimmed before that check, so " .. " is dropped too.
    // In "a// /b" the empty segment disappears, but the blank one goes through the component rule
    // and becomes "tmp".
    const SanitizeCase cases[] = {
        {"", ""},
        {"   ", ""},
        {"../x", "x"},
        {"./x", "x"},
        {"x/../y", "x/y"},
        {" .. /x", "x"},
        {"..\\..\\etc", "etc"},
        {"a\\b", "a/b"},
        {"/abs/path/", "abs/path"},
        {"a// /b", "a/tmp/b"},
        {"previews/api/open ai/Voice:1", "previews/api/open_ai/Voice_1"},
        {"previews/piper/en_US-amy", "previews/piper/en_US-amy"},
        {"...", "..."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TempFileManager::_sanitizeRelativePath(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

// ---------------------------------------------------------------------------------------------
// Manager over the test's own temporary folder

void writeFile(const QString &path, const QByteArray &content = "x")
{
    // QFile does not create missing parent folders, so they are made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A failed assertion here returns from this helper only; the calling test carries on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(content);
}

// Uses lstat, so a link counts as present even when its target is missing. QFileInfo::exists would
// follow the link and report on the target.
bool existsNoFollow(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Gives the permission bits of the path itself, without following a link, and 0 when it cannot be
// examined. The mask removes the file type bits.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Hidden and system entries are included so that stray dot files and dangling links show up in the
// comparisons as well.
QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

class TempFileManagerTest : public ::testing::Test {
protected:
    QString tmp() const { return test::testHome() + QStringLiteral("/tmp"); }
    // These helpers only compute paths and create nothing, so a test can place a file, link or
    // folder at the root before a manager sees it.
    QString root() const { return tmp() + QLatin1Char('/') + TempFileManager::rootFolderName(); }
    QString sessionDir(const TempFileManager &m) const
    {
        return root() + QStringLiteral("/run_") + m.sessionId();
    }
    // Turns the outcome of initialisation into text. Success gives a marker that matches none of
    // the expected messages, so a missing failure shows up as a plain text mismatch.
    QString initFailure(TempFileManager &m)
    {
        try {
            test::await(m.initialize());
        } catch (const Error &e) {
            return e.text();
        }
        return QStringLiteral("<no failure>");
    }
};

TEST_F(TempFileManagerTest, SessionIdAndLayoutUnderTheSystemTemporaryFolder)
{
    TempFileManager m; // the system temporary folder: TMPDIR of this test
    // The part after the underscore is lower case hex without leading zeros, from 0 up to ffffff.
    // The names made by createSessionFile differ: their hex part has exactly six digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{13,}_(0|[1-9a-f][0-9a-f]{0,5})$"))
                    .match(m.sessionId())
                    .hasMatch())
        << m.sessionId().toStdString();
    // The user id in the name keeps users who share one system temporary folder from meeting at
    // the same root.
    EXPECT_EQ(TempFileManager::rootFolderName(), QStringLiteral("vovovuz_tmp-%1").arg(::getuid()));

    // No initialize call comes before this: asking for a directory initialises the manager on
    // demand.
    EXPECT_EQ(test::await(m.rootDirectory()), root());
    EXPECT_EQ(test::await(m.sessionDirectory(QString())), sessionDir(m));
    EXPECT_TRUE(QFileInfo(sessionDir(m)).isDir());
    EXPECT_EQ(modeOf(root()), mode_t(0700));
    // Despite its general name, this call returns the tts subfolder and creates it.
    EXPECT_EQ(test::await(m.sessionDirectoryPath()), sessionDir(m) + QStringLiteral("/tts"));
    EXPECT_TRUE(QFileInfo(sessionDir(m) + QStringLiteral("/tts")).isDir());
}

TEST_F(TempFileManagerTest, MissingSystemTemporaryFolderFailsInsteadOfUsingTheFilesystemRoot)
{
    qputenv("TMPDIR", QFile::encodeName(test::testHome() + QStringLiteral("/does-not-exist")));
    TempFileManager m;
    EXPECT_TRUE(initFailure(m).startsWith(QStringLiteral("FileSystemException: The system temporary directory is unavailable")))
        << initFailure(m).toStdString();
    // An empty base path joined with "/" and the folder name would land at the filesystem root, so
    // nothing may have appeared there.
    EXPECT_FALSE(existsNoFollow(QStringLiteral("/") + TempFileManager::rootFolderName()));
}

TEST_F(TempFileManagerTest, SessionDirectoryNeverLeavesTheSessionFolder)
{
    TempFileManager m(tmp());
    const QString session = test::await(m.sessionDirectory(QString()));
    const struct {
        const char *input;
        const char *expected; // relative to the session folder
    } cases[] = {
        {"../x", "x"}, {"./x", "x"}, {"x/../y", "x/y"}, {"a\\b", "a/b"}, {"../../..", ""}, {"  ", ""}, {"stt", "stt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const QString dir = test::await(m.sessionDirectory(QString::fromUtf8(c.input)));
        // An empty expectation stands for the session folder itself, as for "../../..", where no
        // segment is left after the dots are dropped.
        const QString expected = *c.expected ? session + QLatin1Char('/') + QString::fromUtf8(c.expected) : session;
        EXPECT_EQ(dir, expected);
        EXPECT_TRUE(QFileInfo(dir).isDir());
    }
    // The session folder is the only entry in the root, so none of the inputs made a folder beside
    // it.
    EXPECT_EQ(entriesOf(root()), QStringList{QStringLiteral("run_") + m.sessionId()});
}

TEST_F(TempFileManagerTest, CreateSessionFileNamesAFreshFileWithoutCreatingIt)
{
    TempFileManager m(tmp());
    // The extension works with or without its leading dot, and a blank prefix becomes "tmp". In
    // "../../evil" only the slashes are replaced; the remaining dots are harmless inside a single
    // file name.
    const struct {
        const char *extension;
        const char *prefix;
        const char *subdirectory;
        const char *pattern; // of the file name
    } cases[] = {
        {"wav", "vad audio", "stt", "^vad_audio_\\d{13,}_[0-9a-f]{6}\\.wav$"},
        {".mp3", "tts_openai", "tts", "^tts_openai_\\d{13,}_[0-9a-f]{6}\\.mp3$"},
        {".wav", "   ", "tts", "^tmp_\\d{13,}_[0-9a-f]{6}\\.wav$"},
        {"wav", "../../evil", "../up", "^\\.\\._\\.\\._evil_\\d{13,}_[0-9a-f]{6}\\.wav$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.prefix);
        const QString path = test::await(m.createSessionFile(QString::fromUtf8(c.extension), QString::fromUtf8(c.prefix),
                                                             QString::fromUtf8(c.subdirectory)));
        const QFileInfo info(path);
        EXPECT_EQ(info.absolutePath(), sessionDir(m) + QLatin1Char('/') + TempFileManager::_sanitizeRelativePath(QString::fromUtf8(c.subdirectory)));
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(c.pattern)).match(info.fileName()).hasMatch())
            << info.fileName().toStdString();
        EXPECT_TRUE(QFileInfo(info.absolutePath()).isDir());
        // The folder is created but the file is not, so the caller has to create it.
        EXPECT_FALSE(info.exists());
    }

    // Identical arguments must still give different names, or one recording could overwrite
    // another.
    const QString a = test::await(m.createSessionFile(QStringLiteral("wav"), QStringLiteral("p"), QStringLiteral("stt")));
    const QString b = test::await(m.createSessionFile(QStringLiteral("wav"), QStringLiteral("p"), QStringLiteral("stt")));
    EXPECT_NE(a, b);

    // A separator in the extension is refused with an error, unlike the prefix and subdirectory,
    // which are cleaned up.
    EXPECT_THROW(test::await(m.createSessionFile(QStringLiteral("/../../x"), QStringLiteral("p"), QStringLiteral("stt"))),
                 ArgumentError);
}

TEST_F(TempFileManagerTest, SessionFileSanitisesTheNameInTheExportsFolder)
{
    TempFileManager m(tmp());
    EXPECT_EQ(test::await(m.sessionFile(QStringLiteral("a/b:c?.zip"))), sessionDir(m) + QStringLiteral("/exports/a_b_c_.zip"));
    // Export names get no unique suffix, so this blank name and the ".." below share one path. A
    // caller that exports twice under one name gets the same path twice.
    EXPECT_EQ(test::await(m.sessionFile(QStringLiteral("  "))), sessionDir(m) + QStringLiteral("/exports/tmp_file"));
    EXPECT_EQ(test::await(m.sessionFile(QStringLiteral(".."))), sessionDir(m) + QStringLiteral("/exports/tmp_file"));
    EXPECT_TRUE(QFileInfo(sessionDir(m) + QStringLiteral("/exports")).isDir());
    EXPECT_FALSE(QFileInfo::exists(sessionDir(m) + QStringLiteral("/exports/a_b_c_.zip")));
}

TEST_F(TempFileManagerTest, OwnsPathComparesCleanedPathsAsText)
{
    TempFileManager m(tmp());
    // Ownership depends on the root set by initialisation, so even the right path is refused until
    // then.
    EXPECT_FALSE(m.ownsPath(root())) << "nothing is owned before initialisation";
    test::await(m.initialize());

    const QString r = root();
    const QString name = TempFileManager::rootFolderName();
    // Paths are cleaned before they are compared and need not exist. Going up from the root and
    // back in by name still counts as owned, while "/run_1/../../f.wav" climbs two levels and ends
    // beside the root. The root's name must be followed by a separator or the end, so the root
    // with "x" appended is not owned.
    const struct {
        QString path;
        bool owned;
    } cases[] = {
        {r, true},
        {r + QStringLiteral("/"), true},
        {r + QStringLiteral("/run_1_a/x.wav"), true},
        {r + QStringLiteral("/../") + name + QStringLiteral("/f.wav"), true},
        {r + QStringLiteral("/run_1/./../f.wav"), true},
        {r + QStringLiteral("x"), false},
        {r + QStringLiteral("-other/f.wav"), false},
        {r + QStringLiteral("/run_1/../../f.wav"), false},
        {r + QStringLiteral("/../../etc/passwd"), false},
        {tmp(), false},
        {QStringLiteral("/etc/passwd"), false},
        {QString(), false},
        {QStringLiteral("   "), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(m.ownsPath(c.path), c.owned);
    }
}

TEST_F(TempFileManagerTest, DeleteFileIfOwnedDeletesOnlyFilesReallyUnderTheRoot)
{
    TempFileManager m(tmp());
    // This call also initialises the manager and creates the session folder in which the links
    // below are placed.
    const QString owned = test::await(m.createSessionFile(QStringLiteral("wav"), QStringLiteral("tts"), QStringLiteral("tts")));
    writeFile(owned);

    const QString outsideDir = test::testHome() + QStringLiteral("/Documents");
    const QString userFile = outsideDir + QStringLiteral("/picked.wav");
    writeFile(userFile);

    // Textually under the root, but a link among the folders leads out of it.
    const QString session = sessionDir(m);
    ASSERT_TRUE(QFile::link(outsideDir, session + QStringLiteral("/escape")));
    // A link to an outside file: removing it must leave the file it points to.
    const QString fileLink = session + QStringLiteral("/link.wav");
    ASSERT_TRUE(QFile::link(userFile, fileLink));
    const QString ownedFolder = test::await(m.sessionDirectory(QStringLiteral("stt")));

    test::await(m.deleteFileIfOwned(userFile));
    // This passes a purely textual check, so the real location of the containing folder has to be
    // looked at as well.
    test::await(m.deleteFileIfOwned(session + QStringLiteral("/escape/picked.wav")));
    // The three steps up leave the run folder, the root and tmp in turn, so the path names the
    // same user file under the test home.
    test::await(m.deleteFileIfOwned(session + QStringLiteral("/../../../Documents/picked.wav")));
    // A folder is left alone even though it lies under the root, because only files are deleted.
    test::await(m.deleteFileIfOwned(ownedFolder));
    // An empty path and a missing file must be ignored quietly; an exception here would fail the
    // test.
    test::await(m.deleteFileIfOwned(QString()));
    test::await(m.deleteFileIfOwned(session + QStringLiteral("/missing.wav")));
    EXPECT_TRUE(QFileInfo::exists(userFile));
    EXPECT_TRUE(QFileInfo(ownedFolder).isDir());

    // The link itself lies in the session folder, so it is owned and removed. Following it would
    // delete the user's file instead.
    test::await(m.deleteFileIfOwned(fileLink));
    EXPECT_FALSE(existsNoFollow(fileLink));
    EXPECT_TRUE(QFileInfo::exists(userFile));

    test::await(m.deleteFileIfOwned(owned));
    EXPECT_FALSE(QFileInfo::exists(owned));
}

TEST_F(TempFileManagerTest, StartupSweepRemovesEarlierRunsOnly)
{
    const QString r = root();
    writeFile(r + QStringLiteral("/run_1700000000000_a1/tts/old.mp3"));
    writeFile(r + QStringLiteral("/run_1700000000001_ff/deep/er/x.wav"));
    // The sweep takes only real folders whose name starts with "run_". The first of these files
    // fails on both counts, the second only on being a file.
    writeFile(r + QStringLiteral("/notes.txt"), "keep");
    writeFile(r + QStringLiteral("/run_is_a_file"), "keep");
    // A "run_" link to a folder outside: the sweep must neither follow it nor empty its target.
    const QString outside = test::testHome() + QStringLiteral("/outside");
    writeFile(outside + QStringLiteral("/keep.txt"));
    writeFile(outside + QStringLiteral("/sub/keep.txt"));
    ASSERT_TRUE(QFile::link(outside, r + QStringLiteral("/run_link")));

    test::LogCapture log;
    TempFileManager m(tmp());
    test::await(m.startupSweep());

    // entriesOf sorts by name, and digits come before letters, so the current run stands ahead of
    // run_is_a_file and run_link.
    EXPECT_EQ(entriesOf(r), (QStringList{QStringLiteral("notes.txt"), QStringLiteral("run_") + m.sessionId(),
                                         QStringLiteral("run_is_a_file"), QStringLiteral("run_link")}));
    EXPECT_TRUE(QFileInfo(r + QStringLiteral("/run_link")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/sub/keep.txt")));

    // The order in which stale folders are deleted is not part of the contract, so the lines are
    // sorted. Comparing the whole list also shows that skipped entries are not logged.
    QStringList lines = log.lines();
    lines.sort();
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("[TempFileManager] Deleted stale temp session: ") + r + QStringLiteral("/run_1700000000000_a1"),
                         QStringLiteral("[TempFileManager] Deleted stale temp session: ") + r + QStringLiteral("/run_1700000000001_ff"),
                     }));

    // The current run's folder survives a second sweep too.
    test::await(m.startupSweep());
    EXPECT_TRUE(QFileInfo(sessionDir(m)).isDir());
}

// Makes one file undeletable for the life of the guard: immutable for root (who ignores
// permissions), a read-only folder for everyone else.
class Undeletable {
public:
    // Removing a file needs write permission on its folder, not on the file, so an ordinary user
    // has the folder protected instead.
    explicit Undeletable(const QString &file)
        : m_guard(::geteuid() == 0 ? file : QFileInfo(file).absolutePath())
    {
    }
    bool ok() const { return m_guard.ok(); }

private:
    test::WriteProtection m_guard;
};

TEST_F(TempFileManagerTest, SweepLogsAFailedDeletionAndGoesOn)
{
    const QString r = root();
    const QString stuck = r + QStringLiteral("/run_1_stuck");
    writeFile(stuck + QStringLiteral("/inner/locked.wav"));
    writeFile(r + QStringLiteral("/run_2_gone/a.wav"));
    // The guard has to come after writeFile, which could not create the file in a protected
    // folder. It lasts until the end of the test and so covers the sweep.
    Undeletable guard(stuck + QStringLiteral("/inner/locked.wav"));
    if (!guard.ok())
        GTEST_SKIP() << "this file system cannot make a file undeletable";

    test::LogCapture log;
    TempFileManager m(tmp());
    test::await(m.startupSweep());

    // Must hold in whichever order the folders are visited, so a failure on the stuck one may not
    // end the sweep.
    EXPECT_FALSE(QFileInfo::exists(r + QStringLiteral("/run_2_gone")));
    EXPECT_TRUE(log.contains(QStringLiteral("[TempFileManager] Deleted stale temp session: ") + r + QStringLiteral("/run_2_gone")));
    // The expected text stops before the system error because that differs: an immutable file and
    // a read-only folder fail with different codes.
    const QString failurePrefix = QStringLiteral("[TempFileManager] Failed deleting stale temp session ") + stuck
        + QStringLiteral(": FileSystemException: Deletion failed (OS Error: ");
    EXPECT_TRUE(log.contains(failurePrefix)) << log.joined().toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Deleted stale temp session: ") + stuck));
}

TEST_F(TempFileManagerTest, SweepLogsAListingFailureWithoutFailing)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root can list a folder without read permission";
    test::LogCapture log;
    TempFileManager m(tmp());
    // Initialisation sets the root to 0700, so it has to run before the chmod below. Its outcome
    // is kept, and the sweep does not repeat it and undo the change.
    test::await(m.initialize());
    // Write and search without read: known paths inside can still be reached, but listing the
    // folder fails.
    ASSERT_EQ(::chmod(QFile::encodeName(root()).constData(), 0300), 0);
    // A listing failure is only logged, so a sweep at startup does not stop the caller. The
    // permissions are restored straight afterwards so that the folder can be listed again.
    EXPECT_NO_THROW(test::await(m.startupSweep()));
    ::chmod(QFile::encodeName(root()).constData(), 0700);
    EXPECT_TRUE(log.contains(QStringLiteral("[TempFileManager] Session sweep error: FileSystemException: Directory listing failed")))
        << log.joined().toStdString();
}

TEST_F(TempFileManagerTest, ExistingRootIsRefusedUnlessItIsThisUsersFolder)
{
    const QString elsewhere = test::testHome() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    QDir().mkpath(tmp());
    // Recorded because chmod follows links: tightening the root before checking for a link would
    // change this folder's mode.
    const mode_t elsewhereMode = modeOf(elsewhere);

    {
        SCOPED_TRACE("symbolic link to a folder");
        ASSERT_TRUE(QFile::link(elsewhere, root()));
        TempFileManager m(tmp());
        EXPECT_EQ(initFailure(m), QStringLiteral("FileSystemException: Refusing the temporary root: it is a symbolic link, path = '")
                                      + root() + QLatin1Char('\''));
        EXPECT_TRUE(entriesOf(elsewhere).isEmpty()) << "nothing may be made through the link";
        EXPECT_EQ(modeOf(elsewhere), elsewhereMode) << "the link's target keeps its permissions";
        // Removes the link and not its target, which frees the path for the next case.
        ASSERT_TRUE(QFile::remove(root()));
    }
    {
        SCOPED_TRACE("regular file");
        writeFile(root());
        TempFileManager m(tmp());
        EXPECT_TRUE(initFailure(m).contains(QStringLiteral("it is not a directory")));
        ASSERT_TRUE(QFile::remove(root()));
    }
    // Giving a folder to another user needs root, so this case runs only then.
    if (::geteuid() == 0) {
        SCOPED_TRACE("folder of another user");
        QDir().mkpath(root());
        ASSERT_EQ(::chown(QFile::encodeName(root()).constData(), 65534, 65534), 0);
        TempFileManager m(tmp());
        EXPECT_TRUE(initFailure(m).contains(QStringLiteral("it belongs to another user")));
        // Root could write here regardless of the owner, so an empty folder shows that the
        // ownership check comes before anything is created.
        EXPECT_TRUE(entriesOf(root()).isEmpty());
    }
}

TEST_F(TempFileManagerTest, OwnRootWithLooserPermissionsIsMadePrivate)
{
    QDir().mkpath(root());
    // The mode left by mkpath depends on the umask, so the looser one is set explicitly.
    ASSERT_EQ(::chmod(QFile::encodeName(root()).constData(), 0755), 0);
    writeFile(root() + QStringLiteral("/notes.txt"));
    TempFileManager m(tmp());
    test::await(m.initialize());
    EXPECT_EQ(modeOf(root()), mode_t(0700));
    // The existing folder is tightened in place, not replaced, so its contents remain.
    EXPECT_TRUE(QFileInfo::exists(root() + QStringLiteral("/notes.txt")));
}

TEST_F(TempFileManagerTest, InitializeKeepsItsFirstFailure)
{
    QDir().mkpath(tmp());
    const QString elsewhere = test::testHome() + QStringLiteral("/elsewhere");
    QDir().mkpath(elsewhere);
    ASSERT_TRUE(QFile::link(elsewhere, root()));

    TempFileManager m(tmp());
    // Both calls start before the first outcome is known and share it.
    auto first = m.initialize();
    auto second = m.initialize();
    QString firstError;
    try {
        test::await(std::move(first));
    } catch (const FileSystemException &e) {
        firstError = e.text();
    }
    ASSERT_TRUE(firstError.contains(QStringLiteral("symbolic link"))) << firstError.toStdString();
    EXPECT_THROW(test::await(std::move(second)), FileSystemException);

    // The cause is gone, but the run keeps its first outcome.
    ASSERT_TRUE(QFile::remove(root()));
    // Initialising would succeed now that the link is gone, so getting the same text shows that
    // the stored failure is returned and the disk is not examined again.
    EXPECT_EQ(initFailure(m), firstError);
    // Written out instead of EXPECT_THROW because the message has to be compared too: the original
    // cause is reported, not a later one.
    try {
        test::await(m.sessionDirectory(QStringLiteral("stt")));
        ADD_FAILURE() << "sessionDirectory succeeded";
    } catch (const FileSystemException &e) {
        EXPECT_EQ(e.text(), firstError);
    }
    EXPECT_THROW(test::await(m.rootDirectory()), FileSystemException);
    EXPECT_THROW(test::await(m.createSessionFile(QStringLiteral("wav"), QStringLiteral("p"), QStringLiteral("stt"))),
                 FileSystemException);
    EXPECT_THROW(test::await(m.sessionFile(QStringLiteral("a.zip"))), FileSystemException);
    EXPECT_THROW(test::await(m.startupSweep()), FileSystemException);
    // After a failed initialisation nothing is owned, so the deletion below does nothing and
    // raises no error, unlike the calls above.
    EXPECT_FALSE(m.ownsPath(root()));

    const QString bystander = root() + QStringLiteral("/run_1/a.wav");
    // This makes a real folder at the root path again, so the bystander lies exactly where an
    // owned file would.
    writeFile(bystander);
    EXPECT_NO_THROW(test::await(m.deleteFileIfOwned(bystander)));
    EXPECT_TRUE(QFileInfo::exists(bystander));
    EXPECT_FALSE(existsNoFollow(sessionDir(m)));
}

TEST_F(TempFileManagerTest, InitializeKeepsItsFirstSuccess)
{
    TempFileManager m(tmp());
    // As in the failure case, two calls overlap, and both must succeed from the one
    // initialisation.
    auto first = m.initialize();
    auto second = m.initialize();
    test::await(std::move(first));
    test::await(std::move(second));
    ASSERT_TRUE(QFileInfo(sessionDir(m)).isDir());

    // Later calls do not touch the disk again: a vanished root is not made anew.
    ASSERT_TRUE(QDir(root()).removeRecursively());
    test::await(m.initialize());
    EXPECT_FALSE(existsNoFollow(root()));
    // The path comes from remembered state, so a caller can receive a root that no longer exists
    // on disk. Ownership is likewise decided from the path text alone.
    EXPECT_EQ(test::await(m.rootDirectory()), root());
    EXPECT_TRUE(m.ownsPath(root() + QStringLiteral("/x")));
}

} // namespace
