/*
 * Drives the page on which one provider's API key is shown, pasted, tested and saved. Loading
 * takes the stored key first and the provider asset second, so the key can be edited even when the
 * asset cannot be read. Testing and saving each work on a trimmed copy of the page's current key,
 * which means that a key can be tested before it is stored. The coroutines hold a guarded pointer
 * to the page and check it after waiting, because the user may leave in the meantime. A successful
 * save announces the change and then goes back.
 */
#include "screens/settings_providers/provider_config_state.h"

#include "config/environment_config.h"
#include "providers/registry.h"
#include "screens/settings/settings_screen_state.h"
#include "services/chat/chat_service_factory.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <QPointer>

namespace zolvi {

namespace {

const QStringList kTextKeys{
    QStringLiteral("getTokenPrefix"), QStringLiteral("here"),   QStringLiteral("apiKey"),
    QStringLiteral("paste"),          QStringLiteral("test"),   QStringLiteral("save"),
    QStringLiteral("backTooltip"),    QStringLiteral("closeTooltip"),
};

} // namespace

ProviderConfigState::ProviderConfigState(ProviderScreensContext context, QString providerId, QString language,
                                         QObject *parent)
    : ProviderPageState(kTextKeys, std::move(context), std::move(language), true, parent)
    , m_providerId(std::move(providerId))
{
    // Until the details are loaded, the page is titled with the id.
    m_details.displayName = m_providerId;
}

ProviderConfigState::ProviderConfigState(QObject *parent)
    : ProviderPageState(kTextKeys, {}, {}, true, parent)
{
}

ProviderConfigState::~ProviderConfigState() = default;

void ProviderConfigState::bindToShell(SettingsScreenState &shell)
{
    // Loading copies the id when it starts, so the id has to be set before that.
    m_providerId = shell.selectedProviderId();
    m_details.displayName = m_providerId;
    connect(this, &ProviderConfigState::back, &shell, &SettingsScreenState::back);
}

QCoro::Task<> ProviderConfigState::loadProviderData()
{
    QPointer<ProviderConfigState> self(this);
    const auto repository = m_context.providerSettings;
    // The page may be gone when the read ends: nothing of it is touched before `self` is checked.
    const QString providerId = m_providerId;
    QString key;
    try {
        const ProviderSettings settings = co_await repository->loadModelProviderSettings(true);
        // A provider without a stored key gives an empty field, not an error.
        key = settings.configFor(providerId).apiKey().value_or(QString());
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[ProviderConfig] Loading provider settings failed: ") + errorText(e));
        // A failed load leaves the key and details as they were and only sets the error text.
        if (self) {
            m_loadError = errorWithDetails(userFacingError(e), language());
            m_loading = false;
            Q_EMIT changed();
        }
        co_return;
    }
    // Nothing is awaited after this check, so the rest may use the page's members freely.
    if (!self)
        co_return;
    // Only the length is logged, not the key itself.
    logLine(QStringLiteral("[ProviderConfig] API key length for %1: %2").arg(m_providerId).arg(key.size()));
    QString assetText;
    try {
        assetText = m_context.assets(QStringLiteral("assets/providers.json"));
    } catch (const std::exception &) {
        // Without the list the page shows the key alone.
    }
    m_details = readProviderDetails(m_providerId, assetText);
    m_key = key;
    m_loadError.clear();
    // Assigned on each successful load, so a notice from an earlier one disappears once the stored
    // settings read well.
    m_notice = repository->lastLoadProblem() ? text(QStringLiteral("storedSettingsUnreadable")) : QString();
    m_loading = false;
    // The key has a signal of its own; the steps of a test or a save emit `changed` alone and so
    // do not announce a new key.
    Q_EMIT keyReplaced();
    Q_EMIT changed();
}

void ProviderConfigState::paste()
{
    if (!m_context.clipboardText)
        return;
    const std::optional<QString> clip = m_context.clipboardText();
    if (!clip)
        return;
    // Stored as it came, blanks included, since testing and saving trim it themselves.
    m_key = *clip;
    Q_EMIT keyReplaced();
}

void ProviderConfigState::openSignupLink()
{
    const QUrl url(signupUrl(), QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return;
    if (m_context.openUrl)
        m_context.openUrl(url);
}

void ProviderConfigState::testConnection()
{
    // runTest() sets the flag before its first wait, so a second press during a test does nothing.
    if (m_testing)
        return;
    runTest();
}

QCoro::Task<> ProviderConfigState::runTest()
{
    QPointer<ProviderConfigState> self(this);
    const QString key = m_key.trimmed();
    if (key.isEmpty()) {
        Q_EMIT messageShown(text(QStringLiteral("noApiKeyProvided")), true);
        co_return;
    }
    // An override from the environment wins over the asset's address, even an empty one, which
    // then ends in the message below.
    const QString baseUrl = EnvironmentConfig::providerBaseUrlOverride(m_providerId).value_or(m_details.defaultBaseUrl);
    if (baseUrl.isEmpty()) {
        Q_EMIT messageShown(text(QStringLiteral("noBaseUrlConfigured")), true);
        co_return;
    }
    m_testing = true;
    m_testResult = text(QStringLiteral("testing"));
    Q_EMIT changed();

    QString result;
    try {
        ChatServiceOptions options;
        options.apiKey = key;
        options.authService = m_context.authService ? m_context.authService() : nullptr;
        options.baseUrl = baseUrl;
        options.model = QStringLiteral("test-model");
        options.provider = m_providerId;
        // Held in a local, so the service lives until its answer is in, whether or not the page
        // does.
        const std::shared_ptr<ChatService> service = m_context.makeChatService(options);
        const std::optional<QString> problem = co_await service->testConnection();
        result = problem ? *problem : QString();
        // The service reports a problem as text and success as none. The success text comes from
        // the page, hence the check of `self`.
        if (!problem && self)
            result = text(QStringLiteral("testSuccess"));
    } catch (const std::exception &e) {
        if (self)
            result = text(QStringLiteral("testError")) + QStringLiteral(": ") + errorText(e);
    }
    if (!self)
        co_return;
    m_testResult = result;
    m_testing = false;
    Q_EMIT changed();
}

void ProviderConfigState::save()
{
    // While loading, the field does not hold the stored key yet, so there is nothing meaningful to
    // save.
    if (m_saving || m_loading)
        return;
    runSave();
}

QCoro::Task<bool> ProviderConfigState::runSave()
{
    QPointer<ProviderConfigState> self(this);
    const auto repository = m_context.providerSettings;
    const QString providerId = m_providerId;
    const QString key = m_key.trimmed();
    m_saving = true;
    Q_EMIT changed();
    QString failure;
    bool failed = false;
    try {
        // Read afresh rather than kept from the load, so that changes made to other providers
        // since then are not overwritten.
        const ProviderSettings settings = co_await repository->loadModelProviderSettings(true);
        const ProviderConfig stored = settings.configFor(providerId);
        const ProviderConfig updated =
            key.isEmpty() ? stored : stored.copyWith({.apiKey = key, .enabled = true});
        co_await repository->saveModelProviderSettings(settings.copyWithProvider(providerId, updated));
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[ProviderConfig] Saving provider settings failed: ") + errorText(e));
        failure = userFacingError(e);
        failed = true;
    }
    // The write does not depend on the page, so its outcome is still returned when the page is
    // gone.
    if (!self)
        co_return !failed;
    m_saving = false;
    Q_EMIT changed();
    if (failed) {
        // The page stays open with the key still in its field.
        Q_EMIT messageShown(errorWithDetails(failure, language()), true);
        co_return false;
    }
    // The model catalogue is rebuilt with or without this provider's models.
    if (m_context.providersChanged)
        m_context.providersChanged();
    Q_EMIT messageShown(text(QStringLiteral("saved")), false);
    Q_EMIT saved(key, !key.isEmpty());
    // Comes last because the shell reacts by leaving this page; the message and the result have to
    // be out before that.
    Q_EMIT back();
    co_return true;
}

} // namespace zolvi
