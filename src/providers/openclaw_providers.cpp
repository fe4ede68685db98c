#include "providers/openclaw_providers.h"

#include "providers/store_providers.h"

namespace zolvi {

using namespace registry;

const Provider<std::shared_ptr<OpenClawGatewayRepository>> openClawGatewayRepositoryProvider(
    QStringLiteral("openClawGatewayRepositoryProvider"),
    [](Ref &ref) { return std::make_shared<OpenClawGatewayRepository>(ref.read(encryptedStorageProvider)); });

const Provider<OpenClawEndpointsLoader> openClawEndpointsLoaderProvider(
    QStringLiteral("openClawEndpointsLoaderProvider"), [](Ref &) -> OpenClawEndpointsLoader {
        return [](std::optional<User>) -> QCoro::Task<std::vector<OrderedJson>> { co_return {}; };
    });

} // namespace zolvi
