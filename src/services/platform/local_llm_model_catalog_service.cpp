/*
 * Keeps two JSON arrays in a key-value store: a set of model specs that is read, changed and
 * rewritten, and a list of custom models that is only read here. Loads are lenient, so missing,
 * unreadable or malformed data gives an empty or shorter result, while a change to the set passes
 * a store failure on. Loads take no lock and see whatever the store holds at that moment.
 */
#include "services/platform/local_llm_model_catalog_service.h"

#include "utils/exceptions.h"
#include "utils/log.h"

#include <algorithm>

namespace zolvi {

namespace {

// A failed read becomes a log line and nullopt, so callers cannot tell it from a missing key. The
// parameters are taken by value because the coroutine needs them after it suspends.
QCoro::Task<std::optional<QString>> readPreference(std::shared_ptr<KeyValueStorage> store, QString key)
{
    try {
        co_return co_await store->read(key);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[LocalLLMModelCatalog] Failed to read ") + key + QStringLiteral(": ") + errorText(e));
    }
    co_return std::nullopt;
}

} // namespace

LocalLLMModelCatalogService::LocalLLMModelCatalogService(std::shared_ptr<KeyValueStorage> preferences)
    : m_preferences(std::move(preferences))
{
}

QCoro::Task<QSet<QString>> LocalLLMModelCatalogService::readDownloadedModels(bool throwOnReadFailure)
{
    const QString key = QString::fromLatin1(kDownloadedModelsKey);
    std::optional<QString> raw;
    if (throwOnReadFailure)
        raw = co_await m_preferences->read(key);
    else
        raw = co_await readPreference(m_preferences, key);
    QSet<QString> models;
    if (!raw || raw->trimmed().isEmpty())
        co_return models;
    const std::optional<OrderedJson> parsed = json::tryParse(*raw);
    if (!parsed || !parsed->is_array())
        co_return models;
    for (const OrderedJson &element : *parsed) {
        // Trimming before the insert makes "a" and " a " one entry.
        const QString spec = element.is_null() ? QString() : json::textForm(element).trimmed();
        if (!spec.isEmpty())
            models.insert(spec);
    }
    co_return models;
}

QCoro::Task<QSet<QString>> LocalLLMModelCatalogService::loadDownloadedModels()
{
    return readDownloadedModels(false);
}

QCoro::Task<> LocalLLMModelCatalogService::markModelDownloaded(QString model, bool downloaded)
{
    const QString spec = model.trimmed();
    if (spec.isEmpty())
        co_return;
    std::shared_ptr<KeyValueStorage> store = m_preferences;
    // Held until the coroutine ends, so read, change and write form one step. With [a] stored,
    // adding b and c at once could otherwise leave [a, c].
    auto lock = co_await m_downloadedListWrites.lock();
    // A list that cannot be read is not rewritten from nothing: that would forget every
    // other downloaded model.
    QSet<QString> models = co_await readDownloadedModels(true);
    if (downloaded)
        models.insert(spec);
    else
        models.remove(spec);
    // A QSet has no fixed iteration order; sorting makes equal sets produce the same stored text.
    QStringList sorted(models.cbegin(), models.cend());
    // QString's operator< compares UTF-16 code units.
    std::sort(sorted.begin(), sorted.end());
    OrderedJson array = OrderedJson::array();
    for (const QString &entry : sorted)
        array.push_back(json::toStd(entry));
    const QString key = QString::fromLatin1(kDownloadedModelsKey);
    const std::optional<QString> value = json::dump(array);
    co_await store->write(key, value);
}

QCoro::Task<QList<LocalLLMCustomModel>> LocalLLMModelCatalogService::loadCustomModels()
{
    const QString key = QString::fromLatin1(kCustomModelsKey);
    const std::optional<QString> raw = co_await readPreference(m_preferences, key);
    QList<LocalLLMCustomModel> models;
    if (!raw || raw->trimmed().isEmpty())
        co_return models;
    const std::optional<OrderedJson> parsed = json::tryParse(*raw);
    if (!parsed || !parsed->is_array())
        co_return models;
    QSet<QString> seen;
    for (const OrderedJson &element : *parsed) {
        if (!element.is_object())
            continue;
        // The try sits inside the loop so that a bad entry costs only itself, not the entries
        // after it.
        try {
            LocalLLMCustomModel model = LocalLLMCustomModel::fromJson(element);
            if (seen.contains(model.model()))
                continue;
            // The key has to be recorded before the move below empties the model.
            seen.insert(model.model());
            models.append(std::move(model));
        } catch (const std::exception &) {
            continue;
        }
    }
    co_return models;
}

} // namespace zolvi
