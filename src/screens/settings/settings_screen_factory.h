#pragma once

#include "screens/settings/settings_screen_state.h"

#include <QObject>
#include <QPointer>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

class RootAppState;

// Makes the settings screen's state each time the sheet opens, over the root app's registry and
// with the platform parts the application handed in (the file-manager opener among them).
// The application shell owns it; the root view asks it for a state.
class SettingsScreenFactory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")

public:
    SettingsScreenFactory(RootAppState *app, SettingsScreenPlatform platform, QObject *parent = nullptr);

    // A new state owned by `owner` (the sheet's content), which deletes it with itself.
    Q_INVOKABLE zolvi::SettingsScreenState *create(QObject *owner) const;

private:
    QPointer<RootAppState> m_app;
    SettingsScreenPlatform m_platform;
};

} // namespace zolvi
