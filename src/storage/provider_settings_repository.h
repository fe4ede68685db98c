#pragma once

#include "models/provider_settings.h"
#include "storage/key_value_storage.h"
#include "storage/unreadable_stored_value.h"

#include <QObject>

#include <memory>
#include <optional>

namespace zolvi {

// Reads and writes the user's provider settings (API keys among them) in the keychain store,
// under "model_provider_settings", and keeps the last value in memory.
//
// Operations run one at a time in the order they were called, so a cached load never sees a
// value the store does not hold. A stored value that cannot be read loads as empty settings,
// but its text is first kept aside under a backup key (see lastLoadProblem()); a save never
// replaces such a value before it has been kept aside. A failed save leaves the cache as it was.
// Operations that were started finish even when the repository is destroyed meanwhile.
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
    struct State;
    // These run with the state's mutex held.
    static QCoro::Task<ProviderSettings> adoptStored(std::shared_ptr<State> s, std::optional<QString> text);
    static void setProblem(State &s, std::optional<UnreadableStoredValue> problem, QString text);
    std::shared_ptr<State> m_state;
};

} // namespace zolvi
