// The recovery-phrase dialogs as the user sees them, in English and mirrored Arabic (PNGs in
// screens_png of the build tree): the QR code read back from the window's own pixels, the word
// list, and the entry with an error, driven with the mouse and the keyboard.

#include "storage/sqlite_test_support.h"
#include "support/await.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "app/rich_clipboard_service_qt.h"
#include "i18n/tr.h"
#include "screens/settings_recovery/qr_code.h"
#include "screens/settings_recovery/recovery_phrase_dialogs.h"
#include "storage/encryption_service.h"
#include "theme/app_fonts.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Drives the recovery-phrase dialogs in a real window over an initialised store and checks them
// through item properties, grabbed pixels and saved images. Each test runs once in English and
// once in right-to-left Arabic, and show() replaces both the dialogs object and the window for
// each round. The other helpers read the current window, so show() has to come first. A round
// opens a dialog through the dialogs object, waits until its named QML items exist, acts on them
// with mouse and keys, and closes the dialog before the next round.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace zolvi::test {
namespace {

using namespace std::chrono_literals;

class RecoveryPhraseViews : public StoreTest {
protected:
    // init() is awaited because the tests dereference getCurrentUser() straight away, so a current
    // user has to exist when SetUp returns.
    void SetUp() override
    {
        ui::AppFonts::applyApplicationFont();
        StoreTest::SetUp();
        useRealKeychain();
        store = makeStore();
        awaitStore(store->init());
        settle();
    }
    // The window goes first because its QML holds a raw pointer to the dialogs object. Objects
    // released with deleteLater() are then destroyed by the explicit DeferredDelete pass, while
    // the store they may use still exists.
    void TearDown() override
    {
        closeTestView(view, warnings);
        dialogs.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        store.reset();
        StoreTest::TearDown();
    }

    void show(const QString &language, bool rtl)
    {
        // The old window has to close before the next line replaces the dialogs object it points
        // to.
        closeTestView(view, warnings);
        dialogs = std::make_unique<RecoveryPhraseDialogs>(store, std::make_shared<QtRichClipboardService>(), language, rtl);
        view = makeTestView(warnings, QStringLiteral("light-blue"));
        showTestView(*view, QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/RecoveryPhraseDialogHost.qml")),
                     {{QStringLiteral("dialogs"), QVariant::fromValue(dialogs.get())}}, QSize(620, 860));
    }
    QQuickItem *item(const QString &name) const { return findItem(view->contentItem(), name); }
    // Clicks the centre of the item in scene coordinates, so the same call works in the mirrored
    // layout. An ASSERT here returns from this helper only; the calling test carries on with its
    // next line.
    void click(const QString &name)
    {
        QQuickItem *i = item(name);
        ASSERT_TRUE(i) << name.toStdString();
        ASSERT_TRUE(i->isVisible()) << name.toStdString();
        QTest::mouseClick(view.get(), Qt::LeftButton, {},
                          i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint());
        processEvents();
    }

    // Keys go to the window, which passes them to the item with focus, so a field must be focused
    // beforehand. toLatin1() gives 0 for characters outside Latin-1, which limits this to plain
    // text such as the English word list.
    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }

    std::shared_ptr<SQLiteStorage> store;
    std::unique_ptr<RecoveryPhraseDialogs> dialogs;
    std::unique_ptr<QQuickView> view;
    QStringList warnings;
};

TEST_F(RecoveryPhraseViews, ViewDialogQrAndWordsInEnglishAndArabic)
{
    // Read through the encryption service and not from the dialog, so the QR check below compares
    // the picture with an independent source.
    const QString phrase = *awaitStore(encryption->getUserMnemonic(store->getCurrentUser()->id()));
    for (const auto &[language, rtl] : {std::pair{"en", false}, std::pair{"ar", true}}) {
        SCOPED_TRACE(language);
        const QString lang = QString::fromLatin1(language);
        show(lang, rtl);
        dialogs->openEncryptionKeyDialog();
        // The item is looked up again on each poll, and the null test comes first because it does
        // not exist until the dialog has loaded.
        ASSERT_TRUE(runUntil([this] { return item(QStringLiteral("encryptionKeyQr")) != nullptr
                                             && item(QStringLiteral("encryptionKeyQr"))->isVisible(); }, 10s));
        processEvents();
        QQuickItem *title = item(QStringLiteral("dialogTitle"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->property("text").toString(), i18n::tr(QStringLiteral("encryptionKey"), lang));
        // The code in the window's own pixels holds exactly the stored phrase.
        EXPECT_EQ(qr::decode(view->grabWindow()), std::optional<QString>(phrase));
        QQuickItem *code = item(QStringLiteral("encryptionKeyQr"));
        EXPECT_EQ(code->width(), 220);
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), QStringLiteral("recovery_view_qr_%1.png").arg(lang));

        click(QStringLiteral("encryptionToggleButton"));
        EXPECT_TRUE(item(QStringLiteral("encryptionKeyWords"))->isVisible());
        // The pointer was taken before the toggle, so this relies on the QR item being hidden and
        // not destroyed.
        EXPECT_FALSE(code->isVisible());
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), QStringLiteral("recovery_view_words_%1.png").arg(lang));

        click(QStringLiteral("encryptionCloseButton"));
        // Closing finishes later through the event loop; the next round must not replace the
        // dialogs object while one is still open.
        ASSERT_TRUE(runUntil([this] { return dialogs->viewDialog() == nullptr; }, 5s));
    }
}

TEST_F(RecoveryPhraseViews, EntryDialogWithAnErrorInEnglishAndArabic)
{
    // With a camera present the dialog would not take the no-camera path that the checks below
    // expect.
    if (!QMediaDevices::videoInputs().isEmpty())
        GTEST_SKIP() << "this machine has a camera";
    for (const auto &[language, rtl] : {std::pair{"en", false}, std::pair{"ar", true}}) {
        SCOPED_TRACE(language);
        const QString lang = QString::fromLatin1(language);
        show(lang, rtl);
        // Made anew in each round, since show() has just replaced the object that emits the
        // signal; the count therefore starts at 0 each time.
        QSignalSpy closed(dialogs.get(), &RecoveryPhraseDialogs::inputClosed);
        dialogs->openEncryptionKeyInputDialog();
        ASSERT_TRUE(runUntil([this] { return item(QStringLiteral("wordField24")) != nullptr; }, 10s));
        processEvents();
        // Without a camera: words mode and the snackbar.
        QQuickItem *snackbar = item(QStringLiteral("recoveryPhraseSnackbar"));
        ASSERT_TRUE(snackbar);
        EXPECT_TRUE(snackbar->isVisible());
        EXPECT_EQ(snackbar->property("message").toString(), i18n::tr(QStringLiteral("encryptionCameraUnavailable"), lang));
        EXPECT_FALSE(item(QStringLiteral("encryptionCameraView"))->isVisible());

        // Typed into the first field, then verified: the words do not form a phrase.
        click(QStringLiteral("wordField1"));
        typeText(QStringLiteral("abandon"));
        // Return moves the focus to the second field, so "zoo" becomes word 2 without another
        // click. If the focus stayed, the first word would not remain "abandon" in the comparison
        // below.
        QTest::keyClick(view.get(), Qt::Key_Return);
        typeText(QStringLiteral("zoo"));
        processEvents();
        EXPECT_EQ(dialogs->entryDialog()->words().mid(0, 2), (QStringList{"abandon", "zoo"}));
        click(QStringLiteral("encryptionVerifyButton"));
        QQuickItem *error = item(QStringLiteral("encryptionErrorText"));
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->isVisible());
        EXPECT_EQ(error->property("text").toString(), i18n::tr(QStringLiteral("verifyMnemonicInvalid"), lang));
        // Hidden by hand so that the snackbar is not in the picture saved below.
        snackbar->setVisible(false);
        processEvents();
        // The error stays in sight, between the fields and the buttons.
        const qreal errorTop = error->mapToScene(QPointF(0, 0)).y();
        EXPECT_GT(errorTop, item(QStringLiteral("dialogTitle"))->mapToScene(QPointF(0, 0)).y());
        // Scene y grows downwards: an error text at y 700 with a height of 20 needs the button at
        // 720 or lower. Touching is allowed, overlapping is not.
        EXPECT_LE(errorTop + error->height(), item(QStringLiteral("encryptionVerifyButton"))->mapToScene(QPointF(0, 0)).y());
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), QStringLiteral("recovery_entry_error_%1.png").arg(lang));
        // Typing into any field takes the error away.
        click(QStringLiteral("wordField2"));
        typeText(QStringLiteral("s"));
        processEvents();
        EXPECT_FALSE(error->isVisible());

        click(QStringLiteral("encryptionInputCloseButton"));
        // The dialog reports its closing later, so the signal is awaited before the entry dialog
        // is expected to be gone.
        ASSERT_TRUE(runUntil([&closed] { return closed.size() == 1; }, 5s));
        EXPECT_EQ(dialogs->entryDialog(), nullptr);
    }
}

} // namespace
} // namespace zolvi::test
