#pragma once

#include "models/user.h"
#include "services/cloud/openclaw_gateway_repository.h"
#include "services/openclaw/openclaw_chat_service.h"
#include "storage/key_value_storage.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

// The gateway and agent an OpenClaw user talks to. Immutable.
struct OpenClawUserBinding {
    QString gatewayId; // empty: unbound
    QString agentId;

    // The agent id trimmed, "default" when blank.
    QString normalizedAgentId() const;
    OrderedJson toJson() const;
    bool operator==(const OpenClawUserBinding &) const = default;
};

// The current local user's binding, in the keychain under "openclaw_binding:<scope>", where the
// scope is the user's id (or "default"). A binding of the earlier single-connection form
// ("openclaw_connection:<scope>") becomes a gateway plus a binding at its first read.
class OpenClawUserBindingRepository {
public:
    // The current user's id, none when there is no current user.
    using CurrentUserId = std::function<std::optional<QString>()>;

    OpenClawUserBindingRepository(std::shared_ptr<KeyValueStorage> store, CurrentUserId currentUserId,
                                  std::shared_ptr<OpenClawGatewayRepository> gateways);

    QCoro::Task<std::optional<OpenClawUserBinding>> loadBinding();
    // An empty gateway id deletes the binding.
    QCoro::Task<> saveBinding(OpenClawUserBinding binding);

    QString scope() const;

private:
    QCoro::Task<std::optional<OpenClawUserBinding>> migrateLegacy(QString scope);

    std::shared_ptr<KeyValueStorage> m_store;
    CurrentUserId m_currentUserId;
    std::shared_ptr<OpenClawGatewayRepository> m_gateways;
};

// Lists a gateway's models: (apiKey, baseUrl, gatewayId, timeout).
using OpenClawModelsFetcher = std::function<QCoro::Task<QList<OpenClawModelInfo>>(
    QString apiKey, QString baseUrl, QString gatewayId, std::chrono::milliseconds timeout)>;

// The catalogue record of one gateway model.
OrderedJson openClawEndpointJson(const OpenClawGateway &gateway, const OpenClawModelInfo &model);
bool shouldUseOpenClawModelCatalog(const std::optional<User> &user);
// The catalogue records of an OpenClaw user's bound gateway, one per model it lists (within
// 5 seconds). Never fails: a failed listing gives none and one debug line.
QCoro::Task<std::vector<OrderedJson>> loadOpenClawEndpointsForUser(std::optional<OpenClawUserBinding> binding,
                                                                   OpenClawModelsFetcher fetchModels,
                                                                   std::shared_ptr<OpenClawGatewayRepository> gateways,
                                                                   std::optional<User> user);

} // namespace zolvi
