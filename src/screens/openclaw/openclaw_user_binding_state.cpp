/*
 * Loads the saved gateways together with the user's stored binding, lets the page change the
 * choice in memory, and writes it back on save. setShell() supplies the stores and the language
 * and then starts refresh(), which fills the model, the selected id and the agent id. The
 * selection is kept as a gateway id, and row, name and permission to save are derived from it
 * against the current list. saveTask() stores the pair, announces the change and leaves the page.
 * Both coroutines hold copies of what they need and check that the page still exists before
 * touching it again.
 */
#include "screens/openclaw/openclaw_user_binding_state.h"

#include "i18n/tr.h"
#include "providers/openclaw_providers.h"
#include "providers/registry.h"
#include "providers/store_providers.h"
#include "screens/settings_providers/provider_screens_context.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

const QStringList kTextKeys{
    QStringLiteral("openClawSettings"),    QStringLiteral("noOpenClawGateways"), QStringLiteral("openClawGatewayLabel"),
    QStringLiteral("openClawAgentId"),     QStringLiteral("openClawAgentIdHint"), QStringLiteral("save"),
    QStringLiteral("openClawGateways"),    QStringLiteral("backTooltip"),        QStringLiteral("closeTooltip"),
};

} // namespace

OpenClawUserBindingContext OpenClawUserBindingContext::fromRegistry(registry::Container &container)
{
    QPointer<registry::Container> c(&container);
    OpenClawUserBindingContext context;
    context.gateways = container.read(openClawGatewayRepositoryProvider);
    context.bindings = container.read(openClawUserBindingRepositoryProvider);
    // The callback may run after the container is gone, so it holds a QPointer and then does
    // nothing.
    context.bindingChanged = [c] {
        if (!c)
            return;
        // These entries are counters: adding one gives a value that differs from the last, which
        // marks a change without carrying any data.
        c->setState(openClawConnectionRefreshProvider, c->read(openClawConnectionRefreshProvider) + 1);
        c->setState(modelsRefreshProvider, c->read(modelsRefreshProvider) + 1);
    };
    return context;
}

OpenClawUserBindingState::OpenClawUserBindingState(QObject *parent)
    : QObject(parent)
{
}

// Nothing is loaded here, unlike in setShell(); the caller runs refresh() itself, and `loading`
// stays true until that ends.
OpenClawUserBindingState::OpenClawUserBindingState(OpenClawUserBindingContext context, QString language, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_language(std::move(language))
{
}

OpenClawUserBindingState::~OpenClawUserBindingState() = default;

void OpenClawUserBindingState::setShell(SettingsScreenState *shell)
{
    // A null shell or one without a container is ignored, so a shell once set is not cleared
    // through this setter.
    if (shell == m_shell || !shell || !shell->container())
        return;
    m_shell = shell;
    try {
        m_context = OpenClawUserBindingContext::fromRegistry(*shell->container());
    } catch (...) {
        // m_context keeps its empty stores in this case; refresh() then logs the lack of them and
        // still ends the loading state.
        logLine(QStringLiteral("[openclaw] The binding page has no stores: ") + currentErrorText());
    }
    m_language = shell->language();
    connect(shell, &SettingsScreenState::languageChanged, this, [this] {
        m_language = m_shell->language();
        Q_EMIT languageChanged();
    });
    // The direction has no signal of its own: rightToLeft is announced through languageChanged.
    connect(shell, &SettingsScreenState::rightToLeftChanged, this, &OpenClawUserBindingState::languageChanged);
    connect(this, &OpenClawUserBindingState::back, shell, &SettingsScreenState::back);
    connect(this, &OpenClawUserBindingState::gatewaysRequested, shell, &SettingsScreenState::openGatewaysFromBinding);
    Q_EMIT shellChanged();
    Q_EMIT languageChanged();
    // This must follow the context's assignment, because refresh() copies the store pointers as
    // soon as it is called.
    refresh();
}

bool OpenClawUserBindingState::rightToLeft() const
{
    return m_shell && m_shell->rightToLeft();
}

QVariantMap OpenClawUserBindingState::texts() const
{
    return screenTexts(kTextKeys, m_language);
}

// Searching by id keeps the choice right when the list changes: with b chosen from a, b, c the row
// is 1, and after a is removed it is 0. If b itself is removed the result is -1, which also turns
// canSave() off.
int OpenClawUserBindingState::selectedIndex() const
{
    if (m_selectedGatewayId.isEmpty())
        return -1;
    const QList<OpenClawGateway> &list = m_model.gateways();
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == m_selectedGatewayId)
            return int(i);
    }
    return -1;
}

QStringList OpenClawUserBindingState::gatewayNames() const
{
    QStringList names;
    for (const OpenClawGateway &g : m_model.gateways())
        names << g.displayName();
    return names;
}

QString OpenClawUserBindingState::selectedName() const
{
    const int index = selectedIndex();
    return index < 0 ? QString() : m_model.gateways().at(index).displayName();
}

void OpenClawUserBindingState::selectGateway(int index)
{
    const QList<OpenClawGateway> &list = m_model.gateways();
    if (index < 0 || index >= list.size())
        return;
    // Only the id in memory changes; the stored binding stays as it is until saveTask().
    m_selectedGatewayId = list.at(index).id;
    Q_EMIT changed();
}

void OpenClawUserBindingState::setAgentId(const QString &agentId)
{
    if (agentId == m_agentId)
        return;
    m_agentId = agentId;
    Q_EMIT agentIdChanged();
}

QCoro::Task<> OpenClawUserBindingState::refresh()
{
    QPointer<OpenClawUserBindingState> self(this);
    // The shared pointers are copied so that the stores stay alive across the waits even if the
    // page is destroyed.
    const auto gateways = m_context.gateways;
    const auto bindings = m_context.bindings;
    m_loading = true;
    Q_EMIT changed();
    try {
        if (!gateways || !bindings)
            throw StateError(QStringLiteral("OpenClaw stores unavailable"));
        const QList<OpenClawGateway> list = co_await gateways->loadGateways(true);
        const std::optional<OpenClawUserBinding> binding = co_await bindings->loadBinding();
        // Both loads finish before any member is changed, so a failure in either leaves the
        // earlier list and choice in place.
        if (!self)
            co_return;
        m_model.setGateways(list);
        // A stored id is taken even when no listed gateway has it; selectedIndex() then gives -1
        // and the user must choose again.
        if (binding) {
            m_selectedGatewayId = binding->gatewayId;
            setAgentId(binding->agentId.isEmpty() ? QStringLiteral("default") : binding->agentId);
        } else if (list.size() == 1) {
            // A sole gateway is preselected but not stored. With none or several, the selection is
            // left as it was.
            m_selectedGatewayId = list.first().id;
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[openclaw] Loading the user binding failed: ") + errorText(e));
    }
    // A failed load jumps past the check inside the try block, so the page's existence is tested
    // again here.
    if (!self)
        co_return;
    m_loading = false;
    Q_EMIT changed();
}

QCoro::Task<bool> OpenClawUserBindingState::saveTask()
{
    // Only a gateway that is listed: a binding to a deleted one would serve no models.
    if (selectedIndex() < 0 || m_saving || !m_context.bindings)
        co_return false;
    QPointer<OpenClawUserBindingState> self(this);
    const auto bindings = m_context.bindings;
    const auto changedCallback = m_context.bindingChanged;
    // The values are fixed before the wait, so edits made while saving do not reach the stored
    // binding.
    OpenClawUserBinding binding{m_selectedGatewayId, m_agentId};
    binding.agentId = binding.normalizedAgentId();
    m_saving = true;
    Q_EMIT changed();
    QString failure;
    try {
        co_await bindings->saveBinding(binding);
    } catch (...) {
        failure = currentErrorText();
        logLine(QStringLiteral("[openclaw] Saving the user binding failed: ") + failure);
    }
    // The change is announced before the check on the page, so a stored binding takes effect even
    // if the page was closed meanwhile. A null `failure` means success; an error text that is
    // merely empty still counts as a failure.
    if (failure.isNull() && changedCallback)
        changedCallback();
    if (!self)
        co_return failure.isNull();
    m_saving = false;
    Q_EMIT changed();
    if (!failure.isNull()) {
        // The page stays open with what was entered.
        Q_EMIT messageShown(errorWithDetails(failure, m_language), true);
        co_return false;
    }
    Q_EMIT back();
    co_return true;
}

} // namespace zolvi
