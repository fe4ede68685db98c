#pragma once

// The real application window against the hosted sign-in service's fake and the product
// cloud's fake: the app's environment points at both, and an account "ann@example.test"
// whose hosted tokens the cloud accepts.

#include "app/app_end_to_end.h"
#include "support/fake_hosted_auth_service.h"
#include "support/fake_product_cloud.h"

#include "config/environment_config.h"

namespace zolvi::test {

class CloudEndToEndTest : public AppEndToEndTest {
protected:
    QMap<QString, QString> cloudEnvironment() const
    {
        return {{QStringLiteral("ZOLVI_AUTH_URL"), hosted.url()},
                {QStringLiteral("ZOLVI_SYNC_WORKER_URL"), cloud.baseUrl()}};
    }

    // Ann signs in by e-mail with "pw-e2e-ann"; her hosted tokens are good at the cloud.
    void addAnn()
    {
        hosted.anonKey = EnvironmentConfig::supabaseAnonKey().toUtf8();
        hosted.onAccessToken = [this](const QString &token) { cloud.hostedTokens.insert(token); };
        hosted.addUser({QString(), QStringLiteral("ann@example.test"), QStringLiteral("pw-e2e-ann"), true,
                        QStringLiteral("Ann Example"), QStringLiteral("email"), true});
    }

    FakeHostedAuthService hosted{server};
    FakeProductCloud cloud{server};
};

} // namespace zolvi::test
