// The recovery-phrase dialogs' states over a real store and the real keychain: what the view
// dialog shows and copies, how the entry dialog fills, joins and checks its 24 fields, and the
// QR code read back by the same decoder the camera scan uses.

#include "storage/sqlite_test_support.h"
#include "support/await.h"

#include "app/rich_clipboard_service_qt.h"
#include "i18n/tr.h"
#include "screens/settings_recovery/qr_code.h"
#include "screens/settings_recovery/qr_code_scanner.h"
#include "screens/settings_recovery/recovery_phrase_dialogs.h"
#include "storage/encryption_service.h"
#include "utils/bip39.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QCameraDevice>
#include <QMediaDevices>
#include <QMimeData>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;

QString en(const char *key)
{
    return i18n::tr(QString::fromLatin1(key), QStringLiteral("en"));
}

class RecoveryPhraseDialogsTest : public StoreTest {
public:
    void SetUp() override
    {
        StoreTest::SetUp();
        useRealKeychain();
        store = makeStore();
        awaitStore(store->init());
        settle();
        QGuiApplication::clipboard()->clear();
        dialogs = std::make_unique<RecoveryPhraseDialogs>(store, clipboard, QStringLiteral("en"), false);
        QObject::connect(dialogs.get(), &RecoveryPhraseDialogs::notice, dialogs.get(),
                         [this](const QString &text, bool) { notices.append(text); });
    }
    void TearDown() override
    {
        dialogs.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QGuiApplication::clipboard()->clear();
        store.reset();
        StoreTest::TearDown();
    }

    QString storedPhrase() { return awaitStore(encryption->getUserMnemonic(store->getCurrentUser()->id())).value_or(QString()); }
    static bool hasCamera() { return !QMediaDevices::videoInputs().isEmpty(); }

    // Opens the entry dialog; its outcome lands in `outcome` once it finishes.
    RecoveryPhraseEntryState &openEntry()
    {
        outcome.reset();
        finished = false;
        [](RecoveryPhraseDialogsTest *self) -> QCoro::Task<> {
            const std::optional<QString> phrase = co_await self->dialogs->showEncryptionKeyInputDialog();
            self->outcome = phrase;
            self->finished = true;
        }(this);
        EXPECT_NE(dialogs->entryDialog(), nullptr);
        return *dialogs->entryDialog();
    }
    void paste(RecoveryPhraseEntryState &entry, const QString &text)
    {
        QGuiApplication::clipboard()->setText(text);
        entry.pasteFromClipboard();
        processEvents();
    }

    std::shared_ptr<SQLiteStorage> store;
    std::shared_ptr<QtRichClipboardService> clipboard = std::make_shared<QtRichClipboardService>();
    std::unique_ptr<RecoveryPhraseDialogs> dialogs;
    QStringList notices;
    std::optional<QString> outcome;
    bool finished = false;
};

TEST_F(RecoveryPhraseDialogsTest, ViewShowsTheStoredPhraseFirstAsQrAndCopiesItAsASecret)
{
    const QString phrase = storedPhrase();
    ASSERT_EQ(phrase.split(QLatin1Char(' ')).size(), 24);
    bool closed = false;
    [](RecoveryPhraseDialogsTest *self, bool *closed) -> QCoro::Task<> {
        co_await self->dialogs->showEncryptionKeyDialog();
        *closed = true;
    }(this, &closed);
    ASSERT_TRUE(runUntil([this] { return dialogs->viewDialog() != nullptr; }, 10s));
    RecoveryPhraseViewState &view = *dialogs->viewDialog();
    EXPECT_EQ(view.phrase(), phrase);
    EXPECT_FALSE(view.wordsShown());
    const QStringList lines = view.numberedWords();
    ASSERT_EQ(lines.size(), 24);
    EXPECT_EQ(lines.first(), QStringLiteral("1. ") + phrase.section(QLatin1Char(' '), 0, 0));
    EXPECT_EQ(lines.last(), QStringLiteral("24. ") + phrase.section(QLatin1Char(' '), 23, 23));
    view.toggleWords();
    EXPECT_TRUE(view.wordsShown());

    view.copy();
    ASSERT_TRUE(runUntil([this] { return !notices.isEmpty(); }, 5s));
    EXPECT_EQ(notices, QStringList{en("keyCopied")});
    const QMimeData *held = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->text(), phrase);
    EXPECT_EQ(held->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    // Copying leaves the dialog open.
    EXPECT_EQ(dialogs->viewDialog(), &view);
    EXPECT_FALSE(closed);

    view.close();
    ASSERT_TRUE(runUntil([&closed] { return closed; }, 5s));
    EXPECT_EQ(dialogs->viewDialog(), nullptr);
}

// No current user or no stored phrase: the dialog does not open, and a notice says why.
TEST_F(RecoveryPhraseDialogsTest, ViewDoesNotOpenWithoutUserOrPhrase)
{
    awaitStore(encryption->deleteUserKey(store->getCurrentUser()->id()));
    awaitStore(dialogs->showEncryptionKeyDialog());
    EXPECT_EQ(dialogs->viewDialog(), nullptr);
    EXPECT_EQ(notices, QStringList{en("errorNoEncryptionKey")});

    RecoveryPhraseDialogs noStore(nullptr, clipboard, QStringLiteral("en"), false);
    QStringList said;
    QObject::connect(&noStore, &RecoveryPhraseDialogs::notice, &noStore, [&said](const QString &t, bool) { said << t; });
    awaitStore(noStore.showEncryptionKeyDialog());
    EXPECT_EQ(noStore.viewDialog(), nullptr);
    EXPECT_EQ(said, QStringList{en("errorNoCurrentUser")});
}

// Without a camera the entry opens in words mode and says so; the scan button says it again.
TEST_F(RecoveryPhraseDialogsTest, EntryWithoutCameraOpensInWordsMode)
{
    if (hasCamera())
        GTEST_SKIP() << "this machine has a camera";
    RecoveryPhraseEntryState &entry = openEntry();
    EXPECT_TRUE(entry.wordsMode());
    EXPECT_FALSE(entry.scanner()->isActive());
    EXPECT_EQ(notices, QStringList{en("encryptionCameraUnavailable")});
    entry.toggleMode();
    EXPECT_TRUE(entry.wordsMode());
    EXPECT_EQ(notices.size(), 2);
    entry.close();
    processEvents();
    EXPECT_TRUE(finished);
}

struct PasteCase {
    const char *name;
    int wordsGiven;    // words of a valid phrase of this length (12 or 24), or 25: 24 + one more
    const char *separator;
    int fieldsFilled;
    bool verifies;
};

class RecoveryPhrasePaste : public RecoveryPhraseDialogsTest, public ::testing::WithParamInterface<PasteCase> {
};

TEST_P(RecoveryPhrasePaste, FillsTheFieldsInOrder)
{
    const PasteCase &c = GetParam();
    const QString phrase = bip39::generateMnemonic(c.wordsGiven == 12 ? 16 : 32);
    QStringList words = phrase.split(QLatin1Char(' '));
    if (c.wordsGiven == 25)
        words.append(QStringLiteral("extra"));
    RecoveryPhraseEntryState &entry = openEntry();
    entry.setWords(QStringLiteral("stale ").repeated(24));
    paste(entry, QStringLiteral(" \n") + words.join(QString::fromLatin1(c.separator)) + QStringLiteral("\t "));
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(entry.words().at(i), i < c.fieldsFilled ? words.at(i) : QString()) << i;
    entry.verify();
    processEvents();
    EXPECT_EQ(finished, c.verifies);
    if (c.verifies)
        EXPECT_EQ(outcome, std::optional<QString>(words.mid(0, c.fieldsFilled).join(QLatin1Char(' '))));
    else
        entry.close();
}

INSTANTIATE_TEST_SUITE_P(Cases, RecoveryPhrasePaste,
                         ::testing::Values(PasteCase{"one_line_odd_spacing", 24, "  \n\t ", 24, true},
                                           PasteCase{"twenty_five_words", 25, " ", 24, true},
                                           PasteCase{"twelve_words", 12, "\n", 12, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// An empty clipboard changes nothing.
TEST_F(RecoveryPhraseDialogsTest, PastingNothingChangesNothing)
{
    RecoveryPhraseEntryState &entry = openEntry();
    entry.setWord(0, QStringLiteral("kept"));
    QGuiApplication::clipboard()->clear();
    entry.pasteFromClipboard();
    processEvents();
    EXPECT_EQ(entry.words().first(), QStringLiteral("kept"));
    entry.close();
}

// Words typed with spaces around them and empty fields between them are joined before the check;
// a wrong checksum is refused, and typing takes the message away.
TEST_F(RecoveryPhraseDialogsTest, TypedWordsJoinWithoutGapsAndAWrongChecksumIsRefused)
{
    const QStringList words = bip39::generateMnemonic(32).split(QLatin1Char(' '));
    RecoveryPhraseEntryState &entry = openEntry();
    // 20 words in fields 1 to 20, the rest spread with gaps.
    for (int i = 0; i < 20; ++i)
        entry.setWord(i, i % 3 ? words.at(i) : QStringLiteral("  ") + words.at(i) + QStringLiteral(" "));
    entry.setWord(20, QString());
    entry.setWord(21, words.at(20) + QStringLiteral(" ") + words.at(21));
    entry.setWord(22, words.at(22));
    entry.setWord(23, words.at(23));
    EXPECT_EQ(entry.collectWords(), words.join(QLatin1Char(' ')));

    // One word changed: the checksum no longer matches.
    const QString swapped = words.at(23) == QStringLiteral("abandon") ? QStringLiteral("ability") : QStringLiteral("abandon");
    entry.setWord(23, swapped);
    entry.verify();
    processEvents();
    EXPECT_FALSE(finished);
    EXPECT_EQ(entry.errorText(), en("verifyMnemonicInvalid"));
    EXPECT_EQ(entry.words().at(23), swapped);
    entry.setWord(23, words.at(23));
    EXPECT_TRUE(entry.errorText().isEmpty());
    entry.verify();
    processEvents();
    ASSERT_TRUE(finished);
    EXPECT_EQ(outcome, std::optional<QString>(words.join(QLatin1Char(' '))));
    EXPECT_EQ(dialogs->entryDialog(), nullptr);
}

TEST_F(RecoveryPhraseDialogsTest, CloseReturnsNoPhrase)
{
    QSignalSpy entered(dialogs.get(), &RecoveryPhraseDialogs::phraseEntered);
    QSignalSpy closed(dialogs.get(), &RecoveryPhraseDialogs::inputClosed);
    dialogs->openEncryptionKeyInputDialog();
    ASSERT_NE(dialogs->entryDialog(), nullptr);
    dialogs->entryDialog()->setWords(bip39::generateMnemonic(32));
    dialogs->entryDialog()->close();
    processEvents();
    EXPECT_EQ(dialogs->entryDialog(), nullptr);
    EXPECT_EQ(entered.size(), 0);
    EXPECT_EQ(closed.size(), 1);
}

// The code the view dialog draws holds exactly the stored phrase; fed to the scan path, it
// closes the entry with that phrase. A code of other text fills the fields and says it is not
// a key.
TEST_F(RecoveryPhraseDialogsTest, QrCodeRoundTripThroughTheScanPath)
{
    const QString phrase = storedPhrase();
    const QImage code = qr::render(phrase, 3);
    EXPECT_EQ(qr::decode(code), std::optional<QString>(phrase));
    // Level L, automatic version: 24 words fit a version 8 symbol (49 modules) or smaller.
    EXPECT_LE(code.width() / 3 - 8, 49);
    EXPECT_EQ(qr::decode(QImage(200, 200, QImage::Format_RGB32)), std::nullopt);

    RecoveryPhraseEntryState &entry = openEntry();
    entry.scanner()->scanImage(code.convertToFormat(QImage::Format_RGB32));
    ASSERT_TRUE(runUntil([this] { return finished; }, 10s));
    EXPECT_EQ(outcome, std::optional<QString>(phrase));

    RecoveryPhraseEntryState &second = openEntry();
    second.scanner()->scanImage(qr::render(QStringLiteral("hello\n  wide   world"), 4));
    ASSERT_TRUE(runUntil([&second] { return !second.errorText().isEmpty(); }, 10s));
    EXPECT_FALSE(finished);
    EXPECT_TRUE(second.wordsMode());
    EXPECT_EQ(second.errorText(), en("encryptionInvalidKey"));
    EXPECT_EQ(second.words().mid(0, 4), (QStringList{"hello", "wide", "world", ""}));
    EXPECT_FALSE(second.scanner()->isActive());
    second.close();
    processEvents();
    EXPECT_TRUE(finished);
    EXPECT_EQ(outcome, std::nullopt);
}

} // namespace
} // namespace zolvi::test
