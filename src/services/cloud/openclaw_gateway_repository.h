#pragma once

#include "models/openclaw_gateway.h"
#include "storage/key_value_storage.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <memory>
#include <optional>

namespace zolvi {

// The saved OpenClaw gateways, kept in the keychain store as a JSON array under
// "openclaw_gateways" and cached after the first load.
class OpenClawGatewayRepository {
public:
    static QString storageKey() { return QStringLiteral("openclaw_gateways"); }

    explicit OpenClawGatewayRepository(std::shared_ptr<KeyValueStorage> store);

    // The cached list, or (forced or not loaded yet) the store's. Elements that are not objects,
    // and gateways without an id or with a blank address, are left out; a damaged item reads as
    // the empty list. A failing store read fails the task.
    QCoro::Task<QList<OpenClawGateway>> loadGateways(bool forceRefresh = false);
    // The gateway with exactly that id; none for an empty id or no match.
    QCoro::Task<std::optional<OpenClawGateway>> findById(QString id);

private:
    std::shared_ptr<KeyValueStorage> m_store;
    std::optional<QList<OpenClawGateway>> m_cache;
};

} // namespace zolvi
