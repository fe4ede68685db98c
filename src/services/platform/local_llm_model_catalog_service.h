#pragma once

#include "models/local_llm_custom_model.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"
#include "utils/async_mutex.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

namespace zolvi {

// The preferences that list the on-device models downloaded to this machine and the user's
// own local models. The registry keeps the one that changes them, so that its changes take
// turns. Runs on the UI thread.
class LocalLLMModelCatalogService {
public:
    static constexpr const char *kDownloadedModelsKey = pref::localLlmDownloadedModels.name;
    static constexpr const char *kCustomModelsKey = pref::localLlmCustomModels.name;

    explicit LocalLLMModelCatalogService(std::shared_ptr<KeyValueStorage> preferences);

    // The downloaded model specs; empty when the preference is missing, blank or broken, or
    // cannot be read.
    QCoro::Task<QSet<QString>> loadDownloadedModels();

    // Adds (downloaded) or removes the trimmed spec and writes the whole list back, sorted. A
    // blank spec changes nothing. A list that cannot be read fails the call and is left as it
    // is. Changes are applied one at a time, so none is lost. A failure of the store reaches the
    // caller.
    QCoro::Task<> markModelDownloaded(QString model, bool downloaded);

    // The user's local models in file order; elements that are not objects, cannot be read or
    // repeat an earlier model are skipped. Empty when the preference is missing or broken.
    QCoro::Task<QList<LocalLLMCustomModel>> loadCustomModels();

private:
    QCoro::Task<QSet<QString>> readDownloadedModels(bool throwOnReadFailure);

    std::shared_ptr<KeyValueStorage> m_preferences;
    // One writer at a time for the downloaded list: each change rewrites the whole list, so two
    // overlapping changes would otherwise drop one of them.
    AsyncMutex m_downloadedListWrites;
};

} // namespace zolvi
