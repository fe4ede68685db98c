#include "services/cloud/hosted_auth_client.h"

#include <QPointer>
#include <QTimer>

namespace zolvi {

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
    Q_EMIT authStateChanged(event);
}

QCoro::Task<> SignedOutAuthClient::signOut()
{
    co_return;
}

QCoro::Task<std::shared_ptr<HostedAuthClient>> initializeHostedAuth(QString url, QString anonKey)
{
    Q_UNUSED(url);
    Q_UNUSED(anonKey);
    // The REST client arrives with the account screens; until then nobody can sign in.
    co_return std::make_shared<SignedOutAuthClient>();
}

} // namespace zolvi
