#include "support/fake_auth_service.h"

#include "services/cloud/hmac_auth_helper.h"

#include <QCoro/QCoroTimer>

namespace zolvi::test {

QCoro::Task<std::optional<QMap<QString, QString>>> FakeAuthService::getCloudflareAuthHeaders()
{
    ++calls;
    std::optional<QMap<QString, QString>> answer = headers;
    if (delay.count() > 0)
        co_await QCoro::sleepFor(delay);
    co_return answer;
}

QMap<QString, QString> FakeAuthService::signedWithBearer(const QString &token)
{
    // A signer that start-up has not initialised: the timestamp and signature only.
    QMap<QString, QString> out = HmacAuthHelper().generateHeaders();
    out.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    return out;
}

} // namespace zolvi::test
