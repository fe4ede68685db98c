#pragma once

#include "services/cloud/openclaw_gateway_repository.h"
#include "services/openclaw/openclaw_chat_service.h"
#include "services/openclaw/openclaw_device_identity.h"
#include "screens/openclaw/openclaw_pairing_session.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>


namespace zolvi {

namespace registry {
class Container;
}

// What the gateways page works with; the registry's entries outside tests.
struct OpenClawGatewaysContext {
    std::shared_ptr<OpenClawGatewayRepository> gateways;
    // This installation's device identity.
    std::function<QCoro::Task<OpenClawDeviceIdentity>()> identity;
    // A connection test: the typed key is the credential; no device token is read or stored.
    std::function<QCoro::Task<QList<OpenClawModelInfo>>(QString apiKey, QString baseUrl, OpenClawDeviceIdentity identity)>
        listModels;
    // After every stored change: the catalogue and the user's binding are worked out again.
    std::function<void()> gatewaysChanged;
    PairingClock clock = PairingClock::system();

    static OpenClawGatewaysContext fromRegistry(registry::Container &container);
};

} // namespace zolvi
