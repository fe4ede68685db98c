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
    if (m_holds > 0) {
        m_heldBack = true;
        return;
    }
    Q_EMIT authStateChanged(event);
}

std::shared_ptr<void> HostedAuthClient::holdEvents()
{
    ++m_holds;
    QPointer<HostedAuthClient> self(this);
    return std::shared_ptr<void>(nullptr, [self](void *) {
        if (self)
            self->release();
    });
}

void HostedAuthClient::release()
{
    if (--m_holds > 0 || !std::exchange(m_heldBack, false))
        return;
    const AuthStateEvent latest = m_latest;
    Q_EMIT authStateChanged(latest);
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
