/*
 * Gathers what message bubbles need besides their own row and answers their calls for usage lines,
 * menus, links and dialog content. follow() subscribes to a container and passes its values to the
 * setters for language, display switches and catalogue, which store a changed value, emit their
 * own signal and then bump the revision. The answering methods cache nothing: they combine the
 * stored state with their arguments at the time of the call and leave the choice of content to
 * functions in zolvi::bubble. A QML binding that calls one of them must also read revision to run
 * again after a change.
 */
#include "screens/bubble/message_display_context.h"

#include "i18n/tr.h"
#include "providers/models_asset_provider.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "config/environment_config.h"
#include "screens/bubble/bubble_format.h"
#include "screens/bubble/message_actions.h"
#include "screens/bubble/message_info.h"
#include "screens/bubble/message_menus.h"
#include "services/platform/rich_clipboard_service.h"
#include "services/platform/url_launcher.h"
#include "utils/log.h"
#include "widgets/ui_module.h"

namespace zolvi {

MessageDisplayContext::MessageDisplayContext(QObject *parent)
    : QObject(parent)
{
}

MessageDisplayContext::~MessageDisplayContext() = default;

MessageDisplayContext *MessageDisplayContext::of(QQmlEngine *engine)
{
    return ui::qmlSingletonOf<MessageDisplayContext>(engine, "Zolvi.Screens", "MessageDisplay");
}

// A null container leaves the current one followed. Passing the same container again does nothing,
// so its entries are not watched twice.
void MessageDisplayContext::follow(std::shared_ptr<registry::Container> container)
{
    if (!container || container == m_container)
        return;
    // The old watches must go before m_container is replaced: their callbacks hold a raw pointer
    // to the old container, and the assignment may release its last owner.
    for (const auto &c : m_watches)
        disconnect(c);
    m_watches.clear();
    m_container = container;
    registry::Container *c = container.get();
    // One callback serves all three settings. Reading the two that did not change causes no
    // signals, because each setter returns early on an equal value.
    const auto readSettings = [this, c] {
        setLanguage(c->read(effectiveLocaleProvider));
        setShowUsageStats(c->read(showUsageStatsProvider));
        setShowModelNames(c->read(showModelNamesProvider));
    };
    const auto readCatalogue = [this, c] {
        const auto &value = c->read(modelsAssetProvider);
        // Having no value also drops a catalogue that was loaded before, so model texts fall back
        // to shortened ids.
        if (!value.hasValue()) {
            setEndpoints(std::nullopt);
            return;
        }
        // Flattens the catalogue: two models with 2 and 3 endpoints give one list of 5. The order
        // is kept because modelProviderId() takes the first match.
        std::vector<Endpoint> endpoints;
        for (const ModelEntry &entry : value.value())
            endpoints.insert(endpoints.end(), entry.endpoints().begin(), entry.endpoints().end());
        setEndpoints(std::move(endpoints));
    };
    m_watches.push_back(c->listen(effectiveLocaleProvider, this, readSettings));
    m_watches.push_back(c->listen(showUsageStatsProvider, this, readSettings));
    m_watches.push_back(c->listen(showModelNamesProvider, this, readSettings));
    m_watches.push_back(c->listen(modelsAssetProvider, this, readCatalogue));
    // The watches report later changes; these two calls bring in the values that exist now.
    readSettings();
    readCatalogue();
}

void MessageDisplayContext::setClipboard(std::shared_ptr<RichClipboardService> clipboard)
{
    m_clipboard = std::move(clipboard);
}

void MessageDisplayContext::setUrlLauncher(std::shared_ptr<UrlLauncher> launcher)
{
    m_urlLauncher = std::move(launcher);
}

bool MessageDisplayContext::openLink(const QString &url) const
{
    // Checked on each call, so the launcher may be installed, replaced or removed at any time
    // after bubbles exist.
    if (!m_urlLauncher) {
        logLine(QStringLiteral("[Links] No link opener installed"));
        return false;
    }
    return m_urlLauncher->openLink(url);
}

// The field is set before either signal, so a handler that reads back sees the new language. The
// other followed setters keep the same order.
void MessageDisplayContext::setLanguage(const QString &language)
{
    if (language == m_language)
        return;
    m_language = language;
    Q_EMIT languageChanged();
    bump();
}

void MessageDisplayContext::setShowUsageStats(bool on)
{
    if (on == m_showUsageStats)
        return;
    m_showUsageStats = on;
    Q_EMIT displayChanged();
    bump();
}

void MessageDisplayContext::setShowModelNames(bool on)
{
    if (on == m_showModelNames)
        return;
    m_showModelNames = on;
    Q_EMIT displayChanged();
    bump();
}

// Only going from none to none is silent. Two loaded lists are not compared, so setting an equal
// one still signals and bumps.
void MessageDisplayContext::setEndpoints(std::optional<std::vector<Endpoint>> endpoints)
{
    if (!endpoints && !m_endpoints)
        return;
    m_endpoints = std::move(endpoints);
    Q_EMIT catalogueChanged();
    bump();
}

void MessageDisplayContext::bump()
{
    ++m_revision;
    Q_EMIT revisionChanged();
}

// Q_OBJECT also gives the class a static tr() taking const char*. A C++ call with a plain literal
// picks that one and bypasses this lookup, so pass a QString.
QString MessageDisplayContext::tr(const QString &key) const
{
    return i18n::tr(key, m_language);
}

QString MessageDisplayContext::modelText(const QString &modelName) const
{
    if (!m_endpoints)
        return bubble::shortenedModelName(modelName);
    return Endpoint::resolveDisplayName(*m_endpoints, modelName);
}

QString MessageDisplayContext::modelProviderId(const QString &modelName) const
{
    // An empty name stops here, so it cannot match an endpoint whose model id is empty.
    if (!m_endpoints || modelName.isEmpty())
        return {};
    for (const Endpoint &e : *m_endpoints) {
        if (e.model() == modelName)
            return e.provider();
    }
    return {};
}

QVariantMap MessageDisplayContext::usageLine(const QVariantMap &inputs) const
{
    bubble::UsageLineInputs in;
    in.isUser = inputs.value(QStringLiteral("isUser")).toBool();
    in.showUsage = inputs.value(QStringLiteral("showUsage")).toBool();
    in.promptTokens = bubble::optionalNumber(inputs.value(QStringLiteral("promptTokens")));
    in.completionTokens = bubble::optionalNumber(inputs.value(QStringLiteral("completionTokens")));
    in.costCredits = bubble::optionalNumber(inputs.value(QStringLiteral("costCredits")));
    in.conversationCostCredits = bubble::optionalNumber(inputs.value(QStringLiteral("conversationCostCredits")));
    in.inputPricePerMillion = bubble::optionalNumber(inputs.value(QStringLiteral("inputPricePerMillion")));
    in.outputPricePerMillion = bubble::optionalNumber(inputs.value(QStringLiteral("outputPricePerMillion")));
    in.modelName = bubble::optionalText(inputs.value(QStringLiteral("modelName")));
    // These three come from the context and not from the inputs, so a bubble cannot override them.
    in.showUsageStats = m_showUsageStats;
    in.showModelNames = m_showModelNames;
    in.creditsDisplayDisabled = creditsDisplayDisabled();
    const bubble::UsageLine line = bubble::usageLine(in);
    const QString model = in.modelName.value_or(QString());
    // The model is looked up only when the line shows it; otherwise both of its texts are empty,
    // whatever name came in.
    return {
        {QStringLiteral("present"), line.present},
        {QStringLiteral("showFigures"), line.showFigures},
        {QStringLiteral("showModel"), line.showModel},
        {QStringLiteral("figures"), line.figures},
        {QStringLiteral("modelText"), line.showModel ? modelText(model) : QString()},
        {QStringLiteral("providerId"), line.showModel ? modelProviderId(model) : QString()},
    };
}

QVariantList MessageDisplayContext::messageMenu(const QString &role, const QVariantMap &options) const
{
    bubble::MessageMenuOptions o;
    o.locked = options.value(QStringLiteral("locked")).toBool();
    o.speakAvailable = options.value(QStringLiteral("speakAvailable")).toBool();
    // The default of true applies only when the key is absent. A key that is present but null or
    // undefined converts to false and hides the entry.
    o.editAvailable = options.value(QStringLiteral("editAvailable"), true).toBool();
    o.canRegenerate = options.value(QStringLiteral("canRegenerate"), true).toBool();
    o.devTools = EnvironmentConfig::enableDevTools();
    return bubble::menuItems(bubble::messageMenuEntries(role, o), m_language);
}

QVariantList MessageDisplayContext::selectionMenu(bool speakAvailable) const
{
    return bubble::menuItems(bubble::selectionMenuEntries(speakAvailable), m_language);
}

QVariantMap MessageDisplayContext::messageInfo(const QVariantMap &message) const
{
    return bubble::infoForQml(
        bubble::messageInfo(bubble::messageFromMap(message), m_endpoints, creditsDisplayDisabled(), m_language));
}

} // namespace zolvi
