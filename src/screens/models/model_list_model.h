#pragma once

#include "models/endpoint.h"

#include <QAbstractListModel>
#include <QColor>
#include <QtQmlIntegration/qqmlintegration.h>

#include <vector>

namespace zolvi {

// What a row shows beyond its endpoint: whether it is a favourite, how its provider is named,
// whether prices are shown and the state of an on-device model. The sheet's state answers.
class ModelRowSource {
public:
    virtual ~ModelRowSource() = default;
    virtual bool isFavorite(const QString &endpointId) const = 0;
    virtual QString providerLabelFor(const Endpoint &endpoint) const = 0;
    virtual bool showPrices() const = 0;

    // The on-device part of a row; only asked for on-device endpoints.
    struct LocalRow {
        QString status;
        bool statusIsError = false;
        // "progress", "delete", "download" or "unavailable".
        QString action;
        QString actionTooltip;
        // The download's fraction for the ring; below 0 the ring spins without a value.
        double progress = -1;
        // Not downloaded: drawn faded and cannot be selected.
        bool dimmed = false;
    };
    virtual LocalRow localRow(const Endpoint &endpoint) const = 0;
};

// One tab's rows. Changing the list moves, inserts and removes rows one by one (keyed by the
// endpoint id), so a view keeps its delegates and scroll position.
class ModelListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the model selection sheet")
    Q_PROPERTY(int count READ count NOTIFY countChanged FINAL)

public:
    enum Role {
        EndpointIdRole = Qt::UserRole + 1,
        DisplayRole,
        ModelRole,
        ProviderIdRole,
        ProviderLabelRole,
        TokensTextRole,
        InputCostTextRole,
        OutputCostTextRole,
        IsFavoriteRole,
        TintRole,
        IsLocalRole,
        LocalStatusRole,
        LocalStatusIsErrorRole,
        LocalActionRole,
        LocalActionTooltipRole,
        ProgressRole,
        DimmedRole,
    };

    explicit ModelListModel(const ModelRowSource *source, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(m_rows.size()); }
    QStringList ids() const;

    // Brings the rows in line with `endpoints`, row by row.
    void setEndpoints(std::vector<Endpoint> endpoints);
    // Tells views that what the source says about rows changed (favourites, local state).
    void refreshRows(const QList<int> &roles = {});
    // The same for the rows of one on-device model spec.
    void refreshSpec(const QString &spec);

Q_SIGNALS:
    void countChanged();

private:
    const ModelRowSource *m_source;
    std::vector<Endpoint> m_rows;
};

} // namespace zolvi
