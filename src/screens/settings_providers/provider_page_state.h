#pragma once

#include "screens/settings/settings_screen_state.h"
#include "screens/settings_providers/provider_screens_context.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

// What the providers section and its pages have in common. A page is made by its view: given
// the settings screen (`shell`), it takes the registry's stores and the language from it,
// follows the language from then on, and starts. Tests give the stores and the language to the
// constructor instead.
class ProviderPageState : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed FINAL)
    // Why the stored settings could not be read; empty when they could.
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed FINAL)
    // Set when the stored settings could not be read and were kept aside.
    Q_PROPERTY(QString notice READ notice NOTIFY changed FINAL)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged FINAL)
    // The page's texts by message key, in the language.
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY languageChanged FINAL)

public:
    ~ProviderPageState() override;

    SettingsScreenState *shell() const { return m_shell; }
    // The first screen that has its registry is taken; later calls change nothing.
    void setShell(SettingsScreenState *shell);

    bool isLoading() const { return m_loading; }
    QString loadError() const { return m_loadError; }
    QString notice() const { return m_notice; }
    QString language() const { return m_language; }
    void setLanguage(const QString &language);
    QVariantMap texts() const;

Q_SIGNALS:
    void shellChanged();
    void changed();
    void languageChanged();
    // A short message for the user; `isError` draws it red.
    void messageShown(const QString &message, bool isError);

protected:
    ProviderPageState(QStringList textKeys, ProviderScreensContext context, QString language, bool loading,
                      QObject *parent);

    // The shell is set and the stores and the language are taken from it: the page takes what
    // else it needs and connects itself, before shellChanged.
    virtual void bindToShell(SettingsScreenState &shell) = 0;
    // After shellChanged: the page's first load.
    virtual void startLoading() = 0;

    QString text(const QString &key) const;

    QPointer<SettingsScreenState> m_shell;
    ProviderScreensContext m_context;
    bool m_loading;
    QString m_loadError;
    QString m_notice;

private:
    QStringList m_textKeys;
    QString m_language;
};

} // namespace zolvi
