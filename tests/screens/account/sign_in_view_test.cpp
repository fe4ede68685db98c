// The sign-in and verification pages as the user sees them, in English and mirrored Arabic
// (PNGs in screens_png of the build tree), driven with the mouse and the keyboard.

#include "screens/account/sign_in_test_ops.h"

#include "support/await.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "screens/account/sign_in_screen_state.h"
#include "theme/app_fonts.h"

#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

// Statically linked QML plugins need these references; without them the linker can drop the
// plugins and the page's imports fail.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

// Holds one window at a time. The page works on a state that belongs to the test body, so a test
// closes the view itself before that state goes out of scope; TearDown covers what is left.
class SignInView : public ::testing::Test {
protected:
    void SetUp() override { ui::AppFonts::applyApplicationFont(); }
    void TearDown() override { closeTestView(view, warnings); }

    // The page receives a plain pointer as its signIn property and does not own the state, which
    // must therefore outlive the view.
    void show(SignInScreenState &state)
    {
        view = makeTestView(warnings, QStringLiteral("light-blue"));
        showTestView(*view, QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/SignInScreen.qml")),
                     {{QStringLiteral("signIn"), QVariant::fromValue(&state)}}, QSize(560, 800));
    }
    QQuickItem *item(const QString &name) const { return findItem(view->contentItem(), name); }
    // Scene coordinates equal window coordinates here, so the same click works in the mirrored
    // layout.
    QPoint centre(QQuickItem *i) const { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint(); }
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its next
    // line.
    void click(const QString &name)
    {
        QQuickItem *i = item(name);
        ASSERT_TRUE(i) << name.toStdString();
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(i));
    }
    // Meant for Latin-1 text: toLatin1 returns 0 for any other character.
    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(view.get(), c.toLatin1());
    }
    // Parks the pointer in the bottom right corner first, so that no button is drawn as hovered in
    // the picture.
    void savePng(const QString &name)
    {
        QTest::mouseMove(view.get(), QPoint(view->width() - 2, view->height() - 2));
        processEvents();
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
    }
    // Items under the overlay (dialogs) too.
    QQuickItem *overlayItem(const QString &name) const
    {
        for (QQuickItem *top : view->contentItem()->childItems()) {
            if (QQuickItem *found = findItem(top, name))
                return found;
        }
        return nullptr;
    }

    std::unique_ptr<QQuickView> view;
    QStringList warnings;
};

// One user's path from start to end, run once per language. Later steps build on earlier ones: the
// address and password typed for the failing sign-in are still in the fields when sign-up is
// clicked.
TEST_F(SignInView, FormChecksErrorDialogAndVerificationInEnglishAndArabic)
{
    for (const char *language : {"en", "ar"}) {
        SCOPED_TRACE(language);
        const QString suffix = QString::fromLatin1(language);
        ScriptedSignIn ops;
        SignInScreenState state(ops.operations(), std::nullopt, std::nullopt, suffix);
        state.setPollInterval(1h);
        show(state);
        // Compared with the state's own text, so the check holds in both languages.
        EXPECT_EQ(item(QStringLiteral("heading"))->property("text").toString(), state.heading());
        EXPECT_TRUE(item(QStringLiteral("signUpButton"))->isVisible());
        savePng(QStringLiteral("sign_in_%1.png").arg(suffix));

        // Empty fields: both errors under their fields, nothing sent.
        click(QStringLiteral("signInButton"));
        ASSERT_TRUE(runUntil([this] { return item(QStringLiteral("emailError"))->isVisible(); }, 5s));
        EXPECT_TRUE(item(QStringLiteral("passwordError"))->isVisible());
        EXPECT_TRUE(ops.calls.isEmpty());
        savePng(QStringLiteral("sign_in_input_errors_%1.png").arg(suffix));

        // Typed with the keyboard: the e-mail, Tab, the password (drawn as dots), Enter.
        click(QStringLiteral("emailField"));
        typeText(QStringLiteral("ann@example.com"));
        EXPECT_FALSE(item(QStringLiteral("emailError"))->isVisible());
        QTest::keyClick(view.get(), Qt::Key_Tab);
        typeText(QStringLiteral("secret"));
        // 2 is TextInput.Password.
        EXPECT_EQ(item(QStringLiteral("passwordField"))->property("echoMode").toInt(), 2);
        // Must be set before Return is pressed. The sign-in uses it up, which leaves the later
        // sign-up free to succeed.
        ops.failWith = [] { throw HostedAuthException(QStringLiteral("Invalid login credentials"), QStringLiteral("400"),
                                                      QStringLiteral("invalid_credentials")); };
        QTest::keyClick(view.get(), Qt::Key_Return);
        // Waits for both, because the buttons stay disabled until loading has ended.
        ASSERT_TRUE(runUntil([&state] { return state.errorShown() && !state.isLoading(); }, 5s));
        // value(0) gives an empty string when nothing was recorded, so a missing call fails the
        // comparison instead of stopping the program.
        EXPECT_EQ(ops.calls.value(0), QStringLiteral("signIn|ann@example.com|secret|-|-|0"));
        ASSERT_TRUE(runUntil([this] { return overlayItem(QStringLiteral("errorOkButton")) != nullptr; }, 5s));
        // The dialog's opening transition.
        runUntil([] { return false; }, 400ms);
        savePng(QStringLiteral("sign_in_error_dialog_%1.png").arg(suffix));
        QQuickItem *ok = overlayItem(QStringLiteral("errorOkButton"));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre(ok));
        ASSERT_TRUE(runUntil([&state] { return !state.errorShown(); }, 5s));
        // The closing transition, before the page takes clicks again.
        runUntil([] { return false; }, 400ms);

        // A sign-up that needs the address confirmed: the verification page above the form.
        ops.signUpResult = SignUpResult{true, HostedUser{QStringLiteral("u1"), QStringLiteral("ann@example.com")}};
        click(QStringLiteral("signUpButton"));
        // The page is created on demand, so it is looked up anew on each turn and may be null at
        // first. The streamed calls and error text show how far the sign-up came if the wait
        // fails.
        ASSERT_TRUE(runUntil([this] { QQuickItem *p = item(QStringLiteral("emailVerificationPage")); return p && p->isVisible(); }, 5s))
            << ops.calls.join(QLatin1Char(',')).toStdString() << state.errorMessage().toStdString();
        EXPECT_EQ(item(QStringLiteral("verifyAddress"))->property("text").toString(), QStringLiteral("ann@example.com"));
        click(QStringLiteral("resendButton"));
        // The status line stays hidden until the resend has answered with a message.
        ASSERT_TRUE(runUntil([this] { return item(QStringLiteral("verifyStatus"))->isVisible(); }, 5s));
        savePng(QStringLiteral("email_verification_%1.png").arg(suffix));
        click(QStringLiteral("useDifferentButton"));
        // Leaving the verification removes its page instead of hiding it, hence the wait for null.
        ASSERT_TRUE(runUntil([this] { return item(QStringLiteral("emailVerificationPage")) == nullptr; }, 5s));
        EXPECT_TRUE(item(QStringLiteral("signInButton"))->isVisible());
        // Closed inside the loop, because state and ops are destroyed at the end of each turn
        // while the page would still point to the state.
        closeTestView(view, warnings);
    }
}

// With a phrase the page is in "connect" mode, which offers no sign-up. One provider click must
// disable the other ways to sign in until it has answered.
TEST_F(SignInView, ConnectModeHasNoSignUpAndTheProvidersAreDisabledWhileLoading)
{
    ScriptedSignIn ops;
    // Long enough to look at the page while the sign-in runs.
    ops.delay = std::chrono::milliseconds(1500);
    SignInScreenState state(ops.operations(), std::nullopt, QStringLiteral("w1 w2"), QStringLiteral("en"));
    show(state);
    EXPECT_FALSE(item(QStringLiteral("signUpButton"))->isVisible());
    EXPECT_EQ(item(QStringLiteral("modeIcon"))->property("glyph").toString(), QStringLiteral("cloud-download"));
    savePng(QStringLiteral("sign_in_connect_en.png"));
    click(QStringLiteral("githubButton"));
    // True right after the click: the mouse event is handled synchronously, and the action sets
    // the flag before it first suspends.
    EXPECT_TRUE(state.isLoading());
    EXPECT_FALSE(item(QStringLiteral("appleButton"))->isEnabled());
    EXPECT_FALSE(item(QStringLiteral("signInButton"))->isEnabled());
    // The wait leaves ample room for the scripted delay of 1500 ms.
    ASSERT_TRUE(runUntil([&state] { return !state.isLoading(); }, 5s));
    EXPECT_EQ(ops.calls, QStringList{QStringLiteral("provider|github|-|w1 w2|1")});
    closeTestView(view, warnings);
}

} // namespace
