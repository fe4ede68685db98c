#pragma once

// Notifiers of settings kept in the preferences store (the settings file): each loads its key
// once, right after construction, and writes the key itself on every change. The key, the
// initial state and the reading of the stored text come from the preference table. Read and
// write failures are ignored: the state in memory stays as set. A change made before the load
// has finished can be overwritten by the stored value when it arrives.

#include "models/edit_mode.h"
#include "models/reasoning_effort.h"
#include "providers/load_gate.h"
#include "providers/registry.h"
#include "storage/key_value_storage.h"
#include "storage/preference_table.h"

#include <QPointer>

#include <memory>
#include <optional>

namespace zolvi {

template<typename S>
class PreferenceNotifier : public registry::StateNotifier<S> {
public:
    bool isLoaded() const { return m_gate->isOpen(); }
    // Completes when the initial load has finished, whatever it found.
    QCoro::Task<> loadFuture()
    {
        std::shared_ptr<LoadGate> gate = m_gate;
        co_await gate->wait();
    }
    QString key() const { return m_preference.key(); }

protected:
    // `preference` is an entry of the preference table.
    PreferenceNotifier(std::shared_ptr<KeyValueStorage> preferences, const pref::Preference<S> &preference)
        : registry::StateNotifier<S>(preference.fallback())
        , m_preferences(std::move(preferences))
        , m_preference(preference)
        , m_gate(std::make_shared<LoadGate>())
    {
        load();
    }

    // Sets the state at once, then writes it under the key.
    QCoro::Task<> store(S state)
    {
        const QString stored = m_preference.encode(state);
        this->setState(std::move(state));
        auto preferences = m_preferences;
        const QString key = m_preference.key();
        try {
            co_await preferences->write(key, stored);
        } catch (...) {
        }
    }

private:
    QCoro::Task<> load()
    {
        QPointer<QObject> self(this);
        auto preferences = m_preferences;
        auto gate = m_gate;
        const pref::Preference<S> preference = m_preference;
        std::optional<S> loaded;
        try {
            const std::optional<QString> stored = co_await preferences->read(preference.key());
            loaded = preference.decode(stored);
        } catch (...) {
        }
        if (self && loaded)
            this->setState(std::move(*loaded));
        gate->open();
    }

    std::shared_ptr<KeyValueStorage> m_preferences;
    const pref::Preference<S> m_preference;
    std::shared_ptr<LoadGate> m_gate;
};

// An on/off setting of the table's flag kind, stored as "true" or "false".
class StoredFlagNotifier : public PreferenceNotifier<bool> {
public:
    StoredFlagNotifier(std::shared_ptr<KeyValueStorage> preferences, const pref::Preference<bool> &preference)
        : PreferenceNotifier<bool>(std::move(preferences), preference)
    {
    }
    // Sets the state, then writes "true" or "false".
    QCoro::Task<> setEnabled(bool enabled) { return store(enabled); }
    QCoro::Task<> toggle() { return setEnabled(!state()); }
};

// The switches kept this way (their entries name the table's keys): the cloud account actions
// and the sync indicator, the product's cloud provider, the OpenClaw gateway feature, and the
// message input's one-shot web search.
using EnableCloudNotifier = StoredFlagNotifier;
using EnableZolviCloudNotifier = StoredFlagNotifier;
using EnableOpenClawNotifier = StoredFlagNotifier;
using WebSearchEnabledNotifier = StoredFlagNotifier;

// The selected output-length preset. The id is not checked against the presets here; an
// unknown one falls back where it is used.
class OutputLengthPresetSelectionNotifier : public PreferenceNotifier<QString> {
public:
    explicit OutputLengthPresetSelectionNotifier(std::shared_ptr<KeyValueStorage> preferences);
    // Trimmed; a blank id changes nothing.
    QCoro::Task<> setPresetId(QString id);
};

// The reasoning effort, stored by the value's name.
class ReasoningEffortNotifier : public PreferenceNotifier<ReasoningEffort> {
public:
    explicit ReasoningEffortNotifier(std::shared_ptr<KeyValueStorage> preferences);
    QCoro::Task<> setEffort(ReasoningEffort effort);
};

struct EditSettings {
    EditMode conversations = pref::editModeConversations.fallback();
    EditMode notes = pref::editModeNotes.fallback();
    bool operator==(const EditSettings &) const = default;
};

// The two edit modes, each under its own key; absent, empty or unknown names (compared
// exactly) load as each field's default.
class EditSettingsNotifier : public registry::StateNotifier<EditSettings> {
public:
    explicit EditSettingsNotifier(std::shared_ptr<KeyValueStorage> preferences);
    bool isLoaded() const { return m_gate->isOpen(); }
    QCoro::Task<> setConversations(EditMode mode);
    QCoro::Task<> setNotes(EditMode mode);

private:
    QCoro::Task<> load();
    QCoro::Task<> write(pref::Preference<EditMode> preference, EditMode mode);
    std::shared_ptr<KeyValueStorage> m_preferences;
    std::shared_ptr<LoadGate> m_gate;
};

} // namespace zolvi
