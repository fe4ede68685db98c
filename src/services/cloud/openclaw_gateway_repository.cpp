/*
 * Supplies the gateway list's JSON format and the edits made to it, while the slot does the
 * loading, caching and writing. Reads go through loadGateways(). Each change is a function handed
 * to the slot's modify(), which applies it to the current list; the function returns true to have
 * the list written and false when nothing changed. The edits capture their data by value because
 * they run inside the slot's turn, possibly after other queued changes.
 */
#include "services/cloud/openclaw_gateway_repository.h"

#include "utils/crypto.h"
#include "utils/json_utils.h"

namespace zolvi {

namespace {

using Gateways = QList<OpenClawGateway>;

// A string member as it stands, "" when absent; another type throws TypeError.
QString member(const OrderedJson &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end())
        return QString();
    return json::stringValue(*it, QLatin1String(key));
}

// None when the text cannot be read without losing something (not JSON, not an array, a
// member of another type than string): such a list is kept aside before anything replaces it.
std::optional<Gateways> parseStored(const QString &text)
{
    Gateways gateways;
    try {
        const OrderedJson json = json::parse(text);
        if (!json.is_array())
            return std::nullopt;
        for (const auto &element : json) {
            if (!element.is_object())
                continue;
            OpenClawGateway g{member(element, "id"), member(element, "label"), member(element, "baseUrl"),
                              member(element, "apiKey")};
            if (!g.id.isEmpty() && !g.isEmpty())
                gateways.append(std::move(g));
        }
    } catch (const std::exception &) {
        // Covers both parse errors and the type errors from member(), so the slot sees a single
        // kind of failure.
        return std::nullopt;
    }
    return gateways;
}

// The four key names must match those parseStored() reads; a differing name would come back as an
// empty member after the next load.
QString serialise(const Gateways &gateways)
{
    OrderedJson array = OrderedJson::array();
    for (const auto &g : gateways)
        array.push_back(OrderedJson{{"id", json::toStd(g.id)},
                                    {"label", json::toStd(g.label)},
                                    {"baseUrl", json::toStd(g.baseUrl)},
                                    {"apiKey", json::toStd(g.apiKey)}});
    return json::dump(array);
}

// Tells the slot when to delete the stored item instead of writing "[]".
bool isEmptyList(const Gateways &gateways)
{
    return gateways.isEmpty();
}

JsonSlotFormat<Gateways> format()
{
    return {
        .storageKey = OpenClawGatewayRepository::storageKey(),
        .parse = parseStored,
        .serialise = serialise,
        .empty = Gateways(),
        .unreadableLogPrefix = QStringLiteral("[OpenClawGatewayRepository] Stored gateways could not be read; "),
        .deletesKey = isEmptyList,
    };
}

// The key is the one text left untrimmed, which matters to findOrCreateByUrl(), where keys are
// compared exactly.
OpenClawGateway newGateway(const QString &apiKey, const QString &baseUrl, const QString &label)
{
    return {OpenClawGatewayRepository::newGatewayId(), label.trimmed(), baseUrl.trimmed(), apiKey};
}

} // namespace

// The slot gets this object and its signal so that changes in the load problem are announced from
// the repository itself.
OpenClawGatewayRepository::OpenClawGatewayRepository(std::shared_ptr<KeyValueStorage> store, QObject *parent)
    : QObject(parent)
    , m_slot(format(), std::move(store), this, &OpenClawGatewayRepository::lastLoadProblemChanged)
{
}

OpenClawGatewayRepository::~OpenClawGatewayRepository() = default;

QString OpenClawGatewayRepository::newGatewayId()
{
    // Eight random bytes become sixteen hex digits. The id is not compared with those in the list;
    // uniqueness rests on its 64 random bits.
    return QString::fromLatin1(crypto::randomBytes(8).toHex());
}

std::optional<UnreadableStoredValue> OpenClawGatewayRepository::lastLoadProblem() const
{
    return m_slot.lastLoadProblem();
}

QCoro::Task<Gateways> OpenClawGatewayRepository::loadGateways(bool forceRefresh)
{
    return m_slot.load(forceRefresh);
}

QCoro::Task<std::optional<OpenClawGateway>> OpenClawGatewayRepository::findById(QString id)
{
    // Answers without touching the store, so an empty id cannot fail on a store read.
    if (id.isEmpty())
        co_return std::nullopt;
    const Gateways gateways = co_await loadGateways();
    for (const auto &g : gateways) {
        if (g.id == id)
            co_return g;
    }
    co_return std::nullopt;
}

QCoro::Task<OpenClawGateway> OpenClawGatewayRepository::addGateway(QString apiKey, QString baseUrl, QString label)
{
    // The gateway is built before the wait, so the caller receives the same id that was stored.
    const OpenClawGateway gateway = newGateway(apiKey, baseUrl, label);
    std::function<bool(Gateways &)> change = [gateway](Gateways &list) {
        list.append(gateway);
        return true;
    };
    co_await m_slot.modify(std::move(change));
    co_return gateway;
}

QCoro::Task<> OpenClawGatewayRepository::updateGateway(OpenClawGateway gateway)
{
    std::function<bool(Gateways &)> change = [gateway](Gateways &list) {
        // The whole entry is replaced at its place in the list, so order is kept. Label and
        // address are stored as given, without the trimming that newGateway() does.
        for (auto &g : list)
            if (g.id == gateway.id)
                g = gateway;
        return true;
    };
    co_await m_slot.modify(std::move(change));
}

QCoro::Task<> OpenClawGatewayRepository::deleteGateway(QString id)
{
    std::function<bool(Gateways &)> change = [id](Gateways &list) {
        // An unknown id removes nothing, yet the list is still written. Removing the last gateway
        // leaves an empty list, which deletes the stored item.
        list.removeIf([&](const OpenClawGateway &g) { return g.id == id; });
        return true;
    };
    co_await m_slot.modify(std::move(change));
}

QCoro::Task<OpenClawGateway> OpenClawGatewayRepository::findOrCreateByUrl(QString apiKey, QString baseUrl, QString label)
{
    const QString wanted = baseUrl.trimmed().toLower();
    // Shared between this coroutine and the edit, which is copied into a std::function; a captured
    // plain value would leave the result in the copy.
    auto found = std::make_shared<std::optional<OpenClawGateway>>();
    // Made up front even if a match turns up; its id is then simply discarded.
    const OpenClawGateway fresh = newGateway(apiKey, baseUrl, label);
    // One turn of the slot: two migrations of the same address cannot both add a gateway.
    std::function<bool(Gateways &)> change = [=](Gateways &list) {
        for (const auto &g : list) {
            if (g.baseUrl.trimmed().toLower() == wanted && g.apiKey == apiKey) {
                *found = g;
                // An existing match leaves the list as it was, so no write is asked for.
                return false;
            }
        }
        list.append(fresh);
        *found = fresh;
        return true;
    };
    co_await m_slot.modify(std::move(change));
    // Both paths through the edit set the value, so it is present once modify() has completed; if
    // modify() throws, this line is not reached.
    co_return OpenClawGateway(**found);
}

} // namespace zolvi
