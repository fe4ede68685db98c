#pragma once

#include <QAbstractListModel>
#include <QByteArrayList>
#include <QList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include "utils/row_sync.h"

namespace zolvi {

// The rows of a voice picker (models, voices) as the view reads them: one map per row, its
// members the roles, "id" the row's key (the role "rowId" in a view, where "id" cannot be a
// property). A new list changes only the rows that differ.
class VoiceRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the voice pickers")
    ROW_SYNC_FRIEND;

public:
    explicit VoiceRowsModel(QByteArrayList roles, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<QVariantMap> &rows() const { return m_rows; }
    // The row with this id; an empty map when there is none.
    QVariantMap row(const QString &id) const;
    void setRows(const QList<QVariantMap> &rows);

private:
    QByteArrayList m_roles;
    QList<QVariantMap> m_rows;
};

} // namespace zolvi
