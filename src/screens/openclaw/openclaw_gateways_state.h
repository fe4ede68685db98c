#pragma once

#include "screens/openclaw/openclaw_gateway_dialog_state.h"
#include "screens/openclaw/openclaw_gateways_context.h"
#include "screens/settings/settings_screen_state.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

// The saved gateways as the page lists them: display name and address. Keys are not offered.
class OpenClawGatewaysModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the gateways page")
public:
    enum Role { NameRole = Qt::UserRole + 1, BaseUrlRole };
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QList<OpenClawGateway> &gateways() const { return m_gateways; }
    void setGateways(QList<OpenClawGateway> gateways);

private:
    QList<OpenClawGateway> m_gateways;
};

// The OpenClaw gateways page of the settings: lists, adds, edits and deletes gateways, and
// tests one (waiting for an operator's approval) in its dialog. Every stored change makes the
// catalogue and the user's binding be worked out again. Goes back through the settings screen.
class OpenClawGatewaysState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    Q_PROPERTY(bool loading READ loading NOTIFY changed FINAL)
    // Set when the stored list could not be read (it was kept aside).
    Q_PROPERTY(QString notice READ notice NOTIFY changed FINAL)
    Q_PROPERTY(zolvi::OpenClawGatewaysModel *gateways READ gateways CONSTANT FINAL)
    Q_PROPERTY(zolvi::OpenClawGatewayDialogState *dialog READ dialog NOTIFY dialogChanged FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY languageChanged FINAL)
    // The caption of the key field: "API Key / Password" in the language.
    Q_PROPERTY(QString keyCaption READ keyCaption NOTIFY languageChanged FINAL)

public:
    explicit OpenClawGatewaysState(QObject *parent = nullptr);
    OpenClawGatewaysState(OpenClawGatewaysContext context, QString language, QObject *parent = nullptr);
    ~OpenClawGatewaysState() override;

    SettingsScreenState *shell() const { return m_shell; }
    void setShell(SettingsScreenState *shell);
    bool loading() const { return m_loading; }
    QString notice() const { return m_notice; }
    OpenClawGatewaysModel *gateways() { return &m_model; }
    OpenClawGatewayDialogState *dialog() const { return m_dialog; }
    QVariantMap texts() const;
    QString keyCaption() const;

    Q_INVOKABLE void addGateway();
    Q_INVOKABLE void editGateway(int index);
    Q_INVOKABLE void closeDialog();
    Q_INVOKABLE QString deleteQuestion(int index) const;
    Q_INVOKABLE void deleteGateway(int index) { runDelete(index); }
    Q_INVOKABLE void goBack() { Q_EMIT back(); }

    QCoro::Task<> refresh();
    QCoro::Task<bool> saveDialog();
    QCoro::Task<bool> runDelete(int index);

Q_SIGNALS:
    void shellChanged();
    void changed();
    void dialogChanged();
    void languageChanged();
    void back();
    void messageShown(const QString &message, bool isError);

private:
    void openDialog(std::optional<OpenClawGateway> existing);
    void setLanguage(const QString &language);

    QPointer<SettingsScreenState> m_shell;
    OpenClawGatewaysContext m_context;
    QString m_language;
    bool m_loading = true;
    QString m_notice;
    OpenClawGatewaysModel m_model;
    QPointer<OpenClawGatewayDialogState> m_dialog;
};

} // namespace zolvi
