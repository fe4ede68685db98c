#pragma once

#include "screens/settings_providers/provider_catalogue.h"
#include "screens/settings_providers/provider_page_state.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

// The configuration page of one provider: what the provider list says about it, its API key in
// a masked field, a test of that key against the provider's default address, and saving the key
// into the provider settings in the keychain. The key is never logged and never shown: the view
// only puts it into its masked field. Made by the page's view: given the settings screen
// (`shell`), it reads the selected provider and goes back through the screen.
class ProviderConfigState : public ProviderPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString providerId READ providerId NOTIFY shellChanged FINAL)
    Q_PROPERTY(bool testing READ isTesting NOTIFY changed FINAL)
    Q_PROPERTY(bool saving READ isSaving NOTIFY changed FINAL)
    Q_PROPERTY(QString testResult READ testResult NOTIFY changed FINAL)
    Q_PROPERTY(QString signupUrl READ signupUrl NOTIFY changed FINAL)
    Q_PROPERTY(QString description READ description NOTIFY changed FINAL)
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed FINAL)
    Q_PROPERTY(QString defaultBaseUrl READ defaultBaseUrl NOTIFY changed FINAL)
    Q_PROPERTY(bool testSupported READ testSupported NOTIFY changed FINAL)

public:
    // For views: everything comes with `shell`.
    explicit ProviderConfigState(QObject *parent = nullptr);
    ProviderConfigState(ProviderScreensContext context, QString providerId, QString language,
                        QObject *parent = nullptr);
    ~ProviderConfigState() override;

    QString providerId() const { return m_providerId; }
    bool isTesting() const { return m_testing; }
    bool isSaving() const { return m_saving; }
    QString testResult() const { return m_testResult; }
    QString signupUrl() const { return m_details.signupUrl.value_or(QString()); }
    QString description() const { return m_details.description.value_or(QString()); }
    QString displayName() const { return m_details.displayName; }
    QString defaultBaseUrl() const { return m_details.defaultBaseUrl; }
    bool testSupported() const { return m_details.testSupported; }

    // The key as typed, for the masked field only.
    Q_INVOKABLE QString key() const { return m_key; }
    // Each edit of the field.
    Q_INVOKABLE void setKey(const QString &key) { m_key = key; }
    // The clipboard's text becomes the whole key; without text on the clipboard nothing changes.
    Q_INVOKABLE void paste();
    // Opens the provider's key page in the browser (web addresses only); failures are ignored.
    Q_INVOKABLE void openSignupLink();
    Q_INVOKABLE void testConnection();
    Q_INVOKABLE void save();
    Q_INVOKABLE void goBack() { Q_EMIT back(); }

    // Reads the key from the stored settings and the details from the provider list.
    QCoro::Task<> loadProviderData();
    // The same as the invokables, for callers that wait.
    QCoro::Task<> runTest();
    // True when the key was stored (and saved and back were emitted).
    QCoro::Task<bool> runSave();

Q_SIGNALS:
    // The key was replaced from outside the field (load, paste): the field shows key() again.
    void keyReplaced();
    void back();
    // After a save: the trimmed key and whether it is not empty.
    void saved(const QString &key, bool hasKey);

private:
    void bindToShell(SettingsScreenState &shell) override;
    void startLoading() override { loadProviderData(); }

    QString m_providerId;
    bool m_testing = false;
    bool m_saving = false;
    QString m_testResult;
    QString m_key;
    ProviderDetails m_details;
};

} // namespace zolvi
