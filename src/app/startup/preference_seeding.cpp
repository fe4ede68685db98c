/*
 * Reads the stored preferences one after another at start-up and hands each decoded value to a
 * setter for the application's state. Each key is a row holding its logging style, its failure
 * policy and the function that applies it, and one coroutine carries out whichever row it is
 * given. The selected model is read before the favourites, because the favourites only fill an
 * empty selection. The favourites are then checked against the model catalogue in a separate task,
 * so that start-up does not wait for the catalogue.
 */
#include "app/startup/preference_seeding.h"

#include "app/startup/app_startup.h"
#include "i18n/locale_utils.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "services/wire/http_errors.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <vector>

namespace zolvi::startup {

namespace {

// How a failed read (or a failed use of what was read) of a seeded key is reported.
enum class Failure {
    silent,       // skipped without a line
    lineAndStack, // "Reading <key> failed (non-fatal): <error>", then "<key> stack: <stack>"
    line,         // "Reading <key> failed: <error>"; an error that is no std::exception goes up
    nonFatalLine, // "Reading <key> failed (non-fatal): <error>"
    useDefault,   // no line: the key's default is applied as though nothing were stored
};

// The "[Startup] <key> read..." line after a read.
enum class ReadLine {
    none,
    value,           // "[Startup] <key> read=<value or null> @<time>"
    length,          // "[Startup] <key> read len=<length> @<time>" ("read null" while absent)
    valueAndDefault, // the value line followed by " default=<the key's default>"
};

// One key of the seeding: how it is read and reported, and what is done with what was read.
struct SeedRow {
    QString key;
    ReadLine readLine = ReadLine::value;
    Failure failure = Failure::lineAndStack;
    // Throws to fail the key as a failed read would.
    std::function<void(const std::optional<QString> &stored)> apply;
    QString defaultText;
};

QString shown(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("null");
}

void logRead(const SeedRow &row, const std::optional<QString> &value)
{
    const QString start = QStringLiteral("[Startup] ") + row.key;
    switch (row.readLine) {
    case ReadLine::none:
        return;
    case ReadLine::value:
        logLine(start + QStringLiteral(" read=") + shown(value) + timeStamp());
        return;
    // Gives the size instead of the text: 27 characters show as len=27. An empty text shows as
    // len=0 and so differs from an absent one.
    case ReadLine::length:
        logLine(start + QStringLiteral(" read ") + (value ? QStringLiteral("len=%1").arg(value->size()) : QStringLiteral("null"))
                + timeStamp());
        return;
    case ReadLine::valueAndDefault:
        logLine(start + QStringLiteral(" read=") + shown(value) + timeStamp() + QStringLiteral(" default=") + row.defaultText);
        return;
    }
}

void reportFailure(const SeedRow &row, std::exception_ptr error)
{
    const QString reading = QStringLiteral("Reading ") + row.key;
    switch (row.failure) {
    case Failure::silent:
    case Failure::useDefault:
        return;
    case Failure::lineAndStack:
        logErrorAndStack(reading + QStringLiteral(" failed (non-fatal): "), row.key + QStringLiteral(" stack: "), error);
        return;
    // Only a std::exception is caught here. Anything else leaves through seedOne and
    // seedFromPreferences, so the rows after it are not read and start-up fails as a whole.
    case Failure::line:
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            logLine(reading + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
        }
        return;
    case Failure::nonFatalLine:
        logLine(reading + QStringLiteral(" failed (non-fatal): ") + errorText(error));
        return;
    }
}

// Reading and applying share one guard for rows without useDefault, so a value that cannot be
// decoded or applied is reported like a failed read, and the next key is still seeded.
QCoro::Task<> seedOne(std::shared_ptr<KeyValueStorage> preferences, SeedRow row)
{
    // A key that falls back to its default takes it outside the guard, as it takes a value.
    const bool useDefault = row.failure == Failure::useDefault;
    std::optional<QString> value;
    std::exception_ptr error;
    try {
        value = co_await preferences->read(row.key);
        logRead(row, value);
        if (!useDefault)
            row.apply(value);
    } catch (...) {
        error = std::current_exception();
        // After a failure a useDefault row has to see an absent value below, so that it falls back
        // to its default.
        value.reset();
    }
    if (useDefault)
        row.apply(value);
    if (error)
        reportFailure(row, error);
}

// A key of the preference table applied to `target` when what is stored says something.
template<typename T>
SeedRow seeded(const pref::Preference<T> &preference, std::function<void(T)> target, Failure failure,
               ReadLine line = ReadLine::value)
{
    SeedRow row{preference.key(), line, failure, {}, {}};
    row.apply = [preference, target](const std::optional<QString> &stored) {
        // An empty result leaves the target as it was; it is not overwritten with the preference's
        // default. With an empty setter the key is still read and logged, but applied nowhere.
        const std::optional<T> value = preference.decode(stored);
        if (value && target)
            target(*value);
    };
    return row;
}

// A flag applied in any case: what is stored, else the default, also when the read fails.
SeedRow seededOrDefault(const pref::Preference<bool> &preference, std::function<void(bool)> target)
{
    SeedRow row{preference.key(), ReadLine::valueAndDefault, Failure::useDefault, {}, preference.encode(preference.fallback())};
    row.apply = [preference, target](const std::optional<QString> &stored) {
        if (target)
            target(preference.valueOf(stored));
    };
    return row;
}

// The stored favourite models: a JSON list, whose first entry becomes the selection while
// there is none; the list then waits for the catalogue (see resolveFavoriteModel).
SeedRow favoritesRow(const SeedTargets &targets, std::optional<OrderedJson> *favoritesOut)
{
    SeedRow row{pref::favoriteModels.key(), ReadLine::length, Failure::lineAndStack, {}, {}};
    row.apply = [targets, favoritesOut](const std::optional<QString> &text) {
        // Nothing stored is no failure: the caller's list stays as it was and no resolution is
        // scheduled.
        if (!text || text->isEmpty())
            return;
        const OrderedJson list = OrderedJson::parse(text->toStdString());
        // seedOne catches this, so a value of the wrong shape is logged as a failed read and the
        // seeding goes on.
        if (!list.is_array())
            throw FormatException(pref::favoriteModels.key() + QStringLiteral(" is not a JSON list"));
        if (favoritesOut)
            *favoritesOut = list;
        // Without a getter the selection counts as empty. The row for the selected model has
        // already run, so a stored selection wins; with none stored and the favourites x and y, x
        // is selected at once, before the catalogue is known.
        const bool noSelection = !targets.selectedEndpointId || !targets.selectedEndpointId();
        if (!list.empty() && noSelection && targets.setSelectedEndpointId)
            targets.setSelectedEndpointId(json::textForm(list.front()));
        if (targets.scheduleFavoriteResolution)
            targets.scheduleFavoriteResolution(list);
    };
    return row;
}

// "system" stands for the platform's language, resolved now.
std::function<void(QString)> systemMeansDevice(std::function<void(QString)> target)
{
    // An empty setter has to stay empty: wrapped, it would pass the test in seeded and then throw
    // std::bad_function_call when called.
    if (!target)
        return {};
    return [target](QString language) { target(language == kSystemLanguage ? deviceLanguageTag() : language); };
}

// The seeding, in the order the keys are read.
std::vector<SeedRow> seedRows(const SeedTargets &t, std::optional<OrderedJson> *favoritesOut)
{
    using F = Failure;
    // The first two rows must keep their order, as the second looks at the selection the first one
    // sets. The first fails silently, so an unreadable selection counts as none and the favourites
    // may fill it.
    return {
        seeded(pref::selectedEndpointId, t.setSelectedEndpointId, F::silent, ReadLine::none),
        favoritesRow(t, favoritesOut),
        seeded(pref::appLocale, t.setLocale, F::lineAndStack),
        seeded(pref::useRtl, t.setUseRtl, F::lineAndStack),
        seeded(pref::alternateLanguage, systemMeansDevice(t.setAlternateLanguage), F::lineAndStack),
        seeded(pref::enableAlternateLanguage, t.setEnableAlternateLanguage, F::lineAndStack),
        seeded(pref::enableAlternateInterface, t.setEnableAlternateInterface, F::lineAndStack),
        seeded(pref::chatMarkdownDebugMode, t.setChatMarkdownDebugMode, F::line),
        seeded(pref::chatShowInternalMessagesDebugMode, t.setChatShowInternalMessagesDebugMode, F::line),
        seeded(pref::disableCreditsDisplay, t.setCreditsDisplayDisabled, F::line),
        // The chat's display options hold the stored choice from the start, not only once the
        // settings screen has been opened.
        seeded(pref::showModelNames, t.setShowModelNames, F::line),
        seeded(pref::showUsageStats, t.setShowUsageStats, F::line),
        seeded(pref::fontSizeAdjustment, t.setFontSizeAdjustment, F::line),
        seededOrDefault(pref::enableAnimations, t.setAnimationsEnabled),
    };
}

} // namespace

// English stands in when the platform reports no language or the lookup throws, so a stored
// "system" does not fail the row that uses this.
QString deviceLanguageTag()
{
    try {
        const std::optional<Locale> device = platformPreferredLocale();
        if (!device)
            return QStringLiteral("en");
        return localeToTag(resolveSupportedLocale(*device));
    } catch (...) {
        return QStringLiteral("en");
    }
}

// The preferences must not be null, and favoritesOut, when given, has to stay valid until the task
// ends.
QCoro::Task<> seedFromPreferences(std::shared_ptr<KeyValueStorage> preferences, SeedTargets targets,
                                  std::optional<OrderedJson> *favoritesOut)
{
    const std::vector<SeedRow> rows = seedRows(targets, favoritesOut);
    for (const SeedRow &row : rows)
        co_await seedOne(preferences, row);
}

// The themes are loaded before the stored id is applied, and also when there is no preferences
// store. If loading fails, that is reported under the theme's key and the stored id is not read.
QCoro::Task<> seedTheme(std::shared_ptr<KeyValueStorage> preferences, SeedTargets targets,
                        std::function<void()> loadThemes)
{
    const SeedRow row = seeded(pref::appTheme, targets.setAppThemeId, Failure::nonFatalLine);
    try {
        if (loadThemes)
            loadThemes();
    } catch (...) {
        reportFailure(row, std::current_exception());
        co_return;
    }
    if (preferences)
        co_await seedOne(preferences, row);
}

// Selects the first favourite that the catalogue offers, provided nothing is selected by the time
// the catalogue has loaded. Errors are logged here and not passed on.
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
        // Shared with the loading coroutine, which may still be running after a timeout and will
        // then write into this record.
        auto race = std::make_shared<Race>();
        race->wake.setSingleShot(true);
        // Takes fetch by value because a coroutine lambda's captures live in its closure, which
        // must exist until the load ends.
        auto load = [](std::function<QCoro::Task<QStringList>()> fetch, std::shared_ptr<Race> race) -> QCoro::Task<> {
            try {
                race->ids = co_await fetch();
            } catch (...) {
                race->error = std::current_exception();
            }
            // Set before the timer is restarted, so the waiting side can tell a finished load from
            // a timeout. The restart replaces the remaining wait: with 4 s left, the task wakes on
            // a coming turn of the event loop instead.
            race->done = true;
            race->wake.start(0);
        };
        race->wake.start(timeout);
        load(catalogueEndpointIds, race);
        // The load may have ended without suspending, and then there is nothing to wait for.
        if (!race->done)
            co_await qCoro(&race->wake).waitForTimeout();
        if (!race->done)
            throw TimeoutException(QStringLiteral("the model catalogue did not load within %1 s")
                                       .arg(timeout.count() / 1000.0));
        if (race->error)
            std::rethrow_exception(race->error);
        const QStringList ids = race->ids;
        // The order of the favourites decides: with favourites x, y and a catalogue of z, y, x the
        // match is x, and without x in the catalogue it is y. With no match the selection stays
        // and no line is logged.
        for (const OrderedJson &favorite : favorites) {
            const QString id = json::textForm(favorite);
            if (!ids.contains(id))
                continue;
            // Asked only now, because a model may have been selected while the catalogue was
            // loading; that choice stays. The search ends at the first match either way.
            if (!(selected && selected())) {
                if (select)
                    select(id);
                logLine(QStringLiteral("[Startup] favorite model resolved to ") + id);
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
        // The zone is the timer's context object, so nothing runs if it is destroyed first. The
        // zero delay moves the work to a later turn of the event loop.
        QTimer::singleShot(0, zone.data(), [c, zone, catalogueTimeout, favorites] {
            std::function<QCoro::Task<QStringList>()> ids = [c]() -> QCoro::Task<QStringList> {
                const std::vector<ModelEntry> catalogue = co_await c->future(modelsAssetProvider);
                QStringList out;
                // Flattens the catalogue, as favourites are compared with endpoint ids: two
                // entries with the endpoints a, b and c give a, b, c.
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

} // namespace zolvi::startup
