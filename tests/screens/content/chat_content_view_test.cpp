// ChatContentView in a window: rows for each kind of block, light and dark, user and
// assistant, the streaming tail updated without touching finished rows, links and images.
// PNGs go to screens_png in the build tree.

#include "screens/content/content_samples.h"

#include "support/await.h"
#include "support/loopback_http_server.h"
#include "support/quick_items.h"
#include "support/test_environment.h"

#include "services/url_launcher.h"
#include "theme/app_fonts.h"
#include "theme/theme_controller.h"
#include "widgets/ui_module.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;
using namespace zolvi::test;

QByteArray pngBytes(QColor colour, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class RecordingLauncher : public UrlLauncher {
public:
    QList<QUrl> opened;

protected:
    bool launch(const QUrl &url) override
    {
        opened.append(url);
        return true;
    }
};

class ChatContentViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ui::AppFonts::applyApplicationFont();
        engine = std::make_unique<QQmlEngine>();
        ui::addUiImportPath(*engine);
        QObject::connect(engine.get(), &QQmlEngine::warnings, engine.get(), [this](const QList<QQmlError> &list) {
            for (const QQmlError &error : list)
                warnings << error.toString();
        });
        ui::ThemeController::of(engine.get())->setAnimationsEnabled(false);
        window = std::make_unique<QQuickWindow>();
        window->resize(640, 480);
        window->show();
    }
    void TearDown() override
    {
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
        delete host;
        window.reset();
        engine.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        UrlLauncher::install(nullptr);
    }

    // A bubble-like host: the view on the bubble's background with 12 of padding.
    void load(const QString &content, const QString &format, const QString &role, bool dark, int width = 640)
    {
        ui::ThemeController::of(engine.get())->setThemeId(dark ? QStringLiteral("dark-graphite") : QStringLiteral("light-blue"));
        QQmlComponent component(engine.get());
        component.setData(QByteArrayLiteral(
                              "import QtQuick\nimport Zolvi.Ui\nimport Zolvi.Screens\n"
                              "Rectangle {\n"
                              "  property alias view: content\n"
                              "  property string role: 'assistant'\n"
                              "  color: role === 'user' ? Theme.colors.userBubbleBackground : Theme.colors.assistantBubbleBackground\n"
                              "  height: content.height + 24\n"
                              "  ChatContentView { id: content; objectName: 'view'; role: parent.role; x: 12; y: 12; width: parent.width - 24; height: implicitHeight }\n"
                              "}\n"),
                          QUrl(QStringLiteral("qrc:/test/ContentHost.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        QVariantMap initial{{QStringLiteral("role"), role}, {QStringLiteral("width"), width}};
        QObject *object = component.createWithInitialProperties(initial);
        ASSERT_TRUE(object) << component.errorString().toStdString();
        host = qobject_cast<QQuickItem *>(object);
        ASSERT_TRUE(host);
        host->setParentItem(window->contentItem());
        view()->setProperty("contentFormat", format);
        view()->setProperty("content", content);
        window->resize(width, int(host->height()));
    }

    QQuickItem *view() const { return host->property("view").value<QQuickItem *>(); }
    QList<QQuickItem *> rows() const { return findItems(host, QStringLiteral("contentRow")); }

    // Lets the scene lay itself out (positioners settle when the window polishes).
    void settle()
    {
        double last = -1;
        ASSERT_TRUE(runUntil([&] {
            QCoreApplication::processEvents();
            const double height = host->height();
            const bool same = height == last;
            last = height;
            window->resize(int(host->width()), std::max(1, int(std::ceil(height))));
            window->requestUpdate();
            return same && height > 24;
        }, std::chrono::seconds(20)));
    }

    void savePng(const QString &name)
    {
        settle();
        QDir().mkpath(QStringLiteral(ZOLVI_SCREENS_PNG_OUT));
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QStringLiteral(ZOLVI_SCREENS_PNG_OUT "/") + name));
    }

    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *host = nullptr;
    QStringList warnings;
};

TEST_F(ChatContentViewTest, RendersEveryKindOfBlockInBothThemesAndRoles)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("GET", "/square.png", ScriptedResponse::text(200, pngBytes(QColor(220, 40, 40), {120, 80}), "image/png"));
    const QString markdown = richMarkdownSample(server.url("/square.png").toString());

    struct Case {
        const char *name;
        const char *role;
        bool dark;
    };
    for (const Case &c : {Case{"content_assistant_light.png", "assistant", false}, Case{"content_assistant_dark.png", "assistant", true},
                          Case{"content_user_light.png", "user", false}}) {
        SCOPED_TRACE(c.name);
        load(markdown, QStringLiteral("markdown"), QString::fromLatin1(c.role), c.dark);
        ASSERT_TRUE(runUntil([&] {
            const auto images = findItems(host, QStringLiteral("contentImage"));
            return !images.isEmpty() && images.first()->height() == 80;
        }, std::chrono::seconds(20)));
        const QList<QQuickItem *> all = rows();
        EXPECT_GT(all.size(), 20);
        EXPECT_EQ(findItems(host, QStringLiteral("codeBlock")).size(), 3);
        EXPECT_EQ(findItems(host, QStringLiteral("contentTable")).size(), 1);
        EXPECT_EQ(findItems(host, QStringLiteral("taskBox")).size(), all.size()); // one per row, shown on task rows
        savePng(QString::fromLatin1(c.name));
        delete host;
        host = nullptr;
    }
}

} // namespace
