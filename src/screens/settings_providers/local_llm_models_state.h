#pragma once

#include "providers/models_asset_provider.h"
#include "screens/models/local_model_rows.h"
#include "screens/settings_providers/provider_page_state.h"
#include "utils/json_utils.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

class LocalLLMModelCatalogService;

// What the local models page needs from the rest of the application. Built from the registry in
// the application; tests give a host and device answers of their own.
struct LocalModelsPageContext {
    LocalModelHost host;
    DeviceAnswers device;
    // The list of the on-device catalogue file ("models.mlx.json"); none when it is missing or
    // unreadable.
    std::function<QCoro::Task<std::optional<OrderedJson>>()> catalogue;
    // The stored list of downloaded models.
    std::shared_ptr<LocalLLMModelCatalogService> downloads;

    static LocalModelsPageContext fromRegistry(registry::Container &container);
};

// One model of the on-device catalogue this machine may hold.
struct LocalModelRowInfo {
    // The spec handed to the host: trimmed, never empty.
    QString model;
    QString display;
    // Empty when the catalogue gives none: the page then shows the bundled model's text.
    QString description;

    bool operator==(const LocalModelRowInfo &) const = default;
};

// The rows of the catalogue list: its objects that are eligible on this machine
// (LocalLLMCustomModel::isEligibleForDevice) and have a model, sorted by their display name in
// lower case. A blank display becomes "<model> (Local Models)".
QList<LocalModelRowInfo> localModelRowsFor(const OrderedJson &list, std::optional<bool> isAppleSilicon,
                                           std::optional<qint64> physicalMemoryBytes);

class LocalLlmModelsState;

// The page's rows with each one's control, updated row by row.
class LocalModelsListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the local models page")
public:
    enum Role {
        SpecRole = Qt::UserRole + 1,
        DisplayNameRole,
        DescriptionRole,
        DeletingRole,
        ActionRole,
        ActionTooltipRole,
        ProgressRole,
    };

    explicit LocalModelsListModel(const LocalLlmModelsState &page, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<LocalModelRowInfo> &rows() const { return m_rows; }
    void setRows(QList<LocalModelRowInfo> rows);
    // The row of `spec` (its control changed), or every row (the language or the runtime did).
    void refreshSpec(const QString &spec);
    void refreshAll();

private:
    const LocalLlmModelsState &m_page;
    QList<LocalModelRowInfo> m_rows;
};

// The local models page, a sub-page of the providers section: the on-device models of the
// catalogue that fit this machine, which of them the host holds, and their download and
// deletion. Loads once when it opens; on a machine whose host has no runtime it shows a notice
// and, without Apple silicon, no rows.
class LocalLlmModelsState : public ProviderPageState {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zolvi::LocalModelsListModel *models READ models CONSTANT FINAL)
    Q_PROPERTY(bool runtimeAvailable READ runtimeAvailable NOTIFY changed FINAL)

public:
    // For views: everything comes with `shell`.
    explicit LocalLlmModelsState(QObject *parent = nullptr);
    LocalLlmModelsState(LocalModelsPageContext context, QString language, QObject *parent = nullptr);
    ~LocalLlmModelsState() override;

    LocalModelsListModel *models() { return &m_models; }
    // False until the page has asked the host.
    bool runtimeAvailable() const;
    // Null until the context is known.
    const LocalModelRows *localModels() const { return m_local; }

    // The rows, the host's runtime and what it holds, read again; the stored list of downloaded
    // models is brought in line with what the host holds.
    QCoro::Task<> refresh();

    // Ignored while the runtime is unavailable or the model downloads already.
    Q_INVOKABLE void downloadModel(const QString &spec);
    // After the user confirmed. Ignored while the model is being deleted.
    Q_INVOKABLE void removeModel(const QString &spec);
    Q_INVOKABLE void goBack() { Q_EMIT back(); }

    // A text of the page by message key, in its language.
    QString pageText(const QString &key) const { return text(key); }

Q_SIGNALS:
    void back();
    // A download failed: the dialog's title and text.
    void downloadFailed(const QString &title, const QString &body);

private:
    void bindToShell(SettingsScreenState &shell) override;
    void startLoading() override { refresh(); }
    void useContext(LocalModelsPageContext context);

    LocalModelsPageContext m_pageContext;
    LocalModelsListModel m_models;
    QPointer<LocalModelRows> m_local;
};

} // namespace zolvi
