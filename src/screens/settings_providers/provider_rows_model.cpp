/*
 * Feeds the providers section's rows to a view by role name: a new load resets the list, while a
 * change to one provider reports only that provider's row.
 */
#include "screens/settings_providers/provider_rows_model.h"

namespace zolvi {

bool ProviderRow::hasSettings() const
{
    // The id is compared in lower case, so "Custom_API" has settings even when it needs no key.
    return needsKey || id.toLower() == QLatin1String("custom_api");
}

int ProviderRowsModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent asks for the children of a row, and a flat list has none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ProviderRowsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const ProviderRow &row = m_rows.at(index.row());
    switch (role) {
    case IdRole:
        return row.id;
    case Qt::DisplayRole:
    case NameRole:
        // A provider without a name is shown by its id.
        return row.name.isEmpty() ? row.id : row.name;
    case NeedsKeyRole:
        return row.needsKey;
    case EnabledRole:
        return row.enabled;
    case HasSettingsRole:
        return row.hasSettings();
    case SwitchUsableRole:
        return row.switchUsable();
    default:
        return {};
    }
}

QHash<int, QByteArray> ProviderRowsModel::roleNames() const
{
    // This map replaces the base class's role names, so a delegate gets the display text through
    // "name".
    return {{IdRole, "providerId"},          {NameRole, "name"},
            {NeedsKeyRole, "needsKey"},      {EnabledRole, "providerEnabled"},
            {HasSettingsRole, "hasSettings"}, {SwitchUsableRole, "switchUsable"}};
}

void ProviderRowsModel::setRows(QList<ProviderRow> rows)
{
    // Equal rows skip the reset, which would make views rebuild their delegates.
    if (rows == m_rows)
        return;
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void ProviderRowsModel::updateRow(const ProviderRow &row)
{
    // The search stops at the first row with this id; an id that is not in the list, such as a
    // hidden provider's, changes nothing.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id != row.id)
            continue;
        if (m_rows[i] == row)
            return;
        m_rows[i] = row;
        const QModelIndex at = index(i);
        Q_EMIT dataChanged(at, at);
        return;
    }
}

} // namespace zolvi
