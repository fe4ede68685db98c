#pragma once

#include "models/cached_credit_balance.h"
#include "providers/registry.h"

#include <QCoro/QCoroTask>
#include <QDateTime>

#include <functional>

namespace zolvi {

// Keeps the selected provider's balance current: asks the provider at construction, whenever
// the resolved selection settles on a new value, after answers of the product cloud and when
// the cached value is older than 30 minutes; takes reported costs off at once.
//
// Reads the resolved selection and the chat-service factory through the registry it was given.
// A refresh that started for an earlier selection drops its answer when it arrives, so a slow
// answer about the old provider never overwrites the new provider's balance.
class CachedCreditBalanceNotifier : public registry::StateNotifier<CachedCreditBalance> {
public:
    using Clock = std::function<QDateTime()>;

    explicit CachedCreditBalanceNotifier(registry::Container &container, Clock clock = {});

    // Completes when the state holds the provider's answer; returns at once while a refresh
    // for the same selection is running. Failures (resolution, client creation) reach the
    // caller and leave the state as it was.
    QCoro::Task<> refresh();
    // Starts a refresh when the cached value needs one.
    void maybeRefresh();
    // Takes a reported cost (dollars) off the shown balance; costs below half a credit, and any
    // cost while the provider reports no balance, change nothing. Never below zero.
    void deductCost(double dollars);

    bool isRefreshing() const { return m_refreshing; }

private:
    void onConfigChanged();
    void startRefresh();
    QDateTime now() const { return m_clock ? m_clock() : QDateTime::currentDateTime(); }

    QPointer<registry::Container> m_container;
    Clock m_clock;
    bool m_refreshing = false;
    // Raised by every settled selection change; a refresh of an older one is stale.
    quint64 m_selectionGeneration = 0;
};

} // namespace zolvi
