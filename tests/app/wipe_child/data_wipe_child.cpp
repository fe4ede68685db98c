// A stand-in for the application, for the data wipe's end-to-end test only: start-up's stores
// over the HOME it is given, then the settings screen's full data wipe. It refuses to run
// unless HOME is a test's own (a marker file the test made, every XDG folder and TMPDIR inside
// it), so the wipe can never reach a real home.
//
//     data_wipe_child prepare [<chosen data directory>]   start-up as a returning user (the
//                                                         setup confirmed), a setting and a
//                                                         keychain item written; exits 0
//     data_wipe_child wipe                                the wipe; no host answers "killApp"
//     data_wipe_child wipe-with-host                      the wipe; a host answers "killApp"
//                                                         and ends the process with code 7

#include "app/startup/app_startup.h"
#include "channels/method_channel.h"
#include "providers/chat_service_wiring.h"
#include "screens/settings/settings_screen_state.h"
#include "services/platform/app_data_wipe.h"
#include "storage/data_directory_service.h"
#include "storage/key_value_storage.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

using namespace zolvi;

constexpr int kRefused = 90;
constexpr int kFailed = 91;
constexpr int kHostExitCode = 7;

bool inside(const QString &path, const QString &home)
{
    const QString clean = QDir::cleanPath(path);
    return clean.startsWith(home + QLatin1Char('/'));
}

// HOME is a test's: marked by it, not the account's own, and every folder the wipe looks up
// lies inside it.
bool isTestHome()
{
    const QString home = QDir::cleanPath(qEnvironmentVariable("HOME"));
    if (home.isEmpty() || !QDir::isAbsolutePath(home) || !QFileInfo::exists(home + QStringLiteral("/.zolvi-wipe-test-home")))
        return false;
    for (const char *variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
        if (!inside(qEnvironmentVariable(variable), home))
            return false;
    }
    return true;
}

void answerKillAppAsTheHost()
{
    channels::MethodChannelRegistry::instance().setHandler(
        QString::fromLatin1(kAppControlChannelName), channels::Side::Host,
        [](const channels::MethodCall &call, const channels::MethodResult &result) {
            if (call.method != QLatin1String("killApp")) {
                result.notImplemented();
                return;
            }
            result.success();
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(kHostExitCode); });
        });
}

QCoro::Task<> prepare(std::shared_ptr<startup::Context> context, QString chosen)
{
    std::optional<QString> custom;
    if (!chosen.isEmpty())
        custom = chosen;
    co_await context->dataDirectory->setCustomDirectory(custom);
    co_await context->dataDirectory->markSetupComplete();
    co_await context->preferences->write(QStringLiteral("app_theme"), QStringLiteral("light-sage"));
    co_await context->secureStorage->write(QStringLiteral("custom_api_models"), QStringLiteral("[]"));
    QCoreApplication::exit(0);
}

// Prints how many entries the process's conversation memory holds, for the test to read.
QCoro::Task<> reportConversationMemory(std::shared_ptr<LangchainMemory> memory, const char *when)
{
    const QList<ChatMessage> entries = co_await memory->getMessages();
    std::fprintf(stderr, "conversation memory %s the wipe: %d\n", when, int(entries.size()));
}

QCoro::Task<> wipe(std::shared_ptr<startup::Context> context)
{
    // A turn the chat screen kept in the conversation memory: the wipe clears it.
    const std::shared_ptr<LangchainMemory> memory = context->container->read(conversationMemoryProvider);
    co_await memory->saveTurn(QStringLiteral("Hello"), QStringLiteral("Hi there"));
    co_await reportConversationMemory(memory, "before");
    // The screen as the user has it open: loaded before its wipe button is pressed.
    auto screen = std::make_shared<SettingsScreenState>(context->container, SettingsScreenPlatform{});
    while (!screen->isLoaded())
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    co_await screen->runWipeAllDataAndExit();
    // The exit asked for above ends the loop only once this returns to it.
    co_await reportConversationMemory(memory, "after");
}

QCoro::Task<> run(QStringList arguments)
{
    auto context = std::make_shared<startup::Context>();
    try {
        const startup::Steps steps = startup::defaultSteps();
        co_await steps.tempFiles(*context);
        co_await startup::createStores(*context);
        co_await startup::openStorage(*context);
    } catch (...) {
        std::fprintf(stderr, "start-up failed\n");
        QCoreApplication::exit(kFailed);
        co_return;
    }
    if (arguments.value(0) == QLatin1String("prepare"))
        co_await prepare(context, arguments.value(1));
    else
        co_await wipe(context);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // As the application is named: its cache folder ends in this name.
    QCoreApplication::setApplicationName(QStringLiteral("Zolvi AI"));
    if (!isTestHome()) {
        std::fprintf(stderr, "refused: HOME is not a test's own\n");
        return kRefused;
    }
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.value(0) == QLatin1String("wipe-with-host"))
        answerKillAppAsTheHost();
    QTimer::singleShot(0, &app, [arguments] { run(arguments); });
    return app.exec();
}
