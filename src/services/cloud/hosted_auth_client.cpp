/*
 * Delivers auth-state events to listeners and picks the client to run with. Events enter through
 * publish(), which emits them at once or, while a guard from holdEvents() is alive, queues them in
 * m_heldBack; release() empties that queue when the last guard goes. A new listener also gets the
 * latest event replayed from the event loop.
 */
#include "services/cloud/hosted_auth_client.h"

#include "services/cloud/hosted_auth_rest_client.h"

#include <QPointer>
#include <QTimer>

namespace zolvi {

HostedAuthException::HostedAuthException(QString message, QString statusCode, std::optional<QString> code)
    : Error(QStringLiteral("AuthApiException(message: "),
            message + QStringLiteral(", statusCode: ") + statusCode + QStringLiteral(", code: ")
                + code.value_or(QStringLiteral("null")) + QLatin1Char(')'))
    , m_statusCode(std::move(statusCode))
    , m_code(std::move(code))
{
    // The move waits until here because the base class has to build its text from the message
    // first.
    m_plainMessage = std::move(message);
}

QMetaObject::Connection HostedAuthClient::subscribe(QObject *context,
                                                    std::function<void(const AuthStateEvent &)> listener)
{
    const AuthStateEvent latest = m_latest;
    QTimer::singleShot(0, context, [listener, latest] { listener(latest); });
    return connect(this, &HostedAuthClient::authStateChanged, context, std::move(listener));
}

void HostedAuthClient::publish(AuthStateEvent event)
{
    m_latest = event;
    if (m_holds == 0) {
        Q_EMIT authStateChanged(event);
        return;
    }
    // The queue never exceeds two entries: "signedOut", "signedIn", "tokenRefreshed" ends as
    // "signedOut", "tokenRefreshed".
    if (!event.session)
        m_heldBack.clear();
    else if (!m_heldBack.isEmpty() && m_heldBack.last().session)
        m_heldBack.removeLast();
    m_heldBack.append(std::move(event));
}

std::shared_ptr<void> HostedAuthClient::holdEvents()
{
    ++m_holds;
    QPointer<HostedAuthClient> self(this);
    // The pointer is null but its deleter still runs when the last copy goes; QPointer lets a
    // guard outlive the client.
    return std::shared_ptr<void>(nullptr, [self](void *) {
        if (self)
            self->release();
    });
}

void HostedAuthClient::release()
{
    if (--m_holds > 0)
        return;
    // Emptied before emitting, so a listener that publishes or holds again cannot change the list
    // being walked.
    const QList<AuthStateEvent> held = std::exchange(m_heldBack, {});
    for (const AuthStateEvent &event : held)
        Q_EMIT authStateChanged(event);
}

QCoro::Task<> SignedOutAuthClient::signOut()
{
    co_return;
}

std::shared_ptr<HostedAuthClient> makeHostedAuthClient(QString url, QString anonKey,
                                                       std::shared_ptr<KeyValueStorage> keychain)
{
    if (url.isEmpty() || !keychain)
        return std::make_shared<SignedOutAuthClient>();
    HostedAuthRestClient::Options options;
    options.url = std::move(url);
    options.anonKey = std::move(anonKey);
    options.keychain = std::move(keychain);
    return std::make_shared<HostedAuthRestClient>(std::move(options));
}

} // namespace zolvi
