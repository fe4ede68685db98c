/*
 * Connects the OpenClaw stores to the registry and builds the two functions through which the
 * model catalogue reaches a gateway. The loader checks the user, waits for that user's binding and
 * hands it on with the fetcher; the fetcher obtains the device identity and asks the gateway for
 * its models. These functions can outlive the build that made them, so they hold the container
 * through a guarded pointer and look their providers up at each call. What they need from the
 * container is read before a wait, because the container may be gone afterwards.
 */
#include "providers/openclaw_providers.h"

#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "storage/sqlite_storage.h"

#include <QPointer>

namespace zolvi {

using namespace registry;

const Provider<std::shared_ptr<OpenClawGatewayRepository>> openClawGatewayRepositoryProvider(
    QStringLiteral("openClawGatewayRepositoryProvider"),
    [](Ref &ref) { return std::make_shared<OpenClawGatewayRepository>(ref.read(encryptedStorageProvider)); });

const Provider<std::shared_ptr<OpenClawUserBindingRepository>> openClawUserBindingRepositoryProvider(
    QStringLiteral("openClawUserBindingRepositoryProvider"), [](Ref &ref) {
        // Held weakly, so that the repository's callback does not keep the database open. The user
        // is looked up at each call, so a change of user needs no new repository.
        std::weak_ptr<SQLiteStorage> storage = ref.read(storageProvider);
        OpenClawUserBindingRepository::CurrentUserId currentUserId = [storage]() -> std::optional<QString> {
            const auto s = storage.lock();
            // A storage that is already gone gives the same answer as having no current user.
            const std::optional<User> user = s ? s->getCurrentUser() : std::nullopt;
            return user ? std::optional<QString>(user->id()) : std::nullopt;
        };
        return std::make_shared<OpenClawUserBindingRepository>(ref.read(encryptedStorageProvider),
                                                               std::move(currentUserId),
                                                               ref.read(openClawGatewayRepositoryProvider));
    });

const StateProvider<int> openClawConnectionRefreshProvider(QStringLiteral("openClawConnectionRefreshProvider"),
                                                           [](Ref &) { return 0; });

const FutureProvider<std::optional<OpenClawUserBinding>> openClawUserBindingProvider(
    QStringLiteral("openClawUserBindingProvider"), [](Ref &ref) -> QCoro::Task<std::optional<OpenClawUserBinding>> {
        // Watched before the early return, so that a "no user" result also follows the counter,
        // and before the first wait, after which the build's `ref` must not be used.
        ref.watch(openClawConnectionRefreshProvider);
        if (!currentUserOf(ref, true))
            co_return std::nullopt;
        const auto repository = ref.read(openClawUserBindingRepositoryProvider);
        co_return co_await repository->loadBinding();
    });

const FutureProvider<OpenClawDeviceIdentity> openClawDeviceIdentityProvider(
    QStringLiteral("openClawDeviceIdentityProvider"), [](Ref &ref) -> QCoro::Task<OpenClawDeviceIdentity> {
        // A local of the coroutine, so it stays alive until the awaited call has finished.
        OpenClawDeviceIdentityStore store(ref.read(encryptedStorageProvider));
        co_return co_await store.loadOrCreate();
    });

const Provider<std::shared_ptr<OpenClawDeviceTokenStore>> openClawDeviceTokenStoreProvider(
    QStringLiteral("openClawDeviceTokenStoreProvider"),
    [](Ref &ref) { return std::make_shared<OpenClawDeviceTokenStore>(ref.read(encryptedStorageProvider)); });

QCoro::Task<OpenClawDeviceIdentity> openClawDeviceIdentity(Container &container)
{
    // The container can be destroyed during the wait below; the guarded pointer then turns null
    // and the invalidation is skipped.
    QPointer<Container> c(&container);
    std::exception_ptr failure;
    try {
        co_return co_await container.future(openClawDeviceIdentityProvider);
    } catch (...) {
        failure = std::current_exception();
    }
    // The entry would otherwise keep its failed result and give it to each later caller. The
    // original error is rethrown whether or not the container still exists.
    if (c)
        c->invalidate(openClawDeviceIdentityProvider);
    std::rethrow_exception(failure);
}

const Provider<OpenClawModelsFetcher> openClawModelsFetcherProvider(
    QStringLiteral("openClawModelsFetcherProvider"), [](Ref &ref) -> OpenClawModelsFetcher {
        QPointer<Container> container(&ref.container());
        return [container](QString apiKey, QString baseUrl, QString gatewayId,
                           std::chrono::milliseconds timeout) -> QCoro::Task<QList<OpenClawModelInfo>> {
            // Captures live in the function object, which may be replaced: copy them first.
            QPointer<Container> c = container;
            // Without a container the fetcher fails, whereas the loader further down answers with
            // an empty list.
            if (!c)
                throw StateError(QStringLiteral("the provider container was destroyed"));
            OpenClawListOptions options;
            options.gatewayId = gatewayId;
            options.timeout = timeout;
            // Read before the identity is awaited; from then on only locals are used, as `c` may
            // have turned null.
            options.tokenStore = c->read(openClawDeviceTokenStoreProvider);
            const OpenClawDeviceIdentity identity = co_await openClawDeviceIdentity(*c);
            co_return co_await OpenClawChatService::listModels(apiKey, baseUrl, identity, options);
        };
    });

const Provider<OpenClawEndpointsLoader> openClawEndpointsLoaderProvider(
    QStringLiteral("openClawEndpointsLoaderProvider"), [](Ref &ref) -> OpenClawEndpointsLoader {
        QPointer<Container> container(&ref.container());
        return [container](std::optional<User> user) -> QCoro::Task<std::vector<OrderedJson>> {
            QPointer<Container> c = container;
            // A user for whom the OpenClaw catalogue does not apply gets no records, and neither
            // the gateways nor the binding is read.
            if (!c || !shouldUseOpenClawModelCatalog(user))
                co_return {};
            const OpenClawModelsFetcher fetcher = c->read(openClawModelsFetcherProvider);
            const auto gateways = c->read(openClawGatewayRepositoryProvider);
            std::optional<OpenClawUserBinding> binding;
            try {
                binding = co_await c->future(openClawUserBindingProvider);
            } catch (...) {
                // A binding that cannot be read binds nothing: the catalogue's fallback applies.
            }
            // `c` is not used after the wait above. `binding` is none here both when nothing is
            // bound and when reading it failed.
            co_return co_await loadOpenClawEndpointsForUser(binding, fetcher, gateways, user);
        };
    });

} // namespace zolvi
