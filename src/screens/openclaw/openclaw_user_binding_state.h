#pragma once

#include "screens/openclaw/openclaw_gateways_state.h"
#include "screens/settings/settings_screen_state.h"
#include "services/openclaw/openclaw_user_binding.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>

namespace zolvi {

namespace registry {
class Container;
}

// What the binding page works with; the registry's entries outside tests.
struct OpenClawUserBindingContext {
    std::shared_ptr<OpenClawGatewayRepository> gateways;
    std::shared_ptr<OpenClawUserBindingRepository> bindings;
    // After a stored binding: the binding entry and the catalogue are worked out again.
    std::function<void()> bindingChanged;

    static OpenClawUserBindingContext fromRegistry(registry::Container &container);
};

// The OpenClaw settings page of an OpenClaw user: which saved gateway serves the current
// user's models and which agent goes with it. Save stores the binding and goes back; the
// gateways link opens the gateways page, which comes back here.
class OpenClawUserBindingState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY changed FINAL)
    Q_PROPERTY(bool saving READ saving NOTIFY changed FINAL)
    Q_PROPERTY(zolvi::OpenClawGatewaysModel *gateways READ gateways CONSTANT FINAL)
    Q_PROPERTY(int gatewayCount READ gatewayCount NOTIFY changed FINAL)
    // The gateways' display names in their order, and the chosen one's ("" when none).
    Q_PROPERTY(QStringList gatewayNames READ gatewayNames NOTIFY changed FINAL)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY changed FINAL)
    // The row of the chosen gateway; -1 when nothing listed is chosen.
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY changed FINAL)
    Q_PROPERTY(QString agentId READ agentId WRITE setAgentId NOTIFY agentIdChanged FINAL)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed FINAL)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY languageChanged FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY languageChanged FINAL)

public:
    explicit OpenClawUserBindingState(QObject *parent = nullptr);
    OpenClawUserBindingState(OpenClawUserBindingContext context, QString language, QObject *parent = nullptr);
    ~OpenClawUserBindingState() override;

    SettingsScreenState *shell() const { return m_shell; }
    void setShell(SettingsScreenState *shell);
    bool loading() const { return m_loading; }
    bool saving() const { return m_saving; }
    OpenClawGatewaysModel *gateways() { return &m_model; }
    int gatewayCount() const { return int(m_model.gateways().size()); }
    int selectedIndex() const;
    QStringList gatewayNames() const;
    QString selectedName() const;
    QString selectedGatewayId() const { return m_selectedGatewayId; }
    QString agentId() const { return m_agentId; }
    void setAgentId(const QString &agentId);
    bool canSave() const { return selectedIndex() >= 0 && !m_saving; }
    bool rightToLeft() const;
    QVariantMap texts() const;

    Q_INVOKABLE void selectGateway(int index);
    Q_INVOKABLE void save() { saveTask(); }
    Q_INVOKABLE void goBack() { Q_EMIT back(); }
    Q_INVOKABLE void openGateways() { Q_EMIT gatewaysRequested(); }

    QCoro::Task<> refresh();
    // True when the binding was stored (and `back` followed).
    QCoro::Task<bool> saveTask();

Q_SIGNALS:
    void shellChanged();
    void changed();
    void agentIdChanged();
    void languageChanged();
    void back();
    void gatewaysRequested();
    void messageShown(const QString &message, bool isError);

private:
    QPointer<SettingsScreenState> m_shell;
    OpenClawUserBindingContext m_context;
    QString m_language;
    bool m_loading = true;
    bool m_saving = false;
    OpenClawGatewaysModel m_model;
    QString m_selectedGatewayId;
    QString m_agentId = QStringLiteral("default");
};

} // namespace zolvi
