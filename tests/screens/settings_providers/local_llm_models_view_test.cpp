// The local models page as the user sees it: its rows and their controls in light and dark, the
// deletion question and the download failure dialog, driven with the mouse. Then the page inside
// the settings screen over the real registry and this platform's real host handlers, which have
// no runtime and no Apple silicon: the notice and no rows. PNGs go to screens_png.

#include "screens/models/models_test_support.h"
#include "screens/settings/settings_test_support.h"
#include "support/quick_items.h"
#include "support/view_capture.h"

#include "device_memory_channel.h"
#include "local_llm_channel.h"
#include "main_window.h"
#include "screens/settings_providers/local_llm_models_state.h"
#include "services/platform/local_llm_model_catalog_service.h"
#include "theme/app_fonts.h"

#include <QQuickItem>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Statically linked QML plugins have to be named in the program. Without these lines the linker
// could leave them out, and the QML imports of the pages would fail at run time.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

constexpr qint64 kGiB = 1024LL * 1024 * 1024;

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Zolvi/Screens/screens/qml/LocalLlmModelsScreen.qml"));

// What views of the page share: finding shown items, clicking them and saving pictures.
struct PageView {
    // Made anew for each opening and closed through closeTestView(), which also gets the warnings
    // collected for it.
    std::unique_ptr<QQuickView> view;
    QStringList warnings;

    // Returns the first visible match, since hidden items can carry the same name, and nullptr
    // when nothing is shown. With `from` the search stays inside that item, which is how a test
    // picks the button of one card.
    QQuickItem *item(const QString &name, QQuickItem *from = nullptr) const
    {
        for (QQuickItem *i : findItems(from ? from : view->contentItem(), name))
            if (i->isVisible())
                return i;
        return nullptr;
    }
    bool shows(const QString &name) const { return item(name) != nullptr; }
    int shownCount(const QString &name) const
    {
        int n = 0;
        for (QQuickItem *i : findItems(view->contentItem(), name))
            n += i->isVisible() ? 1 : 0;
        return n;
    }
    // Sends a real mouse click to the middle of the item, so the item must be on screen at that
    // place. A null item is recorded as a failure and ends this function alone; the calling test
    // goes on.
    void click(QQuickItem *i) const
    {
        ASSERT_TRUE(i);
        const QPoint centre = i->mapToScene(QPointF(i->width() / 2, i->height() / 2)).toPoint();
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre);
    }
    void click(const QString &name) const { click(item(name)); }
    // The card of `display`.
    QQuickItem *card(const QString &display) const
    {
        // Cards are told apart by the name they display, so a model without a display name is
        // found by its replacement text.
        for (QQuickItem *c : findItems(view->contentItem(), QStringLiteral("localModelCard"))) {
            QQuickItem *name = findItem(c, QStringLiteral("localModelName"));
            if (c->isVisible() && name && name->property("text").toString() == display)
                return c;
        }
        return nullptr;
    }
    void savePng(const QString &name) const
    {
        // Pending changes are handled first, so that the picture shows the state just checked.
        processEvents();
        saveWindowPng(*view, QStringLiteral(ZOLVI_SCREENS_PNG_OUT), name);
    }
};

class LocalModelsPageView : public ModelsFixture {
protected:
    void SetUp() override
    {
        ModelsFixture::SetUp();
        ui::AppFonts::applyApplicationFont();
        // The runtime has to be there before open(), whose refresh asks the host. Without it the
        // cards would offer no downloads.
        host.available = true;
    }
    void TearDown() override
    {
        // The view goes before the state, because the QML page holds a plain pointer to the state
        // and its bindings could otherwise read a destroyed object.
        closeTestView(page.view, page.warnings);
        state.reset();
        ModelsFixture::TearDown();
    }

    void open(const char *theme = "light-blue", const char *language = "en")
    {
        LocalModelsPageContext context;
        context.host = LocalModelHost::channel(std::make_shared<LocalLLMHostClient>());
        // With 32 GiB and Apple silicon the whole catalogue below fits, its 14 GB entry included,
        // so four cards are expected.
        context.device.physicalMemoryBytes = []() -> QCoro::Task<std::optional<qint64>> { co_return 32 * kGiB; };
        context.device.isAppleSilicon = []() -> QCoro::Task<std::optional<bool>> { co_return true; };
        const OrderedJson list = catalogue;
        context.catalogue = [list]() -> QCoro::Task<std::optional<OrderedJson>> { co_return list; };
        context.downloads = std::make_shared<LocalLLMModelCatalogService>(prefs);
        // This destroys the previous state, so a view still showing it must be closed before
        // open() is called again.
        state = std::make_unique<LocalLlmModelsState>(std::move(context), u8(language));
        // The list is complete before the view is made, so the cards can be looked up without
        // waiting for a load.
        await(state->refresh());
        page.view = makeTestView(page.warnings, QString::fromLatin1(theme));
        const bool rtl = QLatin1String(language) == QLatin1String("ar");
        // The state stays owned by the fixture. The language given to the state chooses the texts,
        // while the reading direction is a property of its own and has to be passed along with it.
        showTestView(*page.view, kPage,
                     {{u8("localModels"), QVariant::fromValue(state.get())}, {u8("rightToLeft"), rtl}}, QSize(560, 720));
    }

    FakeModelHost host;
    // The entries cover a short and a long description, an entry without a display name that
    // relies on its flag, and a long spec, so that the pictures show how the cards cope with each.
    OrderedJson catalogue = OrderedJson::parse(R"([
        {"model": "mlx-community/Qwen3-0.6B-4bit", "display": "Qwen3 0.6B", "estimated_memory_gb": 0.5,
         "description": "A small model that answers quickly on this computer."},
        {"model": "mlx-community/Llama-3.2-3B-Instruct-4bit", "display": "Llama 3.2 3B", "estimated_memory_gb": 2,
         "description": "Meta's compact instruction model, good at following short requests and at summaries of longer texts."},
        {"model": "mlx-community/gemma-3-4b-it-4bit", "display": "", "macos_compatible": true},
        {"model": "mlx-community/Mistral-Small-24B-Instruct-2501-4bit", "display": "Mistral Small 24B",
         "estimated_memory_gb": 14}
    ])");
    std::unique_ptr<LocalLlmModelsState> state;
    PageView page;
};

TEST_F(LocalModelsPageView, RowsAndTheirControlsInLightDarkAndArabic)
{
    const QString llama = u8("mlx-community/Llama-3.2-3B-Instruct-4bit");
    struct Look {
        const char *theme;
        const char *language;
        const char *suffix;
    };
    for (const Look &look : {Look{"light-blue", "en", "light"}, Look{"dark-graphite", "en", "dark"},
                             Look{"light-blue", "ar", "arabic"}}) {
        SCOPED_TRACE(look.suffix);
        // Set again in each pass, so that Qwen3 is the one model the host holds, whatever the pass
        // before downloaded.
        host.storage = {{u8(kLocalSpec), {true, true}}};
        open(look.theme, look.language);
        EXPECT_FALSE(page.shows(u8("runtimeNotice")));
        EXPECT_EQ(page.shownCount(u8("localModelCard")), 4);
        // A running download shows its ring over half the circle.
        page.click(page.item(u8("localModelAction"), page.card(u8("Llama 3.2 3B"))));
        // The request has to be waiting at the host before progress can be reported for it.
        ASSERT_TRUE(runUntil([&] { return host.held.size() == 1; }));
        host.progress(llama, 0.5);
        ASSERT_TRUE(runUntil([&] { return page.shows(u8("localModelProgress")); }));

        // The entry has an empty display name, so its card shows the spec followed by "(Local
        // Models)".
        QQuickItem *gemma = page.card(u8("mlx-community/gemma-3-4b-it-4bit (Local Models)"));
        ASSERT_TRUE(gemma);
        QQuickItem *spec = page.item(u8("localModelSpec"), gemma);
        EXPECT_EQ(spec->property("font").value<QFont>().family(), ui::AppFonts::monoFontFamily());
        // Downloaded: a delete button; not downloaded: a download button, at the reading
        // direction's end of the card.
        EXPECT_EQ(page.item(u8("localModelAction"), page.card(u8("Qwen3 0.6B")))->property("iconName").toString(), u8("delete"));
        QQuickItem *download = page.item(u8("localModelAction"), gemma);
        EXPECT_EQ(download->property("iconName").toString(), u8("download"));
        const bool rtl = QLatin1String(look.language) == QLatin1String("ar");
        // One comparison covers both directions. In a window 560 wide the button's left edge must
        // lie left of 280 in Arabic, and not left of it in English.
        EXPECT_EQ(download->mapToScene(QPointF(0, 0)).x() < page.view->width() / 2, rtl);
        page.savePng(QStringLiteral("local_models_%1.png").arg(QLatin1String(look.suffix)));

        // Answering ends the held download, so the next pass again waits for exactly one.
        host.answerDownload(channels::MethodReply::success());
        ASSERT_TRUE(runUntil([&] { return page.shows(u8("snackbar")); }));
        // The wording is compared in English; in Arabic it is enough that the message appears.
        if (!rtl)
            EXPECT_EQ(page.item(u8("snackbar"))->property("message").toString(), u8("Model downloaded: ") + llama);
        // The next open() replaces the state, so the view using it is closed here and not left to
        // TearDown().
        closeTestView(page.view, page.warnings);
        // The download just made is taken off the stored list, so each look starts from the same
        // settings.
        await(prefs->write(u8(LocalLLMModelCatalogService::kDownloadedModelsKey), u8("[]")));
    }
}

TEST_F(LocalModelsPageView, DeletingAsksFirstAndCancelKeepsTheModel)
{
    host.storage = {{u8(kLocalSpec), {true, true}}};
    open();
    QQuickItem *qwen = page.card(u8("Qwen3 0.6B"));
    page.click(page.item(u8("localModelAction"), qwen));
    ASSERT_TRUE(runUntil([&] { return page.shows(u8("cancelDelete")); }));
    // The question is looked up as an object by its name, because its title and text are
    // properties of the dialog and not of an item in a card.
    QObject *question = page.view->rootObject()->findChild<QObject *>(u8("deleteConfirmation"));
    ASSERT_TRUE(question);
    EXPECT_EQ(question->property("title").toString(), u8("Delete Model"));
    EXPECT_EQ(question->property("text").toString(), u8("Are you sure you want to delete this local model?"));
    // The dialog fades in, and a picture taken earlier would show it half transparent.
    ASSERT_TRUE(runUntil([&] { return question->property("opacity").toDouble() == 1.0; })); // faded in
    page.savePng(QStringLiteral("local_models_delete_question.png"));

    page.click(u8("cancelDelete"));
    ASSERT_TRUE(runUntil([&] { return !page.shows(u8("cancelDelete")); }));
    // A deletion sent despite the cancelling would reach the host here, before its calls are
    // checked.
    processEvents();
    EXPECT_FALSE(host.calls.contains(u8("deleteModel:") + u8(kLocalSpec)));
    // Read from the state and not from the button, so this proves that the model itself is still
    // counted as downloaded.
    EXPECT_EQ(state->localModels()->control(u8(kLocalSpec)).action, u8("delete"));

    // The card is looked up again, so the test does not depend on the earlier item having survived
    // the dialog.
    page.click(page.item(u8("localModelAction"), page.card(u8("Qwen3 0.6B"))));
    ASSERT_TRUE(runUntil([&] { return page.shows(u8("confirmDelete")); }));
    page.click(u8("confirmDelete"));
    ASSERT_TRUE(runUntil([&] { return page.shows(u8("snackbar")); }));
    EXPECT_EQ(page.item(u8("snackbar"))->property("message").toString(), u8("Model deleted: ") + u8(kLocalSpec));
    EXPECT_TRUE(host.calls.contains(u8("deleteModel:") + u8(kLocalSpec)));
    // The card stays after the deletion, and its button offers the download again.
    EXPECT_EQ(page.item(u8("localModelAction"), page.card(u8("Qwen3 0.6B")))->property("iconName").toString(), u8("download"));
}

TEST_F(LocalModelsPageView, AFullDiskDownloadFailureIsShownInItsDialog)
{
    open();
    page.click(page.item(u8("localModelAction"), page.card(u8("Qwen3 0.6B"))));
    ASSERT_TRUE(runUntil([&] { return host.held.size() == 1; }));
    // The known phrase stands behind "Write failed: " here, so it has to be recognised inside a
    // longer message, not just as the whole text.
    host.answerDownload(channels::MethodReply::error(u8("LOCAL_LLM_ERROR"), u8("Write failed: No space left on device")));
    ASSERT_TRUE(runUntil([&] { return page.shows(u8("failureOk")); }));
    QObject *dialog = page.view->rootObject()->findChild<QObject *>(u8("downloadFailureDialog"));
    EXPECT_EQ(dialog->property("title").toString(), u8("Storage Full"));
    // The text names the model by its full spec, not by the "Qwen3 0.6B" shown on the card.
    EXPECT_EQ(dialog->property("text").toString(),
              u8("Could not download \"mlx-community/Qwen3-0.6B-4bit\" because your device is out of storage space. "
                 "Free up some space and try again."));
    ASSERT_TRUE(runUntil([&] { return dialog->property("opacity").toDouble() == 1.0; }));
    page.savePng(QStringLiteral("local_models_storage_full.png"));
    page.click(u8("failureOk"));
    ASSERT_TRUE(runUntil([&] { return !page.shows(u8("failureOk")); }));
    // Closing the dialog leaves the model ready for another try.
    EXPECT_EQ(page.item(u8("localModelAction"), page.card(u8("Qwen3 0.6B")))->property("iconName").toString(), u8("download"));
}

// The page as this build shows it: opened by name in the settings screen, over the registry and
// the host's own handlers.
class LocalModelsOnThisPlatform : public SettingsScreenTest {
protected:
    void SetUp() override
    {
        SettingsScreenTest::SetUp();
        ui::AppFonts::applyApplicationFont();
        window = std::make_unique<host::MainWindow>();
        // The window has to be started before the page opens, because the page's questions about
        // the runtime and the memory go to the handlers of this host.
        window->start();
    }
    void TearDown() override
    {
        closeTestView(page.view, page.warnings);
        window.reset();
        // The registry is shared by the whole process, so handlers left in it would answer in
        // later tests after their window is gone. They are taken out by name once the window has
        // been destroyed.
        for (const char *name : {host::kLocalLLMChannel, host::kDeviceMemoryChannel})
            channels::MethodChannelRegistry::instance().removeHandler(QString::fromLatin1(name), channels::Side::Host);
        SettingsScreenTest::TearDown();
    }

    std::unique_ptr<host::MainWindow> window;
    PageView page;
};

TEST_F(LocalModelsOnThisPlatform, ShowsTheNoticeAndNoRows)
{
    for (const char *theme : {"light-blue", "dark-graphite"}) {
        SCOPED_TRACE(theme);
        // Each theme gets a screen of its own, as the end of the pass destroys it.
        openScreen();
        // No control opens the page here (the local models row has no settings button): by name.
        ASSERT_TRUE(screen->openSection(u8("localLlmModels")));
        // Although opened by name, the page must count as a sub-section, so that the back button
        // has somewhere to lead.
        EXPECT_TRUE(screen->isSubSection());
        page.view = makeTestView(page.warnings, QString::fromLatin1(theme));
        showTestView(*page.view, QUrl(u8("qrc:/qt/qml/Zolvi/Screens/screens/qml/SettingsScreen.qml")),
                     {{u8("shell"), QVariant::fromValue(screen.get())}}, QSize(560, 720));
        // The notice is waited for because the real handlers answer through the event loop, and 10
        // s leave room for a slow start.
        ASSERT_TRUE(runUntil([&] { return page.shows(u8("runtimeNotice")); }, 10s));
        EXPECT_EQ(page.item(u8("runtimeNoticeText"))->property("text").toString(),
                  u8("Local runtime is currently unavailable. Downloads are disabled."));
        // Checked after the notice is shown, so the empty list is not just a page that has yet to
        // load.
        EXPECT_EQ(page.shownCount(u8("localModelCard")), 0);
        EXPECT_EQ(page.item(u8("localModelsPage"))->property("title").toString(), u8("Local Models"));
        page.savePng(QStringLiteral("local_models_this_platform_%1.png").arg(QLatin1String(theme)));

        page.click(u8("backButton"));
        // Going back must lead to the provider settings, the section the page belongs to, even
        // though that section was not opened first.
        ASSERT_TRUE(runUntil([&] { return screen->currentSectionName() == u8("providerSettings"); }));
        // The view holds a pointer to the screen, so it is closed before the screen is destroyed.
        closeTestView(page.view, page.warnings);
        screen.reset();
    }
}

} // namespace
