/*
 * Turns stored JSON into the current user's gateway binding, and that binding into model catalogue
 * records. A load tries the current key first and falls through to the single-connection form,
 * which it rewrites as a gateway plus a binding. Both loading and saving build their key from the
 * scope, so each user id has its own entry. The catalogue loader is a free function: it takes a
 * binding already loaded, looks the gateway up, asks the fetcher for its models and builds one
 * record for each.
 */
#include "services/openclaw/openclaw_user_binding.h"

#include "services/openclaw/openclaw_gateway_client.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

using namespace std::chrono_literals;

// A member that is absent or of another type gives the fallback, so {"agentId": 5} reads like an
// object without the key and no conversion error is thrown.
QString stringMember(const OrderedJson &object, const char *key, const QString &fallback)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? json::toQ(it->get<std::string>()) : fallback;
}

} // namespace

QString OpenClawUserBinding::normalizedAgentId() const
{
    const QString agent = agentId.trimmed();
    return agent.isEmpty() ? QStringLiteral("default") : agent;
}

// Writes the normalized agent id: " main " is stored as "main" and a blank one as "default".
OrderedJson OpenClawUserBinding::toJson() const
{
    return OrderedJson{{"gatewayId", json::toStd(gatewayId)}, {"agentId", json::toStd(normalizedAgentId())}};
}

OpenClawUserBindingRepository::OpenClawUserBindingRepository(std::shared_ptr<KeyValueStorage> store,
                                                             CurrentUserId currentUserId,
                                                             std::shared_ptr<OpenClawGatewayRepository> gateways)
    : m_store(std::move(store))
    , m_currentUserId(std::move(currentUserId))
    , m_gateways(std::move(gateways))
{
}

// Both an unset callback and a user id of nothing but spaces end in "default", so the key never
// ends in an empty scope.
QString OpenClawUserBindingRepository::scope() const
{
    const QString id = m_currentUserId ? m_currentUserId().value_or(QString()).trimmed() : QString();
    return id.isEmpty() ? QStringLiteral("default") : id;
}

QCoro::Task<std::optional<OpenClawUserBinding>> OpenClawUserBindingRepository::loadBinding()
{
    // Taken once, before the first suspension: if the current user changes during the read, the
    // migration still works on the scope that was read.
    const QString currentScope = scope();
    // The local copy keeps the storage alive while the read is suspended.
    auto store = m_store;
    const std::optional<QString> text = co_await store->read(QStringLiteral("openclaw_binding:") + currentScope);
    if (text && !text->isEmpty()) {
        const std::optional<OrderedJson> parsed = json::tryParse(*text);
        if (parsed && parsed->is_object()) {
            const QString gatewayId = stringMember(*parsed, "gatewayId", QString());
            if (!gatewayId.isEmpty())
                co_return OpenClawUserBinding{gatewayId, stringMember(*parsed, "agentId", QStringLiteral("default"))};
        }
    }
    // Reached when the entry is missing, empty, not a JSON object or without a gateway id.
    co_return co_await migrateLegacy(currentScope);
}

QCoro::Task<std::optional<OpenClawUserBinding>> OpenClawUserBindingRepository::migrateLegacy(QString scope)
{
    // Both members are copied before the first suspension, and nothing after it touches the
    // repository object.
    auto store = m_store;
    auto gateways = m_gateways;
    const QString legacyKey = QStringLiteral("openclaw_connection:") + scope;
    const std::optional<QString> text = co_await store->read(legacyKey);
    if (!text || text->isEmpty())
        co_return std::nullopt;
    // Text that does not parse to an object is left in place, unlike a connection without a URL,
    // which is deleted below.
    const std::optional<OrderedJson> parsed = json::tryParse(*text);
    if (!parsed || !parsed->is_object())
        co_return std::nullopt;
    const QString label = stringMember(*parsed, "label", QString()).trimmed();
    const QString baseUrl = stringMember(*parsed, "baseUrl", QString()).trimmed();
    const QString apiKey = stringMember(*parsed, "apiKey", QString());
    const QString agentId = stringMember(*parsed, "agentId", QStringLiteral("default"));
    // Without a URL no gateway can be made from the entry, so it is dropped and later loads stop
    // finding it.
    if (baseUrl.isEmpty()) {
        co_await store->deleteKey(legacyKey);
        co_return std::nullopt;
    }
    // The gateway comes first because the binding needs its id. A blank label is replaced by the
    // URL.
    const OpenClawGateway gateway =
        co_await gateways->findOrCreateByUrl(apiKey, baseUrl, label.isEmpty() ? baseUrl : label);
    const OpenClawUserBinding binding{gateway.id, agentId};
    const std::optional<QString> bindingText = json::dump(binding.toJson());
    co_await store->write(QStringLiteral("openclaw_binding:") + scope, bindingText);
    // Deleted only after the write: if the write throws, the old entry is still there and the next
    // load migrates it again.
    co_await store->deleteKey(legacyKey);
    co_return binding;
}

QCoro::Task<> OpenClawUserBindingRepository::saveBinding(OpenClawUserBinding binding)
{
    const QString key = QStringLiteral("openclaw_binding:") + scope();
    auto store = m_store;
    if (binding.gatewayId.isEmpty()) {
        co_await store->deleteKey(key);
        co_return;
    }
    const std::optional<QString> text = json::dump(binding.toJson());
    co_await store->write(key, text);
}

OrderedJson openClawEndpointJson(const OpenClawGateway &gateway, const OpenClawModelInfo &model)
{
    const QString modelId = model.backendModel();
    // A blank name falls back to the model id, so the display text has something after the dot, as
    // in "Home · m1".
    const QString name = model.name.trimmed().isEmpty() ? model.id : model.name;
    OrderedJson entry = OrderedJson::object();
    entry["id"] = json::toStd(openClawEndpointId(gateway.id, modelId));
    entry["provider"] = "openclaw";
    entry["display"] = json::toStd(gateway.displayName() + QStringLiteral(" \u00b7 ") + name);
    entry["model"] = json::toStd(modelId);
    entry["description"] = json::toStd(gateway.baseUrl);
    entry["type"] = "private";
    return entry;
}

bool shouldUseOpenClawModelCatalog(const std::optional<User> &user)
{
    return user && user->isOpenClaw();
}

// The parameters are taken by value because the coroutine keeps using them after it suspends, when
// the caller's own objects may be gone.
QCoro::Task<std::vector<OrderedJson>> loadOpenClawEndpointsForUser(std::optional<OpenClawUserBinding> binding,
                                                                   OpenClawModelsFetcher fetchModels,
                                                                   std::shared_ptr<OpenClawGatewayRepository> gateways,
                                                                   std::optional<User> user)
{
    if (!shouldUseOpenClawModelCatalog(user) || !binding || binding->gatewayId.trimmed().isEmpty())
        co_return {};
    // Declared outside the try so that both handlers can name the gateway; it is still empty when
    // the lookup itself throws.
    QString label;
    try {
        const std::optional<OpenClawGateway> gateway = co_await gateways->findById(binding->gatewayId);
        if (!gateway || gateway->isEmpty())
            co_return {};
        label = gateway->label;
        // The limit is only handed over, as 5000 ms; no timer runs here, so the fetcher has to
        // keep it.
        const QList<OpenClawModelInfo> models =
            co_await fetchModels(gateway->apiKey, gateway->baseUrl, gateway->id, std::chrono::milliseconds(5s));
        std::vector<OrderedJson> records;
        for (const OpenClawModelInfo &model : models)
            records.push_back(openClawEndpointJson(*gateway, model));
        // The list is returned only once it is complete; an exception while building it discards
        // the records made so far.
        co_return records;
    } catch (const OpenClawGatewayException &e) {
        logLine(QStringLiteral("[openclaw] models.list rejected for %1: %2 %3").arg(label, e.code(), e.gatewayMessage()));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[openclaw] models.list failed for %1: %2").arg(label, errorText(e)));
    }
    co_return {};
}

} // namespace zolvi
