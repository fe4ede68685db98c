#pragma once

#include "services/cloud/sync_service.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>

namespace zolvi {

namespace registry {
class Container;
}

// The cloud sync icon of the chat screen's app bar: the sync service's state as an icon and a
// tooltip, and a tap that starts a sync where one can start. Shown only while cloud features
// are switched on and sync is not off (no account or credentials).
class SyncIndicatorState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(bool shown READ shown NOTIFY changed FINAL)
    // "idle", "syncing", "error", "offline" or "disabled".
    Q_PROPERTY(QString status READ status NOTIFY changed FINAL)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed FINAL)
    // A tap starts a sync (idle and error).
    Q_PROPERTY(bool tappable READ tappable NOTIFY changed FINAL)

public:
    using Clock = std::function<QDateTime()>;

    explicit SyncIndicatorState(std::shared_ptr<registry::Container> container, QObject *parent = nullptr);
    SyncIndicatorState(std::shared_ptr<registry::Container> container, Clock clock, QObject *parent = nullptr);

    bool shown() const;
    QString status() const;
    QString tooltip() const;
    bool tappable() const;
    const SyncState &state() const { return m_state; }

    Q_INVOKABLE void tap();
    // Reads the clock again, so that "5m ago" is not stale when the tooltip shows.
    Q_INVOKABLE void refreshTooltip();

    // "just now", "<m>m ago", "<h>h ago" or "<d>d ago" in the language; a time in the future
    // is "just now".
    static QString formatTimeAgo(const QDateTime &time, const QDateTime &now, const QString &language);

Q_SIGNALS:
    void changed();

private:
    void refresh();

    std::shared_ptr<registry::Container> m_container;
    Clock m_clock;
    bool m_cloudEnabled = false;
    SyncState m_state{SyncStatus::disabled};
    QString m_language;
    QString m_tooltip;
};

} // namespace zolvi
