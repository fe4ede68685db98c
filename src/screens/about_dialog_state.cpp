/*
 * Loads the version and build number during construction and turns them into the text of the pill.
 * Toggling switches between the two and announces it through the one change signal.
 */
#include "screens/about_dialog_state.h"

#include "utils/log.h"

namespace zolvi {

AboutDialogState::AboutDialogState(QObject *parent)
    : QObject(parent)
{
    logLine(QStringLiteral("[AboutDialog] Building dialog"));
    load(&platform::packageInfo);
}

AboutDialogState::AboutDialogState(PackageInfoSource source, QObject *parent)
    : QObject(parent)
{
    logLine(QStringLiteral("[AboutDialog] Building dialog"));
    load(source);
}

void AboutDialogState::load(const PackageInfoSource &source)
{
    // Both fields are set only after the source has returned, so a source that throws leaves both
    // empty.
    try {
        if (!source)
            throw std::runtime_error("no package information source");
        const platform::PackageInfo info = source();
        m_version = info.version;
        m_buildNumber = info.buildNumber;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("Failed to get package info: ") + QString::fromUtf8(e.what()));
    }
}

QString AboutDialogState::pillText() const
{
    if (m_version.isEmpty())
        return QStringLiteral("Loading...");
    // With version 2.1 and build 57 the pill reads "Version 2.1", and "Build 57" after a toggle.
    if (m_showBuild && !m_buildNumber.isEmpty())
        return QStringLiteral("Build ") + m_buildNumber;
    return QStringLiteral("Version ") + m_version;
}

void AboutDialogState::toggleBuild()
{
    if (!canToggle())
        return;
    m_showBuild = !m_showBuild;
    Q_EMIT changed();
}

} // namespace zolvi
