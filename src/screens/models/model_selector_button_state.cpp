/*
 * Works out what the model pill shows and hands the loaded endpoints to a new selection sheet. A
 * change of the catalogue, the selected endpoint id or the locale runs refresh(), which rebuilds
 * status, label, endpoint list and shown endpoint from scratch and then emits changed().
 * createSheet() passes on the list that the last refresh() left, so it depends on the "ready"
 * status set there.
 */
#include "screens/models/model_selector_button_state.h"

#include "i18n/tr.h"
#include "providers/model_resolution.h"
#include "providers/models_asset_provider.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "screens/models/model_selection_rules.h"
#include "screens/models/model_selection_sheet_state.h"

#include <QFontMetricsF>

#include <algorithm>

namespace zolvi {

// The container is passed on by copy, not moved: the other argument reads from it, and the order
// in which arguments are evaluated is not fixed.
ModelSelectorButtonState::ModelSelectorButtonState(std::shared_ptr<registry::Container> container, QObject *parent)
    : ModelSelectorButtonState(container, LocalModelHost::channel(container->read(localLLMHostClientProvider)), parent)
{
}

ModelSelectorButtonState::ModelSelectorButtonState(std::shared_ptr<registry::Container> container, LocalModelHost host,
                                                   QObject *parent)
    : QObject(parent)
    , m_container(std::move(container))
    , m_host(std::move(host))
{
    m_container->listen(modelsAssetProvider, this, [this] { refresh(); });
    m_container->listen(selectedEndpointIdProvider, this, [this] { refresh(); });
    m_container->listen(effectiveLocaleProvider, this, [this] { refresh(); });
    refresh();
}

void ModelSelectorButtonState::refresh()
{
    const QString language = m_container->read(effectiveLocaleProvider);
    const auto &catalogue = m_container->read(modelsAssetProvider);
    // Cleared before the branches, so that loading or a failure leaves no endpoints and no icon
    // from an earlier catalogue.
    m_endpoints.clear();
    m_shown = Endpoint();
    if (catalogue.isLoading()) {
        m_status = QStringLiteral("loading");
        m_label = i18n::tr(QStringLiteral("loadingLabel"), language);
    } else if (catalogue.hasError()) {
        m_status = QStringLiteral("failed");
        m_label = i18n::tr(QStringLiteral("noModel"), language);
    } else {
        m_status = QStringLiteral("ready");
        for (const ModelEntry &entry : *catalogue.valueOrNull())
            m_endpoints.insert(m_endpoints.end(), entry.endpoints().begin(), entry.endpoints().end());
        const std::optional<QString> selected = m_container->read(selectedEndpointIdProvider);
        // A selected id that the catalogue does not hold leaves m_shown empty, which gives the
        // "selectModel" label and no icon.
        if (selected) {
            const auto it = std::find_if(m_endpoints.cbegin(), m_endpoints.cend(),
                                         [&](const Endpoint &e) { return e.id() == *selected; });
            if (it != m_endpoints.cend())
                m_shown = *it;
        }
        m_label = m_shown.id().isEmpty() ? i18n::tr(QStringLiteral("selectModel"), language) : m_shown.display();
    }
    Q_EMIT changed();
}

QVariantMap ModelSelectorButtonState::fitLabel(const QString &text, const QFont &font, double width)
{
    const QFontMetricsF metrics(font);
    const auto widthOf = [&metrics](const QString &t) { return metrics.horizontalAdvance(t); };
    // Never negative: a width of 1 gives 0, not -1. With a width of 100, a text 98 wide stays
    // whole and one 98.5 wide is shortened.
    const double room = std::max(0.0, width - 2);
    const bool fits = widthOf(text) <= room;
    return {{QStringLiteral("text"), fits ? text : model_selection::ellipsizeLeft(text, room, widthOf)},
            {QStringLiteral("alignRight"), !fits}};
}

ModelSelectionSheetState *ModelSelectorButtonState::createSheet(QObject *parent)
{
    if (!canOpen())
        return nullptr;
    return new ModelSelectionSheetState(m_container, m_endpoints, m_host, parent);
}

} // namespace zolvi
