#include "services/cloud/openclaw_gateway_repository.h"

#include "utils/json_utils.h"

namespace zolvi {

namespace {

// A string member as it stands, "" when absent; another type throws TypeError.
QString member(const OrderedJson &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end())
        return QString();
    return json::stringValue(*it, QLatin1String(key));
}

QList<OpenClawGateway> decodeGateways(const QString &text)
{
    QList<OpenClawGateway> gateways;
    try {
        const OrderedJson json = json::parse(text);
        if (!json.is_array())
            return {};
        for (const auto &element : json) {
            if (!element.is_object())
                continue;
            OpenClawGateway g{member(element, "id"), member(element, "label"), member(element, "baseUrl"),
                              member(element, "apiKey")};
            if (!g.id.isEmpty() && !g.isEmpty())
                gateways.append(std::move(g));
        }
    } catch (const std::exception &) {
        return {};
    }
    return gateways;
}

} // namespace

OpenClawGatewayRepository::OpenClawGatewayRepository(std::shared_ptr<KeyValueStorage> store)
    : m_store(std::move(store))
{
}

QCoro::Task<QList<OpenClawGateway>> OpenClawGatewayRepository::loadGateways(bool forceRefresh)
{
    if (!forceRefresh && m_cache)
        co_return QList<OpenClawGateway>(*m_cache);
    auto store = m_store;
    const std::optional<QString> stored = co_await store->read(storageKey());
    m_cache = (stored && !stored->isEmpty()) ? decodeGateways(*stored) : QList<OpenClawGateway>();
    co_return QList<OpenClawGateway>(*m_cache);
}

QCoro::Task<std::optional<OpenClawGateway>> OpenClawGatewayRepository::findById(QString id)
{
    if (id.isEmpty())
        co_return std::nullopt;
    const QList<OpenClawGateway> gateways = co_await loadGateways();
    for (const auto &g : gateways) {
        if (g.id == id)
            co_return g;
    }
    co_return std::nullopt;
}

} // namespace zolvi
