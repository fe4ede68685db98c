#pragma once

#include "models/openclaw_gateway.h"
#include "storage/guarded_json_slot.h"
#include "storage/key_value_storage.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>

namespace zolvi {

// The saved OpenClaw gateways, kept in the keychain store as a JSON array under
// "openclaw_gateways" and cached after the first load. Writes rewrite the whole list, one at a
// time in the order they were called; an empty list deletes the item.
//
// A stored list that cannot be read loads as empty, but its text is first kept aside (see
// lastLoadProblem()), so that the next add does not wipe every gateway and key for good.
class OpenClawGatewayRepository : public QObject {
    Q_OBJECT
public:
    static QString storageKey() { return QStringLiteral("openclaw_gateways"); }

    explicit OpenClawGatewayRepository(std::shared_ptr<KeyValueStorage> store, QObject *parent = nullptr);
    ~OpenClawGatewayRepository() override;

    // The cached list, or (forced or not loaded yet) the store's. Elements that are not objects,
    // and gateways without an id or with a blank address, are left out. A failing store read
    // fails the task.
    QCoro::Task<QList<OpenClawGateway>> loadGateways(bool forceRefresh = false);
    // The gateway with exactly that id; none for an empty id or no match.
    QCoro::Task<std::optional<OpenClawGateway>> findById(QString id);
    // A new gateway with a fresh id; label and address trimmed, the key as given.
    QCoro::Task<OpenClawGateway> addGateway(QString apiKey, QString baseUrl, QString label);
    // Replaces the gateway with the same id (the list is written even when none matched).
    QCoro::Task<> updateGateway(OpenClawGateway gateway);
    QCoro::Task<> deleteGateway(QString id);
    // The first gateway whose address matches (ignoring case and surrounding blanks) and whose
    // key is exactly `apiKey`; else a new one.
    QCoro::Task<OpenClawGateway> findOrCreateByUrl(QString apiKey, QString baseUrl, QString label);

    // Set when the last read found a stored list it could not read.
    std::optional<UnreadableStoredValue> lastLoadProblem() const;

    // 16 lowercase hex characters from the secure random source.
    static QString newGatewayId();

Q_SIGNALS:
    void lastLoadProblemChanged();

private:
    GuardedJsonSlot<QList<OpenClawGateway>> m_slot;
};

} // namespace zolvi
