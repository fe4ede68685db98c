/*
 * Keeps the list of custom API models as one JSON array under a single storage key. The slot does
 * the loading, caching and saving, using the parse and serialise functions given to it in
 * format(). Adding, removing and updating are passed to it as small functions that edit the list
 * in place and return whether anything changed.
 */
#include "storage/custom_api_repository.h"

#include "utils/exceptions.h"
#include "utils/json_utils.h"

namespace zolvi {

namespace {

using Models = QList<CustomApiModel>;

// None when the text cannot be read without losing something: not JSON, not an array, or a
// model object with a member of the wrong type. Elements that are not objects hold no model
// and are skipped.
std::optional<Models> parseStored(const QString &text)
{
    const auto value = json::tryParse(text);
    if (!value || !value->is_array())
        return std::nullopt;
    Models models;
    try {
        for (const auto &element : *value) {
            if (element.is_object())
                models.append(CustomApiModel::fromJson(element));
        }
    } catch (const TypeError &) {
        // One model of the wrong shape rejects the whole list. Dropping just that model would lose
        // it for good at the next save.
        return std::nullopt;
    }
    return models;
}

QString serialise(const Models &models)
{
    OrderedJson array = OrderedJson::array();
    for (const auto &model : models)
        array.push_back(model.toJson());
    return json::dump(array);
}

JsonSlotFormat<Models> format()
{
    return {
        .storageKey = CustomApiRepository::storageKey(),
        .parse = parseStored,
        .serialise = serialise,
        .empty = Models(),
        .unreadableLogPrefix = QStringLiteral("[CustomApiRepository] Stored custom API models could not be read; "),
    };
}

} // namespace

// The slot gets this object and the signal to raise on it, so the repository does not emit
// lastLoadProblemChanged itself.
CustomApiRepository::CustomApiRepository(std::shared_ptr<KeyValueStorage> store, QObject *parent)
    : QObject(parent)
    , m_slot(format(), std::move(store), this, &CustomApiRepository::lastLoadProblemChanged)
{
}

CustomApiRepository::~CustomApiRepository() = default;

std::optional<UnreadableStoredValue> CustomApiRepository::lastLoadProblem() const
{
    return m_slot.lastLoadProblem();
}

QCoro::Task<Models> CustomApiRepository::loadCustomApiModels(bool forceRefresh)
{
    return m_slot.load(forceRefresh);
}

QCoro::Task<> CustomApiRepository::saveCustomApiModels(Models models)
{
    return m_slot.save(std::move(models));
}

QCoro::Task<Models> CustomApiRepository::addModel(CustomApiModel model)
{
    // The model is moved out of the capture, which is why the lambda is mutable and fit to run
    // only once.
    std::function<bool(Models &)> change = [model = std::move(model)](Models &models) mutable {
        models.append(std::move(model));
        return true;
    };
    return m_slot.modify(std::move(change));
}

QCoro::Task<Models> CustomApiRepository::removeModel(int index)
{
    std::function<bool(Models &)> change = [index](Models &models) {
        // Checked inside the change, against the list it is about to edit and not the one the
        // caller last saw. With three models, 0 to 2 are valid; false reports that nothing
        // changed.
        if (index < 0 || index >= models.size())
            return false;
        models.removeAt(index);
        return true;
    };
    return m_slot.modify(std::move(change));
}

QCoro::Task<Models> CustomApiRepository::updateModel(int index, CustomApiModel model)
{
    // Edits one element in place, so the other models keep their positions and indexes.
    std::function<bool(Models &)> change = [index, model = std::move(model)](Models &models) mutable {
        if (index < 0 || index >= models.size())
            return false;
        models[index] = std::move(model);
        return true;
    };
    return m_slot.modify(std::move(change));
}

} // namespace zolvi
