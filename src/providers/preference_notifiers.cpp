/*
 * Changes a setting in memory first and then writes it to the preferences, so listeners need not
 * wait for the disk. The preset and effort notifiers leave loading and storing to their shared
 * base. The edit settings hold two values under two keys, so they repeat that pattern themselves:
 * one load for both, but a separate write for each.
 */
#include "providers/preference_notifiers.h"

namespace zolvi {

OutputLengthPresetSelectionNotifier::OutputLengthPresetSelectionNotifier(std::shared_ptr<KeyValueStorage> preferences)
    : PreferenceNotifier<QString>(std::move(preferences), pref::outputLengthPresetId)
{
}

QCoro::Task<> OutputLengthPresetSelectionNotifier::setPresetId(QString id)
{
    const QString trimmed = id.trimmed();
    // A blank id returns a task that is already finished, so callers can await the result either
    // way.
    if (trimmed.isEmpty())
        return []() -> QCoro::Task<> { co_return; }();
    return store(trimmed);
}

ReasoningEffortNotifier::ReasoningEffortNotifier(std::shared_ptr<KeyValueStorage> preferences)
    : PreferenceNotifier<ReasoningEffort>(std::move(preferences), pref::reasoningEffort)
{
}

QCoro::Task<> ReasoningEffortNotifier::setEffort(ReasoningEffort effort)
{
    return store(effort);
}

EditSettingsNotifier::EditSettingsNotifier(std::shared_ptr<KeyValueStorage> preferences)
    : registry::StateNotifier<EditSettings>(EditSettings{})
    , m_preferences(std::move(preferences))
    , m_gate(std::make_shared<LoadGate>())
{
    // Not awaited: a QCoro task starts running at once and continues by itself after the
    // constructor returns.
    load();
}

QCoro::Task<> EditSettingsNotifier::load()
{
    // The notifier may be destroyed while the reads are pending, so the coroutine works on its own
    // copies and touches the object only after checking this pointer.
    QPointer<EditSettingsNotifier> self(this);
    auto preferences = m_preferences;
    auto gate = m_gate;
    std::optional<EditSettings> loaded;
    try {
        const auto conversations = co_await preferences->read(pref::editModeConversations.key());
        const auto notes = co_await preferences->read(pref::editModeNotes.key());
        // Set only after both reads succeed; if either throws, both modes keep their current
        // values.
        loaded = EditSettings{pref::editModeConversations.valueOf(conversations), pref::editModeNotes.valueOf(notes)};
    } catch (...) {
    }
    if (self && loaded)
        setState(*loaded);
    // Opened after a failed load as well, so that nobody waits forever.
    gate->open();
}

QCoro::Task<> EditSettingsNotifier::write(pref::Preference<EditMode> preference, EditMode mode)
{
    auto preferences = m_preferences;
    try {
        co_await preferences->write(preference.key(), preference.encode(mode));
    } catch (...) {
    }
}

QCoro::Task<> EditSettingsNotifier::setConversations(EditMode mode)
{
    // The other mode is carried over from the current state, and only the changed mode's key is
    // written.
    setState({mode, state().notes});
    return write(pref::editModeConversations, mode);
}

QCoro::Task<> EditSettingsNotifier::setNotes(EditMode mode)
{
    setState({state().conversations, mode});
    return write(pref::editModeNotes, mode);
}

} // namespace zolvi
