/*
 * Fetches the selected provider's balance, publishes it as state and lowers it by reported costs
 * between fetches. A settled change of selection raises a generation number, resets the state and
 * starts a new fetch. A running fetch remembers the number it started with and compares it after
 * each wait, so only the fetch for the current selection may write the state or clear the running
 * flag.
 */
#include "providers/cached_credit_balance_notifier.h"

#include "providers/model_resolution.h"
#include "providers/store_providers.h"
#include "utils/credit_utils.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QPointer>

namespace zolvi {

CachedCreditBalanceNotifier::CachedCreditBalanceNotifier(registry::Container &container, Clock clock)
    : registry::StateNotifier<CachedCreditBalance>(CachedCreditBalance::initial())
    , m_container(&container)
    , m_clock(std::move(clock))
{
    container.listen(resolvedApiConfigProvider, this, [this] { onConfigChanged(); });
    startRefresh();
}

void CachedCreditBalanceNotifier::onConfigChanged()
{
    // While the new selection is still loading nothing is reset; the next notification handles the
    // settled value.
    if (!m_container || m_container->read(resolvedApiConfigProvider).isLoading())
        return;
    ++m_selectionGeneration;
    setState(CachedCreditBalance::initial());
    // The older fetch may still be waiting. Without clearing its flag here, the refresh below
    // would return at once and the new provider would never be asked.
    m_refreshing = false;
    startRefresh();
}

void CachedCreditBalanceNotifier::startRefresh()
{
    // Nobody waits for these: a failure is logged here instead of reaching a caller.
    [](QPointer<CachedCreditBalanceNotifier> self) -> QCoro::Task<> {
        // The coroutine takes its pointer as a parameter, which lives in its frame, and not as a
        // capture of this short-lived lambda.
        try {
            co_await self->refresh();
        } catch (...) {
            logLine(QStringLiteral("[CreditBalance] Refresh failed: ") + currentErrorText());
        }
    }(QPointer<CachedCreditBalanceNotifier>(this));
}

void CachedCreditBalanceNotifier::maybeRefresh()
{
    if (state().needsRefresh(now()))
        startRefresh();
}

QCoro::Task<> CachedCreditBalanceNotifier::refresh()
{
    if (m_refreshing || !m_container)
        co_return;
    m_refreshing = true;
    QPointer<CachedCreditBalanceNotifier> self(this);
    QPointer<registry::Container> container = m_container;
    const quint64 generation = m_selectionGeneration;
    // Must be asked again after every wait: the notifier or the container may be gone, or the
    // selection changed, by then.
    const auto isCurrent = [&] { return self && container && self->m_selectionGeneration == generation; };

    std::optional<double> balance;
    bool supported = false;
    // Failures are kept and thrown later, so that the running flag is dealt with first.
    std::exception_ptr failure;
    try {
        const ApiConfig config = co_await container->future(resolvedApiConfigProvider);
        // An unusable configuration asks nobody and ends below as "no balance supported".
        if (config.isUsable() && isCurrent()) {
            ChatServiceOptions options;
            options.apiKey = config.apiKey;
            options.authService = container->read(authServiceProvider);
            options.baseUrl = config.baseUrl;
            options.model = config.model;
            options.provider = config.provider;
            options.originalProvider = config.originalProvider;
            const std::shared_ptr<ChatService> client = container->read(chatServiceFactoryProvider)(options);
            balance = co_await client->getAccountBalance();
            supported = balance.has_value();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!isCurrent()) {
        // The selection changed meanwhile; its own refresh decides the state.
        if (failure)
            std::rethrow_exception(failure);
        // The running flag is left alone: it may now belong to the newer selection's refresh.
        co_return;
    }
    // Cleared before the rethrow; otherwise one failure would block later refreshes of this
    // selection.
    m_refreshing = false;
    if (failure)
        std::rethrow_exception(failure);
    if (supported)
        setState(CachedCreditBalance{CreditUtils::dollarsToCredits(*balance), now(), false, true});
    else
        setState(state().copyWith(0, {.lastUpdated = now(), .isStale = false, .supportsBalance = false}));
}

void CachedCreditBalanceNotifier::deductCost(double dollars)
{
    if (!state().supportsBalance || dollars <= 0)
        return;
    const int credits = CreditUtils::dollarsToCredits(dollars);
    if (credits <= 0)
        return;
    // Never below zero; a balance the provider reported overdrawn stays where it was.
    const int floor = std::min(state().credits, 0);
    // With 50 credits a cost of 80 gives max(0, -30) = 0; with -20 a cost of 5 gives max(-20, -25)
    // = -20.
    setState(state().copyWith(std::max(floor, state().credits - credits)));
}

} // namespace zolvi
