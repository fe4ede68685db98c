/*
 * Turns the selected endpoint id into the address, key and model for chat requests, and asks for
 * the credit balance with that result. The id is looked up in the awaited catalogue, and the
 * endpoint's provider then decides where the rest comes from: the custom models, a gateway, or the
 * stored provider settings with the packaged asset. Selection and catalogue are watched, so a
 * change in either resolves the target again. No selection or no match gives an empty
 * configuration, and the balance entry checks isUsable() before it makes a client.
 */
#include "providers/model_resolution.h"

#include "models/model_entry.h"
#include "providers/future_watch.h"
#include "providers/models_asset_provider.h"
#include "providers/openclaw_providers.h"
#include "providers/store_providers.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

using namespace registry;


const StateProvider<std::optional<QString>> selectedEndpointIdProvider(
    QStringLiteral("selectedEndpointIdProvider"), [](Ref &) { return std::optional<QString>(); });

const StateProvider<ApiConfig> apiConfigProvider(QStringLiteral("apiConfigProvider"),
                                                 [](Ref &) { return ApiConfig::empty(); });

const FutureProvider<OrderedJson> providersAssetProvider(
    QStringLiteral("providersAssetProvider"), [](Ref &ref) -> QCoro::Task<OrderedJson> {
        const AssetReader reader = ref.read(assetReaderProvider);
        OrderedJson providers = json::parse(reader(QStringLiteral("assets/providers.json")));
        // Checked before the erase below, because erasing by key from a JSON value that is not an
        // object throws a type error of its own.
        if (!providers.is_object())
            throw FormatException(QStringLiteral("assets/providers.json must hold an object"));
        providers.erase("pollinations");
        co_return providers;
    });

const FutureProvider<ApiConfig> resolvedApiConfigProvider(
    QStringLiteral("resolvedApiConfigProvider"), [](Ref &ref) -> QCoro::Task<ApiConfig> {
        Ref r = ref; // the build's reference dies at the first suspension
        const std::optional<QString> selected = r.watch(selectedEndpointIdProvider);
        // The value is not used; watching it only makes a refresh run this build again. Both
        // watches come before the early return, so a build that had nothing to resolve still
        // reacts to a later selection.
        r.watch(modelsRefreshProvider);
        if (!selected || selected->trimmed().isEmpty())
            co_return ApiConfig::empty();

        std::optional<Endpoint> endpoint;
        std::optional<QString> catalogueError;
        try {
            const std::vector<ModelEntry> catalogue = co_await awaitAndWatch(r, modelsAssetProvider);
            endpoint = resolution::findEndpoint(catalogue, *selected);
        } catch (...) {
            // Only noted here and logged after the isCurrent() check: awaitAndWatch() also throws
            // when this build was replaced, and that is not a catalogue error.
            catalogueError = currentErrorText();
        }
        if (!r.isCurrent())
            co_return ApiConfig::empty(); // replaced by a newer build; this result is dropped
        if (catalogueError)
            logLine(QStringLiteral("[resolvedApiConfig] Error finding endpoint: ") + *catalogueError);
        if (!endpoint || endpoint->id().isEmpty())
            co_return ApiConfig::empty();

        const QString provider = endpoint->provider();
        if (provider == QLatin1String("custom_api")) {
            // Watched in this branch only, so that editing the custom models does not rebuild a
            // target that belongs to another provider.
            const QList<CustomApiModel> custom = co_await awaitAndWatch(r, customApiModelsProvider);
            co_return resolution::customTarget(*endpoint, custom);
        }
        if (provider == QLatin1String("openclaw")) {
            const std::optional<OpenClawEndpointId> parsed = parseOpenClawEndpointId(endpoint->id());
            if (!parsed)
                co_return ApiConfig::empty();
            const auto repository = r.watch(openClawGatewayRepositoryProvider);
            const std::optional<OpenClawGateway> gateway = co_await repository->findById(parsed->gatewayId);
            ApiConfig target = resolution::openClawTarget(*parsed, gateway);
            // The user's binding matters only for a gateway that can be reached with this target.
            // Its agent replaces the one in the target; without a binding the target stays as
            // openClawTarget() made it.
            if (target.isUsable()) {
                try {
                    const std::optional<OpenClawUserBinding> binding =
                        co_await awaitAndWatch(r, openClawUserBindingProvider);
                    if (binding)
                        target.openClawAgentId = binding->normalizedAgentId();
                } catch (...) {
                    // Without a readable binding the gateway's default agent answers.
                    logLine(QStringLiteral("[resolvedApiConfig] The OpenClaw binding could not be read; "
                                           "the gateway's default agent answers: ")
                            + currentErrorText());
                }
            }
            co_return target;
        }
        const auto repository = r.watch(providerSettingsRepositoryProvider);
        // A failure here is not caught and fails the whole entry, whereas a failed read of the
        // asset below only leaves `providersAsset` empty.
        const ProviderSettings settings = co_await repository->loadModelProviderSettings();
        std::optional<OrderedJson> providersAsset;
        try {
            providersAsset = co_await awaitAndWatch(r, providersAssetProvider);
        } catch (...) {
            // Without the asset the provider's default address is unknown: the client's own applies.
        }
        co_return resolution::catalogueTarget(*endpoint, settings, providersAsset);
    });

const FutureProvider<std::optional<CreditBalance>> creditBalanceProvider(
    QStringLiteral("creditBalanceProvider"), [](Ref &ref) -> QCoro::Task<std::optional<CreditBalance>> {
        Ref r = ref;
        // Watching the resolved target means that a new target asks for the balance again; one
        // that is not usable gives none without any request.
        const ApiConfig config = co_await awaitAndWatch(r, resolvedApiConfigProvider);
        if (!config.isUsable())
            co_return std::nullopt;
        ChatServiceOptions options;
        options.apiKey = config.apiKey;
        options.authService = r.read(authServiceProvider);
        options.baseUrl = config.baseUrl;
        options.model = config.model;
        options.provider = config.provider;
        options.originalProvider = config.originalProvider;
        const std::shared_ptr<ChatService> client = r.read(chatServiceFactoryProvider)(options);
        const std::optional<double> balance = co_await client->getAccountBalance();
        // An unknown balance stays none instead of becoming 0, so that readers can tell it from a
        // balance that is used up.
        if (!balance)
            co_return std::nullopt;
        co_return CreditBalance{*balance};
    });

const FutureProvider<QMap<QString, QString>> providerTitleModelsProvider(
    QStringLiteral("providerTitleModelsProvider"), [](Ref &ref) -> QCoro::Task<QMap<QString, QString>> {
        QMap<QString, QString> titles;
        try {
            // `ref` is used without a copy because this coroutine never suspends.
            const AssetReader reader = ref.read(assetReaderProvider);
            const OrderedJson json = json::parse(reader(QStringLiteral("assets/models/providers-data.json")));
            if (json.is_object()) {
                for (const auto &[provider, value] : json.items()) {
                    if (!value.is_object())
                        continue;
                    const auto model = value.find("title_model");
                    if (model == value.end() || !model->is_string())
                        continue;
                    const QString text = QString::fromStdString(model->get<std::string>()).trimmed();
                    // Names are stored in lower case, so lookups must use lower case too: "Abc"
                    // with the title model " m1 " is kept as "abc" with "m1". Of two names that
                    // differ only in case, the later one wins.
                    if (!text.isEmpty())
                        titles.insert(QString::fromStdString(provider).toLower(), text);
                }
            }
        } catch (...) {
            // Drops what was collected before the failure, so readers get either the complete map
            // or an empty one.
            titles.clear();
        }
        co_return titles;
    });

} // namespace zolvi
