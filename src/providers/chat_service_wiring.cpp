#include "providers/chat_service_wiring.h"

#include "config/environment_config.h"
#include "i18n/tr.h"
#include "providers/cached_credit_balance_notifier.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"

namespace zolvi {

registry::Container &requireContainer(const QPointer<registry::Container> &container)
{
    if (!container)
        throw StateError(QStringLiteral("the provider container was destroyed"));
    return *container;
}

std::function<QCoro::Task<std::vector<ModelEntry>>()> modelCatalogueFromRegistry(registry::Container &container)
{
    QPointer<registry::Container> c(&container);
    // A coroutine lambda's captures live in the lambda, not in its frame: use them before the
    // first suspension only.
    return [c]() -> QCoro::Task<std::vector<ModelEntry>> {
        registry::Container &live = requireContainer(c);
        co_return co_await live.future(modelsAssetProvider);
    };
}

ChatRequestOptionsDependencies chatRequestOptionsDependencies(registry::Container &container)
{
    QPointer<registry::Container> c(&container);

    ChatRequestOptionsDependencies deps;
    deps.reasoningEffort = [c]() -> QCoro::Task<ReasoningEffort> {
        std::shared_ptr<ReasoningEffortNotifier> notifier = requireContainer(c).notifier(reasoningEffortProvider);
        co_await notifier->loadFuture();
        co_return ReasoningEffort(notifier->state());
    };
    deps.selectedEndpointId = [c]() -> std::optional<QString> {
        return requireContainer(c).read(selectedEndpointIdProvider);
    };
    deps.modelCatalogue = modelCatalogueFromRegistry(container);
    deps.cachedCreditBalance = [c]() -> CachedCreditBalance {
        return requireContainer(c).read(cachedCreditBalanceProvider);
    };
    deps.authService = container.read(authServiceProvider);
    deps.searchBaseUrl = [] { return (EnvironmentConfig::baseDomain() + QStringLiteral("/api/llm")).trimmed(); };
    deps.setWebSearchEnabled = [c](bool enabled) -> QCoro::Task<> {
        std::shared_ptr<WebSearchEnabledNotifier> notifier = requireContainer(c).notifier(webSearchEnabledProvider);
        co_await notifier->setEnabled(enabled);
    };
    deps.currentWorkspace = [c]() -> std::optional<Workspace> {
        registry::Container &container = requireContainer(c);
        const auto &value = container.read(currentWorkspaceProvider);
        if (value.hasValue())
            return value.value();
        return container.read(storageProvider)->getCurrentWorkspace();
    };
    return deps;
}

TitleGenerationDependencies titleGenerationDependencies(registry::Container &container)
{
    QPointer<registry::Container> c(&container);

    TitleGenerationDependencies deps;
    deps.createChatService = container.read(chatServiceFactoryProvider);
    deps.authService = container.read(authServiceProvider);
    deps.storage = container.read(storageProvider);
    deps.modelCatalogue = modelCatalogueFromRegistry(container);
    deps.titleModels = [c]() -> QCoro::Task<QMap<QString, QString>> {
        registry::Container &live = requireContainer(c);
        co_return co_await live.future(providerTitleModelsProvider);
    };
    deps.defaultLabels = [c]() -> QStringList {
        const QString language = requireContainer(c).read(effectiveLocaleProvider);
        return {i18n::tr(QStringLiteral("newConversationDefaultTitle"), language),
                i18n::tr(QStringLiteral("newNoteDefaultTitle"), language)};
    };
    std::weak_ptr<SQLiteStorage> storage = deps.storage;
    deps.activeUserId = [storage]() -> QString {
        if (const auto store = storage.lock()) {
            if (const std::optional<User> user = store->getCurrentUser())
                return user->id();
        }
        return QStringLiteral("default");
    };
    return deps;
}

} // namespace zolvi
