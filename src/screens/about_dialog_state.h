#pragma once

#include "config/device_info.h"

#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>

namespace zolvi {

// The about dialog: the version, and the build number instead after a double tap on the pill.
// The package information is read once per opening.
class AboutDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString version READ version NOTIFY changed FINAL)
    Q_PROPERTY(QString buildNumber READ buildNumber NOTIFY changed FINAL)
    Q_PROPERTY(bool showBuild READ showBuild NOTIFY changed FINAL)
    Q_PROPERTY(QString pillText READ pillText NOTIFY changed FINAL)
    // Double tap toggles only when a build number is known.
    Q_PROPERTY(bool canToggle READ canToggle NOTIFY changed FINAL)

public:
    using PackageInfoSource = std::function<platform::PackageInfo()>;

    // Reads the package information at once (default: the platform's).
    explicit AboutDialogState(QObject *parent = nullptr);
    explicit AboutDialogState(PackageInfoSource source, QObject *parent = nullptr);

    QString version() const { return m_version; }
    QString buildNumber() const { return m_buildNumber; }
    bool showBuild() const { return m_showBuild; }
    QString pillText() const;
    bool canToggle() const { return !m_buildNumber.isEmpty(); }

    Q_INVOKABLE void toggleBuild();

Q_SIGNALS:
    void changed();

private:
    void load(const PackageInfoSource &source);

    QString m_version;
    QString m_buildNumber;
    bool m_showBuild = false;
};

} // namespace zolvi
