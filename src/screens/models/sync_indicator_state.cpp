/*
 * Turns the sync service's state, the cloud switch and the language into what the sync icon shows,
 * and starts a sync on a tap. A change of one of these providers runs refresh(), which copies the
 * values into members and ends in refreshTooltip(), where changed() is emitted. The tooltip is
 * stored text, so its relative time ages until refreshTooltip() runs again.
 */
#include "screens/models/sync_indicator_state.h"

#include "i18n/tr.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "utils/log.h"

namespace zolvi {

namespace {

const SyncState kDisabled{SyncStatus::disabled};

// Not awaited by the tap; a failure is logged rather than lost.
QCoro::Task<> runSync(std::shared_ptr<SyncService> service)
{
    // The shared_ptr taken by value lives in the coroutine frame and keeps the service alive until
    // the sync ends, even if the indicator goes away first.
    try {
        co_await service->syncNow();
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[SyncService] Sync failed: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

SyncIndicatorState::SyncIndicatorState(std::shared_ptr<registry::Container> container, QObject *parent)
    : SyncIndicatorState(std::move(container), [] { return QDateTime::currentDateTime(); }, parent)
{
}

SyncIndicatorState::SyncIndicatorState(std::shared_ptr<registry::Container> container, Clock clock, QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_clock(std::move(clock))
{
    m_container->listen(enableCloudProvider, this, [this] { refresh(); });
    m_container->listen(syncStateProvider, this, [this] { refresh(); });
    m_container->listen(effectiveLocaleProvider, this, [this] { refresh(); });
    refresh();
}

void SyncIndicatorState::refresh()
{
    m_cloudEnabled = m_container->read(enableCloudProvider);
    m_language = m_container->read(effectiveLocaleProvider);
    const auto &value = m_container->read(syncStateProvider);
    if (value.hasValue()) {
        m_state = *value.valueOrNull();
    } else {
        // Until the state signal's first event (it has no replay) the indicator looks disabled:
        // a service not yet initialised says idle without knowing of any account.
        m_state = kDisabled;
    }
    refreshTooltip();
}

bool SyncIndicatorState::shown() const
{
    return m_cloudEnabled && m_state.status != SyncStatus::disabled;
}

QString SyncIndicatorState::status() const { return statusName(m_state.status); }

QString SyncIndicatorState::tooltip() const { return m_tooltip; }

void SyncIndicatorState::refreshTooltip()
{
    QString text;
    switch (m_state.status) {
    case SyncStatus::idle:
        text = m_state.lastSyncTime
                   ? i18n::tr(QStringLiteral("syncStatusLastSync"), m_language,
                              {{QStringLiteral("time"), formatTimeAgo(*m_state.lastSyncTime, m_clock(), m_language)}})
                   : i18n::tr(QStringLiteral("syncStatusConnected"), m_language);
        break;
    case SyncStatus::syncing:
        text = i18n::tr(QStringLiteral("syncStatusSyncing"), m_language);
        break;
    case SyncStatus::error:
        // A missing and an empty message are treated alike: both fall back to the general error
        // text.
        text = m_state.errorMessage && !m_state.errorMessage->isEmpty() ? *m_state.errorMessage : i18n::tr(QStringLiteral("syncErrorTooltip"), m_language);
        break;
    case SyncStatus::offline:
        text = i18n::tr(QStringLiteral("offlineTooltip"), m_language);
        break;
    // The icon is hidden in this state, so the text stays empty.
    case SyncStatus::disabled:
        break;
    }
    m_tooltip = text;
    // Emitted even when the text is the same, because refresh() relies on it to announce the other
    // properties too.
    Q_EMIT changed();
}

bool SyncIndicatorState::tappable() const
{
    return m_state.status == SyncStatus::idle || m_state.status == SyncStatus::error;
}

void SyncIndicatorState::tap()
{
    // tappable() alone is not enough: with the cloud switch off the state can still be idle, and a
    // tap must not start a sync then.
    if (!shown() || !tappable())
        return;
    runSync(m_container->read(syncServiceProvider));
}

QString SyncIndicatorState::formatTimeAgo(const QDateTime &time, const QDateTime &now, const QString &language)
{
    // Each step divides whole numbers and rounds down: 3599 seconds are 59 minutes, 3600 are 1
    // hour, 86399 are 23 hours and 86400 are 24 hours, shown as 1 day. An invalid time makes
    // secsTo() return 0 and so reads as "just now".
    const qint64 seconds = time.secsTo(now);
    if (seconds < 60)
        return i18n::tr(QStringLiteral("timeJustNow"), language);
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return i18n::tr(QStringLiteral("timeMinutesAgo"), language, {{QStringLiteral("minutes"), QString::number(minutes)}});
    const qint64 hours = minutes / 60;
    if (hours > 23)
        return i18n::tr(QStringLiteral("timeDaysAgo"), language, {{QStringLiteral("days"), QString::number(hours / 24)}});
    return i18n::tr(QStringLiteral("timeHoursAgo"), language, {{QStringLiteral("hours"), QString::number(hours)}});
}

} // namespace zolvi
