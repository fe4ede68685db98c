/*
 * Lists the user's custom endpoints and carries out adding, editing and deleting them through a
 * repository. refresh() reads the stored list and hands it to the row model, which turns the
 * difference into row changes. Adding or editing opens a dialog whose save request runs
 * saveDialog(); deletion goes through runDelete(). Both write first, then call the catalogue
 * callback and then refresh, so the rows show what was stored and not what was typed. The page can
 * be destroyed during any of these waits, so the coroutines copy what they need into locals and
 * check a QPointer before using members.
 */
#include "screens/settings_providers/custom_api_settings_state.h"

#include "i18n/tr.h"
#include "providers/registry.h"
#include "screens/settings/settings_screen_state.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

// Both constructors hand this to the base page. The delete question and the unreadable-settings
// notice are looked up by key where they are made, so their keys are not in it.
const QStringList kTextKeys{
    QStringLiteral("customApi"),         QStringLiteral("noCustomModels"),     QStringLiteral("addCustomEndpoint"),
    QStringLiteral("editCustomEndpoint"), QStringLiteral("endpointName"),      QStringLiteral("endpointNameHint"),
    QStringLiteral("modelIdLabel"),      QStringLiteral("modelIdHint"),        QStringLiteral("baseUrlLabelSimple"),
    QStringLiteral("baseUrlHint"),       QStringLiteral("apiKeyOptional"),     QStringLiteral("apiKeyHint"),
    QStringLiteral("testConnection"),    QStringLiteral("cancel"),             QStringLiteral("save"),
    QStringLiteral("deleteModel"),       QStringLiteral("delete"),             QStringLiteral("editLabel"),
    QStringLiteral("backTooltip"),       QStringLiteral("closeTooltip"),
};

} // namespace

int CustomEndpointsModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is one of the rows, and rows have no children.
    return parent.isValid() ? 0 : int(m_endpoints.size());
}

QVariant CustomEndpointsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_endpoints.size())
        return {};
    const CustomApiModel &endpoint = m_endpoints.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return endpoint.modelName();
    case ModelIdRole:
        return endpoint.modelId();
    case BaseUrlRole:
        return endpoint.baseUrl();
    // The API key has no role and ends up here with every unknown one.
    default:
        return {};
    }
}

QHash<int, QByteArray> CustomEndpointsModel::roleNames() const
{
    return {{NameRole, "name"}, {ModelIdRole, "modelId"}, {BaseUrlRole, "baseUrl"}};
}

void CustomEndpointsModel::setEndpoints(QList<CustomApiModel> endpoints)
{
    // A refresh that finds the same list sends no signal, so views keep their delegates and scroll
    // position.
    if (endpoints == m_endpoints)
        return;
    // Rows that kept their place are changed in place; the tail is inserted or removed.
    const int common = int(std::min(endpoints.size(), m_endpoints.size()));
    // Compares by position, not by identity. Going from A, B, C to A, C changes row 1 from B to C
    // and then removes row 2; it does not report B as removed.
    for (int i = 0; i < common; ++i) {
        if (m_endpoints[i] == endpoints[i])
            continue;
        m_endpoints[i] = endpoints[i];
        Q_EMIT dataChanged(index(i), index(i));
    }
    if (endpoints.size() > m_endpoints.size()) {
        // The last row is inclusive: growing from 2 to 4 endpoints inserts rows 2 to 3. The
        // assignment has to stay between the begin and end calls, because views may ask for the
        // row count in both.
        beginInsertRows({}, int(m_endpoints.size()), int(endpoints.size()) - 1);
        m_endpoints = std::move(endpoints);
        endInsertRows();
    } else if (endpoints.size() < m_endpoints.size()) {
        // Shrinking from 3 to 2 removes rows 2 to 2. Lists of equal length need neither branch, as
        // the loop above has already brought them level.
        beginRemoveRows({}, int(endpoints.size()), int(m_endpoints.size()) - 1);
        m_endpoints = std::move(endpoints);
        endRemoveRows();
    }
}

CustomApiSettingsState::CustomApiSettingsState(ProviderScreensContext context, QString language, QObject *parent)
    : ProviderPageState(kTextKeys, std::move(context), std::move(language), true, parent)
{
}

CustomApiSettingsState::CustomApiSettingsState(QObject *parent)
    : ProviderPageState(kTextKeys, {}, {}, true, parent)
{
}

CustomApiSettingsState::~CustomApiSettingsState() = default;

void CustomApiSettingsState::bindToShell(SettingsScreenState &shell)
{
    // goBack() only emits back(); this connection is what makes it leave the page.
    connect(this, &CustomApiSettingsState::back, &shell, &SettingsScreenState::back);
}

QCoro::Task<> CustomApiSettingsState::refresh()
{
    QPointer<CustomApiSettingsState> self(this);
    // Copied out of the context, which belongs to the page and may be gone after the wait.
    const auto repository = m_context.customApis;
    m_loading = true;
    Q_EMIT changed();
    // Stays empty when the read throws, which is how the code after the wait tells a failure from
    // a list with no endpoints.
    std::optional<QList<CustomApiModel>> loaded;
    QString failure;
    try {
        loaded = co_await repository->loadCustomApiModels(true);
    } catch (const std::exception &e) {
        // The log gets the error's own text, the page the wording meant for users.
        logLine(QStringLiteral("[CustomApi] Loading custom endpoints failed: ") + errorText(e));
        failure = userFacingError(e);
    }
    // Must come before the first use of a member, in the failure case as well.
    if (!self)
        co_return;
    if (loaded) {
        m_model.setEndpoints(*loaded);
        // The old error is cleared only by a read that worked, so it stays in place while a retry
        // is running.
        m_loadError.clear();
        m_notice = repository->lastLoadProblem() ? text(QStringLiteral("storedSettingsUnreadable")) : QString();
    } else {
        m_loadError = errorWithDetails(failure, language());
    }
    m_loading = false;
    Q_EMIT changed();
}

void CustomApiSettingsState::openDialog(std::optional<CustomApiModel> existing, int index)
{
    // Only one dialog exists at a time. Closing the old one aborts its connection test, and
    // deleteLater() lets a signal handler of that dialog finish if this call came from one.
    if (m_dialog) {
        m_dialog->close();
        m_dialog->deleteLater();
    }
    auto *dialog = new CustomEndpointDialogState(language(), std::move(existing), this);
    m_dialog = dialog;
    // Decides what saving does: -1 adds an endpoint, 0 or more replaces the one at that position.
    m_dialogIndex = index;
    // The returned task is dropped; saveDialog() reports failures in the dialog itself.
    connect(dialog, &CustomEndpointDialogState::saveRequested, this, [this] { saveDialog(); });
    Q_EMIT dialogChanged();
}

void CustomApiSettingsState::addModel()
{
    openDialog(std::nullopt, -1);
}

void CustomApiSettingsState::editModel(int index)
{
    const auto &list = m_model.endpoints();
    // The index comes from the view and may no longer fit a list that has since become shorter.
    if (index < 0 || index >= list.size())
        return;
    openDialog(list.at(index), index);
}

void CustomApiSettingsState::closeDialog()
{
    if (!m_dialog)
        return;
    m_dialog->close();
    m_dialog->deleteLater();
    // Cleared at once although the object lives on until the event loop deletes it, so views
    // reacting to dialogChanged already let go of it.
    m_dialog = nullptr;
    Q_EMIT dialogChanged();
}

QCoro::Task<bool> CustomApiSettingsState::saveDialog()
{
    QPointer<CustomApiSettingsState> self(this);
    QPointer<CustomEndpointDialogState> dialog(m_dialog);
    // A second request while the first is still writing ends here, so one dialog cannot store its
    // endpoint twice.
    if (!dialog || !dialog->canSave() || dialog->isSaving())
        co_return false;
    const auto repository = m_context.customApis;
    const auto catalogueChanged = m_context.customApisChanged;
    // The entered values and the index are both taken before the wait: later typing does not alter
    // what is stored, and opening another dialog would overwrite m_dialogIndex.
    const CustomApiModel endpoint = dialog->entered();
    const int index = m_dialogIndex;
    dialog->setSaving(true);
    QString failure;
    bool failed = false;
    try {
        if (index < 0)
            co_await repository->addModel(endpoint);
        else
            co_await repository->updateModel(index, endpoint);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[CustomApi] Saving a custom endpoint failed: ") + errorText(e));
        failure = userFacingError(e);
        failed = true;
    }
    if (failed) {
        // Needs both objects: the dialog to show the reason, the page for the language. If either
        // is gone the failure is only logged.
        if (dialog && self)
            dialog->setSaving(false, errorWithDetails(failure, language()));
        co_return false;
    }
    // Only after the write: the catalogue rebuild reads the new list.
    if (catalogueChanged)
        catalogueChanged();
    // The endpoint is stored even though the page has gone, so the result is still true.
    if (!self)
        co_return true;
    if (dialog) {
        dialog->setSaving(false);
        Q_EMIT dialog->accepted();
    }
    // The user may have closed this dialog and opened another during the write; that other one
    // must stay open.
    if (m_dialog == dialog)
        closeDialog();
    co_await refresh();
    co_return true;
}

QString CustomApiSettingsState::deleteQuestion(int index) const
{
    const auto &list = m_model.endpoints();
    // An index outside the list gives a question with an empty name instead of a failed access.
    const QString name = index >= 0 && index < list.size() ? list.at(index).modelName() : QString();
    return i18n::tr(QStringLiteral("removeCustomModelConfirm"), language(), {{QStringLiteral("model"), name}});
}

void CustomApiSettingsState::deleteModel(int index)
{
    // Views need no result, since runDelete() refreshes the list or shows the failure by itself.
    runDelete(index);
}

QCoro::Task<bool> CustomApiSettingsState::runDelete(int index)
{
    QPointer<CustomApiSettingsState> self(this);
    const auto repository = m_context.customApis;
    const auto catalogueChanged = m_context.customApisChanged;
    QString failure;
    bool failed = false;
    try {
        co_await repository->removeModel(index);
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[CustomApi] Deleting a custom endpoint failed: ") + errorText(e));
        failure = userFacingError(e);
        failed = true;
    }
    if (failed) {
        // There is no dialog to hold the reason here, so it goes out as a message of the page.
        if (self)
            Q_EMIT messageShown(errorWithDetails(failure, language()), true);
        co_return false;
    }
    // Only after the write: the catalogue rebuild reads the new list.
    if (catalogueChanged)
        catalogueChanged();
    // A refresh that fails sets the load error but does not change the result: the deletion itself
    // was stored.
    if (self)
        co_await refresh();
    co_return true;
}

} // namespace zolvi
