#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

// One row of the providers section as the view draws it. The key itself never reaches the
// view: only whether there is one.
struct ProviderRow {
    QString id;
    QString name;
    bool needsKey = true;
    bool enabled = false;
    bool hasKey = false;

    // A settings button: a key to configure, or the custom endpoints.
    bool hasSettings() const;
    // The switch reacts when no key is needed or one has been entered.
    bool switchUsable() const { return !needsKey || hasKey; }
    bool operator==(const ProviderRow &) const = default;
};

// The rows of the providers section, updated row by row.
class ProviderRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the providers section")
public:
    enum Role { IdRole = Qt::UserRole + 1, NameRole, NeedsKeyRole, EnabledRole, HasSettingsRole, SwitchUsableRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ProviderRow> &rows() const { return m_rows; }
    // Replaces every row (a new load).
    void setRows(QList<ProviderRow> rows);
    // Changes the row of that provider, when shown; others are untouched.
    void updateRow(const ProviderRow &row);

private:
    QList<ProviderRow> m_rows;
};

} // namespace zolvi
