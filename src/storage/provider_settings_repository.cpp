/*
 * Binds the generic guarded JSON slot to one value, the provider settings. The parse and serialise
 * functions convert between settings and stored text, format() bundles them with the storage key
 * and the empty value, and the repository forwards loads, saves and problem queries to the slot
 * built from that bundle. No settings are cached here outside the slot.
 */
#include "storage/provider_settings_repository.h"

#include "utils/exceptions.h"
#include "utils/json_utils.h"

namespace zolvi {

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
    // Checked before fromJson so that {"theme":1} or {"providers":[]} is reported as unreadable
    // instead of being taken for settings.
    const auto providers = value->find("providers");
    if (providers == value->end() || !providers->is_object())
        return std::nullopt;
    // Only a TypeError counts as unreadable; another exception from fromJson would pass through to
    // the caller.
    try {
        return ProviderSettings::fromJson(*value);
    } catch (const TypeError &) {
        return std::nullopt;
    }
}

QString serialise(const ProviderSettings &settings)
{
    return json::dump(settings.toJson());
}

JsonSlotFormat<ProviderSettings> format()
{
    return {
        .storageKey = ProviderSettingsRepository::storageKey(),
        .parse = parseStored,
        .serialise = serialise,
        .empty = ProviderSettings::empty(),
        .unreadableLogPrefix = QStringLiteral("[ProviderSettingsRepository] Stored provider settings could not be read; "),
    };
}

} // namespace

ProviderSettingsRepository::ProviderSettingsRepository(std::shared_ptr<KeyValueStorage> store, QObject *parent)
    : QObject(parent)
    , m_slot(format(), std::move(store), this, &ProviderSettingsRepository::lastLoadProblemChanged)
{
}

ProviderSettingsRepository::~ProviderSettingsRepository() = default;

std::optional<UnreadableStoredValue> ProviderSettingsRepository::lastLoadProblem() const
{
    return m_slot.lastLoadProblem();
}

QCoro::Task<ProviderSettings> ProviderSettingsRepository::loadModelProviderSettings(bool forceRefresh)
{
    return m_slot.load(forceRefresh);
}

QCoro::Task<> ProviderSettingsRepository::saveModelProviderSettings(ProviderSettings settings)
{
    return m_slot.save(std::move(settings));
}

} // namespace zolvi
