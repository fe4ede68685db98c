/*
 * Connects the chat services to the registry by filling their dependency structs with objects and
 * callbacks. Objects such as the store are read once while a struct is built; values that change,
 * such as the selection, the language or the balance, are read inside callbacks at each call. The
 * callbacks hold a guarded pointer to the container, not ownership, so they may outlive it: most
 * then throw a StateError, while a few log or fall back on a default. The turn engine's struct is
 * the outermost one and draws on the builders for request shaping and titles.
 */
#include "providers/chat_service_wiring.h"

#include "config/environment_config.h"
#include "i18n/tr.h"
#include "providers/cached_credit_balance_notifier.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "models/chat_prompt_preset.h"
#include "models/output_length_preset.h"
#include "services/chat/chat_turn_rules.h"
#include "services/cloud/usage_tracking_service.h"
#include "storage/sqlite_storage.h"
#include "utils/exceptions.h"

namespace zolvi {

namespace {

// Keeps the order of the presets and copies only the id, the prompt and the default mark.
QList<PromptPresetChoice> choicesOf(const QList<ChatPromptPreset> &presets)
{
    QList<PromptPresetChoice> out;
    for (const ChatPromptPreset &p : presets)
        out.append(PromptPresetChoice{p.id, p.prompt, p.isDefault});
    return out;
}

// The container pointer is a parameter, so it lives in the coroutine's frame and can be used after
// a suspension. It is checked again after the first wait because the container may have been
// destroyed meanwhile.
QCoro::Task<int> selectedMaxOutputTokens(QPointer<registry::Container> c)
{
    const OutputLengthConfig config = co_await requireContainer(c).future(outputLengthConfigProvider);
    auto selection = requireContainer(c).notifier(outputLengthPresetIdProvider);
    // Waits for the stored choice to load; reading the state earlier could give the initial value
    // instead of the user's.
    co_await selection->loadFuture();
    const auto preset = config.presetById(selection->state());
    // An id that the configuration does not know falls back on the default preset.
    co_return (preset ? *preset : config.defaultPreset()).maxOutputTokens;
}

// The parameter keeps the notifier alive in this coroutine's frame until its refresh has finished,
// even if the registry lets go of it.
QCoro::Task<> awaitRefresh(std::shared_ptr<CachedCreditBalanceNotifier> notifier)
{
    co_await notifier->refresh();
}

} // namespace

// Turns a destroyed container into an exception instead of a null dereference. The returned
// reference is good only up to the next suspension; afterwards the pointer must be checked again.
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
        // When the container is gone the StateError is thrown inside the coroutine, so it reaches
        // the caller at the co_await.
        registry::Container &live = requireContainer(c);
        co_return co_await live.future(modelsAssetProvider);
    };
}

ChatRequestOptionsDependencies chatRequestOptionsDependencies(registry::Container &container)
{
    QPointer<registry::Container> c(&container);

    ChatRequestOptionsDependencies deps;
    deps.reasoningEffort = [c]() -> QCoro::Task<ReasoningEffort> {
        // The notifier is held in a local, so its state can be read after the wait without
        // touching the capture again.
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
    // Read now, not at each call, so an error from this entry surfaces while the struct is being
    // built.
    deps.authService = container.read(authServiceProvider);
    // Trimming makes an address of blanks only the same as an empty one.
    deps.searchBaseUrl = [] { return EnvironmentConfig::searchBaseUrl().trimmed(); };
    deps.setWebSearchEnabled = [c](bool enabled) -> QCoro::Task<> {
        std::shared_ptr<WebSearchEnabledNotifier> notifier = requireContainer(c).notifier(webSearchEnabledProvider);
        co_await notifier->setEnabled(enabled);
    };
    deps.currentWorkspace = [c]() -> std::optional<Workspace> {
        registry::Container &container = requireContainer(c);
        const auto &value = container.read(currentWorkspaceProvider);
        // While the workspace entry is loading or has failed it has no value, so the store is
        // asked directly.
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
        // Read at each call, so the default titles follow a change of the interface language.
        const QString language = requireContainer(c).read(effectiveLocaleProvider);
        return {i18n::tr(QStringLiteral("newConversationDefaultTitle"), language),
                i18n::tr(QStringLiteral("newNoteDefaultTitle"), language)};
    };
    // The weak pointer keeps this callback from extending the store's life. In the call, lock()
    // returns a temporary that lives until the full expression ends, so the raw pointer stays
    // valid throughout; a store that is gone is passed as null.
    std::weak_ptr<SQLiteStorage> storage = deps.storage;
    deps.activeUserId = [storage]() -> QString { return chat_turn::activeUserIdForIds(storage.lock().get()); };
    return deps;
}

ChatRequestShaperDependencies chatRequestShaperDependencies(registry::Container &container)
{
    QPointer<registry::Container> c(&container);

    ChatRequestShaperDependencies deps;
    // The context's dependencies are put together anew at each call, from whatever the registry
    // holds then.
    deps.contextDependencies = [c]() -> ChatRequestContextService::Dependencies {
        registry::Container &live = requireContainer(c);
        ChatRequestContextService::Dependencies context;
        context.preferences = live.read(preferencesStorageProvider);
        context.usageTracking = live.read(usageTrackingServiceProvider);
        // One of the callbacks that does not throw without a container: it answers "en" instead.
        context.communicationLanguage = [c]() -> QString {
            if (c)
                return c->read(communicationLanguageProvider);
            return QStringLiteral("en");
        };
        context.chatPresets = choicesOf(ChatPromptPreset::builtInChatPresets());
        context.voicePresets = choicesOf(ChatPromptPreset::builtInVoicePresets());
        // An ordinary lambda, not a coroutine: it copies its capture into the parameter of
        // selectedMaxOutputTokens, which may then use it across suspensions.
        context.maxOutputTokens = [c]() -> QCoro::Task<int> { return selectedMaxOutputTokens(c); };
        return context;
    };
    deps.options = chatRequestOptionsDependencies(container);
    deps.webSearchEnabled = [c] { return requireContainer(c).read(webSearchEnabledProvider); };
    return deps;
}

ChatTurnEngineDependencies chatTurnEngineDependencies(registry::Container &container)
{
    QPointer<registry::Container> c(&container);

    ChatTurnEngineDependencies deps;
    deps.store = container.read(storageProvider);
    deps.createChatService = container.read(chatServiceFactoryProvider);
    try {
        deps.authService = container.read(authServiceProvider);
    } catch (...) {
    }
    deps.shaper = std::make_shared<ChatRequestShaper>(chatRequestShaperDependencies(container));
    deps.memory = container.read(conversationMemoryProvider);
    deps.resolveApiConfig = [c]() -> QCoro::Task<ApiConfig> {
        registry::Container &live = requireContainer(c);
        co_return co_await live.future(resolvedApiConfigProvider);
    };
    deps.generateTitle = [c](TitleGenerationRequest request, TitleGenerationHooks hooks) {
        // The dependencies are gathered for each title, so a title uses the factory, signer and
        // store that are current when it is requested.
        const TitleGenerationService service(titleGenerationDependencies(requireContainer(c)));
        return service._generateTitleInBackground(std::move(request), std::move(hooks));
    };
    // The balance and the usage records are read when a turn needs them, as start-up does not.
    deps.deductCost = [c](double dollars) {
        // A destroyed container or a notifier that cannot be made is logged and the cost dropped,
        // so the turn goes on.
        try {
            requireContainer(c).notifier(cachedCreditBalanceProvider)->deductCost(dollars);
        } catch (...) {
            chat_turn::log(QStringLiteral("Credit balance unavailable: ") + currentErrorText());
        }
    };
    deps.refreshBalance = [c]() -> QCoro::Task<> {
        // This guards only the lookup of the notifier. A failure inside the refresh itself is
        // stored in the returned task and reaches whoever awaits it.
        try {
            // A named local: a temporary in a coroutine's arguments is destroyed twice by GCC 12.
            const std::shared_ptr<CachedCreditBalanceNotifier> notifier =
                requireContainer(c).notifier(cachedCreditBalanceProvider);
            return awaitRefresh(notifier);
        } catch (...) {
            chat_turn::log(QStringLiteral("Credit balance unavailable: ") + currentErrorText());
        }
        // An already finished task, so the caller can await the result in the same way after a
        // failed lookup.
        return []() -> QCoro::Task<> { co_return; }();
    };
    deps.usageTracking = [c]() -> std::shared_ptr<UsageTrackingService> {
        try {
            return requireContainer(c).read(usageTrackingServiceProvider);
        } catch (...) {
            chat_turn::log(QStringLiteral("Usage tracking unavailable: ") + currentErrorText());
            // Null tells the engine that there is no usage tracking for now; the next call tries
            // again.
            return nullptr;
        }
    };
    deps.language = [c]() -> QString {
        try {
            return requireContainer(c).read(effectiveLocaleProvider);
        } catch (...) {
            // A failed lookup, a destroyed container included, gives "system" instead of an error.
            return QStringLiteral("system");
        }
    };
    return deps;
}

const registry::Provider<std::shared_ptr<LangchainMemory>> conversationMemoryProvider(
    QStringLiteral("conversationMemoryProvider"), [](registry::Ref &) { return std::make_shared<LangchainMemory>(); });

// The engine's callbacks point back at the container without owning it, so the registry's hold on
// the engine creates no ownership cycle.
const registry::Provider<std::shared_ptr<ChatTurnEngine>> chatTurnEngineProvider(
    QStringLiteral("chatTurnEngineProvider"), [](registry::Ref &ref) {
        return std::make_shared<ChatTurnEngine>(chatTurnEngineDependencies(ref.container()));
    });

} // namespace zolvi
