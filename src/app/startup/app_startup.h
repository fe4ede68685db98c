#pragma once

#include "app/startup/preference_seeding.h"
#include "services/cloud/hmac_auth_helper.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

class AppPreferencesStorage;
class DataDirectoryService;
class HostedAuthClient;
class KeyValueStorage;
class SQLiteStorage;
class SharedPreferencesStorage;
class TempFileManager;
namespace registry {
class Container;
}

namespace startup {

// " @2026-12-17 04:40:01.123456": the time stamp that ends most start-up log lines.
QString timeStamp();
// What the log shows as an error's stack: C++ exceptions carry none, so the error's type.
QString stackOf(std::exception_ptr error);
// The text form of an error.
QString errorText(std::exception_ptr error);
// Logs `first` followed by the error's text, then `second` followed by its stack.
void logErrorAndStack(const QString &first, const QString &second, std::exception_ptr error);

// One record shared by the start-up body and its deferred tasks.
struct Context {
    std::shared_ptr<SQLiteStorage> storage;
    // The preferences store (an AppPreferencesStorage once start-up made it).
    std::shared_ptr<KeyValueStorage> preferences;
    std::shared_ptr<KeyValueStorage> secureStorage;
    // Created here and kept for the life of the process.
    std::shared_ptr<registry::Container> container;
    // The interface language setting, read once the stores exist; the start-up notices use it.
    QString language = QStringLiteral("system");
    // The decoded list of favourite models, once read.
    std::optional<OrderedJson> favorites;
    std::shared_ptr<SharedPreferencesStorage> sharedPreferences;
    std::shared_ptr<DataDirectoryService> dataDirectory;
    // The one temporary-file manager of this run (one session folder per run).
    std::shared_ptr<TempFileManager> tempFiles;
    // The signer of product-cloud requests; step 2 initialises it.
    std::shared_ptr<HmacAuthHelper> signing = std::make_shared<HmacAuthHelper>();
    // None when the hosted-auth client failed to initialise.
    std::shared_ptr<HostedAuthClient> hostedAuth;
};

// Every error that nothing else caught ends here: start-up's fatal rethrow and the failures
// of tasks spawned through the zone. Lives as long as the process.
class Zone : public QObject {
    Q_OBJECT
public:
    explicit Zone(QObject *parent = nullptr);

    // Runs `task` to its end; an error it throws goes to handleUncaught.
    void spawn(QCoro::Task<> task);
    void handleUncaught(std::exception_ptr error);

    // The client the handler signs out of after an invalid-token error; none while absent.
    void setHostedAuth(std::shared_ptr<HostedAuthClient> client) { m_hostedAuth = std::move(client); }

    // Whether an error's text says the stored hosted-auth session was refused.
    static bool isInvalidRefreshToken(const QString &text);

private:
    QCoro::Task<> forceSignOut();
    std::shared_ptr<HostedAuthClient> m_hostedAuth;
};

// Points the seeding at the container's entries. The favourite resolution runs as a zero-delay
// task spawned through `zone`, waiting at most `catalogueTimeout` for the model catalogue.
SeedTargets registrySeedTargets(const Context &context, QPointer<Zone> zone,
                                std::chrono::milliseconds catalogueTimeout = std::chrono::seconds(5));
// Sets the container's model target to the empty one.
void setEmptyApiConfig(const Context &context);

// What the start-up failure window says: what failed, the error, and what the user can do,
// with its buttons' labels: quitting, and (only when there is one) going on.
struct FailureDescription {
    QString title;
    QString detail;
    QString advice;
    QString quit;
    QString goOn;
    bool rightToLeft = false;
};
// The language setting the settings file holds ("system" when none can be read).
QCoro::Task<QString> interfaceLanguage(std::shared_ptr<KeyValueStorage> preferences);
// By the error's text: the keychain, or data that could not be opened.
FailureDescription describeFailure(const QString &errorText, const QString &dataDirectory,
                                   const QString &language = QStringLiteral("system"));
// By the error itself: also a database file that cannot be written or is damaged, named.
FailureDescription describeFailure(std::exception_ptr error, const QString &dataDirectory, const QString &language);
// The notice shown when the current user's encryption key is missing from the keychain while
// messages are stored under it: quit (to restore the keychain) or go on with a new key.
FailureDescription describeMissingKey(const QString &language);

// A background task that start-up schedules once the root app runs. No delay: a microtask
// (the next turn of the event loop).
struct DeferredTask {
    QString name;
    std::optional<std::chrono::milliseconds> delay;
    std::function<QCoro::Task<>(Context &)> run;
    // The task's failure line is this text followed by the error.
    QString failurePrefix;
};

// The steps of start-up, in order. Tests replace any of them; an empty step is skipped.
struct Steps {
    std::function<void()> initBindings;                                  // 1
    std::function<void(Context &)> hmacInit;                             // 2, own guard
    std::function<QCoro::Task<>(Context &)> tempFiles;                   // 3, own guard
    std::function<void()> registerClipboard;                             // 4
    std::function<void()> systemUi;                                      // 5, own guard
    std::function<void()> installErrorHook;                              // 6
    std::function<void()> installDatabaseFactory;                        // 8, own guard
    // 9, own guard: sets the context's client, then may fail restoring its session.
    std::function<QCoro::Task<>(Context &)> initHostedAuth;
    // 10: creating the stores and the container. Fatal. Its sub-steps log their own lines.
    std::function<QCoro::Task<>(Context &)> createStores;
    std::function<QCoro::Task<>(Context &)> openStorage;                 // 11, fatal
    std::function<QCoro::Task<>(Context &)> initCatalogueSync;           // 12, own guard
    std::function<void(Context &)> setEmptyApiConfig;                    // 13
    std::function<SeedTargets(Context &)> seedTargets;                   // 14
    std::function<void()> loadThemes;                                    // 15, own guard
    // Only when the store found the current user's key missing while messages are stored
    // under it: asks the user. True: go on under a new key. False: start-up stops here and no
    // key is made (the step ends the application). Without this step start-up stops too.
    std::function<QCoro::Task<bool>(Context &)> confirmReplacementKey;
    std::function<void(Context &)> startRootApp;                         // 16
    // After a fatal failure, in place of the root app: tell the user what failed.
    std::function<void(Context &, std::exception_ptr)> showStartupFailure;
    std::vector<DeferredTask> deferredTasks;                             // 17
};

// The deferred task at 3 s: a usage tracker over the context's stores reports the install or
// upgrade, then uploads the finished days' usage.
QCoro::Task<> reportVersionAndUploadUsage(Context &context);
// The deferred task at 2 s: syncs the model catalogue when due, then checks it hourly; each
// update raises the catalogue's refresh counter.
QCoro::Task<> syncCatalogue(Context &context);

// The steps this library can do itself: signing, temporary files, hosted auth, the stores,
// the SQLite store (a keychain that cannot be reached fails it), the catalogue sync service, the
// seeding and the deferred tasks (update channel, version check and usage upload at 3 s,
// version-policy ping at 5 s, catalogue sync at 2 s). The rest is the application's to fill.
Steps defaultSteps();

// Creates the stores in order, logging each; fills the context. The keychain store is
// `keychain`, or the platform's Secret Service when none is given.
QCoro::Task<> createStores(Context &context, std::shared_ptr<KeyValueStorage> keychain = {});
// Opens the SQLite store. A keychain that cannot be reached fails it too: without the keychain
// no message can be read or written.
QCoro::Task<> openStorage(Context &context);

// The start-up body. Completes once the root app runs and the deferred tasks are scheduled;
// a fatal failure is logged, shown and rethrown (run it through a Zone).
QCoro::Task<> run(Steps steps, std::shared_ptr<Context> context, QPointer<Zone> zone);

} // namespace startup
} // namespace zolvi
