#pragma once

#include "models/custom_api_model.h"
#include "screens/settings_providers/custom_endpoint_dialog_state.h"
#include "screens/settings_providers/provider_page_state.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

// The custom endpoints as the page lists them: name, model id and base address. The API key is
// not offered.
class CustomEndpointsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the custom endpoints page")
public:
    enum Role { NameRole = Qt::UserRole + 1, ModelIdRole, BaseUrlRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<CustomApiModel> &endpoints() const { return m_endpoints; }
    void setEndpoints(QList<CustomApiModel> endpoints);

private:
    QList<CustomApiModel> m_endpoints;
};

// The custom endpoints page: the user's OpenAI-compatible servers, added, edited and deleted
// through the keychain repository. Every stored change makes the model catalogue rebuild. Goes
// back through the settings screen.
class CustomApiSettingsState : public ProviderPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zolvi::CustomEndpointsModel *endpoints READ endpoints CONSTANT FINAL)
    Q_PROPERTY(zolvi::CustomEndpointDialogState *dialog READ dialog NOTIFY dialogChanged FINAL)

public:
    // For views: everything comes with `shell`.
    explicit CustomApiSettingsState(QObject *parent = nullptr);
    CustomApiSettingsState(ProviderScreensContext context, QString language, QObject *parent = nullptr);
    ~CustomApiSettingsState() override;

    CustomEndpointsModel *endpoints() { return &m_model; }
    CustomEndpointDialogState *dialog() const { return m_dialog; }

    // Opens the dialog for a new endpoint, or for the one at `index` of the list.
    Q_INVOKABLE void addModel();
    Q_INVOKABLE void editModel(int index);
    // The dialog was cancelled or dismissed.
    Q_INVOKABLE void closeDialog();
    // The question asked before `index` is deleted.
    Q_INVOKABLE QString deleteQuestion(int index) const;
    // After the user confirmed: deletes the endpoint at `index`. A failure is shown.
    Q_INVOKABLE void deleteModel(int index);
    Q_INVOKABLE void goBack() { Q_EMIT back(); }

    // Reads the list again. A failing read keeps the list and sets loadError.
    QCoro::Task<> refresh();
    // Stores what the open dialog holds (added, or replacing the endpoint it edits); true when
    // stored. A failure keeps the dialog open with the reason.
    QCoro::Task<bool> saveDialog();
    QCoro::Task<bool> runDelete(int index);

Q_SIGNALS:
    void dialogChanged();
    void back();

private:
    void bindToShell(SettingsScreenState &shell) override;
    void startLoading() override { refresh(); }
    void openDialog(std::optional<CustomApiModel> existing, int index);

    CustomEndpointsModel m_model;
    QPointer<CustomEndpointDialogState> m_dialog;
    int m_dialogIndex = -1;
};

} // namespace zolvi
