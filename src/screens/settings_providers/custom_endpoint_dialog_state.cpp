/*
 * Holds the fields of the dialog for one custom endpoint, decides whether they can be saved and
 * tests the connection to the server. Saving is only requested by signal; the owner takes the
 * trimmed values from entered() and reports progress and errors through setSaving(). The test asks
 * the server for its model list and judges by the HTTP status alone. close() ends the dialog's
 * work: it aborts a running test and keeps a late answer from being shown.
 */
#include "screens/settings_providers/custom_endpoint_dialog_state.h"

#include "i18n/tr.h"
#include "screens/settings_providers/provider_screens_context.h"
#include "services/wire/http_stream_transport.h"
#include "utils/exceptions.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

namespace zolvi {

// A base ending in /api/ becomes /api/v1/models, one ending in /v1 gets only /models, and one that
// already ends in /v1/models stays as it is.
QString customEndpointModelsUrl(const QString &baseUrl)
{
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    QString url = baseUrl.trimmed();
    // Slashes go first; otherwise /v1/ would become /v1//models.
    url.remove(trailingSlashes);
    if (!url.contains(QLatin1String("/v1")))
        url += QStringLiteral("/v1");
    if (!url.endsWith(QLatin1String("/models")))
        url += QStringLiteral("/models");
    return url;
}

CustomEndpointDialogState::CustomEndpointDialogState(QString language, std::optional<CustomApiModel> existing,
                                                     QObject *parent)
    : QObject(parent)
    , m_language(std::move(language))
    , m_editing(existing.has_value())
    , m_name(existing ? existing->modelName() : QString())
    , m_modelId(existing ? existing->modelId() : QStringLiteral("local"))
    , m_baseUrl(existing ? existing->baseUrl() : QString())
    , m_apiKey(existing ? existing->apiKey() : QString())
{
}

// Aborts a test still in flight, which would otherwise run on with nobody to show its result to.
CustomEndpointDialogState::~CustomEndpointDialogState()
{
    close();
}

void CustomEndpointDialogState::setName(const QString &text)
{
    // Unchanged text sends no signal, which keeps a two-way bound text field from looping.
    if (text == m_name)
        return;
    m_name = text;
    Q_EMIT fieldsChanged();
}

void CustomEndpointDialogState::setModelId(const QString &text)
{
    if (text == m_modelId)
        return;
    m_modelId = text;
    Q_EMIT fieldsChanged();
}

void CustomEndpointDialogState::setBaseUrl(const QString &text)
{
    if (text == m_baseUrl)
        return;
    m_baseUrl = text;
    Q_EMIT fieldsChanged();
}

bool CustomEndpointDialogState::canSave() const
{
    // The API key is left out because it is optional. Trimming matches entered(), so a field of
    // blanks cannot be saved as an empty one.
    return !m_name.trimmed().isEmpty() && !m_modelId.trimmed().isEmpty() && !m_baseUrl.trimmed().isEmpty();
}

CustomApiModel CustomEndpointDialogState::entered() const
{
    return CustomApiModel(m_name.trimmed(), m_modelId.trimmed(), m_baseUrl.trimmed(), m_apiKey.trimmed());
}

void CustomEndpointDialogState::close()
{
    // Nothing here sets this back, so a closed dialog starts no further test through
    // testConnection().
    m_closed = true;
    if (m_abort)
        m_abort->trigger();
}

void CustomEndpointDialogState::requestSave()
{
    if (!canSave() || m_saving)
        return;
    Q_EMIT saveRequested();
}

void CustomEndpointDialogState::setSaving(bool saving, QString error)
{
    m_saving = saving;
    // Called without an error, this clears the one left by an earlier attempt.
    m_saveError = std::move(error);
    Q_EMIT changed();
}

void CustomEndpointDialogState::setResult(QString text, bool success)
{
    m_testResult = std::move(text);
    m_testSucceeded = success;
    m_testing = false;
    Q_EMIT changed();
}

void CustomEndpointDialogState::testConnection()
{
    // One test at a time, since m_abort can hold the signal of only one request.
    if (m_testing || m_closed)
        return;
    runTest();
}

QCoro::Task<> CustomEndpointDialogState::runTest()
{
    QPointer<CustomEndpointDialogState> self(this);
    const QString base = m_baseUrl.trimmed();
    if (base.isEmpty()) {
        setResult(i18n::tr(QStringLiteral("enterBaseUrlFirst"), m_language), false);
        co_return;
    }
    m_testing = true;
    m_testResult.clear();
    m_testSucceeded = false;
    Q_EMIT changed();

    HttpRequest request;
    request.url = QUrl(customEndpointModelsUrl(base), QUrl::StrictMode);
    const QString key = m_apiKey.trimmed();
    // Without a key no Authorization header is sent at all, as for a local server that asks for
    // none.
    if (!key.isEmpty())
        request.headers.emplaceBack("Authorization", "Bearer " + key.toUtf8());
    request.timeouts.total = m_timeout;
    // Shared with the request, so that close() can stop it from outside during the wait.
    m_abort = std::make_shared<AbortSignal>();
    request.abortTrigger = m_abort;

    std::optional<int> status;
    QString failure;
    try {
        const HttpStreamTransport transport;
        const auto response = co_await transport.open(std::move(request));
        // The status is enough; the body is not read.
        status = response->statusCode();
    } catch (const std::exception &e) {
        failure = errorText(e);
        // A failure text may quote what was sent; the key never shows.
        if (!key.isEmpty())
            failure.replace(key, QStringLiteral("***"));
    }
    // self has to be tested first, because m_closed is a member of an object that may be gone.
    if (!self || m_closed)
        co_return;
    // The request is over, so a later close() has nothing left to trigger.
    m_abort.reset();
    const QString error = status ? QStringLiteral("HTTP %1").arg(*status) : failure;
    // 204 counts as success; 401 is shown as a failure with HTTP 401 as its detail. With no status
    // at all, the detail is the exception's text.
    if (status && *status >= 200 && *status < 300)
        setResult(i18n::tr(QStringLiteral("connectionSuccessful"), m_language), true);
    else
        setResult(errorWithDetails(error, m_language), false);
}

} // namespace zolvi
