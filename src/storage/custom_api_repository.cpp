#include "storage/custom_api_repository.h"

#include "utils/async_mutex.h"
#include "utils/exceptions.h"
#include "utils/json_utils.h"
#include "utils/log.h"

#include <QPointer>

namespace zolvi {

// Shared with running operations, so that they can finish after the repository is gone.
struct CustomApiRepository::State {
    QPointer<CustomApiRepository> owner;
    std::shared_ptr<KeyValueStorage> store;
    AsyncMutex mutex;
    std::optional<QList<CustomApiModel>> cache;
    // Whether this repository has read or written the stored value: until then a save must
    // look at what it is about to replace.
    bool storedValueKnown = false;
    std::optional<UnreadableStoredValue> problem;
    // The text behind `problem`. It may hold API keys: never log it.
    QString unreadableText;
};

namespace {

// None when the text cannot be read without losing something: not JSON, not an array, or a
// model object with a member of the wrong type. Elements that are not objects hold no model
// and are skipped.
std::optional<QList<CustomApiModel>> parseStored(const QString &text)
{
    const auto value = json::tryParse(text);
    if (!value || !value->is_array())
        return std::nullopt;
    QList<CustomApiModel> models;
    try {
        for (const auto &element : *value) {
            if (element.is_object())
                models.append(CustomApiModel::fromJson(element));
        }
    } catch (const TypeError &) {
        return std::nullopt;
    }
    return models;
}

void logKeptAside(const QString &backupKey)
{
    logLine(QStringLiteral("[CustomApiRepository] Stored custom API models could not be read; kept aside as ")
            + backupKey);
}

} // namespace

CustomApiRepository::CustomApiRepository(std::shared_ptr<KeyValueStorage> store, QObject *parent)
    : QObject(parent)
    , m_state(std::make_shared<State>())
{
    m_state->owner = this;
    m_state->store = std::move(store);
}

CustomApiRepository::~CustomApiRepository() = default;

std::optional<UnreadableStoredValue> CustomApiRepository::lastLoadProblem() const
{
    return m_state->problem;
}

void CustomApiRepository::setProblem(State &s, std::optional<UnreadableStoredValue> problem, QString text)
{
    s.unreadableText = std::move(text);
    if (s.problem == problem)
        return;
    s.problem = std::move(problem);
    if (s.owner)
        Q_EMIT s.owner->lastLoadProblemChanged();
}

// Takes in what the store holds. An unreadable value gives an empty list and is kept aside
// once per text; when that write fails it is logged, and the next save retries it first.
QCoro::Task<QList<CustomApiModel>> CustomApiRepository::adoptStored(std::shared_ptr<State> s,
                                                                    std::optional<QString> text)
{
    s->storedValueKnown = true;
    if (!text || text->isEmpty()) {
        setProblem(*s, std::nullopt, QString());
        co_return QList<CustomApiModel>();
    }
    if (auto parsed = parseStored(*text)) {
        setProblem(*s, std::nullopt, QString());
        co_return std::move(*parsed);
    }
    if (s->problem && s->problem->keptAside() && s->unreadableText == *text)
        co_return QList<CustomApiModel>();
    const QString key = storageKey();
    try {
        // Arguments of coroutine calls are named locals: GCC 12 may destroy temporaries built
        // in such an argument list twice.
        const QString backupKey = co_await keepUnreadableValueAside(s->store, key, *text);
        setProblem(*s, UnreadableStoredValue{key, backupKey}, *text);
        logKeptAside(backupKey);
    } catch (...) {
        setProblem(*s, UnreadableStoredValue{key, QString()}, *text);
        logLine(QStringLiteral("[CustomApiRepository] Stored custom API models could not be read; "
                               "keeping them aside failed: ")
                + currentErrorText());
    }
    co_return QList<CustomApiModel>();
}

QCoro::Task<QList<CustomApiModel>> CustomApiRepository::loadLocked(std::shared_ptr<State> s, bool forceRefresh)
{
    // An explicit copy: QCoro 0.8 moves from a non-const lvalue given to co_return, which
    // would empty the cache.
    if (!forceRefresh && s->cache)
        co_return QList<CustomApiModel>(*s->cache);
    const QString key = storageKey();
    std::optional<QString> text = co_await s->store->read(key);
    QList<CustomApiModel> models = co_await adoptStored(s, std::move(text));
    s->cache = models;
    co_return models;
}

QCoro::Task<> CustomApiRepository::saveLocked(std::shared_ptr<State> s, QList<CustomApiModel> models)
{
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
    OrderedJson array = OrderedJson::array();
    for (const auto &model : models)
        array.push_back(model.toJson());
    const std::optional<QString> text = json::dump(array);
    co_await s->store->write(key, text);
    // Only now: a cache ahead of the store would tell every later reader something untrue.
    s->cache = std::move(models);
}

QCoro::Task<QList<CustomApiModel>> CustomApiRepository::loadCustomApiModels(bool forceRefresh)
{
    std::shared_ptr<State> s = m_state;
    const auto guard = co_await s->mutex.lock();
    co_return co_await loadLocked(s, forceRefresh);
}

QCoro::Task<> CustomApiRepository::saveCustomApiModels(QList<CustomApiModel> models)
{
    std::shared_ptr<State> s = m_state;
    const auto guard = co_await s->mutex.lock();
    co_await saveLocked(s, std::move(models));
}

QCoro::Task<QList<CustomApiModel>> CustomApiRepository::addModel(CustomApiModel model)
{
    std::shared_ptr<State> s = m_state;
    const auto guard = co_await s->mutex.lock();
    QList<CustomApiModel> models = co_await loadLocked(s, false);
    models.append(std::move(model));
    co_await saveLocked(s, models);
    co_return models;
}

QCoro::Task<QList<CustomApiModel>> CustomApiRepository::removeModel(int index)
{
    std::shared_ptr<State> s = m_state;
    const auto guard = co_await s->mutex.lock();
    QList<CustomApiModel> models = co_await loadLocked(s, false);
    if (index >= 0 && index < models.size()) {
        models.removeAt(index);
        co_await saveLocked(s, models);
    }
    co_return models;
}

QCoro::Task<QList<CustomApiModel>> CustomApiRepository::updateModel(int index, CustomApiModel model)
{
    std::shared_ptr<State> s = m_state;
    const auto guard = co_await s->mutex.lock();
    QList<CustomApiModel> models = co_await loadLocked(s, false);
    if (index >= 0 && index < models.size()) {
        models[index] = std::move(model);
        co_await saveLocked(s, models);
    }
    co_return models;
}

} // namespace zolvi
