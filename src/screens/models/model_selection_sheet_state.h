#pragma once

#include "models/endpoint.h"
#include "screens/models/local_model_rows.h"
#include "screens/models/model_list_model.h"
#include "screens/models/model_selection_rules.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>
#include <optional>
#include <vector>

namespace zolvi {

namespace registry {
class Container;
}
class FavoriteModelsNotifier;

// One opening of the model selection sheet: the sort, provider filter, Code switch and search
// (all starting afresh each time), the three tabs' rows, favourites, the on-device models'
// downloads and deletions, and the selection. The view closes the sheet on `closeRequested`.
class ModelSelectionSheetState : public QObject, private ModelRowSource {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the model selector button")
    Q_PROPERTY(QString sortKey READ sortKey WRITE setSortKey NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY controlsChanged FINAL)
    // The chosen provider; kept even while that provider has no models.
    Q_PROPERTY(QString providerFilter READ providerFilter WRITE setProviderFilter NOTIFY controlsChanged FINAL)
    // What the filter does now: "all" while the chosen provider has no models.
    Q_PROPERTY(QString effectiveProviderFilter READ effectiveProviderFilter NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool showCodeModels READ showCodeModels WRITE setShowCodeModels NOTIFY controlsChanged FINAL)
    // 0 Favorites, 1 Advanced, 2 Basic.
    Q_PROPERTY(int currentTab READ currentTab WRITE setCurrentTab NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool filtersEnabled READ filtersEnabled NOTIFY controlsChanged FINAL)
    Q_PROPERTY(bool showPrices READ showPrices NOTIFY controlsChanged FINAL)
    // { value, label } lists of the two drop-downs.
    Q_PROPERTY(QVariantList sortOptions READ sortOptions NOTIFY controlsChanged FINAL)
    Q_PROPERTY(QVariantList providerOptions READ providerOptions NOTIFY controlsChanged FINAL)
    Q_PROPERTY(zolvi::ModelListModel *favorites READ favorites CONSTANT FINAL)
    Q_PROPERTY(zolvi::ModelListModel *advanced READ advanced CONSTANT FINAL)
    Q_PROPERTY(zolvi::ModelListModel *basic READ basic CONSTANT FINAL)
    Q_PROPERTY(QString favoritesEmptyText READ favoritesEmptyText NOTIFY listsChanged FINAL)
    // The Advanced tab is empty because the catalogue has no paid model at all.
    Q_PROPERTY(bool showConnectHint READ showConnectHint NOTIFY listsChanged FINAL)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged FINAL)

public:
    ModelSelectionSheetState(std::shared_ptr<registry::Container> container, std::vector<Endpoint> endpoints,
                             LocalModelHost host, QObject *parent = nullptr);
    ~ModelSelectionSheetState() override;

    QString sortKey() const { return m_sortKey; }
    void setSortKey(const QString &key);
    QString searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString &text);
    QString providerFilter() const { return m_providerFilter; }
    void setProviderFilter(const QString &provider);
    QString effectiveProviderFilter() const;
    bool showCodeModels() const { return m_showCodeModels; }
    void setShowCodeModels(bool show);
    int currentTab() const { return m_currentTab; }
    void setCurrentTab(int tab);
    bool filtersEnabled() const { return m_currentTab != 0; }
    bool showPrices() const override;
    QVariantList sortOptions() const;
    QVariantList providerOptions() const;
    ModelListModel *favorites() const { return m_favorites; }
    ModelListModel *advanced() const { return m_advanced; }
    ModelListModel *basic() const { return m_basic; }
    QString favoritesEmptyText() const;
    bool showConnectHint() const { return m_showConnectHint; }
    QString language() const { return m_language; }
    const QStringList &providers() const { return m_providers; }
    LocalModelRows *localModels() const { return m_local; }

    // The text of a message key in the interface language.
    Q_INVOKABLE QString tr(const QString &key) const;

    // Selects the endpoint: publishes it, stores it and asks the view to close. An unknown id
    // and an on-device model that is not downloaded do nothing.
    Q_INVOKABLE void selectEndpoint(const QString &endpointId, bool fromFavorites);
    QCoro::Task<> select(QString endpointId, bool fromFavorites);
    Q_INVOKABLE void toggleFavorite(const QString &endpointId);
    // Drops the favourite shown at `oldIndex` before the one shown at `newIndex` (counted
    // before the move; the count puts it last).
    Q_INVOKABLE void moveFavorite(int oldIndex, int newIndex);
    // The information dialog's title, price lines and description.
    Q_INVOKABLE QVariantMap modelInfo(const QString &endpointId) const;

    Q_INVOKABLE void downloadLocalModel(const QString &endpointId);
    // Asks the view to confirm first (`deleteConfirmationRequested`).
    Q_INVOKABLE void requestDeleteLocalModel(const QString &endpointId);
    // The confirmed deletion.
    Q_INVOKABLE void deleteLocalModel(const QString &endpointId);

Q_SIGNALS:
    void controlsChanged();
    void listsChanged();
    void languageChanged();
    void closeRequested();
    void downloadFailed(const QString &title, const QString &message);
    void deleteConfirmationRequested(const QString &endpointId, const QString &title, const QString &message);

private:
    bool isFavorite(const QString &endpointId) const override;
    QString providerLabelFor(const Endpoint &endpoint) const override;
    LocalRow localRow(const Endpoint &endpoint) const override;

    const Endpoint *findEndpoint(const QString &endpointId) const;
    // The on-device model spec of an endpoint; none for an unknown id or a cloud model.
    std::optional<QString> localSpecOf(const QString &endpointId) const;
    std::shared_ptr<FavoriteModelsNotifier> favoritesNotifier() const;
    void loadProviderNames();
    void compose();

    std::shared_ptr<registry::Container> m_container;
    std::vector<Endpoint> m_endpoints;
    QString m_sortKey = model_selection::kSortPopularity;
    QString m_searchQuery;
    QString m_providerFilter = model_selection::kAllProviders;
    bool m_showCodeModels = false;
    int m_currentTab = 0;
    model_selection::ProviderNames m_providerNames;
    QStringList m_providers;
    QStringList m_favoriteIds;
    bool m_anyFavoriteResolves = false;
    bool m_showConnectHint = false;
    QString m_language;
    LocalModelRows *m_local = nullptr;
    ModelListModel *m_favorites = nullptr;
    ModelListModel *m_advanced = nullptr;
    ModelListModel *m_basic = nullptr;
};

} // namespace zolvi
