/*
 * Runs the gateways page: it loads the stored gateways into a list model, opens the add or edit
 * dialog, and saves and deletes through the repository. setShell() builds the context from the
 * registry and starts the first load. A save travels from the dialog's saveRequested signal to
 * saveDialog(); once a save or delete has succeeded, gatewaysChanged raises two refresh counters
 * in the registry and the list is loaded again. The coroutines keep a QPointer to the page and
 * local copies of what they need, because the page can be destroyed while they wait.
 */
#include "screens/openclaw/openclaw_gateways_state.h"

#include "i18n/tr.h"
#include "providers/openclaw_providers.h"
#include "providers/store_providers.h"
#include "screens/settings/settings_screen_state.h"
#include "screens/settings_providers/provider_screens_context.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

const QStringList kTextKeys{
    QStringLiteral("openClawGateways"),         QStringLiteral("noOpenClawGateways"),
    QStringLiteral("addOpenClawGateway"),       QStringLiteral("editOpenClawGateway"),
    QStringLiteral("openClawGatewayNameLabel"), QStringLiteral("openClawGatewayNameHint"),
    QStringLiteral("baseUrlLabelSimple"),       QStringLiteral("baseUrlHint"),
    QStringLiteral("testConnection"),           QStringLiteral("cancel"),
    QStringLiteral("save"),                     QStringLiteral("delete"),
    QStringLiteral("editLabel"),                QStringLiteral("backTooltip"),
    QStringLiteral("closeTooltip"),
};

// Raises a counter provider by one, say from 4 to 5: the change of value is the signal, the number
// itself is not used here.
template<typename P>
void raise(registry::Container &c, const P &counter)
{
    c.setState(counter, c.read(counter) + 1);
}

} // namespace

OpenClawGatewaysContext OpenClawGatewaysContext::fromRegistry(registry::Container &container)
{
    // The functions below may outlive the container, so they hold a QPointer, which turns null
    // when the container is destroyed, and not the reference.
    QPointer<registry::Container> c(&container);
    OpenClawGatewaysContext context;
    context.gateways = container.read(openClawGatewayRepositoryProvider);
    context.identity = [c]() -> QCoro::Task<OpenClawDeviceIdentity> {
        // Copied into a local first: locals live in the coroutine frame, while captures live in
        // the function object, which may be gone after a wait. A destroyed container becomes an
        // exception, which a connection test shows as a failure.
        QPointer<registry::Container> container = c;
        if (!container)
            throw StateError(QStringLiteral("the provider container was destroyed"));
        co_return co_await openClawDeviceIdentity(*container);
    };
    context.listModels = [](QString apiKey, QString baseUrl,
                            OpenClawDeviceIdentity identity) -> QCoro::Task<QList<OpenClawModelInfo>> {
        // The parameters are taken by value, so they stay in this coroutine's frame for the whole
        // request.
        co_return co_await OpenClawChatService::listModels(apiKey, baseUrl, identity);
    };
    context.gatewaysChanged = [c] {
        // Not an error here, unlike in identity: the change is already stored, and without a
        // container there is nothing to refresh.
        if (!c)
            return;
        raise(*c, openClawConnectionRefreshProvider);
        raise(*c, modelsRefreshProvider);
    };
    return context;
}

// ---- Model ---------------------------------------------------------------------------------------

int OpenClawGatewaysModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is one of its rows, and rows have no children.
    return parent.isValid() ? 0 : int(m_gateways.size());
}

QVariant OpenClawGatewaysModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_gateways.size())
        return {};
    const OpenClawGateway &g = m_gateways.at(index.row());
    if (role == NameRole || role == Qt::DisplayRole)
        return g.displayName();
    if (role == BaseUrlRole)
        return g.baseUrl;
    return {};
}

QHash<int, QByteArray> OpenClawGatewaysModel::roleNames() const
{
    return {{NameRole, "name"}, {BaseUrlRole, "baseUrl"}};
}

void OpenClawGatewaysModel::setGateways(QList<OpenClawGateway> gateways)
{
    // A reset makes attached views rebuild their rows and lose the current item, so a reload that
    // brings the same list leaves the model alone.
    if (gateways == m_gateways)
        return;
    beginResetModel();
    m_gateways = std::move(gateways);
    endResetModel();
}

// ---- Page ----------------------------------------------------------------------------------------

OpenClawGatewaysState::OpenClawGatewaysState(QObject *parent)
    : QObject(parent)
{
}

OpenClawGatewaysState::OpenClawGatewaysState(OpenClawGatewaysContext context, QString language, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_language(std::move(language))
{
}

OpenClawGatewaysState::~OpenClawGatewaysState()
{
    // The dialog is a child and would be deleted only after this body and the members; closing it
    // here ends its pairing wait while the page is still whole.
    if (m_dialog)
        m_dialog->close();
}

void OpenClawGatewaysState::setShell(SettingsScreenState *shell)
{
    // A null shell, or one without a container, is ignored and leaves the present one in place.
    if (shell == m_shell || !shell || !shell->container())
        return;
    m_shell = shell;
    // Context and language must be set before refresh() at the end, which takes the repository
    // from the one and words its messages in the other.
    m_context = OpenClawGatewaysContext::fromRegistry(*shell->container());
    setLanguage(shell->language());
    connect(shell, &SettingsScreenState::languageChanged, this, [this] { setLanguage(m_shell->language()); });
    connect(this, &OpenClawGatewaysState::back, shell, &SettingsScreenState::back);
    Q_EMIT shellChanged();
    refresh();
}

void OpenClawGatewaysState::setLanguage(const QString &language)
{
    if (language == m_language)
        return;
    m_language = language;
    Q_EMIT languageChanged();
}

QVariantMap OpenClawGatewaysState::texts() const
{
    return screenTexts(kTextKeys, m_language);
}

QString OpenClawGatewaysState::keyCaption() const
{
    // A translation may end in a colon, which would look wrong before the slash: "API key:" and
    // "Password" give "API key / Password". The second trim removes a blank that stood before the
    // colon.
    QString apiKey = i18n::tr(QStringLiteral("apiKey"), m_language).trimmed();
    if (apiKey.endsWith(QLatin1Char(':')))
        apiKey.chop(1);
    return apiKey.trimmed() + QStringLiteral(" / ") + i18n::tr(QStringLiteral("signInPasswordLabel"), m_language);
}

QCoro::Task<> OpenClawGatewaysState::refresh()
{
    QPointer<OpenClawGatewaysState> self(this);
    // The shared_ptr copy keeps the repository alive until the load ends, even without the page.
    // Before a context is set there is no repository, and nothing happens.
    const auto repository = m_context.gateways;
    if (!repository)
        co_return;
    m_loading = true;
    Q_EMIT changed();
    std::optional<QList<OpenClawGateway>> loaded;
    try {
        loaded = co_await repository->loadGateways(true);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[OpenClawGateways] Loading the gateways failed: ") + errorText(e));
        if (self)
            Q_EMIT messageShown(errorWithDetails(userFacingError(e), m_language), true);
    }
    if (!self)
        co_return;
    // After a failed load the old rows and notice stay, and just the loading flag is reset below.
    // A load can also succeed and still report a problem, which then shows as a notice beside the
    // rows.
    if (loaded) {
        m_model.setGateways(*loaded);
        m_notice = repository->lastLoadProblem() ? i18n::tr(QStringLiteral("storedSettingsUnreadable"), m_language)
                                                 : QString();
    }
    m_loading = false;
    Q_EMIT changed();
}

void OpenClawGatewaysState::openDialog(std::optional<OpenClawGateway> existing)
{
    // One dialog at a time: the earlier one and its pairing wait end before m_dialog is set anew.
    closeDialog();
    auto *dialog = new OpenClawGatewayDialogState(m_context, m_language, std::move(existing), this);
    m_dialog = dialog;
    connect(dialog, &OpenClawGatewayDialogState::saveRequested, this, [this] { saveDialog(); });
    Q_EMIT dialogChanged();
}

void OpenClawGatewaysState::addGateway()
{
    openDialog(std::nullopt);
}

void OpenClawGatewaysState::editGateway(int index)
{
    const auto &list = m_model.gateways();
    // An index outside the list does nothing. The dialog gets its own copy of the gateway, so a
    // later reload does not alter the open form.
    if (index >= 0 && index < list.size())
        openDialog(list.at(index));
}

void OpenClawGatewaysState::closeDialog()
{
    if (!m_dialog)
        return;
    m_dialog->close();
    // Deleted later and not at once, because this can run inside the dialog's own saveRequested
    // signal, by way of saveDialog().
    m_dialog->deleteLater();
    m_dialog = nullptr;
    Q_EMIT dialogChanged();
}

QCoro::Task<bool> OpenClawGatewaysState::saveDialog()
{
    QPointer<OpenClawGatewaysState> self(this);
    // Remembered apart from m_dialog, since the dialog may be closed or replaced by another while
    // the repository is at work.
    QPointer<OpenClawGatewayDialogState> dialog(m_dialog);
    if (!dialog || !dialog->canSave())
        co_return false;
    const OpenClawGatewaysContext context = m_context;
    const OpenClawGatewayForm form = dialog->form();
    const std::optional<OpenClawGateway> existing = dialog->existing();
    // Also keeps a second press of Save out: canSave() is false while saving, so another call
    // returns above.
    dialog->setSaving(true);
    std::optional<QString> failure;
    try {
        if (existing) {
            // The id is carried over, so the edit applies to the stored gateway; a new gateway is
            // added without one.
            const OpenClawGateway changed{existing->id, form.label, form.baseUrl, form.apiKey};
            co_await context.gateways->updateGateway(changed);
        } else {
            co_await context.gateways->addGateway(form.apiKey, form.baseUrl, form.label);
        }
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[OpenClawGateways] Saving a gateway failed: ") + errorText(e));
        failure = userFacingError(e);
    }
    if (failure) {
        // If the page or the dialog is gone by now, the failure is found in the log alone.
        if (self && dialog)
            dialog->setSaving(false, errorWithDetails(*failure, m_language));
        co_return false;
    }
    // Comes before the check of `self`: the change is stored, so the rest of the application must
    // hear of it even if the page is gone. The local copy of the context makes that possible.
    if (context.gatewaysChanged)
        context.gatewaysChanged();
    if (!self)
        co_return true;
    // Closes the dialog that was saved, but not another one opened in the meantime.
    if (m_dialog == dialog)
        closeDialog();
    co_await refresh();
    co_return true;
}

QString OpenClawGatewaysState::deleteQuestion(int index) const
{
    const auto &list = m_model.gateways();
    // An index outside the list gives a question with an empty name.
    const QString name = index >= 0 && index < list.size() ? list.at(index).displayName() : QString();
    return i18n::tr(QStringLiteral("removeOpenClawGatewayConfirm"), m_language, {{QStringLiteral("gateway"), name}});
}

QCoro::Task<bool> OpenClawGatewaysState::runDelete(int index)
{
    QPointer<OpenClawGatewaysState> self(this);
    const auto &list = m_model.gateways();
    if (index < 0 || index >= list.size())
        co_return false;
    // The id is taken before the wait: a reload may replace the rows meanwhile, and the same index
    // could then mean another gateway.
    const QString id = list.at(index).id;
    const OpenClawGatewaysContext context = m_context;
    std::optional<QString> failure;
    try {
        co_await context.gateways->deleteGateway(id);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[OpenClawGateways] Deleting a gateway failed: ") + errorText(e));
        failure = userFacingError(e);
    }
    if (failure) {
        if (self)
            Q_EMIT messageShown(errorWithDetails(*failure, m_language), true);
        co_return false;
    }
    // As in saveDialog(), the change is announced whether or not the page still exists.
    if (context.gatewaysChanged)
        context.gatewaysChanged();
    if (self)
        co_await refresh();
    // True means that the gateway was deleted; a reload that fails afterwards shows its own
    // message in refresh() and does not change the result.
    co_return true;
}

} // namespace zolvi
