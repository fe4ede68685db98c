#include "app/audio_player_qt.h"
#include "app/microphone_source_qt.h"
#include "app/folder_opener_qt.h"
#include "app/rich_clipboard_service_qt.h"
#include "app/system_speech_qt.h"
#include "app/ui_script.h"
#include "app/url_launcher_qt.h"
#include "providers/app_object_providers.h"
#include "providers/store_providers.h"
#include "screens/app_shell.h"
#include "screens/bubble/message_display_context.h"
#include "screens/chat/chat_screen_state.h"
#include "screens/chat_view/chat_screen_view.h"
#include "screens/first_launch_setup_state.h"
#include "screens/menu_form_preference.h"
#include "screens/root_app_state.h"
#include "app/startup/app_startup.h"
#include "storage/data_directory_service.h"
#include "services/cloud/model_asset_sync_service.h"
#include "services/speech/dictation_service.h"
#include "services/speech/stt_service_factory.h"
#include "services/speech/tts_service_factory.h"
#include "services/speech/tts_service_helper.h"
#include "theme/app_fonts.h"
#include "theme/chat_text_metrics.h"
#include "theme/theme_loader.h"
#include "utils/exceptions.h"
#include "utils/log.h"
#include "widgets/ui_module.h"

#include <QPointer>
#include <QQuickView>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

// The control kit and the screens are static QML modules linked into this library.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;

QtMessageHandler g_previousMessageHandler = nullptr;

// The platform parts of speech output: the run's temporary files, the player, the system voices
// and the signing of preview downloads.
void installSpeechPlatform(startup::Context &context)
{
    TTSPlatform platform;
    platform.tempFiles = context.tempFiles;
    platform.dataDirectory = context.dataDirectory;
    platform.playerFactory = QtAudioPlayer::factory();
    platform.systemSpeech = [] { return std::make_shared<QtSystemSpeech>(); };
    try {
        platform.signing = context.container->read(appSigningProvider);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Startup] Preview signing unavailable: ") + QString::fromUtf8(e.what()));
    }
    TTSServiceFactory::setPlatform(std::move(platform));
    STTHttpSettings recognition;
    recognition.dataDirectory = context.dataDirectory;
    recognition.tempFiles = context.tempFiles;
    STTServiceFactory::setHttpSettings(std::move(recognition));
    DictationPlatform dictation;
    dictation.makeSource = [] { return std::make_unique<QtMicrophoneSource>(); };
    dictation.tempFiles = context.tempFiles;
    DictationPlatform::install(std::move(dictation));
}

// The chat screen's read-aloud over the registry's stores; none when they are missing.
std::shared_ptr<ReadAloudPlayer> makeReadAloud(const std::shared_ptr<registry::Container> &container)
{
    try {
        auto helper = std::make_shared<TTSServiceHelper>(container->read(preferencesStorageProvider),
                                                         container->read(providerSettingsRepositoryProvider),
                                                         container->read(authServiceProvider));
        return std::make_shared<TTSReadAloudPlayer>(std::move(helper));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Startup] Read-aloud unavailable: ") + QString::fromUtf8(e.what()));
        return nullptr;
    }
}

// Errors Qt reports (criticals and fatals, QML errors among them) get two lines in our log
// before Qt's own handling writes them to the console.
void frameworkErrorHook(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        logLine(QStringLiteral("UI FRAMEWORK ERROR ERROR: ") + message);
        logLine(QStringLiteral("UI FRAMEWORK ERROR STACK: %1:%2 %3")
                    .arg(QString::fromUtf8(context.file ? context.file : "?"))
                    .arg(context.line)
                    .arg(QString::fromUtf8(context.function ? context.function : "")));
    }
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, message);
}

startup::Steps applicationSteps(QQuickView *window, QPointer<startup::Zone> zone)
{
    QPointer<QQuickView> view(window);
    // The window's themes: start-up loads them, the root app checks the theme id against them
    // and the settings screen offers them.
    const auto themes = std::make_shared<ui::ThemeLoader>();
    auto *settings = new RootAppState(themes, window);
    auto *shell = new AppShell(*window, settings, window);
    startup::Steps steps = startup::defaultSteps();

    steps.initBindings = [view] {
        if (!view)
            return;
        ui::addUiImportPath(*view->engine());
        ui::AppFonts::applyApplicationFont();
    };
    steps.registerClipboard = [view] {
        if (!view)
            return;
        MessageDisplayContext *display = MessageDisplayContext::of(view->engine());
        // The one clipboard service of the window; the message menus copy through it.
        display->setClipboard(std::make_shared<QtRichClipboardService>());
        // Links in message content open in the desktop's browser or mail client.
        display->setUrlLauncher(std::make_shared<QtUrlLauncher>());
    };
    steps.installErrorHook = [] { g_previousMessageHandler = qInstallMessageHandler(frameworkErrorHook); };
    steps.loadThemes = [themes] { themes->loadThemes(); };
    steps.setEmptyApiConfig = [](startup::Context &context) { startup::setEmptyApiConfig(context); };
    steps.seedTargets = [settings, zone](startup::Context &context) {
        startup::SeedTargets targets = startup::registrySeedTargets(context, zone);
        // The font offset also goes to the process-wide offset the chat text metrics add.
        targets.setFontSizeAdjustment = [entry = targets.setFontSizeAdjustment](double v) {
            entry(v);
            ui::ChatTextMetrics::setGlobalFontSizeAdjustment(v);
        };
        return targets;
    };
    steps.startRootApp = [shell, view, settings](startup::Context &context) {
        settings->follow(context.container);
        installSpeechPlatform(context);
        // The menus read their form from the settings file each time one opens.
        if (view)
            MenuFormPreference::of(view->engine())->setStore(context.preferences);
        AppShell::Options options;
        options.hostedAuth = context.hostedAuth;
        options.sync = [container = context.container] { return container->read(syncServiceProvider); };
        const std::shared_ptr<DataDirectoryService> dataDirectory = context.dataDirectory;
        options.firstLaunchCheck = [dataDirectory] { return FirstLaunchSetupState::isNeeded(dataDirectory); };
        options.makeFirstLaunch = [dataDirectory, preferences = context.preferences,
                                   container = context.container](QObject *parent, QString language) -> FirstLaunchSetupState * {
            try {
                const std::shared_ptr<ModelAssetSyncService> sync = container->read(modelAssetSyncServiceProvider);
                FirstLaunchSetupState::RefreshHook refresh = [preferences, sync] {
                    return followDataDirectoryChange(preferences, sync);
                };
                return new FirstLaunchSetupState(dataDirectory, language, refresh, parent);
            } catch (const std::exception &e) {
                logLine(QStringLiteral("[Startup] First-launch dialog unavailable: ") + QString::fromUtf8(e.what()));
                return nullptr;
            }
        };
        options.makeChatScreen = [container = context.container, view](QObject *parent) -> ChatScreenView * {
            ChatScreenDependencies deps;
            if (view) {
                MessageDisplayContext *display = MessageDisplayContext::of(view->engine());
                display->follow(container);
                deps.clipboard = display->clipboard();
            }
            deps.readAloud = makeReadAloud(container);
            auto *chat = new ChatScreenState(container, deps, parent);
            auto *screen = new ChatScreenView(container, chat, parent);
            chat->start();
            return screen;
        };
        // The storage section shows the data folder in the desktop's file manager.
        options.settingsPlatform.folderOpener = std::make_shared<QtFolderOpener>();
        if (!shell->showRootApp(std::move(options)))
            throw StateError(QStringLiteral("the root view did not load"));
        if (view) {
            view->setProperty("zolviStarted", true);
            UiScript::startFromEnvironment(view);
        }
    };
    steps.confirmReplacementKey = [shell, view](startup::Context &context) -> QCoro::Task<bool> {
        const startup::FailureDescription notice = startup::describeMissingKey(context.language);
        QPointer<AppShell> asking(shell);
        if (view) {
            view->setProperty("zolviStarted", true);
            UiScript::startFromEnvironment(view);
        }
        if (!asking)
            co_return false;
        const bool goOn = co_await asking->askToGoOn(
            {notice.title, notice.detail, notice.advice, notice.quit, notice.goOn, notice.rightToLeft});
        co_return goOn;
    };
    steps.showStartupFailure = [shell, view](startup::Context &context, std::exception_ptr error) {
        const QString dataDirectory = context.dataDirectory ? context.dataDirectory->dataDirectory() : QString();
        const startup::FailureDescription failure = startup::describeFailure(error, dataDirectory, context.language);
        shell->showFailure({failure.title, failure.detail, failure.advice, failure.quit, failure.goOn, failure.rightToLeft});
        if (view)
            view->setProperty("zolviStarted", true);
    };
    return steps;
}

} // namespace

// The application's entry point, called by the host once its window exists. Start-up then
// runs on the event loop; the window shows a plain background until the root app is ready.
extern "C" Q_DECL_EXPORT int zolvi_app_main(QQuickView *window)
{
    if (!window)
        return 1;
    zolvi::logLine(QStringLiteral("[Startup] Application library loaded"));
    // Qt 6.4's FFmpeg media backend crashes without an audio device: read-aloud plays through
    // GStreamer unless the user chose otherwise.
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
    zolvi::ui::addUiImportPath(*window->engine());
    window->setSource(QUrl(QStringLiteral("qrc:/qt/qml/Zolvi/App/app/qml/Main.qml")));
    if (window->status() == QQuickView::Error)
        return 2;
    // Every uncaught error of start-up and of what it spawns ends in this zone's handler.
    auto *zone = new zolvi::startup::Zone(window);
    auto context = std::make_shared<zolvi::startup::Context>();
    const QPointer<zolvi::startup::Zone> zoneGuard(zone);
    zolvi::startup::Steps steps = applicationSteps(window, zoneGuard);
    QCoro::Task<> body = zolvi::startup::run(std::move(steps), context, zoneGuard);
    zone->spawn(std::move(body));
    return 0;
}
