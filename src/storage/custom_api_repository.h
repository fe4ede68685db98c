#pragma once

#include "models/custom_api_model.h"
#include "storage/guarded_json_slot.h"

#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace zolvi {

// Reads and writes the user's own OpenAI-compatible models (with their API keys) in the
// keychain store, under "custom_api_models", and keeps the last list in memory. Operations are
// ordered (two quick adds both land), unreadable stored values kept aside and failed saves
// handled as GuardedJsonSlot describes; the empty value is an empty list.
class CustomApiRepository : public QObject {
    Q_OBJECT
public:
    static QString storageKey() { return QStringLiteral("custom_api_models"); }

    explicit CustomApiRepository(std::shared_ptr<KeyValueStorage> store, QObject *parent = nullptr);
    ~CustomApiRepository() override;

    // The cached list, or (when forced or not loaded yet) the store's. Empty when nothing is
    // stored or the stored value cannot be read. A failing store read fails the task.
    QCoro::Task<QList<CustomApiModel>> loadCustomApiModels(bool forceRefresh = false);
    // Writes the list and caches it. A failing write fails the task and keeps the old cache.
    QCoro::Task<> saveCustomApiModels(QList<CustomApiModel> models);
    // Appends a model and saves; gives the new list.
    QCoro::Task<QList<CustomApiModel>> addModel(CustomApiModel model);
    // Removes the model at `index` and saves; an index out of range changes and writes
    // nothing. Gives the list.
    QCoro::Task<QList<CustomApiModel>> removeModel(int index);
    // Replaces the model at `index` and saves; an index out of range changes and writes
    // nothing. Gives the list.
    QCoro::Task<QList<CustomApiModel>> updateModel(int index, CustomApiModel model);

    // Set when the last read of the store found a value it could not read; cleared by the next
    // read that finds a readable value or none.
    std::optional<UnreadableStoredValue> lastLoadProblem() const;

Q_SIGNALS:
    void lastLoadProblemChanged();

private:
    GuardedJsonSlot<QList<CustomApiModel>> m_slot;
};

} // namespace zolvi
