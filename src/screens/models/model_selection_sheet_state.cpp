/*
 * Keeps the user's choices for one open sheet and derives the three tabs' lists from them. The
 * setters for sort, search, provider and Code switch store a changed value and call compose, which
 * rebuilds all the lists from m_endpoints and then signals the view; a change of the favourites
 * takes the same path. The list models get this object as their row source, through which stars,
 * provider labels and on-device status are answered from the state held here. Downloads and
 * deletions go to LocalModelRows, whose signals refresh the rows. A selection is published to the
 * container, stored, and ends with closeRequested.
 */
#include "screens/models/model_selection_sheet_state.h"

#include "i18n/tr.h"
#include "providers/favorite_models_notifier.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "providers/user_providers.h"
#include "services/platform/local_llm_model_catalog_service.h"
#include "storage/preference_table.h"
#include "utils/log.h"

#include <QPointer>

namespace zolvi {

using namespace model_selection;

namespace {

QVariantMap option(const QString &value, const QString &label)
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("label"), label}};
}

} // namespace

ModelSelectionSheetState::ModelSelectionSheetState(std::shared_ptr<registry::Container> container,
                                                   std::vector<Endpoint> endpoints, LocalModelHost host, QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_endpoints(std::move(endpoints))
    , m_favorites(new ModelListModel(this, this))
    , m_advanced(new ModelListModel(this, this))
    , m_basic(new ModelListModel(this, this))
{
    m_language = m_container->read(effectiveLocaleProvider);
    // tr translates with the cached m_language, so that is replaced before anything is signalled.
    // The rows are refreshed as well because their on-device status and tooltip texts are
    // translated in localRow.
    m_container->listen(effectiveLocaleProvider, this, [this] {
        m_language = m_container->read(effectiveLocaleProvider);
        Q_EMIT languageChanged();
        Q_EMIT controlsChanged();
        Q_EMIT listsChanged();
        for (ModelListModel *m : {m_favorites, m_advanced, m_basic})
            m->refreshRows();
    });
    m_container->listen(favoriteModelsProvider, this, [this] { compose(); });

    auto catalog = m_container->read(localLlmModelCatalogProvider);
    // Created before compose fills the lists: localRow uses m_local without a null check, so no
    // on-device row may be asked for before this point.
    m_local = new LocalModelRows(std::move(host), std::move(catalog), this);
    connect(m_local, &LocalModelRows::specChanged, this, [this](const QString &spec) {
        for (ModelListModel *m : {m_favorites, m_advanced, m_basic})
            m->refreshSpec(spec);
    });
    connect(m_local, &LocalModelRows::allChanged, this, [this] {
        for (ModelListModel *m : {m_favorites, m_advanced, m_basic})
            m->refreshRows();
    });
    // The dialog texts are built when the failure arrives, in the language in force at that
    // moment.
    connect(m_local, &LocalModelRows::downloadFailed, this, [this](const QString &spec, const QString &message) {
        const LocalModelFailureDialog dialog = localModelFailureDialog(spec, message, m_language);
        Q_EMIT downloadFailed(dialog.title, dialog.body);
    });

    // The order matters: availableProviders sorts by the loaded names, and compose checks the
    // chosen filter against m_providers.
    loadProviderNames();
    // The catalogue and the names stay as they are while the sheet is open.
    m_providers = availableProviders(m_endpoints, m_providerNames);
    compose();

    QStringList specs;
    // Only on-device endpoints with a non-blank spec are handed over; cloud models have no local
    // files to ask about.
    for (const Endpoint &e : m_endpoints) {
        const QString spec = localModelSpec(e);
        if (isLocalLlmEndpoint(e) && !spec.isEmpty())
            specs << spec;
    }
    m_local->load(specs);
}

ModelSelectionSheetState::~ModelSelectionSheetState() = default;

void ModelSelectionSheetState::loadProviderNames()
{
    try {
        const AssetReader reader = m_container->read(assetReaderProvider);
        m_providerNames = parseProviderNames(reader(QStringLiteral("assets/providers.json")));
    } catch (const std::exception &e) {
        // Ids stand in for the names.
        logLine(QStringLiteral("[ModelSelector] Provider names unavailable: ") + QString::fromUtf8(e.what()));
        m_providerNames.clear();
    }
}

std::shared_ptr<FavoriteModelsNotifier> ModelSelectionSheetState::favoritesNotifier() const
{
    return m_container->notifier(favoriteModelsProvider);
}

bool ModelSelectionSheetState::showPrices() const { return !creditsDisplayDisabled(); }

void ModelSelectionSheetState::setSortKey(const QString &key)
{
    if (key == m_sortKey)
        return;
    m_sortKey = key;
    compose();
}

void ModelSelectionSheetState::setSearchQuery(const QString &text)
{
    // Trimmed before the comparison, so typing a space after a word does not rebuild the lists.
    const QString trimmed = text.trimmed();
    if (trimmed == m_searchQuery)
        return;
    m_searchQuery = trimmed;
    compose();
}

void ModelSelectionSheetState::setProviderFilter(const QString &provider)
{
    if (provider == m_providerFilter)
        return;
    m_providerFilter = provider;
    compose();
}

QString ModelSelectionSheetState::effectiveProviderFilter() const
{
    // Resolved on each call, which leaves the stored choice untouched. The value "all" gives "all"
    // on both branches.
    return m_providers.contains(m_providerFilter) ? m_providerFilter : kAllProviders;
}

void ModelSelectionSheetState::setShowCodeModels(bool show)
{
    if (show == m_showCodeModels)
        return;
    m_showCodeModels = show;
    compose();
}

void ModelSelectionSheetState::setCurrentTab(int tab)
{
    // Values outside the three tabs are ignored. The lists do not depend on the tab, so compose is
    // not needed; the signal is, because filtersEnabled is derived from the tab.
    if (tab == m_currentTab || tab < 0 || tab > 2)
        return;
    m_currentTab = tab;
    Q_EMIT controlsChanged();
}

QVariantList ModelSelectionSheetState::sortOptions() const
{
    QVariantList out{option(kSortName, tr(QStringLiteral("sortOptionName"))),
                     option(kSortPopularity, tr(QStringLiteral("sortOptionPopularity")))};
    // Without prices on show, an order by price would have no visible reason, so both price keys
    // are left out.
    if (showPrices()) {
        out << option(kSortHighest, tr(QStringLiteral("sortOptionHighest")));
        out << option(kSortLowest, tr(QStringLiteral("sortOptionLowest")));
    }
    out << option(kSortNewest, tr(QStringLiteral("sortOptionNewest")));
    return out;
}

QVariantList ModelSelectionSheetState::providerOptions() const
{
    QVariantList out{option(kAllProviders, tr(QStringLiteral("allOption")))};
    for (const QString &id : m_providers)
        out << option(id, providerLabel(id, m_providerNames));
    return out;
}

QString ModelSelectionSheetState::favoritesEmptyText() const
{
    // Neither text is in the catalogue.
    if (m_anyFavoriteResolves && !m_searchQuery.isEmpty())
        return QStringLiteral("No matching favorites");
    return QStringLiteral("No favorite models");
}

QString ModelSelectionSheetState::tr(const QString &key) const { return i18n::tr(key, m_language); }

// Rebuilds everything from the full catalogue rather than from the lists now shown, so loosening a
// filter brings endpoints back.
void ModelSelectionSheetState::compose()
{
    const QString filter = effectiveProviderFilter();

    // Copied before the rows are refreshed, since isFavorite answers from this copy.
    m_favoriteIds = favoritesNotifier()->state();
    std::vector<Endpoint> favourites;
    // Favourites keep the order of the stored ids: neither the sort key nor the provider filter
    // and Code switch apply to them, only the search. An id with no endpoint in the catalogue is
    // skipped here but stays in m_favoriteIds.
    for (const QString &id : m_favoriteIds) {
        if (const Endpoint *e = findEndpoint(id))
            favourites.push_back(*e);
    }
    m_anyFavoriteResolves = !favourites.empty();

    std::vector<Endpoint> paid;
    std::vector<Endpoint> free;
    for (const Endpoint &e : m_endpoints)
        (e.isFree() ? free : paid).push_back(e);
    // Tested before filtering, so a search or provider filter that hides every paid model does not
    // bring up the hint.
    m_showConnectHint = paid.empty();
    sortEndpoints(paid, m_sortKey, false);
    sortEndpoints(free, m_sortKey, true);

    m_favorites->setEndpoints(applySearch(favourites, m_searchQuery));
    m_advanced->setEndpoints(applyFilters(paid, filter, m_showCodeModels, m_searchQuery));
    m_basic->setEndpoints(applyFilters(free, filter, m_showCodeModels, m_searchQuery));
    // A star's state belongs to every tab.
    for (ModelListModel *m : {m_favorites, m_advanced, m_basic})
        m->refreshRows({ModelListModel::IsFavoriteRole});
    // Signalled last, so that a view reading the properties in response finds the flags and the
    // lists already matching.
    Q_EMIT controlsChanged();
    Q_EMIT listsChanged();
}

// The pointer leads into m_endpoints, which is not modified after construction, so it stays valid
// as long as this object lives. Null for an unknown id; with duplicate ids the first one wins.
const Endpoint *ModelSelectionSheetState::findEndpoint(const QString &endpointId) const
{
    for (const Endpoint &e : m_endpoints) {
        if (e.id() == endpointId)
            return &e;
    }
    return nullptr;
}

bool ModelSelectionSheetState::isFavorite(const QString &endpointId) const { return m_favoriteIds.contains(endpointId); }

QString ModelSelectionSheetState::providerLabelFor(const Endpoint &endpoint) const
{
    return providerDisplayForEndpoint(endpoint, m_providerNames);
}

ModelRowSource::LocalRow ModelSelectionSheetState::localRow(const Endpoint &endpoint) const
{
    const QString spec = localModelSpec(endpoint);
    const bool available = m_local->runtimeAvailable();
    const bool downloaded = m_local->isDownloaded(spec);
    LocalRow row;
    row.dimmed = !downloaded;
    // Deletion is tested first because a model being deleted may still count as downloaded, and
    // its row should report the deletion.
    if (m_local->isDeleting(spec)) {
        row.status = tr(QStringLiteral("deletingStatus"));
        row.statusIsError = true;
    } else if (downloaded) {
        row.status = tr(QStringLiteral("downloadedLocally"));
        // The model is on the device but the runtime to run it is not available: the text stays
        // the same and only the error mark shows it.
        row.statusIsError = !available;
    } else if (available) {
        row.status = tr(QStringLiteral("downloadToUseLocally"));
    } else {
        row.status = tr(QStringLiteral("localRuntimeUnavailable"));
        row.statusIsError = true;
    }
    const LocalModelControl control = m_local->control(spec);
    row.action = control.action;
    row.actionTooltip = control.tooltipKey.isEmpty() ? QString() : tr(control.tooltipKey);
    row.progress = control.progress;
    return row;
}

void ModelSelectionSheetState::selectEndpoint(const QString &endpointId, bool fromFavorites)
{
    select(endpointId, fromFavorites);
}

// The id is taken by value because the coroutine can outlive the call: selectEndpoint drops the
// returned task, and a reference to the caller's string could dangle after the wait.
QCoro::Task<> ModelSelectionSheetState::select(QString endpointId, bool fromFavorites)
{
    const Endpoint *found = findEndpoint(endpointId);
    if (endpointId.isEmpty() || !found)
        co_return;
    // A copy, since found points into this object, which may be gone once the write below has
    // finished.
    const Endpoint endpoint = *found;
    if (isLocalLlmEndpoint(endpoint) && !m_local->isDownloaded(localModelSpec(endpoint)))
        co_return;
    if (fromFavorites) {
        logLine(QStringLiteral("[ModelSelector] Selected from favorites: id=%1, model=%2, provider=%3, originalProvider=%4")
                    .arg(endpoint.id(), endpoint.model(), endpoint.provider(),
                         endpoint.originalProvider().value_or(QStringLiteral("null"))));
    }
    // The sheet may be destroyed while the write is pending. After the wait only locals are used:
    // the container is kept alive by its own shared pointer, and self turns null if the sheet is
    // gone.
    QPointer<ModelSelectionSheetState> self(this);
    const std::shared_ptr<registry::Container> container = m_container;
    const ApiConfig previous = container->read(apiConfigProvider);
    // Published before the write, so listeners learn of the new selection without waiting for
    // storage.
    container->setState(selectedEndpointIdProvider, std::optional<QString>(endpoint.id()));
    try {
        const std::shared_ptr<KeyValueStorage> preferences = container->read(preferencesStorageProvider);
        // A failed write is logged and does not stop the selection: the configuration is still
        // updated and the sheet still asked to close.
        co_await preferences->write(pref::selectedEndpointId.key(), endpoint.id());
    } catch (const std::exception &e) {
        // The selection holds until the application ends.
        logLine(QStringLiteral("[ModelSelector] Storing the selection failed: ") + QString::fromUtf8(e.what()));
    }
    // Provider and model come from the endpoint, while base URL and key are carried over from the
    // configuration read before the write.
    ApiConfig next;
    next.provider = endpoint.provider();
    next.baseUrl = previous.baseUrl;
    next.apiKey = previous.apiKey;
    next.model = endpoint.model();
    container->setState(apiConfigProvider, next);
    if (self)
        Q_EMIT self->closeRequested();
}

void ModelSelectionSheetState::toggleFavorite(const QString &endpointId)
{
    // No list is touched here. The listener set up in the constructor calls compose when the
    // favourites change.
    favoritesNotifier()->toggle(endpointId);
}

void ModelSelectionSheetState::moveFavorite(int oldIndex, int newIndex)
{
    // The indices count the rows on show, and a search may hide some favourites. The shown ids go
    // along so that positions can be matched to entries: with A, B and C stored and B hidden,
    // index 1 means C.
    favoritesNotifier()->reorderByVisibleIndices(oldIndex, newIndex, m_favorites->ids());
}

QVariantMap ModelSelectionSheetState::modelInfo(const QString &endpointId) const
{
    const Endpoint *e = findEndpoint(endpointId);
    if (!e)
        return {};
    QStringList lines;
    if (showPrices()) {
        // The input line is left out when its price is unknown, whereas the output line is always
        // there and reads "$0.0" for a missing price.
        if (e->inputCost())
            lines << tr(QStringLiteral("inputCostPrefix")) + QStringLiteral(": $") + formatPrice(*e->inputCost());
        lines << tr(QStringLiteral("outputCostPrefix")) + QStringLiteral(": $") + formatPrice(e->outputCost().value_or(0.0));
    }
    return {{QStringLiteral("title"), e->display()},
            {QStringLiteral("priceLines"), lines},
            {QStringLiteral("description"), e->description().value_or(QString())},
            {QStringLiteral("closeText"), tr(QStringLiteral("dismiss"))}};
}

// Guards the three on-device actions below, so that an unknown id or a cloud model makes them do
// nothing.
std::optional<QString> ModelSelectionSheetState::localSpecOf(const QString &endpointId) const
{
    const Endpoint *e = findEndpoint(endpointId);
    if (!e || !isLocalLlmEndpoint(*e))
        return std::nullopt;
    return localModelSpec(*e);
}

void ModelSelectionSheetState::downloadLocalModel(const QString &endpointId)
{
    if (const std::optional<QString> spec = localSpecOf(endpointId))
        m_local->download(*spec);
}

void ModelSelectionSheetState::requestDeleteLocalModel(const QString &endpointId)
{
    // Deletes nothing itself. The endpoint id travels with the signal so that the view can pass it
    // to deleteLocalModel once the user agrees; the spec is looked up again there.
    if (localSpecOf(endpointId))
        Q_EMIT deleteConfirmationRequested(endpointId, tr(QStringLiteral("deleteModel")),
                                           tr(QStringLiteral("deleteModelConfirmLocal")));
}

void ModelSelectionSheetState::deleteLocalModel(const QString &endpointId)
{
    if (const std::optional<QString> spec = localSpecOf(endpointId))
        m_local->remove(*spec);
}

} // namespace zolvi
