#include "app/startup/app_startup.h"

#include "config/environment_config.h"
#include "providers/app_object_providers.h"
#include "providers/registry.h"
#include "models/api_config.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "storage/data_directory_service.h"
#include "storage/encryption_service.h"
#include "services/cloud/hmac_auth_helper.h"
#include "services/cloud/hosted_auth_client.h"
#include "services/cloud/model_asset_sync_service.h"
#include "services/wire/http_errors.h"
#include "services/platform/temp_file_manager.h"
#include "services/platform/update_channel_service.h"
#include "services/cloud/usage_tracking_service.h"
#include "services/cloud/version_policy_service.h"
#include "storage/app_preferences_storage.h"
#include "storage/app_settings_store.h"
#include "storage/secure_key_value_storage.h"
#include "storage/shared_preferences_storage.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"
#include "i18n/locale_utils.h"
#include "utils/log.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <typeinfo>

namespace zolvi::startup {

namespace {

void say(const QString &line)
{
    logLine(line);
}

bool isFlag(const std::optional<QString> &value)
{
    return value && value->toLower() == QLatin1String("true");
}

QString shown(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

void logErrorAndStack(const QString &first, const QString &second, std::exception_ptr error)
{
    say(first + errorText(error));
    say(second + stackOf(error));
}

} // namespace

QString timeStamp()
{
    const auto now = std::chrono::system_clock::now();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000);
    return QStringLiteral(" @") + local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss."))
        + QStringLiteral("%1").arg(micros % 1000000, 6, 10, QLatin1Char('0'));
}

QString stackOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QStringLiteral("<no stack trace; %1>").arg(QString::fromLatin1(typeid(e).name()));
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

// ---- Zone ----------------------------------------------------------------------------------------

Zone::Zone(QObject *parent)
    : QObject(parent)
{
}

void Zone::spawn(QCoro::Task<> task)
{
    auto guarded = [](QCoro::Task<> task, QPointer<Zone> zone) -> QCoro::Task<> {
        std::exception_ptr error;
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        if (error && zone)
            zone->handleUncaught(error);
    };
    const QPointer<Zone> self(this);
    guarded(std::move(task), self);
}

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
    if (failure.isNull())
        say(QStringLiteral("Successfully signed out after invalid token error."));
    else
        say(QStringLiteral("Failed to force sign out: ") + failure);
}

// ---- Seeding -------------------------------------------------------------------------------------

QCoro::Task<> seedFromPreferences(std::shared_ptr<KeyValueStorage> preferences, SeedTargets targets,
                                  std::optional<OrderedJson> *favoritesOut)
{
    const auto readLogged = [preferences](QString key) -> QCoro::Task<std::optional<QString>> {
        const std::optional<QString> value = co_await preferences->read(key);
        say(QStringLiteral("[Startup] ") + key + QStringLiteral(" read=") + shown(value) + timeStamp());
        co_return value;
    };
    std::exception_ptr error;

    // 1. The selection; a failure skips it without a line.
    try {
        const std::optional<QString> selected = co_await preferences->read(QStringLiteral("selected_endpoint_id"));
        if (selected && !selected->isEmpty() && targets.setSelectedEndpointId)
            targets.setSelectedEndpointId(*selected);
    } catch (...) {
    }

    // 2. Favourites.
    try {
        const std::optional<QString> text = co_await preferences->read(QStringLiteral("favorite_models"));
        say(QStringLiteral("[Startup] favorite_models read ")
            + (text ? QStringLiteral("len=%1").arg(text->size()) : QStringLiteral("null")) + timeStamp());
        if (text && !text->isEmpty()) {
            const OrderedJson list = OrderedJson::parse(text->toStdString());
            if (!list.is_array())
                throw FormatException(QStringLiteral("favorite_models is not a JSON list"));
            if (favoritesOut)
                *favoritesOut = list;
            const bool noSelection = !targets.selectedEndpointId || !targets.selectedEndpointId();
            if (!list.empty() && noSelection && targets.setSelectedEndpointId) {
                const OrderedJson &first = list.front();
                targets.setSelectedEndpointId(first.is_string() ? QString::fromStdString(first.get<std::string>())
                                                                : QString::fromStdString(first.dump()));
            }
            if (targets.scheduleFavoriteResolution)
                targets.scheduleFavoriteResolution(list);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        logErrorAndStack(QStringLiteral("Reading favorite_models failed (non-fatal): "),
                         QStringLiteral("favorite_models stack: "), error);
        error = nullptr;
    }

    // 3. Interface language.
    try {
        const std::optional<QString> value = co_await readLogged(QStringLiteral("app_locale"));
        if (value && !value->isEmpty() && targets.setLocale)
            targets.setLocale(*value);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        logErrorAndStack(QStringLiteral("Reading app_locale failed (non-fatal): "),
                         QStringLiteral("app_locale stack: "), error);
        error = nullptr;
    }

    // 4-7. Direction and the alternate language, each with its error and stack.
    const auto seedFlagWithStack = [&](QString key, std::function<void(bool)> apply) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            const std::optional<QString> value = co_await readLogged(key);
            if (value && apply)
                apply(isFlag(value));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            logErrorAndStack(QStringLiteral("Reading ") + key + QStringLiteral(" failed (non-fatal): "),
                             key + QStringLiteral(" stack: "), failure);
    };
    co_await seedFlagWithStack(QStringLiteral("use_rtl"), targets.setUseRtl);

    try {
        const std::optional<QString> value = co_await readLogged(QStringLiteral("alternate_language"));
        if (value && !value->isEmpty() && targets.setAlternateLanguage)
            targets.setAlternateLanguage(*value == kSystemLanguage ? deviceLanguageTag() : *value);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        logErrorAndStack(QStringLiteral("Reading alternate_language failed (non-fatal): "),
                         QStringLiteral("alternate_language stack: "), error);
        error = nullptr;
    }
    co_await seedFlagWithStack(QStringLiteral("enable_alternate_language"), targets.setEnableAlternateLanguage);
    co_await seedFlagWithStack(QStringLiteral("enable_alternate_interface"), targets.setEnableAlternateInterface);

    // 8-10. Flags whose failure is one line.
    const auto seedFlag = [&](QString key, std::function<void(bool)> apply) -> QCoro::Task<> {
        QString failure;
        try {
            const std::optional<QString> value = co_await readLogged(key);
            if (value && apply)
                apply(isFlag(value));
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isNull())
            say(QStringLiteral("Reading ") + key + QStringLiteral(" failed: ") + failure);
    };
    co_await seedFlag(QStringLiteral("chat_markdown_debug_mode"), targets.setChatMarkdownDebugMode);
    co_await seedFlag(QStringLiteral("chat_show_internal_messages_debug_mode"),
                      targets.setChatShowInternalMessagesDebugMode);
    co_await seedFlag(QStringLiteral("disable_credits_display"), targets.setCreditsDisplayDisabled);
    // The chat's display options hold the stored choice from the start, not only once the
    // settings screen has been opened.
    co_await seedFlag(QStringLiteral("show_model_names"), targets.setShowModelNames);
    co_await seedFlag(QStringLiteral("show_usage_stats"), targets.setShowUsageStats);

    // 11. Font-size offset.
    {
        QString failure;
        try {
            const std::optional<QString> value = co_await readLogged(QStringLiteral("font_size_adjustment"));
            if (value) {
                bool ok = false;
                const double parsed = value->trimmed().toDouble(&ok);
                if (targets.setFontSizeAdjustment)
                    targets.setFontSizeAdjustment(ok && std::isfinite(parsed) ? parsed : 0.0);
            }
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isNull())
            say(QStringLiteral("Reading font_size_adjustment failed: ") + failure);
    }

    // 12. Animations: always written, the default on any failure.
    {
        const bool fallback = !EnvironmentConfig::disableAnimations();
        bool enabled = fallback;
        try {
            const std::optional<QString> value = co_await preferences->read(QStringLiteral("enable_animations"));
            say(QStringLiteral("[Startup] enable_animations read=") + shown(value) + timeStamp()
                + QStringLiteral(" default=") + (fallback ? QStringLiteral("true") : QStringLiteral("false")));
            if (value)
                enabled = isFlag(value);
        } catch (...) {
            enabled = fallback;
        }
        if (targets.setAnimationsEnabled)
            targets.setAnimationsEnabled(enabled);
    }
}

QCoro::Task<> resolveFavoriteModel(OrderedJson favorites,
                                   std::function<QCoro::Task<QStringList>()> catalogueEndpointIds,
                                   std::function<std::optional<QString>()> selected,
                                   std::function<void(QString)> select, std::chrono::milliseconds timeout)
{
    std::exception_ptr error;
    try {
        if (!catalogueEndpointIds)
            throw StateError(QStringLiteral("the model catalogue is not available"));
        // The catalogue load races a timer; whichever ends first wakes this task.
        struct Race {
            bool done = false;
            QStringList ids;
            std::exception_ptr error;
            QTimer wake;
        };
        auto race = std::make_shared<Race>();
        race->wake.setSingleShot(true);
        auto load = [](std::function<QCoro::Task<QStringList>()> fetch, std::shared_ptr<Race> race) -> QCoro::Task<> {
            try {
                race->ids = co_await fetch();
            } catch (...) {
                race->error = std::current_exception();
            }
            race->done = true;
            race->wake.start(0);
        };
        race->wake.start(timeout);
        load(catalogueEndpointIds, race);
        if (!race->done)
            co_await qCoro(&race->wake).waitForTimeout();
        if (!race->done)
            throw TimeoutException(QStringLiteral("the model catalogue did not load within %1 s")
                                       .arg(timeout.count() / 1000.0));
        if (race->error)
            std::rethrow_exception(race->error);
        const QStringList ids = race->ids;
        for (const OrderedJson &favorite : favorites) {
            const QString id = favorite.is_string() ? QString::fromStdString(favorite.get<std::string>())
                                                    : QString::fromStdString(favorite.dump());
            if (!ids.contains(id))
                continue;
            if (!(selected && selected())) {
                if (select)
                    select(id);
                say(QStringLiteral("[Startup] favorite model resolved to ") + id);
            }
            break;
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        logErrorAndStack(QStringLiteral("Resolving favorite model id failed (non-fatal): "),
                         QStringLiteral("Resolver stack: "), error);
}

SeedTargets registrySeedTargets(const Context &context, QPointer<Zone> zone, std::chrono::milliseconds catalogueTimeout)
{
    const std::shared_ptr<registry::Container> c = context.container;
    if (!c)
        throw StateError(QStringLiteral("the provider container was not created"));
    SeedTargets t;
    t.selectedEndpointId = [c] { return c->read(selectedEndpointIdProvider); };
    t.setSelectedEndpointId = [c](QString v) { c->setState(selectedEndpointIdProvider, std::optional<QString>(v)); };
    t.setLocale = [c](QString v) { c->setState(localeProvider, v); };
    t.setUseRtl = [c](bool v) { c->setState(useRtlProvider, v); };
    t.setAlternateLanguage = [c](QString v) { c->setState(alternateLanguageProvider, v); };
    t.setEnableAlternateLanguage = [c](bool v) { c->setState(enableAlternateLanguageProvider, v); };
    t.setEnableAlternateInterface = [c](bool v) { c->setState(enableAlternateInterfaceProvider, v); };
    t.setChatMarkdownDebugMode = [c](bool v) { c->setState(chatMarkdownDebugModeProvider, v); };
    t.setChatShowInternalMessagesDebugMode = [c](bool v) { c->setState(chatShowInternalMessagesDebugModeProvider, v); };
    t.setCreditsDisplayDisabled = [](bool v) { setCreditsDisplayDisabled(v); };
    t.setShowModelNames = [c](bool v) { c->setState(showModelNamesProvider, v); };
    t.setShowUsageStats = [c](bool v) { c->setState(showUsageStatsProvider, v); };
    t.setFontSizeAdjustment = [c](double v) { c->setState(fontSizeAdjustmentProvider, v); };
    t.setAnimationsEnabled = [c](bool v) { c->setState(animationsEnabledProvider, v); };
    t.setAppThemeId = [c](QString v) { c->setState(appThemeIdProvider, v); };
    t.scheduleFavoriteResolution = [c, zone, catalogueTimeout](OrderedJson favorites) {
        if (!zone)
            return;
        QTimer::singleShot(0, zone.data(), [c, zone, catalogueTimeout, favorites] {
            std::function<QCoro::Task<QStringList>()> ids = [c]() -> QCoro::Task<QStringList> {
                const std::vector<ModelEntry> catalogue = co_await c->future(modelsAssetProvider);
                QStringList out;
                for (const ModelEntry &entry : catalogue) {
                    for (const Endpoint &endpoint : entry.endpoints())
                        out << endpoint.id();
                }
                co_return out;
            };
            std::function<std::optional<QString>()> selected = [c] { return c->read(selectedEndpointIdProvider); };
            std::function<void(QString)> select = [c](QString v) {
                c->setState(selectedEndpointIdProvider, std::optional<QString>(v));
            };
            QCoro::Task<> resolution = resolveFavoriteModel(favorites, ids, selected, select, catalogueTimeout);
            if (zone)
                zone->spawn(std::move(resolution));
        });
    };
    return t;
}

void setEmptyApiConfig(const Context &context)
{
    if (!context.container)
        throw StateError(QStringLiteral("the provider container was not created"));
    context.container->setState(apiConfigProvider, ApiConfig::empty());
}

// ---- Failure window ------------------------------------------------------------------------------

FailureDescription describeFailure(const QString &errorText, const QString &dataDirectory)
{
    FailureDescription d;
    d.detail = errorText;
    if (errorText.contains(QLatin1String("Keychain"), Qt::CaseInsensitive)) {
        d.title = QStringLiteral("Zolvi AI cannot reach the keychain");
        d.advice = QStringLiteral(
            "Your conversations are encrypted with a key kept in the desktop keychain (Secret Service). "
            "Make sure a keyring such as GNOME Keyring or KWallet is running and unlocked, then start Zolvi AI again. "
            "Nothing has been changed or deleted.");
        return d;
    }
    d.title = QStringLiteral("Zolvi AI could not open its data");
    QString where = dataDirectory.isEmpty() ? QStringLiteral("the data folder") : QStringLiteral("\"%1\"").arg(dataDirectory);
    d.advice = QStringLiteral(
                   "Check that %1 exists, is not full and can be written by your user, then start Zolvi AI again. "
                   "Nothing has been changed or deleted.")
                   .arg(where);
    return d;
}

// ---- Stores --------------------------------------------------------------------------------------

QCoro::Task<> createStores(Context &context, std::shared_ptr<KeyValueStorage> keychain)
{
    Context *ctx = &context;
    ctx->sharedPreferences = co_await SharedPreferencesStorage::create();
    say(QStringLiteral("[Startup] SharedPreferencesStorage ready") + timeStamp());
    ctx->dataDirectory = co_await DataDirectoryService::create(ctx->sharedPreferences);
    say(QStringLiteral("[Startup] DataDirectoryService ready") + timeStamp());
    ctx->preferences = co_await AppPreferencesStorage::create(ctx->sharedPreferences, ctx->dataDirectory);
    say(QStringLiteral("[Startup] AppPreferencesStorage ready") + timeStamp());
    AppSettingsStore::setStorage(ctx->preferences);
    ctx->secureStorage = keychain ? std::move(keychain) : SecureKeyValueStorage::platformDefault();
    say(QStringLiteral("[Startup] Secure storage ready") + timeStamp());
    ctx->storage = std::make_shared<SQLiteStorage>(ctx->dataDirectory, std::make_shared<EncryptionService>(ctx->secureStorage));
    std::vector<registry::Override> overrides;
    overrides.push_back(storageProvider.overrideWithValue(ctx->storage));
    overrides.push_back(preferencesStorageProvider.overrideWithValue(ctx->preferences));
    overrides.push_back(encryptedStorageProvider.overrideWithValue(ctx->secureStorage));
    overrides.push_back(dataDirectoryProvider.overrideWithValue(ctx->dataDirectory));
    overrides.push_back(appSigningProvider.overrideWithValue(std::shared_ptr<const HmacAuthHelper>(ctx->signing)));
    ctx->container = std::make_shared<registry::Container>(std::move(overrides));
}

QCoro::Task<> openStorage(Context &context)
{
    std::shared_ptr<SQLiteStorage> storage = context.storage;
    if (!storage)
        throw StateError(QStringLiteral("the SQLite store was not created"));
    co_await storage->init();
    if (storage->isEncryptionUnavailable())
        throw StorageException(QStringLiteral("Keychain unavailable: ") + storage->encryptionError());
}

// ---- Body ----------------------------------------------------------------------------------------

QCoro::Task<> reportVersionAndUploadUsage(Context &context)
{
    // Built here rather than through the registry, from the stores start-up opened.
    std::shared_ptr<AuthService> auth = context.container ? context.container->read(authServiceProvider) : nullptr;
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
    sync.startPeriodicSync(refreshModels);
}

Steps defaultSteps()
{
    Steps steps;
    steps.hmacInit = [](Context &c) { c.signing->init(); };
    steps.tempFiles = [](Context &c) -> QCoro::Task<> {
        const auto manager = std::make_shared<TempFileManager>();
        c.tempFiles = manager;
        co_await manager->initialize();
        co_await manager->startupSweep();
    };
    steps.installDatabaseFactory = [] {
        say(QStringLiteral("[Startup] SQLite runs on the store's worker thread") + timeStamp());
    };
    steps.initHostedAuth = [] { return initializeHostedAuth(EnvironmentConfig::supabaseUrl(), EnvironmentConfig::supabaseAnonKey()); };
    steps.createStores = [](Context &c) { return createStores(c); };
    steps.openStorage = [](Context &c) { return openStorage(c); };
    steps.initCatalogueSync = [](Context &c) -> QCoro::Task<> {
        if (!c.container)
            throw StateError(QStringLiteral("the provider container was not created"));
        const std::shared_ptr<ModelAssetSyncService> sync = c.container->read(modelAssetSyncServiceProvider);
        co_await sync->initialize();
    };
    steps.deferredTasks.push_back({QStringLiteral("update channel"), std::nullopt,
                                   [](Context &) { return UpdateChannelService::initOnStartup(); },
                                   QStringLiteral("[Main] Update channel init failed (non-fatal): ")});
    steps.deferredTasks.push_back({QStringLiteral("version check and usage upload"), std::chrono::seconds(3),
                                   [](Context &c) { return reportVersionAndUploadUsage(c); },
                                   QStringLiteral("[Main] Version check/report failed (non-fatal): ")});
    steps.deferredTasks.push_back({QStringLiteral("version policy ping"), std::chrono::seconds(5),
                                   [](Context &c) -> QCoro::Task<> {
                                       VersionPolicyService service(c.signing);
                                       co_await service.sendPing();
                                   },
                                   QStringLiteral("[Main] Startup ping failed (non-fatal): ")});
    steps.deferredTasks.push_back({QStringLiteral("catalogue sync"), std::chrono::seconds(2),
                                   [](Context &c) { return syncCatalogue(c); },
                                   QStringLiteral("[Main] Background model sync failed (non-fatal): ")});
    return steps;
}

namespace {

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

// Steps 8 to 17, inside the outer guard.
QCoro::Task<> guardedBody(Steps steps, std::shared_ptr<Context> context, QPointer<Zone> zone)
{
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

    if (steps.initHostedAuth) {
        try {
            context->hostedAuth = co_await steps.initHostedAuth();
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
            error = nullptr;
        }
        if (zone)
            zone->setHostedAuth(context->hostedAuth);
    }

    // Fatal: no guard of their own.
    if (steps.createStores)
        co_await steps.createStores(*context);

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

    const SeedTargets targets = steps.seedTargets ? steps.seedTargets(*context) : SeedTargets{};
    if (context->preferences)
        co_await seedFromPreferences(context->preferences, targets, &context->favorites);

    // Themes.
    try {
        if (steps.loadThemes)
            steps.loadThemes();
        if (context->preferences) {
            const std::optional<QString> theme = co_await context->preferences->read(QStringLiteral("app_theme"));
            say(QStringLiteral("[Startup] app_theme read=") + shown(theme) + timeStamp());
            if (theme && !theme->isEmpty() && targets.setAppThemeId)
                targets.setAppThemeId(*theme);
        }
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        say(QStringLiteral("Reading app_theme failed (non-fatal): ") + errorText(error));
        error = nullptr;
    }

    say(QStringLiteral("[Startup] Starting the root app") + timeStamp());
    if (steps.startRootApp)
        steps.startRootApp(*context);
    say(QStringLiteral("[Startup] Root app started") + timeStamp());

    for (const DeferredTask &task : steps.deferredTasks) {
        if (!zone)
            break;
        // The timer belongs to the zone, so a task not yet run lets go of the context (and the
        // stores in it) when the zone goes, while the event loop still runs.
        auto *timer = new QTimer(zone.data());
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, zone.data(), [zone, task, context, timer] {
            timer->deleteLater();
            if (zone)
                zone->spawn(runDeferred(task, context));
        });
        timer->start(task.delay.value_or(std::chrono::milliseconds(0)));
    }
}

} // namespace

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
        std::rethrow_exception(error);
    }
}

} // namespace zolvi::startup
