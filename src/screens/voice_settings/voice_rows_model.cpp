/*
 * Serves a list of maps to a QML view, with role numbers derived from the names given at
 * construction, and turns a whole new list into row-level steps against the old one, matched by
 * "id".
 */
#include "screens/voice_settings/voice_rows_model.h"

namespace zolvi {

namespace {
QString idOf(const QVariantMap &row)
{
    return row.value(QStringLiteral("id")).toString();
}
} // namespace

VoiceRowsModel::VoiceRowsModel(QByteArrayList roles, QObject *parent)
    : QAbstractListModel(parent)
    , m_roles(std::move(roles))
{
}

int VoiceRowsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant VoiceRowsModel::data(const QModelIndex &index, int role) const
{
    // Inverse of roleNames(): with roles {rowId, label}, Qt::UserRole + 2 gives 1, so "label".
    // Built-in roles such as Qt::DisplayRole come out negative and yield an empty QVariant.
    const int at = role - Qt::UserRole - 1;
    if (!index.isValid() || index.row() >= m_rows.size() || at < 0 || at >= m_roles.size())
        return {};
    const QByteArray &name = m_roles.at(at);
    // A view cannot name a property "id": the row's key is its "rowId".
    return m_rows.at(index.row()).value(name == "rowId" ? QStringLiteral("id") : QString::fromLatin1(name));
}

QHash<int, QByteArray> VoiceRowsModel::roleNames() const
{
    QHash<int, QByteArray> names;
    for (int i = 0; i < m_roles.size(); ++i)
        names.insert(Qt::UserRole + 1 + i, m_roles.at(i));
    return names;
}

QVariantMap VoiceRowsModel::row(const QString &id) const
{
    for (const QVariantMap &row : m_rows) {
        if (idOf(row) == id)
            return row;
    }
    return {};
}

void VoiceRowsModel::setRows(const QList<QVariantMap> &rows)
{
    // The lambda stores the new map before it emits dataChanged, because a view may call data()
    // from within that signal.
    const auto steps = listModelSyncSteps(this, m_rows, [this](int row, const QVariantMap &value) {
        m_rows[row] = value;
        Q_EMIT dataChanged(index(row), index(row));
    });
    syncRows(m_rows, rows, idOf, [](const QVariantMap &a, const QVariantMap &b) { return a == b; }, steps);
}

} // namespace zolvi
