/*
 * Loads the provider settings and the provider list, merges them into maps keyed by provider id,
 * and derives the model's rows from those maps. A change goes into a map first, and rowFor then
 * builds the row from it. A switch is shown at once, stored on top of a fresh read of the
 * settings, and put back if that fails. The page may be deleted during a wait, so coroutines that
 * touch it afterwards check a QPointer first.
 */
#include "screens/settings_providers/providers_section_state.h"

#include "providers/settings_providers.h"
#include "screens/settings/settings_screen_state.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

// texts() holds only these keys, so a text the view binds to has to be listed here; messages are
// looked up one by one through text().
const QStringList kTextKeys{
    QStringLiteral("providerSettings"),
    QStringLiteral("settingsTitle"),
    QStringLiteral("exportKeysButton"),
    QStringLiteral("exportKeysTitle"),
    QStringLiteral("importKeysButton"),
};

} // namespace

ProvidersSectionState::ProvidersSectionState(ProviderScreensContext context, QString language, bool zolviCloudEnabled,
                                             QObject *parent)
    : ProviderPageState(kTextKeys, std::move(context), std::move(language), false, parent)
    , m_zolviCloudEnabled(zolviCloudEnabled)
{
}

// The context stays empty until setShell fills it, so load() must not run before that.
ProvidersSectionState::ProvidersSectionState(QObject *parent)
    : ProviderPageState(kTextKeys, {}, {}, false, parent)
{
}

ProvidersSectionState::~ProvidersSectionState() = default;

void ProvidersSectionState::bindToShell(SettingsScreenState &shell)
{
    const auto container = shell.container();
    // Read before the first load, because fillFromSettings and refreshRows both depend on it.
    m_zolviCloudEnabled = container->read(enableZolviCloudProvider);
    QPointer<registry::Container> weak(container.get());
    // The callback holds a QPointer and not the container itself, so it does not keep the
    // container alive.
    container->listen(enableZolviCloudProvider, this, [this, weak] {
        if (weak)
            setZolviCloudEnabled(weak->read(enableZolviCloudProvider));
    });
    // The signal carries only the section; the provider is taken from m_selectedProviderId, which
    // openProviderSettings sets before it emits.
    connect(this, &ProvidersSectionState::sectionRequested, &shell,
            [this](const QString &section) { m_shell->openSectionFor(section, m_selectedProviderId); });
}

QCoro::Task<> ProvidersSectionState::load()
{
    QPointer<ProvidersSectionState> self(this);
    m_loading = true;
    Q_EMIT changed();
    ProviderSettings settings;
    QString loadError;
    try {
        const auto repository = m_context.providerSettings;
        settings = co_await repository->loadModelProviderSettings();
        // A problem found by an earlier read may have been saved over since: look again.
        if (repository->lastLoadProblem())
            settings = co_await repository->loadModelProviderSettings(true);
    } catch (const std::exception &e) {
        // Nothing is written from here until a read succeeds: every save reads again first.
        logLine(QStringLiteral("[Settings] Loading provider settings failed (non-fatal): ") + errorText(e));
        loadError = errorWithDetails(userFacingError(e), language());
    }
    if (!self)
        co_return;
    // After a failed read these are default settings, so the rows are then built from the provider
    // list alone.
    m_settings = settings;
    m_loadError = loadError;
    m_notice = m_context.providerSettings->lastLoadProblem() ? text(QStringLiteral("storedSettingsUnreadable")) : QString();
    QList<ProviderRowInfo> infos;
    // An unreadable list leaves the section without rows, but loading still ends and the load
    // error and notice are still shown.
    try {
        infos = readProviderRows(m_context.assets(QStringLiteral("assets/providers.json")));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Settings] Reading the provider list failed (non-fatal): ") + errorText(e));
        infos.clear();
    }
    fillFromSettings(infos);
    // Cleared only after the rows are filled, so the view does not leave its loading state with
    // old rows.
    m_loading = false;
    Q_EMIT changed();
}

// Rebuilds every map from m_settings, which the caller must have set first. m_providerIds keeps
// the order of the list, and with it the order of the rows.
void ProvidersSectionState::fillFromSettings(const QList<ProviderRowInfo> &infos)
{
    m_providerIds.clear();
    m_infos.clear();
    m_apiKeys.clear();
    m_baseUrls.clear();
    m_enabled.clear();
    for (const ProviderRowInfo &info : infos) {
        const ProviderConfig config = m_settings.configFor(info.id);
        m_providerIds.append(info.id);
        m_infos.insert(info.id, info);
        m_baseUrls.insert(info.id, config.baseUrl().value_or(QString()));
        const QString key = config.apiKey().value_or(QString());
        m_apiKeys.insert(info.id, key);
        // A stored choice wins. Without one, a provider is on if it can work: one that needs no
        // key is on, one that needs a key is on only when the key is not empty.
        bool enabled = config.enabled() ? *config.enabled() : (!info.needsKey || !key.isEmpty());
        // While the cloud provider is turned off for the application, it counts as off here even
        // if the stored settings say on.
        if (info.id == QLatin1String(kZolviCloudId) && !m_zolviCloudEnabled)
            enabled = false;
        m_enabled.insert(info.id, enabled);
    }
    refreshRows();
}

ProviderRow ProvidersSectionState::rowFor(const QString &providerId) const
{
    const ProviderRowInfo info = m_infos.value(providerId);
    ProviderRow row;
    row.id = providerId;
    row.name = info.name;
    // An unknown id is treated as needing a key; as it has no key in the map either, its switch
    // stays unusable.
    row.needsKey = m_infos.contains(providerId) ? info.needsKey : true;
    row.enabled = m_enabled.value(providerId, false);
    row.hasKey = !m_apiKeys.value(providerId).isEmpty();
    return row;
}

void ProvidersSectionState::refreshRows()
{
    QList<ProviderRow> rows;
    for (const QString &id : std::as_const(m_providerIds)) {
        // Only the row is left out. The id and its map entries stay, so setZolviCloudEnabled can
        // bring the row back without a new load.
        if (id == QLatin1String(kZolviCloudId) && !m_zolviCloudEnabled)
            continue;
        rows.append(rowFor(id));
    }
    m_rows.setRows(std::move(rows));
}

void ProvidersSectionState::setZolviCloudEnabled(bool enabled)
{
    if (enabled == m_zolviCloudEnabled)
        return;
    m_zolviCloudEnabled = enabled;
    refreshRows();
}

void ProvidersSectionState::setProviderEnabled(const QString &providerId, bool enabled)
{
    // Ignores ids that are not in the list, and providers that need a key and have none, whatever
    // the view sends.
    if (!m_providerIds.contains(providerId) || !rowFor(providerId).switchUsable())
        return;
    switchProvider(providerId, enabled);
}

// The id is taken by value because the coroutine still needs it after its waits, when a caller's
// reference could be gone.
QCoro::Task<> ProvidersSectionState::switchProvider(QString providerId, bool enabled)
{
    QPointer<ProvidersSectionState> self(this);
    // Kept for the way back: if storing fails, the switch returns to this value.
    const bool before = m_enabled.value(providerId);
    m_enabled.insert(providerId, enabled);
    m_rows.updateRow(rowFor(providerId));
    bool stored = false;
    try {
        co_await updateProviderSettings(providerId, enabled);
        stored = true;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[Settings] Saving provider settings failed: ") + errorText(e));
        if (self) {
            // The switch shows what is stored, not what could not be stored.
            m_enabled.insert(providerId, before);
            m_rows.updateRow(rowFor(providerId));
            Q_EMIT messageShown(errorWithDetails(userFacingError(e), language()), true);
        }
    }
    if (!self || !stored)
        co_return;
    // Announced only after the save has finished, so whoever reads the settings in response finds
    // the new value.
    m_context.providersChanged();
    // refreshCredits may be unset, and calling an empty std::function would throw.
    if (providerId == QLatin1String(kZolviCloudId) && m_context.refreshCredits) {
        try {
            // A failure here is only logged, as the switch itself is already stored. Nothing after
            // this wait touches the page, so `self` is not checked again.
            co_await m_context.refreshCredits();
        } catch (const std::exception &e) {
            logLine(QStringLiteral("[Settings] Credit balance refresh failed (non-fatal): ") + errorText(e));
        }
    }
}

QCoro::Task<> ProvidersSectionState::updateProviderSettings(QString providerId, bool enabled)
{
    QPointer<ProvidersSectionState> self(this);
    // This copy of the shared pointer keeps the repository alive through both waits, so the save
    // goes on even if the page is deleted meanwhile.
    const auto repository = m_context.providerSettings;
    // Read again: the configuration page saves keys on its own.
    const ProviderSettings current = co_await repository->loadModelProviderSettings(true);
    // Only `enabled` is changed, on top of what was just read, so a key saved by the configuration
    // page meanwhile is not overwritten with an older one.
    const ProviderSettings updated =
        current.copyWithProvider(providerId, current.configFor(providerId).copyWith({.enabled = enabled}));
    if (self) {
        m_settings = updated;
        if (m_loadError.size()) {
            m_loadError.clear();
            Q_EMIT changed();
        }
    }
    co_await repository->saveModelProviderSettings(updated);
}

void ProvidersSectionState::openProviderSettings(const QString &providerId)
{
    // Set before sectionRequested, whose handler passes this id on to the settings screen.
    m_selectedProviderId = providerId;
    Q_EMIT changed();
    // Lower case serves the comparison only; the selected id keeps its spelling.
    const QString id = providerId.toLower();
    if (id == QLatin1String("local_llm"))
        Q_EMIT sectionRequested(QStringLiteral("localLlmModels"));
    else if (id == QLatin1String("custom_api"))
        Q_EMIT sectionRequested(QStringLiteral("customApiModels"));
    else
        Q_EMIT sectionRequested(QStringLiteral("providerConfig"));
}

QCoro::Task<> ProvidersSectionState::disableZolviCloudProvider()
{
    const QString id = QString::fromLatin1(kZolviCloudId);
    const ProviderConfig stored = m_settings.configFor(id);
    m_enabled.insert(id, false);
    m_rows.updateRow(rowFor(id));
    // Only a stored "off" ends here. With no stored choice the provider could count as on at the
    // next load, so "off" is then written out. A failed save is not caught and reaches the caller
    // that waits.
    if (stored.enabled() && !*stored.enabled())
        co_return;
    co_await updateProviderSettings(id, false);
}

} // namespace zolvi
