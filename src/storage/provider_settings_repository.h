#pragma once

#include "models/provider_settings.h"
#include "storage/guarded_json_slot.h"

#include <QObject>

#include <memory>
#include <optional>

namespace zolvi {

// Reads and writes the user's provider settings (API keys among them) in the keychain store,
// under "model_provider_settings", and keeps the last value in memory. Operations are ordered,
// unreadable stored values kept aside and failed saves handled as GuardedJsonSlot describes;
// the empty value is empty settings.
class ProviderSettingsRepository : public QObject {
    Q_OBJECT
public:
    static QString storageKey() { return QStringLiteral("model_provider_settings"); }

    explicit ProviderSettingsRepository(std::shared_ptr<KeyValueStorage> store, QObject *parent = nullptr);
    ~ProviderSettingsRepository() override;

    // The cached settings, or (when forced or not loaded yet) those of the store. Empty when
    // nothing is stored or the stored value cannot be read. A failing store read fails the task.
    QCoro::Task<ProviderSettings> loadModelProviderSettings(bool forceRefresh = false);
    // Writes the settings and caches them. A failing write fails the task and keeps the old cache.
    QCoro::Task<> saveModelProviderSettings(ProviderSettings settings);

    // Set when the last read of the store found a value it could not read; cleared by the next
    // read that finds a readable value or none.
    std::optional<UnreadableStoredValue> lastLoadProblem() const;

Q_SIGNALS:
    void lastLoadProblemChanged();

private:
    GuardedJsonSlot<ProviderSettings> m_slot;
};

} // namespace zolvi
