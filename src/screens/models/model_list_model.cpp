/*
 * Presents a list of endpoints to QML views and turns a new list into the row removals, moves,
 * insertions and updates that lead to it. Cell values come partly from the endpoint itself and
 * partly from the row source, which is asked at each read and not cached. When the source's
 * answers change, one of the refresh methods must therefore be called so that views read again.
 * Updating row by row relies on ids being unique; with duplicates the whole model is reset.
 */
#include "screens/models/model_list_model.h"

#include "screens/models/model_selection_rules.h"

#include <QSet>

namespace zolvi {

namespace {

bool hasDuplicateIds(const std::vector<Endpoint> &list)
{
    QSet<QString> seen;
    for (const Endpoint &e : list) {
        if (seen.contains(e.id()))
            return true;
        seen.insert(e.id());
    }
    return false;
}

} // namespace

// The source is kept as a plain pointer and used by data() without a null check, so it must be set
// and outlive the reads.
ModelListModel::ModelListModel(const ModelRowSource *source, QObject *parent)
    : QAbstractListModel(parent)
    , m_source(source)
{
}

int ModelListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : count();
}

QHash<int, QByteArray> ModelListModel::roleNames() const
{
    return {
        {EndpointIdRole, "endpointId"},
        {DisplayRole, "display"},
        {ModelRole, "model"},
        {ProviderIdRole, "providerId"},
        {ProviderLabelRole, "providerLabel"},
        {TokensTextRole, "tokensText"},
        {InputCostTextRole, "inputCostText"},
        {OutputCostTextRole, "outputCostText"},
        {IsFavoriteRole, "isFavorite"},
        {TintRole, "tint"},
        {IsLocalRole, "isLocal"},
        {LocalStatusRole, "localStatus"},
        {LocalStatusIsErrorRole, "localStatusIsError"},
        {LocalActionRole, "localAction"},
        {LocalActionTooltipRole, "localActionTooltip"},
        {ProgressRole, "progress"},
        {DimmedRole, "dimmed"},
    };
}

QVariant ModelListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const Endpoint &e = m_rows[static_cast<size_t>(index.row())];
    // Free endpoints show empty price texts even while prices are switched on.
    const bool prices = m_source->showPrices() && !e.isFree();
    switch (role) {
    case EndpointIdRole:
        return e.id();
    case DisplayRole:
        return e.display();
    case ModelRole:
        return e.model();
    case ProviderIdRole:
        return e.provider();
    case ProviderLabelRole:
        return m_source->providerLabelFor(e);
    case TokensTextRole:
        return e.tokens() ? model_selection::formatTokens(*e.tokens()) : QString();
    case InputCostTextRole:
        return prices && e.inputCost() ? model_selection::formatCost(e.inputCost()) : QString();
    case OutputCostTextRole:
        return prices && e.outputCost() ? model_selection::formatCost(e.outputCost()) : QString();
    case IsFavoriteRole:
        return m_source->isFavorite(e.id());
    case TintRole:
        return model_selection::costShadeColor(e);
    case IsLocalRole:
        return model_selection::isLocalLlmEndpoint(e);
    default:
        break;
    }
    // Other endpoints get neutral values here, without the source being asked for a local row.
    // They keep each role's type (bool, number or string), so delegates need no special case.
    if (!model_selection::isLocalLlmEndpoint(e)) {
        switch (role) {
        case LocalStatusIsErrorRole:
        case DimmedRole:
            return false;
        case ProgressRole:
            return -1.0;
        default:
            return QString();
        }
    }
    const ModelRowSource::LocalRow local = m_source->localRow(e);
    switch (role) {
    case LocalStatusRole:
        return local.status;
    case LocalStatusIsErrorRole:
        return local.statusIsError;
    case LocalActionRole:
        return local.action;
    case LocalActionTooltipRole:
        return local.actionTooltip;
    case ProgressRole:
        return local.progress;
    case DimmedRole:
        return local.dimmed;
    default:
        return {};
    }
}

QStringList ModelListModel::ids() const
{
    QStringList out;
    for (const Endpoint &e : m_rows)
        out << e.id();
    return out;
}

void ModelListModel::setEndpoints(std::vector<Endpoint> endpoints)
{
    const int before = count();
    // The current rows are checked too, since an earlier list with duplicates may have been stored
    // through this very branch.
    if (hasDuplicateIds(endpoints) || hasDuplicateIds(m_rows)) {
        // Rows cannot be told apart by id: start over.
        beginResetModel();
        m_rows = std::move(endpoints);
        endResetModel();
        if (count() != before)
            Q_EMIT countChanged();
        return;
    }

    QSet<QString> wanted;
    for (const Endpoint &e : endpoints)
        wanted.insert(e.id());
    // Rows that go, in runs from the end so indices stay valid.
    for (int i = count() - 1; i >= 0;) {
        if (wanted.contains(m_rows[static_cast<size_t>(i)].id())) {
            --i;
            continue;
        }
        // Extends the run towards the front so that it goes in one removal. With rows A B C D and
        // only A and D wanted, i stops at C, first reaches B, rows 1 to 2 are removed and the scan
        // resumes at A.
        int first = i;
        while (first > 0 && !wanted.contains(m_rows[static_cast<size_t>(first - 1)].id()))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + i + 1);
        endRemoveRows();
        i = first - 1;
    }

    // At the start of each pass, rows 0 to i - 1 already equal the new list. Every remaining row
    // is wanted somewhere, so after the last pass both lists have the same length and order.
    for (int i = 0; i < static_cast<int>(endpoints.size()); ++i) {
        const Endpoint &target = endpoints[static_cast<size_t>(i)];
        // The same id in the right place: only a change of content is announced, and an identical
        // row causes no signal.
        if (i < count() && m_rows[static_cast<size_t>(i)].id() == target.id()) {
            if (!(m_rows[static_cast<size_t>(i)] == target)) {
                m_rows[static_cast<size_t>(i)] = target;
                Q_EMIT dataChanged(index(i), index(i));
            }
            continue;
        }
        int from = -1;
        // Searching behind i is enough, because the rows before it are settled and ids are unique.
        for (int j = i + 1; j < count(); ++j) {
            if (m_rows[static_cast<size_t>(j)].id() == target.id()) {
                from = j;
                break;
            }
        }
        if (from >= 0) {
            // The row always moves towards the front (i < from), so the destination index needs no
            // adjustment. Turning A B C into C A B takes one move from 2 to 0, after which A and B
            // already match.
            beginMoveRows({}, from, from, {}, i);
            Endpoint moved = std::move(m_rows[static_cast<size_t>(from)]);
            m_rows.erase(m_rows.begin() + from);
            m_rows.insert(m_rows.begin() + i, std::move(moved));
            endMoveRows();
            // A moved row may have changed content as well; the move alone would not make views
            // read it again.
            if (!(m_rows[static_cast<size_t>(i)] == target)) {
                m_rows[static_cast<size_t>(i)] = target;
                Q_EMIT dataChanged(index(i), index(i));
            }
        } else {
            beginInsertRows({}, i, i);
            m_rows.insert(m_rows.begin() + i, target);
            endInsertRows();
        }
    }
    // Compared over the whole update, so replacing one row by another emits nothing here although
    // rows were removed and inserted.
    if (count() != before)
        Q_EMIT countChanged();
}

void ModelListModel::refreshRows(const QList<int> &roles)
{
    // An empty model has no last row to name. An empty role list tells views that any role may
    // have changed.
    if (count() > 0)
        Q_EMIT dataChanged(index(0), index(count() - 1), roles);
}

void ModelListModel::refreshSpec(const QString &spec)
{
    for (int i = 0; i < count(); ++i) {
        const Endpoint &e = m_rows[static_cast<size_t>(i)];
        // The loop does not stop at the first match, as several rows may share a spec. No roles
        // are named because status, action, progress and dimming can change together.
        if (model_selection::isLocalLlmEndpoint(e) && model_selection::localModelSpec(e) == spec)
            Q_EMIT dataChanged(index(i), index(i));
    }
}

} // namespace zolvi
