/*
 * Brings the application up through an ordered set of replaceable steps that share one context,
 * and gives uncaught task errors a last place to be logged. Stores are created into the context
 * and then bundled into the provider container; stored preferences are seeded next, and only then
 * does the root app start and the background tasks get their timers. A failing step is either
 * passed over or rethrown as fatal, depending on the step. When a zone spawned the body, the fatal
 * error ends in its handler, which may also sign out of hosted auth.
 */
#include "app/startup/app_startup.h"

#include "config/environment_config.h"
#include "providers/app_object_providers.h"
#include "providers/registry.h"
#include "models/api_config.h"
#include "providers/model_resolution.h"
#include "providers/store_providers.h"
#include "storage/data_directory_service.h"
#include "storage/encryption_service.h"
#include "services/cloud/hmac_auth_helper.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/cloud/hosted_auth_rest_client.h"
#include "services/cloud/model_asset_sync_service.h"
#include "services/wire/http_errors.h"
#include "services/platform/temp_file_manager.h"
#include "services/platform/update_channel_service.h"
#include "services/cloud/usage_tracking_service.h"
#include "services/cloud/version_policy_service.h"
#include "storage/app_preferences_storage.h"
#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroSignal>
#include <QTimer>

#include <chrono>

namespace zolvi::startup {

namespace {

void say(const QString &line)
{
    logLine(line);
}

} // namespace

// The clock is read once, so the seconds and the fraction belong to the same instant. The fraction
// is the microsecond count within the second, padded to six digits: a remainder of 1234 is shown
// as .001234.
QString timeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    return QStringLiteral(" @") + local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss."))
        + QStringLiteral("%1").arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

// An exception_ptr cannot be inspected directly, so it is rethrown and caught to learn the type.
// It must not be null, here and in errorText, as rethrowing a null pointer is undefined; spawn and
// the start-up steps test it first.
QString stackOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QStringLiteral("<no stack trace; %1>").arg(typeName(e));
    } catch (...) {
        return QStringLiteral("<no stack trace>");
    }
}

QString errorText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void logErrorAndStack(const QString &first, const QString &second, std::exception_ptr error)
{
    say(first + errorText(error));
    say(second + stackOf(error));
}

// ---- Zone ----------------------------------------------------------------------------------------

Zone::Zone(QObject *parent)
    : QObject(parent)
{
}

// The caller does not wait: the wrapper runs to its first suspension and goes on from the event
// loop. Its own returned task is dropped, which in QCoro does not cancel the coroutine.
void Zone::spawn(QCoro::Task<> task)
{
    // Captures nothing and takes parameters instead, because parameters are copied into the
    // coroutine's frame while captures would die with the lambda object when spawn returns.
    auto guarded = [](QCoro::Task<> task, QPointer<Zone> zone) -> QCoro::Task<> {
        std::exception_ptr error;
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        // The zone may have been destroyed while the task was suspended; the error is then dropped
        // without a line.
        if (error && zone)
            zone->handleUncaught(error);
    };
    const QPointer<Zone> self(this);
    guarded(std::move(task), self);
}

// Goes by the text alone. The first phrase is enough by itself, but the class name counts only
// together with 400, so "AuthApiException: 401" does not match and "AuthApiException: 400" does.
bool Zone::isInvalidRefreshToken(const QString &text)
{
    return text.contains(QLatin1String("refresh_token_not_found"))
        || (text.contains(QLatin1String("AuthApiException")) && text.contains(QLatin1String("400")));
}

void Zone::handleUncaught(std::exception_ptr error)
{
    // The sign-out is awaited before the error's own lines; nothing it does can throw.
    auto handle = [](QPointer<Zone> zone, std::exception_ptr error) -> QCoro::Task<> {
        const QString text = errorText(error);
        // Without a living zone there is no client to reach, and the error is only logged.
        if (isInvalidRefreshToken(text) && zone) {
            say(QStringLiteral("Detected invalid refresh token in global handler. Attempting to clear session..."));
            co_await zone->forceSignOut();
        }
        say(QStringLiteral("UNCaught async error: ") + text);
        say(QStringLiteral("UNCaught async stack: ") + stackOf(error));
    };
    const QPointer<Zone> self(this);
    handle(self, error);
}

// A std::exception ends in the log and not with the caller, so a failed sign-out does not become
// another uncaught error.
QCoro::Task<> Zone::forceSignOut()
{
    QString failure;
    try {
        const std::shared_ptr<HostedAuthClient> client = m_hostedAuth;
        // From here the zone may go; only the client is used.
        if (!client)
            throw StateError(QStringLiteral("the hosted-auth client is not initialised"));
        co_await client->signOut();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // A null string means that nothing was thrown. An exception with an empty message gives an
    // empty but not null string, so it still counts as a failure.
    if (failure.isNull())
        say(QStringLiteral("Successfully signed out after invalid token error."));
    else
        say(QStringLiteral("Failed to force sign out: ") + failure);
}

// ---- The model target ------------------------------------------------------------------------------

void setEmptyApiConfig(const Context &context)
{
    if (!context.container)
        throw StateError(QStringLiteral("the provider container was not created"));
    context.container->setState(apiConfigProvider, ApiConfig::empty());
}

// ---- Stores --------------------------------------------------------------------------------------

QCoro::Task<> createStores(Context &context, std::shared_ptr<KeyValueStorage> keychain)
{
    // The order is fixed because each store is built from earlier ones: the data directory needs
    // the shared preferences, the preferences store needs both, and the encryption service needs
    // the secure storage. The caller keeps the context alive until the task ends.
    Context *ctx = &context;
    ctx->sharedPreferences = co_await SharedPreferencesStorage::create();
    say(QStringLiteral("[Startup] SharedPreferencesStorage ready") + timeStamp());
    ctx->dataDirectory = co_await DataDirectoryService::create(ctx->sharedPreferences);
    say(QStringLiteral("[Startup] DataDirectoryService ready") + timeStamp());
    ctx->preferences = co_await AppPreferencesStorage::create(ctx->sharedPreferences, ctx->dataDirectory);
    say(QStringLiteral("[Startup] AppPreferencesStorage ready") + timeStamp());
    ctx->secureStorage = keychain ? std::move(keychain) : SecureKeyValueStorage::platformDefault();
    say(QStringLiteral("[Startup] Secure storage ready") + timeStamp());
    ctx->storage = std::make_shared<SQLiteStorage>(ctx->dataDirectory, std::make_shared<EncryptionService>(ctx->secureStorage));
    // The container gets the instances that exist at this moment. What is put into the context
    // later does not reach it through these overrides, so temporary files and hosted auth have to
    // be set up before this step.
    std::vector<registry::Override> overrides;
    overrides.push_back(storageProvider.overrideWithValue(ctx->storage));
    overrides.push_back(preferencesStorageProvider.overrideWithValue(ctx->preferences));
    overrides.push_back(encryptedStorageProvider.overrideWithValue(ctx->secureStorage));
    overrides.push_back(dataDirectoryProvider.overrideWithValue(ctx->dataDirectory));
    overrides.push_back(appSigningProvider.overrideWithValue(std::shared_ptr<const HmacAuthHelper>(ctx->signing)));
    // An absent client is left out rather than passed as null, so the provider keeps its own
    // definition; the temporary files below are treated alike.
    if (ctx->hostedAuth)
        overrides.push_back(hostedAuthClientProvider.overrideWithValue(ctx->hostedAuth));
    if (ctx->tempFiles)
        overrides.push_back(tempFileManagerProvider.overrideWithValue(ctx->tempFiles));
    ctx->container = std::make_shared<registry::Container>(std::move(overrides));
}

QCoro::Task<> openStorage(Context &context)
{
    std::shared_ptr<SQLiteStorage> storage = context.storage;
    if (!storage)
        throw StateError(QStringLiteral("the SQLite store was not created"));
    co_await storage->init();
    // init can return normally and only record that the keychain is out of reach, so the flag is
    // turned into an exception here to make start-up treat it as fatal.
    if (storage->isEncryptionUnavailable())
        throw StorageException(QStringLiteral("Keychain unavailable: ") + storage->encryptionError());
}

// ---- Body ----------------------------------------------------------------------------------------

QCoro::Task<> reportVersionAndUploadUsage(Context &context)
{
    // Built here rather than through the registry, from the stores start-up opened.
    std::shared_ptr<AuthService> auth = context.container ? context.container->read(authServiceProvider) : nullptr;
    // Without a container the tracker is made with a null auth service. The local pointer keeps
    // the tracker alive until the upload has ended.
    const std::shared_ptr<UsageTrackingService> usage =
        UsageTrackingService::create(context.storage, context.secureStorage, context.preferences, auth, context.signing);
    co_await usage->checkVersionAndReport();
    co_await usage->uploadStats();
}

QCoro::Task<> syncCatalogue(Context &context)
{
    if (!context.container)
        throw StateError(QStringLiteral("the provider container was not created"));
    const std::shared_ptr<ModelAssetSyncService> service = context.container->read(modelAssetSyncServiceProvider);
    ModelAssetSyncService &sync = *service;
    // The callback is also handed to the periodic sync below, so it holds the container weakly: it
    // does not prolong the container's life, and does nothing once that is gone.
    std::weak_ptr<registry::Container> weak = context.container;
    auto refreshModels = [weak] {
        if (const auto container = weak.lock())
            container->setState(modelsRefreshProvider, container->read(modelsRefreshProvider) + 1);
    };
    const bool due = co_await sync.shouldSync();
    if (due) {
        say(QStringLiteral("[Main] Starting model asset sync..."));
        const bool updated = co_await sync.sync();
        if (updated) {
            say(QStringLiteral("[Main] Model assets updated from remote, refreshing models..."));
            refreshModels();
        }
    } else {
        say(QStringLiteral("[Main] Skipping model sync - last sync was less than 8 hours ago"));
    }
    // Reached whether or not the first check found a sync due, so a run that skips it now still
    // gets the later checks. An exception above ends the task before this line.
    sync.startPeriodicSync(refreshModels);
}

// Steps not set here stay empty and are skipped. The coroutine lambdas take the context by
// reference, so whoever runs a step must keep the context alive until its task ends, as run and
// runDeferred do with their shared pointers.
Steps defaultSteps()
{
    Steps steps;
    steps.hmacInit = [](Context &c) { c.signing->init(); };
    steps.tempFiles = [](Context &c) -> QCoro::Task<> {
        const auto manager = std::make_shared<TempFileManager>();
        // Stored before it is initialised, so createStores hands this manager to the container
        // even when the initialisation or the sweep fails.
        c.tempFiles = manager;
        co_await manager->initialize();
        co_await manager->startupSweep();
    };
    steps.installDatabaseFactory = [] {
        say(QStringLiteral("[Startup] SQLite runs on the store's worker thread") + timeStamp());
    };
    steps.initHostedAuth = [](Context &c) -> QCoro::Task<> {
        const std::shared_ptr<HostedAuthClient> client = makeHostedAuthClient(
            EnvironmentConfig::supabaseUrl(), EnvironmentConfig::supabaseAnonKey(), SecureKeyValueStorage::platformDefault());
        // Kept before the stored session is restored: a refused session leaves it signed out
        // and working, so the user can sign in again at once.
        c.hostedAuth = client;
        if (const auto rest = std::dynamic_pointer_cast<HostedAuthRestClient>(client))
            co_await rest->initialize();
    };
    // A lambda, since the default value of the keychain parameter would be lost in a plain
    // function pointer.
    steps.createStores = [](Context &c) { return createStores(c); };
    steps.openStorage = [](Context &c) { return openStorage(c); };
    steps.initCatalogueSync = [](Context &c) -> QCoro::Task<> {
        if (!c.container)
            throw StateError(QStringLiteral("the provider container was not created"));
        const std::shared_ptr<ModelAssetSyncService> sync = c.container->read(modelAssetSyncServiceProvider);
        co_await sync->initialize();
    };
    // The order of this list is not the order of running: each task gets its own timer, so the
    // catalogue sync at 2 s starts before the usage upload at 3 s although it is listed after it.
    steps.deferredTasks.push_back({QStringLiteral("update channel"), std::nullopt,
                                   [](Context &c) -> QCoro::Task<> {
                                       UpdateChannelService updates(c.preferences);
                                       co_await updates.initOnStartup();
                                   },
                                   QStringLiteral("[Main] Update channel init failed (non-fatal): ")});
    steps.deferredTasks.push_back({QStringLiteral("version check and usage upload"), std::chrono::seconds(3),
                                   [](Context &c) { return reportVersionAndUploadUsage(c); },
                                   QStringLiteral("[Main] Version check/report failed (non-fatal): ")});
    steps.deferredTasks.push_back({QStringLiteral("version policy ping"), std::chrono::seconds(5),
                                   [](Context &c) -> QCoro::Task<> {
                                       VersionPolicyService service(c.signing, c.preferences);
                                       co_await service.sendPing();
                                   },
                                   QStringLiteral("[Main] Startup ping failed (non-fatal): ")});
    steps.deferredTasks.push_back({QStringLiteral("catalogue sync"), std::chrono::seconds(2),
                                   [](Context &c) { return syncCatalogue(c); },
                                   QStringLiteral("[Main] Background model sync failed (non-fatal): ")});
    // Chat requests never wait for the location: it is looked up in the background from the start.
    steps.deferredTasks.push_back({QStringLiteral("approximate location"), std::nullopt,
                                   [](Context &c) -> QCoro::Task<> {
                                       if (!c.container)
                                           throw StateError(QStringLiteral("the provider container was not created"));
                                       const std::shared_ptr<UsageTrackingService> usage =
                                           c.container->read(usageTrackingServiceProvider);
                                       co_await usage->refreshLocation();
                                   },
                                   QStringLiteral("[Main] Location lookup failed (non-fatal): ")});
    return steps;
}

namespace {

// Holds its own copies of the task and the context pointer, so the function being run and the
// stores stay alive while it is suspended. Exceptions become the task's failure line and do not
// reach the zone.
QCoro::Task<> runDeferred(DeferredTask task, std::shared_ptr<Context> context)
{
    QString failure;
    try {
        co_await task.run(*context);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("unknown error");
    }
    if (!failure.isNull())
        say(task.failurePrefix + failure);
}

// Step 9: a failure is logged and start-up goes on without the client.
QCoro::Task<> initHostedAuth(std::function<QCoro::Task<>(Context &)> init, std::shared_ptr<Context> context,
                             QPointer<Zone> zone)
{
    std::exception_ptr error;
    try {
        co_await init(*context);
        say(QStringLiteral("[Startup] Supabase initialized") + timeStamp());
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const QString text = errorText(error);
        say(QStringLiteral("Supabase initialization failed: ") + text);
        say(QStringLiteral("Supabase init stack: ") + stackOf(error));
        if (Zone::isInvalidRefreshToken(text))
            say(QStringLiteral("Detected invalid refresh token. Clearing session storage..."));
    }
    // Runs after success and failure alike, since init may have stored a client before it failed.
    // A null client makes a later forced sign-out log a failure instead.
    if (zone)
        zone->setHostedAuth(context->hostedAuth);
}

// Step 17: each task on a timer of its own.
void scheduleDeferred(const std::vector<DeferredTask> &tasks, std::shared_ptr<Context> context, QPointer<Zone> zone)
{
    for (const DeferredTask &task : tasks) {
        if (!zone)
            break;
        // The timer belongs to the zone, so a task not yet run lets go of the context (and the
        // stores in it) when the zone goes, while the event loop still runs.
        auto *timer = new QTimer(zone.data());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, zone.data(), [zone, task, context, timer] {
            // The timer is still emitting, so it cannot be deleted on the spot. Its deletion also
            // frees this lambda with its copies of the task and the context.
            timer->deleteLater();
            if (zone)
                zone->spawn(runDeferred(task, context));
        });
        timer->start(task.delay.value_or(std::chrono::milliseconds(0)));
    }
}

// Steps 8 to 17, inside the outer guard.
QCoro::Task<> guardedBody(Steps steps, std::shared_ptr<Context> context, QPointer<Zone> zone)
{
    // Shared by the guarded steps below, and set back to null after each failure that is passed
    // over, so that a later check does not report an old error.
    std::exception_ptr error;

    if (steps.installDatabaseFactory) {
        try {
            steps.installDatabaseFactory();
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            logErrorAndStack(QStringLiteral("Database factory setup failed: "), QStringLiteral("Database factory stack: "), error);
            error = nullptr;
        }
    }

    // Has to come before createStores, which puts the client into the container only if it already
    // exists.
    if (steps.initHostedAuth)
        co_await initHostedAuth(steps.initHostedAuth, context, zone);

    // Fatal: no guard of their own.
    if (steps.createStores)
        co_await steps.createStores(*context);
    // Read as soon as the stores exist, so that a failure in a later step can be shown in the
    // user's language.
    context->language = co_await interfaceLanguage(context->preferences);

    if (steps.openStorage) {
        try {
            co_await steps.openStorage(*context);
            say(QStringLiteral("[Startup] SQLiteStorage initialized") + timeStamp());
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            logErrorAndStack(QStringLiteral("Storage initialization failed: "), QStringLiteral("Storage init stack: "), error);
            std::rethrow_exception(error);
        }
    }

    if (steps.initCatalogueSync) {
        try {
            co_await steps.initCatalogueSync(*context);
            say(QStringLiteral("[Startup] ModelAssetSyncService initialized") + timeStamp());
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            say(QStringLiteral("ModelAssetSyncService initialization failed (non-fatal): ") + errorText(error));
            error = nullptr;
        }
    }

    if (steps.setEmptyApiConfig)
        steps.setEmptyApiConfig(*context);

    // Without this step the targets are empty: stored values are still read and logged, but there
    // is nowhere to put them.
    const SeedTargets targets = steps.seedTargets ? steps.seedTargets(*context) : SeedTargets{};
    if (context->preferences)
        co_await seedFromPreferences(context->preferences, targets, &context->favorites);

    co_await seedTheme(context->preferences, targets, steps.loadThemes);

    // Settled before the root app starts, so the app does not open on a store whose key is
    // missing: either the key is replaced or the body ends here.
    if (context->storage && context->storage->isKeyMissing()) {
        const bool replace = steps.confirmReplacementKey ? co_await steps.confirmReplacementKey(*context) : false;
        if (!replace) {
            say(QStringLiteral("[Startup] Stopped: the encryption key is missing and no new one was wanted") + timeStamp());
            // A normal end and not an error: run completes without a failure notice, the root app
            // is not started and no deferred task is scheduled.
            co_return;
        }
        const std::shared_ptr<SQLiteStorage> storage = context->storage;
        co_await storage->replaceMissingKey();
    }

    say(QStringLiteral("[Startup] Starting the root app") + timeStamp());
    if (steps.startRootApp)
        steps.startRootApp(*context);
    say(QStringLiteral("[Startup] Root app started") + timeStamp());

    // Comes last, so a start-up that fails or stops earlier schedules no deferred task.
    scheduleDeferred(steps.deferredTasks, context, zone);
}

} // namespace

// The steps are held by value, as a step's function object may have to outlive the suspensions of
// the task it returned. Bindings, clipboard and error hook have no guard: an exception from them
// goes straight to the caller, without the fatal lines or the failure notice.
QCoro::Task<> run(Steps steps, std::shared_ptr<Context> context, QPointer<Zone> zone)
{
    if (steps.initBindings)
        steps.initBindings();
    say(QStringLiteral("[Startup] Bindings initialized") + timeStamp());

    std::exception_ptr error;
    if (steps.hmacInit) {
        try {
            steps.hmacInit(*context);
        } catch (...) {
            error = std::current_exception();
        }
        // The signer stays in the context after a failed init, so createStores still passes it on.
        if (error) {
            say(QStringLiteral("[Startup] HmacAuthHelper.init failed (non-fatal): ") + errorText(error));
            error = nullptr;
        }
    }

    if (steps.tempFiles) {
        try {
            co_await steps.tempFiles(*context);
            say(QStringLiteral("[Startup] TempFileManager initialized and startup sweep complete") + timeStamp());
        } catch (...) {
            error = std::current_exception();
        }
        if (error) {
            logErrorAndStack(QStringLiteral("[Startup] TempFileManager initialization/sweep failed (non-fatal): "),
                             QStringLiteral("[Startup] TempFileManager stack: "), error);
            error = nullptr;
        }
    }

    if (steps.registerClipboard) {
        steps.registerClipboard();
        say(QStringLiteral("[Startup] RichClipboardService registered") + timeStamp());
    }

    if (steps.systemUi) {
        try {
            steps.systemUi();
        } catch (...) {
        }
    }

    if (steps.installErrorHook)
        steps.installErrorHook();

    try {
        co_await guardedBody(steps, context, zone);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        say(QStringLiteral("FATAL ERROR IN MAIN: ") + errorText(error));
        say(QStringLiteral("STACK TRACE: ") + stackOf(error));
        if (steps.showStartupFailure)
            steps.showStartupFailure(*context, error);
        // When run was spawned through a zone, this takes the error to handleUncaught, which logs
        // it once more and signs out if the text matches a refused session.
        std::rethrow_exception(error);
    }
}

} // namespace zolvi::startup
