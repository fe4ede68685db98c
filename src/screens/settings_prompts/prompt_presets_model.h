#pragma once

#include "models/chat_prompt_preset.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <optional>

namespace zolvi {

// The presets of one mode as the prompt page lists them: the built-ins, then the user's own in
// stored order, each marked when its id is the selected one. Changed row by row.
class PromptPresetsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the prompt page")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged FINAL)

public:
    enum Role { PresetIdRole = Qt::UserRole + 1, NameRole, PromptRole, IsCustomRole, SelectedRole };
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<ChatPromptPreset> &presets() const { return m_presets; }
    const ChatPromptPreset *at(int row) const;

    void reset(QList<ChatPromptPreset> presets, std::optional<QString> selectedId);
    void append(const ChatPromptPreset &preset);
    void replace(int row, const ChatPromptPreset &preset);
    void remove(int row);
    void setSelectedId(std::optional<QString> id);

Q_SIGNALS:
    void countChanged();

private:
    bool isSelected(int row) const;

    QList<ChatPromptPreset> m_presets;
    std::optional<QString> m_selectedId;
};

} // namespace zolvi
