#pragma once

// Notifiers of settings kept in the preferences store (the settings file): each loads its key
// once, right after construction, and writes the key itself on every change. Read and write
// failures are ignored: the state in memory stays as set. A change made before the load has
// finished can be overwritten by the stored value when it arrives.

#include "models/reasoning_effort.h"
#include "providers/load_gate.h"
#include "providers/registry.h"
#include "storage/key_value_storage.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

template<typename S>
class PreferenceNotifier : public registry::StateNotifier<S> {
public:
    // The state the stored text stands for; none keeps the initial state.
    using Decode = std::function<std::optional<S>(const std::optional<QString> &stored)>;

    bool isLoaded() const { return m_gate->isOpen(); }
    // Completes when the initial load has finished, whatever it found.
    QCoro::Task<> loadFuture()
    {
        std::shared_ptr<LoadGate> gate = m_gate;
        co_await gate->wait();
    }
    const QString &key() const { return m_key; }

protected:
    PreferenceNotifier(std::shared_ptr<KeyValueStorage> preferences, QString key, S initial, Decode decode)
        : registry::StateNotifier<S>(std::move(initial))
        , m_preferences(std::move(preferences))
        , m_key(std::move(key))
        , m_gate(std::make_shared<LoadGate>())
    {
        load(std::move(decode));
    }

    // Sets the state at once, then writes `stored` under the key.
    QCoro::Task<> store(S state, QString stored)
    {
        this->setState(std::move(state));
        auto preferences = m_preferences;
        const QString key = m_key;
        try {
            co_await preferences->write(key, stored);
        } catch (...) {
        }
    }

private:
    QCoro::Task<> load(Decode decode)
    {
        QPointer<QObject> self(this);
        auto preferences = m_preferences;
        auto gate = m_gate;
        const QString key = m_key;
        std::optional<S> loaded;
        try {
            const std::optional<QString> stored = co_await preferences->read(key);
            loaded = decode(stored);
        } catch (...) {
        }
        if (self && loaded)
            this->setState(std::move(*loaded));
        gate->open();
    }

    std::shared_ptr<KeyValueStorage> m_preferences;
    QString m_key;
    std::shared_ptr<LoadGate> m_gate;
};

// An on/off setting stored as "true" or "false"; a stored value counts as on exactly when its
// lower-cased text is "true". Absent keeps off.
class StoredFlagNotifier : public PreferenceNotifier<bool> {
public:
    StoredFlagNotifier(std::shared_ptr<KeyValueStorage> preferences, QString key);
    // Sets the state, then writes "true" or "false".
    QCoro::Task<> setEnabled(bool enabled);
};

// "enable_cloud": the cloud account actions and the sync indicator.
class EnableCloudNotifier : public StoredFlagNotifier {
public:
    explicit EnableCloudNotifier(std::shared_ptr<KeyValueStorage> preferences)
        : StoredFlagNotifier(std::move(preferences), QStringLiteral("enable_cloud"))
    {
    }
};

// "enable_zolvi_cloud": whether the product's cloud provider is offered.
class EnableZolviCloudNotifier : public StoredFlagNotifier {
public:
    explicit EnableZolviCloudNotifier(std::shared_ptr<KeyValueStorage> preferences)
        : StoredFlagNotifier(std::move(preferences), QStringLiteral("enable_zolvi_cloud"))
    {
    }
};

// "enable_openclaw": the OpenClaw gateway feature.
class EnableOpenClawNotifier : public StoredFlagNotifier {
public:
    explicit EnableOpenClawNotifier(std::shared_ptr<KeyValueStorage> preferences)
        : StoredFlagNotifier(std::move(preferences), QStringLiteral("enable_openclaw"))
    {
    }
};

// "web_search_enabled": the one-shot web search switch of the message input.
class WebSearchEnabledNotifier : public StoredFlagNotifier {
public:
    explicit WebSearchEnabledNotifier(std::shared_ptr<KeyValueStorage> preferences)
        : StoredFlagNotifier(std::move(preferences), QStringLiteral("web_search_enabled"))
    {
    }
    QCoro::Task<> toggle() { return setEnabled(!state()); }
};

// "output_length_preset_id": the selected output-length preset, "medium" until one is stored.
// The id is not checked against the presets here; an unknown one falls back where it is used.
class OutputLengthPresetSelectionNotifier : public PreferenceNotifier<QString> {
public:
    explicit OutputLengthPresetSelectionNotifier(std::shared_ptr<KeyValueStorage> preferences);
    // Trimmed; a blank id changes nothing.
    QCoro::Task<> setPresetId(QString id);
};

// "reasoning_effort", stored by the value's name; an unknown name loads as none.
class ReasoningEffortNotifier : public PreferenceNotifier<ReasoningEffort> {
public:
    explicit ReasoningEffortNotifier(std::shared_ptr<KeyValueStorage> preferences);
    QCoro::Task<> setEffort(ReasoningEffort effort);
};

// How a chat message or a note enters the inline editor; stored by name.
enum class EditMode { buttonsOnly, singleTap, doubleTap };
QString editModeName(EditMode mode);

struct EditSettings {
    EditMode conversations = EditMode::doubleTap;
    EditMode notes = EditMode::singleTap;
    bool operator==(const EditSettings &) const = default;
};

// "edit_mode_conversations" and "edit_mode_notes"; absent, empty or unknown names (compared
// exactly) load as each field's default.
class EditSettingsNotifier : public registry::StateNotifier<EditSettings> {
public:
    explicit EditSettingsNotifier(std::shared_ptr<KeyValueStorage> preferences);
    bool isLoaded() const { return m_gate->isOpen(); }
    QCoro::Task<> setConversations(EditMode mode);
    QCoro::Task<> setNotes(EditMode mode);

private:
    QCoro::Task<> load();
    QCoro::Task<> write(QString key, EditMode mode);
    std::shared_ptr<KeyValueStorage> m_preferences;
    std::shared_ptr<LoadGate> m_gate;
};

} // namespace zolvi
