#pragma once

#include "screens/openclaw/openclaw_gateways_context.h"
#include "screens/openclaw/openclaw_pairing_session.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <optional>

namespace zolvi {

// What the dialog gives on Save: each field trimmed.
struct OpenClawGatewayForm {
    QString label;
    QString baseUrl;
    QString apiKey;
    bool operator==(const OpenClawGatewayForm &) const = default;
};

// One opened gateway dialog: the form, its connection test and the wait for an operator's
// approval. Closing it in any way cancels a running wait; a test that ends after the dialog
// was closed changes nothing.
class OpenClawGatewayDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the gateways page")
    Q_PROPERTY(QString title READ title CONSTANT FINAL)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed FINAL)
    Q_PROPERTY(QString baseUrl READ baseUrl WRITE setBaseUrl NOTIFY changed FINAL)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY changed FINAL)
    Q_PROPERTY(bool statusOk READ statusOk NOTIFY changed FINAL)
    Q_PROPERTY(bool testing READ testing NOTIFY changed FINAL)
    Q_PROPERTY(bool saving READ saving NOTIFY changed FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed FINAL)
    Q_PROPERTY(bool pairing READ pairing NOTIFY changed FINAL)
    Q_PROPERTY(QString pairingDeviceId READ pairingDeviceId NOTIFY changed FINAL)
    Q_PROPERTY(QString pairingRequestId READ pairingRequestId NOTIFY changed FINAL)
    Q_PROPERTY(QString pairingRemaining READ pairingRemaining NOTIFY tick FINAL)

public:
    OpenClawGatewayDialogState(OpenClawGatewaysContext context, QString language, std::optional<OpenClawGateway> existing,
                               QObject *parent = nullptr);
    ~OpenClawGatewayDialogState() override;

    QString title() const { return m_title; }
    QString name() const { return m_name; }
    void setName(const QString &name);
    QString baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QString &baseUrl);
    // The key is no property: views read it once and write it as it is typed.
    Q_INVOKABLE QString apiKey() const { return m_apiKey; }
    Q_INVOKABLE void setApiKey(const QString &apiKey);
    QString statusMessage() const { return m_statusMessage; }
    bool statusOk() const { return m_statusOk; }
    bool testing() const { return m_testing; }
    bool saving() const { return m_saving; }
    // Name and address given, and no pairing wait running.
    bool canSave() const;
    bool pairing() const { return m_pairing != nullptr; }
    QString pairingDeviceId() const;
    QString pairingRequestId() const;
    QString pairingRemaining() const;
    OpenClawPairingSession *pairingSession() const { return m_pairing; }

    const std::optional<OpenClawGateway> &existing() const { return m_existing; }
    OpenClawGatewayForm form() const;

    Q_INVOKABLE void test() { runTest(); }
    QCoro::Task<> runTest();
    Q_INVOKABLE void cancelPairing();
    // Asks the page to store the form (when it can be saved).
    Q_INVOKABLE void save();
    // The dialog goes away: a running wait stops.
    void close();
    void setSaving(bool saving, QString failure = {});

Q_SIGNALS:
    void changed();
    void tick();
    void saveRequested();

private:
    void setStatus(bool ok, QString message);
    void startPairing(OpenClawDeviceIdentity identity, std::optional<QString> requestId);

    OpenClawGatewaysContext m_context;
    QString m_language;
    std::optional<OpenClawGateway> m_existing;
    QString m_title;
    QString m_name;
    QString m_baseUrl;
    QString m_apiKey;
    QString m_statusMessage;
    bool m_statusOk = false;
    bool m_testing = false;
    bool m_saving = false;
    bool m_closed = false;
    QPointer<OpenClawPairingSession> m_pairing;
};

} // namespace zolvi
