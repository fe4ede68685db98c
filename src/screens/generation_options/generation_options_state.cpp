/*
 * Feeds a generation options view from the provider container and sends the user's choices back to
 * it. A change in a listened provider rereads the inputs, setInputs derives the look from them,
 * and changed tells the view to fetch the lists again. Choices go only to the notifiers and leave
 * m_look alone, so the selection moves when the provider's change comes back through the
 * listeners. Without a container the default inputs are shown and choices do nothing.
 */
#include "screens/generation_options/generation_options_state.h"

#include "i18n/tr.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "screens/settings_providers/provider_screens_context.h"
#include "utils/log.h"

namespace zolvi {

namespace {

const QStringList kTextKeys{"generationOptionsTitle", "generationOptionsTooltip", "generationOptionsReasoning",
                            "generationOptionsReasoningUnsupported", "generationOptionsLoadPresetsError",
                            "closeTooltip"};

// The heading of the length chips is not a catalogue text: it reads the same in every language.
const QString kLengthHeading = QStringLiteral("Approximate response length (in words):");

// A value is looked for first, so one that is present counts as ready even if an error stands
// beside it.
template<typename T>
PresetsStatus statusOf(const registry::AsyncValue<T> &value)
{
    if (value.hasValue())
        return PresetsStatus::ready;
    return value.hasError() ? PresetsStatus::failed : PresetsStatus::loading;
}

} // namespace

GenerationOptionsState::GenerationOptionsState(std::shared_ptr<registry::Container> container, QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
{
    if (m_container) {
        // One callback serves all the providers, since the inputs depend on each other: a new
        // locale changes the preset labels, a new endpoint the enabled efforts.
        const auto reread = [this] { readFromContainer(); };
        m_container->listen(effectiveLocaleProvider, this, reread);
        m_container->listen(outputLengthConfigProvider, this, reread);
        m_container->listen(outputLengthPresetIdProvider, this, reread);
        m_container->listen(reasoningEffortProvider, this, reread);
        m_container->listen(selectedEndpointIdProvider, this, reread);
        m_container->listen(modelsAssetProvider, this, reread);
        // Fills the look during construction, without waiting for a first change.
        readFromContainer();
        return;
    }
    setInputs({});
}

void GenerationOptionsState::readFromContainer()
{
    // Needs a container; the constructor calls this and registers it as a listener only when there
    // is one.
    registry::Container &c = *m_container;
    GenerationOptionsInputs in;
    in.language = c.read(effectiveLocaleProvider);
    const auto &presets = c.read(outputLengthConfigProvider);
    in.presetsStatus = statusOf(presets);
    // Until there is a value the presets stay default-built, which is harmless because
    // generationOptionsLook reads them only when the status is ready.
    if (presets.hasValue())
        in.presets = presets.value();
    in.storedPresetId = c.read(outputLengthPresetIdProvider);
    in.storedEffort = c.read(reasoningEffortProvider);
    in.selectedEndpointId = c.read(selectedEndpointIdProvider);
    const auto &catalogue = c.read(modelsAssetProvider);
    // While the catalogue is loading or has failed this stays empty, which the rules take as no
    // limit, so every effort is enabled.
    if (catalogue.hasValue())
        in.catalogue = catalogue.value();
    setInputs(std::move(in));
}

void GenerationOptionsState::setInputs(GenerationOptionsInputs inputs)
{
    m_inputs = std::move(inputs);
    // Must come before the signal: a handler that calls the getters at once then sees chips and
    // language from the same inputs.
    m_look = generationOptionsLook(m_inputs);
    Q_EMIT changed();
}

QVariantMap GenerationOptionsState::texts() const
{
    QVariantMap texts = screenTexts(kTextKeys, m_inputs.language);
    texts.insert(QStringLiteral("lengthHeading"), kLengthHeading);
    return texts;
}

QVariantList GenerationOptionsState::efforts() const
{
    QVariantList out;
    for (const EffortChip &chip : m_look.efforts) {
        // The effort label is still a message key and is translated here, whereas preset labels
        // are already finished text in the look.
        out.append(QVariantMap{{QStringLiteral("value"), reasoningEffortName(chip.effort)},
                               {QStringLiteral("label"), i18n::tr(chip.labelKey, m_inputs.language)},
                               {QStringLiteral("selected"), chip.selected},
                               {QStringLiteral("enabled"), chip.enabled}});
    }
    return out;
}

QString GenerationOptionsState::presetsStatus() const
{
    switch (m_look.presetsStatus) {
    case PresetsStatus::ready:
        return QStringLiteral("ready");
    case PresetsStatus::failed:
        return QStringLiteral("failed");
    case PresetsStatus::loading:
        // Loading shares the final return, which also gives any value outside the enum a defined
        // result.
        break;
    }
    return QStringLiteral("loading");
}

QVariantList GenerationOptionsState::presets() const
{
    QVariantList out;
    for (const PresetChip &chip : m_look.presets) {
        out.append(QVariantMap{{QStringLiteral("id"), chip.id},
                               {QStringLiteral("label"), chip.label},
                               {QStringLiteral("selected"), chip.selected}});
    }
    return out;
}

void GenerationOptionsState::chooseEffort(const QString &name)
{
    const std::optional<ReasoningEffort> effort = reasoningEffortFromName(name);
    if (!effort || !m_container)
        return;
    // The chip shown decides whether the choice counts: if the model takes only none and low,
    // "high" is dropped here and nothing is stored.
    const auto chip = std::find_if(m_look.efforts.cbegin(), m_look.efforts.cend(),
                                   [&](const EffortChip &c) { return c.effort == *effort; });
    if (chip == m_look.efforts.cend() || !chip->enabled)
        return;
    // The notifier publishes at once and stores the name; a failed write is its concern.
    m_container->notifier(reasoningEffortProvider)->setEffort(*effort);
}

void GenerationOptionsState::choosePreset(const QString &id)
{
    // The id is passed on without a look-up in m_look; when a stored id has no preset,
    // generationOptionsLook marks the default one instead.
    if (m_container)
        m_container->notifier(outputLengthPresetIdProvider)->setPresetId(id);
}

} // namespace zolvi
