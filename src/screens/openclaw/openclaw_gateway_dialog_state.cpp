/*
 * Holds the form of a gateway dialog, runs its connection test and turns a test that needs
 * approval into a pairing wait. runTest() calls the context's listModels with the trimmed values;
 * success or failure goes to the status line, while a pairing demand leads to startPairing(),
 * whose session gets the same request as its attempt. While m_pairing is set, neither saving nor
 * another test can start. After close() has set m_closed, late results are dropped. Storing is
 * left to the receiver of saveRequested, which reports back through setSaving().
 */
#include "screens/openclaw/openclaw_gateway_dialog_state.h"

#include "i18n/tr.h"
#include "services/openclaw/openclaw_gateway_client.h"

namespace zolvi {

// The title reads m_existing and m_language, which works because the header declares both before
// m_title: members are initialised in the order of declaration.
OpenClawGatewayDialogState::OpenClawGatewayDialogState(OpenClawGatewaysContext context, QString language,
                                                       std::optional<OpenClawGateway> existing, QObject *parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_language(std::move(language))
    , m_existing(std::move(existing))
    , m_title(i18n::tr(m_existing ? QStringLiteral("editOpenClawGateway") : QStringLiteral("addOpenClawGateway"), m_language))
{
    if (m_existing) {
        m_name = m_existing->label;
        m_baseUrl = m_existing->baseUrl;
        m_apiKey = m_existing->apiKey;
    }
}

OpenClawGatewayDialogState::~OpenClawGatewayDialogState()
{
    // Sessions are cancelled while they are still children of a whole dialog; the QObject
    // destructor deletes them afterwards.
    close();
}

void OpenClawGatewayDialogState::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT changed();
}

void OpenClawGatewayDialogState::setBaseUrl(const QString &baseUrl)
{
    if (baseUrl == m_baseUrl)
        return;
    m_baseUrl = baseUrl;
    Q_EMIT changed();
}

void OpenClawGatewayDialogState::setApiKey(const QString &apiKey)
{
    if (apiKey == m_apiKey)
        return;
    m_apiKey = apiKey;
    Q_EMIT changed();
}

bool OpenClawGatewayDialogState::canSave() const
{
    // Blanks count as empty, since form() would trim them to nothing. The key may be empty.
    return !m_pairing && !m_saving && !m_name.trimmed().isEmpty() && !m_baseUrl.trimmed().isEmpty();
}

QString OpenClawGatewayDialogState::pairingDeviceId() const
{
    return m_pairing ? m_pairing->deviceId() : QString();
}

QString OpenClawGatewayDialogState::pairingRequestId() const
{
    return m_pairing ? m_pairing->requestId().value_or(QString()) : QString();
}

QString OpenClawGatewayDialogState::pairingRemaining() const
{
    return m_pairing ? m_pairing->remainingText() : QString();
}

OpenClawGatewayForm OpenClawGatewayDialogState::form() const
{
    return {m_name.trimmed(), m_baseUrl.trimmed(), m_apiKey.trimmed()};
}

void OpenClawGatewayDialogState::setStatus(bool ok, QString message)
{
    m_statusOk = ok;
    m_statusMessage = std::move(message);
    Q_EMIT changed();
}

QCoro::Task<> OpenClawGatewayDialogState::runTest()
{
    const QString address = m_baseUrl.trimmed();
    if (address.isEmpty()) {
        setStatus(false, i18n::tr(QStringLiteral("enterBaseUrlFirst"), m_language));
        co_return;
    }
    if (m_testing || m_pairing)
        co_return;
    // What is needed during the waits is copied into locals here: the dialog can be deleted while
    // the coroutine is suspended, and `self` is what tells whether members may still be touched.
    QPointer<OpenClawGatewayDialogState> self(this);
    const OpenClawGatewaysContext context = m_context;
    const QString key = m_apiKey.trimmed();
    m_testing = true;
    setStatus(false, QString());
    std::optional<OpenClawDeviceIdentity> identity;
    std::exception_ptr failure;
    std::optional<QString> requestId;
    bool pairingRequired = false;
    try {
        identity = co_await context.identity();
        co_await context.listModels(key, address, *identity);
    } catch (const OpenClawPairingRequiredException &e) {
        // The handlers just record the result; members are touched after the check that the dialog
        // is still there and open.
        pairingRequired = true;
        requestId = e.requestId();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || m_closed)
        co_return;
    m_testing = false;
    if (pairingRequired) {
        setStatus(false, QString());
        startPairing(*identity, requestId);
    } else if (failure) {
        setStatus(false, gatewayFailureText(failure));
    } else {
        setStatus(true, i18n::tr(QStringLiteral("connectionSuccessful"), m_language));
    }
}

void OpenClawGatewayDialogState::startPairing(OpenClawDeviceIdentity identity, std::optional<QString> requestId)
{
    // Made a child of the dialog, so that close() can still find it once m_pairing has let go of
    // it.
    auto *session = new OpenClawPairingSession(identity.deviceId, std::move(requestId), m_context.clock, this);
    m_pairing = session;
    // Key and address are fixed for the whole wait: what is typed later does not reach the
    // attempts.
    const QString key = m_apiKey.trimmed();
    const QString address = m_baseUrl.trimmed();
    const auto listModels = m_context.listModels;
    OpenClawPairingSession::Attempt attempt = [listModels, key, address, identity]() -> QCoro::Task<bool> {
        // Copies first: the captures live in the function object.
        const auto list = listModels;
        const QString k = key;
        const QString a = address;
        const OpenClawDeviceIdentity id = identity;
        try {
            co_await list(k, a, id);
        } catch (const OpenClawPairingRequiredException &) {
            // Approval is still open, which is an answer and not an error. Other exceptions pass
            // through to the session.
            co_return false;
        }
        co_return true;
    };
    QPointer<OpenClawGatewayDialogState> self(this);
    session->start(
        std::move(attempt),
        [self, session](const PairingOutcome &outcome) {
            if (!self || self->m_closed)
                return;
            // The wait may have been cancelled or replaced by now, so m_pairing is cleared only if
            // it still points to this session. The pointer is compared here, not followed.
            if (self->m_pairing == session)
                self->m_pairing = nullptr;
            self->setStatus(outcome.ok, outcome.message);
        },
        [self] {
            if (self)
                Q_EMIT self->tick();
        });
    // The remaining time is announced by tick() and the other pairing properties by changed(), so
    // a new wait needs both.
    Q_EMIT changed();
    Q_EMIT tick();
}

void OpenClawGatewayDialogState::cancelPairing()
{
    if (!m_pairing)
        return;
    // Cancelled first, because the object lives on until the event loop carries out the deferred
    // delete.
    m_pairing->cancel();
    m_pairing->deleteLater();
    m_pairing = nullptr;
    setStatus(false, QStringLiteral("Pairing cancelled before operator approval."));
}

void OpenClawGatewayDialogState::save()
{
    if (canSave())
        Q_EMIT saveRequested();
}

void OpenClawGatewayDialogState::close()
{
    // Set before the sessions are cancelled, so that an outcome reported during cancel() is
    // already ignored.
    m_closed = true;
    if (m_pairing) {
        m_pairing->cancel();
        m_pairing = nullptr;
    }
    // Sessions that ended by time-out may still run an attempt: they report to nobody now.
    for (auto *session : findChildren<OpenClawPairingSession *>())
        session->cancel();
}

void OpenClawGatewayDialogState::setSaving(bool saving, QString failure)
{
    m_saving = saving;
    // Without a failure the status line stays as it is, so the start of a save does not wipe the
    // last test result.
    if (!failure.isEmpty()) {
        m_statusMessage = failure;
        m_statusOk = false;
    }
    Q_EMIT changed();
}

} // namespace zolvi
