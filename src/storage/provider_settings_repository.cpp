#include "storage/provider_settings_repository.h"

#include "utils/async_mutex.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"

#include <QPointer>

namespace zolvi {

// Shared with running operations, so that they can finish after the repository is gone.
struct ProviderSettingsRepository::State {
    QPointer<ProviderSettingsRepository> owner;
    std::shared_ptr<KeyValueStorage> store;
    AsyncMutex mutex;
    std::optional<ProviderSettings> cache;
    // Whether this repository has read or written the stored value: until then a save must
    // look at what it is about to replace.
    bool storedValueKnown = false;
    std::optional<UnreadableStoredValue> problem;
    // The text behind `problem`. It may hold API keys: never log it.
    QString unreadableText;
};

namespace {

// None when the text cannot be read without losing something: not JSON, not an object
// holding a "providers" object (the empty object aside), or a config of the wrong type.
std::optional<ProviderSettings> parseStored(const QString &text)
{
    const auto value = json::tryParse(text);
    if (!value || !value->is_object())
        return std::nullopt;
    if (value->empty())
        return ProviderSettings::empty();
    const auto providers = value->find("providers");
    if (providers == value->end() || !providers->is_object())
        return std::nullopt;
    try {
        return ProviderSettings::fromJson(*value);
    } catch (const TypeError &) {
        return std::nullopt;
    }
}

void logKeptAside(const QString &backupKey)
{
    logLine(QStringLiteral("[ProviderSettingsRepository] Stored provider settings could not be read; kept aside as ")
            + backupKey);
}

} // namespace

ProviderSettingsRepository::ProviderSettingsRepository(std::shared_ptr<KeyValueStorage> store, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
{
    m_state->owner = this;
    m_state->store = std::move(store);
}

ProviderSettingsRepository::~ProviderSettingsRepository() = default;

std::optional<UnreadableStoredValue> ProviderSettingsRepository::lastLoadProblem() const
{
    return m_state->problem;
}

void ProviderSettingsRepository::setProblem(State &s, std::optional<UnreadableStoredValue> problem, QString text)
{
    s.unreadableText = std::move(text);
    if (s.problem == problem)
        return;
    s.problem = std::move(problem);
    if (s.owner)
        Q_EMIT s.owner->lastLoadProblemChanged();
}

// Takes in what the store holds. An unreadable value gives empty settings and is kept aside
// once per text; when that write fails it is logged, and the next save retries it first.
QCoro::Task<ProviderSettings> ProviderSettingsRepository::adoptStored(std::shared_ptr<State> s,
                                                                       std::optional<QString> text)
{
    s->storedValueKnown = true;
    if (!text || text->isEmpty()) {
        setProblem(*s, std::nullopt, QString());
        co_return ProviderSettings::empty();
    }
    if (auto parsed = parseStored(*text)) {
        setProblem(*s, std::nullopt, QString());
        co_return std::move(*parsed);
    }
    if (s->problem && s->problem->keptAside() && s->unreadableText == *text)
        co_return ProviderSettings::empty();
    const QString key = storageKey();
    try {
        // Arguments of coroutine calls are named locals: GCC 12 may destroy temporaries built
        // in such an argument list twice.
        const QString backupKey = co_await keepUnreadableValueAside(s->store, key, *text);
        setProblem(*s, UnreadableStoredValue{key, backupKey}, *text);
        logKeptAside(backupKey);
    } catch (...) {
        setProblem(*s, UnreadableStoredValue{key, QString()}, *text);
        logLine(QStringLiteral("[ProviderSettingsRepository] Stored provider settings could not be read; "
                               "keeping them aside failed: ")
                + currentErrorText());
    }
    co_return ProviderSettings::empty();
}

QCoro::Task<ProviderSettings> ProviderSettingsRepository::loadModelProviderSettings(bool forceRefresh)
{
    std::shared_ptr<State> s = m_state;
    const auto guard = co_await s->mutex.lock();
    // An explicit copy: QCoro 0.8 moves from a non-const lvalue given to co_return, which
    // would empty the cache.
    if (!forceRefresh && s->cache)
        co_return ProviderSettings(*s->cache);
    const QString key = storageKey();
    std::optional<QString> text = co_await s->store->read(key);
    ProviderSettings settings = co_await adoptStored(s, std::move(text));
    s->cache = settings;
    co_return settings;
}

QCoro::Task<> ProviderSettingsRepository::saveModelProviderSettings(ProviderSettings settings)
{
    std::shared_ptr<State> s = m_state;
    const auto guard = co_await s->mutex.lock();
    const QString key = storageKey();
    if (!s->storedValueKnown) {
        std::optional<QString> text = co_await s->store->read(key);
        co_await adoptStored(s, std::move(text));
    }
    // Replacing a value that exists only in the main key would lose it for good: when it
    // cannot be kept aside, the save fails instead.
    if (s->problem && !s->problem->keptAside()) {
        const QString backupKey = co_await keepUnreadableValueAside(s->store, key, s->unreadableText);
        setProblem(*s, UnreadableStoredValue{key, backupKey}, s->unreadableText);
        logKeptAside(backupKey);
    }
    const std::optional<QString> text = json::dump(settings.toJson());
    co_await s->store->write(key, text);
    // Only now: a cache ahead of the store would tell every later reader something untrue.
    s->cache = std::move(settings);
}

} // namespace zolvi
