#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

class ProviderSettingsRepository;

// A speech engine's API key and base address: the user's settings of its provider, read from
// the repository once found. An absent key is read again next time. The owner keeps itself
// alive across the awaits.
class ProviderConfigCache {
public:
    ProviderConfigCache(std::shared_ptr<ProviderSettingsRepository> repository, QString providerKey);

    QCoro::Task<std::optional<QString>> apiKey();
    // The configured base address as stored (an empty text included), else `fallback`.
    QCoro::Task<QString> baseUrl(QString fallback);
    // The next calls read the settings again.
    void forget();
    const QString &providerKey() const { return m_providerKey; }

private:
    std::shared_ptr<ProviderSettingsRepository> m_repository;
    QString m_providerKey;
    std::optional<QString> m_apiKey;
    std::optional<QString> m_baseUrl;
};

} // namespace zolvi
