#pragma once

#include <QDateTime>

#include <optional>

namespace zolvi {

// The selected provider's balance in credits as last asked for. Immutable: every change
// makes a new record.
struct CachedCreditBalance {
    int credits = 0;                      // 0 when unknown or unsupported
    std::optional<QDateTime> lastUpdated; // when the balance was last asked for
    bool isStale = true;                  // a placeholder that must be refreshed
    bool supportsBalance = true;          // the selected provider reports a balance

    // The placeholder every selection starts with.
    static CachedCreditBalance initial() { return {}; }

    struct Changes {
        std::optional<std::optional<QDateTime>> lastUpdated = std::nullopt;
        std::optional<bool> isStale = std::nullopt;
        std::optional<bool> supportsBalance = std::nullopt;
    };
    // A copy with new credits; each given change replaces its field.
    CachedCreditBalance copyWith(int newCredits, Changes changes) const
    {
        CachedCreditBalance c = *this;
        c.credits = newCredits;
        if (changes.lastUpdated)
            c.lastUpdated = *changes.lastUpdated;
        if (changes.isStale)
            c.isStale = *changes.isStale;
        if (changes.supportsBalance)
            c.supportsBalance = *changes.supportsBalance;
        return c;
    }

    CachedCreditBalance copyWith(int newCredits) const { return copyWith(newCredits, Changes()); }

    // Stale, never asked, or asked more than 30 minutes before `now` (exactly 30 is fresh).
    bool needsRefresh(const QDateTime &now) const
    {
        if (isStale || !lastUpdated)
            return true;
        return lastUpdated->msecsTo(now) > 30LL * 60 * 1000;
    }

    // Records are not compared by the notifier: every assignment is announced.
};

} // namespace zolvi
