#pragma once

#include "providers/registry.h"
#include "providers/store_providers.h"
#include "services/cloud/auth_service.h"
#include "storage/custom_api_repository.h"
#include "storage/provider_settings_repository.h"
#include "utils/exceptions.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

namespace registry {
class Container;
}

// What the providers section and its sub-pages need from the rest of the application. Built
// from the registry in the application; tests fill it with their own stores and servers.
struct ProviderScreensContext {
    std::shared_ptr<ProviderSettingsRepository> providerSettings;
    std::shared_ptr<CustomApiRepository> customApis;
    AssetReader assets;
    ChatServiceFactory makeChatService;
    // The account service for the product cloud's client; may give none.
    std::function<std::shared_ptr<AuthService>()> authService;
    // Raise the catalogue refresh counter: the model catalogue is rebuilt.
    std::function<void()> providersChanged;
    // Raise both refresh counters: the custom endpoints are read again and the catalogue rebuilt.
    std::function<void()> customApisChanged;
    // Refresh the cached credit balance (after the product cloud was switched).
    std::function<QCoro::Task<>()> refreshCredits;
    // The text on the system clipboard, or none when it holds no text.
    std::function<std::optional<QString>()> clipboardText;
    // Opens an address in the system browser.
    std::function<void(const QUrl &)> openUrl;

    // Everything from the registry's entries; the clipboard is the application's.
    static ProviderScreensContext fromRegistry(registry::Container &container);
};

// The texts of `keys` in `language`, by key, for the views' bindings.
QVariantMap screenTexts(const QStringList &keys, const QString &language);

// A failure of the stores as the user reads it after "Error: ": its text without a bare
// "Exception: " in front.
QString userFacingError(const std::exception &error);

// A failure as the pages show it ("Error: <details>"), in `language`.
QString errorWithDetails(const QString &details, const QString &language);

// A listed provider as a page shows it: loading until there is a container and a value, and a
// failure (of the value, or of reading it) as "errorWithDetails"; empty while there is none.
template <typename Provider>
bool providerLoading(registry::Container *container, const Provider &provider)
{
    try {
        return !container || container->read(provider).isLoading();
    } catch (...) {
        return false;
    }
}

template <typename Provider>
QString providerLoadError(registry::Container *container, const Provider &provider,
                          const QString &language)
{
    if (!container)
        return QString();
    QString failure;
    try {
        const auto &value = container->read(provider);
        if (!value.hasError())
            return QString();
        failure = value.errorText();
    } catch (...) {
        failure = currentErrorText();
    }
    return errorWithDetails(failure, language);
}

} // namespace zolvi
