/*
 * Turns the on-device catalogue into list rows and pairs each with the live state the host reports
 * for its model. A refresh asks for the memory size and the chip, reads the catalogue, filters and
 * sorts it, lets the host rows load the resulting specs and only then fills the list model. Names
 * and descriptions come from the stored rows, while control, progress and deletion are asked of
 * the shared LocalModelRows object whenever a view reads a role. Its signals therefore only have
 * to announce which rows to read again. Without a context there is no such object, and a refresh
 * merely ends the loading state.
 */
#include "screens/settings_providers/local_llm_models_state.h"

#include "models/local_llm_custom_model.h"
#include "providers/app_object_providers.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "screens/settings/settings_screen_state.h"
#include "services/cloud/model_asset_sync_service.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <algorithm>

namespace zolvi {

namespace {

// Both constructors hand these keys to the base class. Texts that this code looks up by itself,
// such as "modelDownloaded" or "bundledLocalModelDescription", go through text() or pageText() and
// are not listed.
const QStringList kTextKeys{
    QStringLiteral("localModels"),      QStringLiteral("localRuntimeUnavailable"), QStringLiteral("deletingStatus"),
    QStringLiteral("deleteModel"),      QStringLiteral("deleteModelConfirmLocal"), QStringLiteral("cancel"),
    QStringLiteral("delete"),           QStringLiteral("ok"),                      QStringLiteral("backTooltip"),
    QStringLiteral("closeTooltip"),
};

const QString kCatalogueFile = QStringLiteral("models.mlx.json");

// An absent member, a null and a text of blanks all come back empty, so callers need only one
// isEmpty() check to pick their fallback.
QString trimmedText(const OrderedJson &record, const char *key)
{
    const auto it = record.find(key);
    return it == record.end() || it->is_null() ? QString() : json::textForm(*it).trimmed();
}

} // namespace

LocalModelsPageContext LocalModelsPageContext::fromRegistry(registry::Container &container)
{
    LocalModelsPageContext context;
    context.host = LocalModelHost::channel(container.read(localLLMHostClientProvider));
    context.device = container.read(deviceAnswersProvider);
    const std::shared_ptr<ModelAssetSyncService> sync = container.read(modelAssetSyncServiceProvider);
    // The function owns a share of the sync service, so any copy of the context can read the
    // catalogue without the container.
    context.catalogue = [sync] { return sync->readModelJson(kCatalogueFile); };
    context.downloads = container.read(localLlmModelCatalogProvider);
    return context;
}

// The two device answers may be unknown; they are passed on as they are, and the eligibility check
// decides what an unknown one means. A catalogue that is not an array gives no rows rather than an
// error.
QList<LocalModelRowInfo> localModelRowsFor(const OrderedJson &list, std::optional<bool> isAppleSilicon,
                                           std::optional<qint64> physicalMemoryBytes)
{
    QList<LocalModelRowInfo> rows;
    if (!list.is_array())
        return rows;
    for (const OrderedJson &record : list) {
        // The object test has to come first, so that the eligibility check only gets records with
        // members to look up.
        if (!record.is_object() || !LocalLLMCustomModel::isEligibleForDevice(record, isAppleSilicon, physicalMemoryBytes))
            continue;
        const QString model = trimmedText(record, "model");
        // The model is the spec used for every later call to the host, so a record without one
        // could be neither downloaded nor deleted.
        if (model.isEmpty())
            continue;
        QString display = trimmedText(record, "display");
        if (display.isEmpty())
            display = LocalLLMCustomModel::defaultDisplayForModel(model);
        rows.append({model, display, trimmedText(record, "description")});
    }
    // Names that differ only in case compare as equal, and the stable sort leaves them in
    // catalogue order: "Beta", "alpha", "ALPHA" becomes "alpha", "ALPHA", "Beta".
    std::stable_sort(rows.begin(), rows.end(), [](const LocalModelRowInfo &a, const LocalModelRowInfo &b) {
        return a.display.toLower() < b.display.toLower();
    });
    return rows;
}

// ---- List model -----------------------------------------------------------------------------------

LocalModelsListModel::LocalModelsListModel(const LocalLlmModelsState &page, QObject *parent)
    : QAbstractListModel(parent)
    , m_page(page)
{
}

int LocalModelsListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of the rows, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Answers in two steps: the first switch covers what the stored row, or a plain deletion check,
// can tell, and the second covers the roles that need the model's control. `local` is null until a
// context is set, and each use allows for that.
QVariant LocalModelsListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const LocalModelRowInfo &row = m_rows.at(index.row());
    const LocalModelRows *local = m_page.localModels();
    switch (role) {
    case SpecRole:
        return row.model;
    case Qt::DisplayRole:
    case DisplayNameRole:
        return row.display;
    case DescriptionRole:
        // The fallback is looked up at read time and not stored in the row, so it follows the
        // page's language.
        return row.description.isEmpty() ? m_page.pageText(QStringLiteral("bundledLocalModelDescription"))
                                         : row.description;
    case DeletingRole:
        return local && local->isDeleting(row.model);
    default:
        break;
    }
    // Asked for only after the first switch, so reading a name or description costs no control
    // lookup. Without host rows, a default control stands in.
    const LocalModelControl control = local ? local->control(row.model) : LocalModelControl{};
    switch (role) {
    case ActionRole:
        return control.action;
    case ActionTooltipRole:
        return control.tooltipKey.isEmpty() ? QString() : m_page.pageText(control.tooltipKey);
    case ProgressRole:
        return control.progress;
    default:
        return {};
    }
}

QHash<int, QByteArray> LocalModelsListModel::roleNames() const
{
    return {{SpecRole, "spec"},           {DisplayNameRole, "displayName"},   {DescriptionRole, "description"},
            {DeletingRole, "deleting"},    {ActionRole, "action"},             {ActionTooltipRole, "actionTooltip"},
            {ProgressRole, "progress"}};
}

// Equal rows are not reset, because a reset makes views drop their delegates and scroll position.
// Their controls may still have changed during the load, so the rows are announced for re-reading
// instead.
void LocalModelsListModel::setRows(QList<LocalModelRowInfo> rows)
{
    if (rows == m_rows) {
        refreshAll();
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void LocalModelsListModel::refreshSpec(const QString &spec)
{
    for (int i = 0; i < m_rows.size(); ++i) {
        // The search goes on after a match, since the catalogue may list the same model twice and
        // both rows show its state. Naming no roles in dataChanged means that all of them may have
        // changed.
        if (m_rows.at(i).model == spec)
            Q_EMIT dataChanged(index(i), index(i));
    }
}

void LocalModelsListModel::refreshAll()
{
    // An empty list has no first or last index to announce.
    if (!m_rows.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(m_rows.size()) - 1));
}

// ---- Page -------------------------------------------------------------------------------------------

LocalLlmModelsState::LocalLlmModelsState(LocalModelsPageContext context, QString language, QObject *parent)
    : ProviderPageState(kTextKeys, {}, std::move(language), true, parent)
    , m_models(*this)
{
    useContext(std::move(context));
    // Fallback descriptions and tooltips are translated when read, so a new language makes every
    // row stale.
    connect(this, &ProviderPageState::languageChanged, &m_models, &LocalModelsListModel::refreshAll);
}

LocalLlmModelsState::LocalLlmModelsState(QObject *parent)
    : ProviderPageState(kTextKeys, {}, {}, true, parent)
    , m_models(*this)
{
    connect(this, &ProviderPageState::languageChanged, &m_models, &LocalModelsListModel::refreshAll);
}

LocalLlmModelsState::~LocalLlmModelsState() = default;

void LocalLlmModelsState::bindToShell(SettingsScreenState &shell)
{
    // Connected before the registry is read, so that going back works even when that read throws.
    connect(this, &LocalLlmModelsState::back, &shell, &SettingsScreenState::back);
    try {
        useContext(LocalModelsPageContext::fromRegistry(*shell.container()));
    } catch (const std::exception &e) {
        // The page then shows the notice and no rows.
        logLine(QStringLiteral("[LocalModels] The local models are unavailable: ") + errorText(e));
    }
}

// Replaces the context and builds new host rows from it. Deleting the old object also drops its
// connections, so no signal arrives twice, and it clears the QPointer that a refresh under way
// holds.
void LocalLlmModelsState::useContext(LocalModelsPageContext context)
{
    m_pageContext = std::move(context);
    delete m_local;
    m_local = new LocalModelRows(m_pageContext.host, m_pageContext.downloads, this);
    connect(m_local, &LocalModelRows::specChanged, &m_models, &LocalModelsListModel::refreshSpec);
    // `changed` goes out as well because runtimeAvailable is read from the same object and
    // notifies through it.
    connect(m_local, &LocalModelRows::allChanged, this, [this] {
        m_models.refreshAll();
        Q_EMIT changed();
    });
    // Snack bars: the text, ": " and the model, or the failure's full text.
    const auto snack = [this](const char *key, const QString &detail, bool isError) {
        Q_EMIT messageShown(text(QLatin1String(key)) + QStringLiteral(": ") + detail, isError);
    };
    connect(m_local, &LocalModelRows::downloaded, this, [snack](const QString &spec) { snack("modelDownloaded", spec, false); });
    connect(m_local, &LocalModelRows::removed, this, [snack](const QString &spec) { snack("modelDeleted", spec, false); });
    connect(m_local, &LocalModelRows::removeFailed, this,
            [snack](const QString &, const QString &error) { snack("deleteFailed", error, true); });
    // A failed download is passed on as a title and body for a dialog, unlike the other outcomes,
    // which become snack bars. The language is read when the failure arrives, not when the
    // connection is made.
    connect(m_local, &LocalModelRows::downloadFailed, this, [this](const QString &spec, const QString &message) {
        const LocalModelFailureDialog dialog = localModelFailureDialog(spec, message, language());
        Q_EMIT downloadFailed(dialog.title, dialog.body);
    });
}

bool LocalLlmModelsState::runtimeAvailable() const
{
    return m_local && m_local->runtimeAvailable();
}

// The page can be destroyed at any co_await, so up to the check of `self` the coroutine works on
// local copies and guarded pointers only.
QCoro::Task<> LocalLlmModelsState::refresh()
{
    if (!m_local) {
        m_loading = false;
        Q_EMIT changed();
        co_return;
    }
    QPointer<LocalLlmModelsState> self(this);
    // A copy, so that the catalogue function and the service it holds outlive the page while they
    // are awaited.
    const LocalModelsPageContext context = m_pageContext;
    const QPointer<LocalModelRows> local = m_local;
    m_loading = true;
    Q_EMIT changed();

    // No value means that loading failed and the old rows stay; an empty list means that the
    // catalogue gave nothing and the rows are cleared.
    std::optional<QList<LocalModelRowInfo>> rows;
    try {
        const std::optional<qint64> memory = co_await context.device.physicalMemoryBytes();
        const std::optional<bool> appleSilicon = co_await context.device.isAppleSilicon();
        const std::optional<OrderedJson> list = co_await context.catalogue();
        rows = list ? localModelRowsFor(*list, appleSilicon, memory) : QList<LocalModelRowInfo>();
    } catch (const std::exception &e) {
        // The page keeps what it showed.
        logLine(QStringLiteral("[LocalModels] Loading the local models failed: ") + errorText(e));
    }
    // `local` turns null when the page goes or its context is replaced during the waits above.
    if (rows && local) {
        QStringList specs;
        for (const LocalModelRowInfo &row : std::as_const(*rows))
            specs << row.model;
        // The runtime, the stored list and what the host holds; a failure keeps the stored list.
        co_await local->load(specs);
    }
    if (!self)
        co_return;
    // Set after the host rows have loaded, so that views reading the new rows find their controls
    // known.
    if (rows)
        m_models.setRows(*rows);
    // Reached after a failure too, so the page does not stay in its loading state.
    m_loading = false;
    Q_EMIT changed();
}

void LocalLlmModelsState::downloadModel(const QString &spec)
{
    if (m_local)
        m_local->download(spec);
}

void LocalLlmModelsState::removeModel(const QString &spec)
{
    if (m_local)
        m_local->remove(spec);
}

} // namespace zolvi
