#include "screens/models/sync_indicator_state.h"

#include "i18n/tr.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "utils/log.h"

namespace zolvi {

namespace {

const SyncState kDisabled{SyncState::Phase::disabled, 0, QString()};

// Not awaited by the tap; a failure is logged rather than lost.
QCoro::Task<> runSync(std::shared_ptr<SyncService> service)
{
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
    } else if (value.isLoading()) {
        // The state signal has no replay: until its first event the service's own state holds.
        try {
            m_state = m_container->read(syncServiceProvider)->state();
        } catch (const std::exception &) {
            m_state = kDisabled;
        }
    } else {
        m_state = kDisabled;
    }
    refreshTooltip();
}

bool SyncIndicatorState::shown() const
{
    return m_cloudEnabled && m_state.phase != SyncState::Phase::disabled;
}

QString SyncIndicatorState::status() const
{
    switch (m_state.phase) {
    case SyncState::Phase::idle:
        return QStringLiteral("idle");
    case SyncState::Phase::syncing:
        return QStringLiteral("syncing");
    case SyncState::Phase::error:
        return QStringLiteral("error");
    case SyncState::Phase::offline:
        return QStringLiteral("offline");
    case SyncState::Phase::disabled:
        break;
    }
    return QStringLiteral("disabled");
}

QString SyncIndicatorState::tooltip() const { return m_tooltip; }

void SyncIndicatorState::refreshTooltip()
{
    QString text;
    switch (m_state.phase) {
    case SyncState::Phase::idle:
        text = m_state.lastSyncTime
                   ? i18n::tr(QStringLiteral("syncStatusLastSync"), m_language,
                              {{QStringLiteral("time"), formatTimeAgo(*m_state.lastSyncTime, m_clock(), m_language)}})
                   : i18n::tr(QStringLiteral("syncStatusConnected"), m_language);
        break;
    case SyncState::Phase::syncing:
        text = i18n::tr(QStringLiteral("syncStatusSyncing"), m_language);
        break;
    case SyncState::Phase::error:
        text = !m_state.error.isEmpty() ? m_state.error : i18n::tr(QStringLiteral("syncErrorTooltip"), m_language);
        break;
    case SyncState::Phase::offline:
        text = i18n::tr(QStringLiteral("offlineTooltip"), m_language);
        break;
    case SyncState::Phase::disabled:
        break;
    }
    m_tooltip = text;
    Q_EMIT changed();
}

bool SyncIndicatorState::tappable() const
{
    return m_state.phase == SyncState::Phase::idle || m_state.phase == SyncState::Phase::error;
}

void SyncIndicatorState::tap()
{
    if (!shown() || !tappable())
        return;
    runSync(m_container->read(syncServiceProvider));
}

QString SyncIndicatorState::formatTimeAgo(const QDateTime &time, const QDateTime &now, const QString &language)
{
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
