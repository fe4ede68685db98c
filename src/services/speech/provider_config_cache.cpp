/*
 * Holds one provider's API key and base address after reading them from the settings repository.
 * Each value is loaded on its own first use and kept until forget() clears both.
 */
#include "services/speech/provider_config_cache.h"

#include "storage/provider_settings_repository.h"

namespace zolvi {

ProviderConfigCache::ProviderConfigCache(std::shared_ptr<ProviderSettingsRepository> repository, QString providerKey)
    : m_repository(std::move(repository))
    , m_providerKey(std::move(providerKey))
{
}

QCoro::Task<std::optional<QString>> ProviderConfigCache::apiKey()
{
    if (!m_apiKey) {
        const ProviderSettings settings = co_await m_repository->loadModelProviderSettings();
        m_apiKey = settings.configFor(m_providerKey).apiKey();
    }
    co_return std::optional<QString>(m_apiKey);
}

QCoro::Task<QString> ProviderConfigCache::baseUrl(QString fallback)
{
    if (!m_baseUrl) {
        const ProviderSettings settings = co_await m_repository->loadModelProviderSettings();
        m_baseUrl = settings.configFor(m_providerKey).baseUrl();
    }
    // The fallback is not stored, so an absent address is looked up again and each caller gets its
    // own fallback.
    co_return m_baseUrl.value_or(fallback);
}

void ProviderConfigCache::forget()
{
    m_apiKey.reset();
    m_baseUrl.reset();
}

} // namespace zolvi
