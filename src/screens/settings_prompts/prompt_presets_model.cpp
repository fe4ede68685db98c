/*
 * Exposes a flat list of prompt presets to views, together with which one is selected. The
 * selection is stored as an id, not a row, so it survives inserts and removals, and the selected
 * role is worked out on each read. Changes to the list are announced through the model's signals
 * so that views stay in step.
 */
#include "screens/settings_prompts/prompt_presets_model.h"

namespace zolvi {

int PromptPresetsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_presets.size());
}

const ChatPromptPreset *PromptPresetsModel::at(int row) const
{
    // Points into the list, so the result must not be kept across a change to the presets.
    return row >= 0 && row < m_presets.size() ? &m_presets[row] : nullptr;
}

QVariant PromptPresetsModel::data(const QModelIndex &index, int role) const
{
    // An invalid index has row -1, which at() turns into null.
    const ChatPromptPreset *preset = at(index.row());
    if (!preset)
        return {};
    switch (role) {
    case PresetIdRole:
        return preset->id;
    case NameRole:
        return preset->name;
    case PromptRole:
        return preset->prompt;
    case IsCustomRole:
        return preset->isCustom;
    case SelectedRole:
        return isSelected(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> PromptPresetsModel::roleNames() const
{
    return {{PresetIdRole, "presetId"},
            {NameRole, "name"},
            {PromptRole, "prompt"},
            {IsCustomRole, "isCustom"},
            {SelectedRole, "selected"}};
}

bool PromptPresetsModel::isSelected(int row) const
{
    // Needs a valid row, which data() has already checked through at(). With no selected id, no
    // row is selected.
    return m_selectedId && m_presets[row].id == *m_selectedId;
}

void PromptPresetsModel::reset(QList<ChatPromptPreset> presets, std::optional<QString> selectedId)
{
    beginResetModel();
    m_presets = std::move(presets);
    m_selectedId = std::move(selectedId);
    endResetModel();
    Q_EMIT countChanged();
}

void PromptPresetsModel::append(const ChatPromptPreset &preset)
{
    const int row = int(m_presets.size());
    // Must come before the list changes. With three presets the new row is 3, given as both first
    // and last.
    beginInsertRows({}, row, row);
    m_presets.append(preset);
    endInsertRows();
    Q_EMIT countChanged();
}

void PromptPresetsModel::replace(int row, const ChatPromptPreset &preset)
{
    if (!at(row))
        return;
    m_presets[row] = preset;
    // Naming no roles means all may have changed, including the selected one, since the new preset
    // can carry another id.
    Q_EMIT dataChanged(index(row), index(row));
}

void PromptPresetsModel::remove(int row)
{
    if (!at(row))
        return;
    // The selected id is kept even if its preset is removed; no remaining row then matches it
    // unless another has the same id.
    beginRemoveRows({}, row, row);
    m_presets.removeAt(row);
    endRemoveRows();
    Q_EMIT countChanged();
}

void PromptPresetsModel::setSelectedId(std::optional<QString> id)
{
    if (id == m_selectedId)
        return;
    // Keeps the old id so that both affected rows can be announced. Going from "a" to "b" in a
    // list a, b, c signals rows 0 and 1 and leaves row 2 alone.
    const std::optional<QString> old = std::exchange(m_selectedId, std::move(id));
    for (int row = 0; row < m_presets.size(); ++row) {
        const QString &presetId = m_presets[row].id;
        if ((old && presetId == *old) || (m_selectedId && presetId == *m_selectedId))
            Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
    }
}

} // namespace zolvi
