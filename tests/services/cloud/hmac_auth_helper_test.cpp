#include "support/qt_printers.h"

#include "config/environment_config.h"
#include "services/cloud/hmac_auth_helper.h"

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// Expected values computed with `openssl dgst -sha256 -hmac "$KEY" -binary | base64` over
// "$KEY$TS", not with the code under test. The long key is 71 characters, longer than the
// 64-byte block, like the deployed one.
const QByteArray kLongKey = "testsigningkey0123456789abcdefghijklmnopqrstuvwxyz0123456789abcdefghijk";

// A signer whose clock stands at `ms`.
HmacAuthHelper signerAt(qint64 ms, std::optional<QByteArray> key = std::nullopt)
{
    return HmacAuthHelper([ms] { return ms; }, std::move(key));
}

TEST(HmacAuthHelperTest, KnownSignatures)
{
    struct Case {
        QByteArray key;
        qint64 clockMs;
        const char *ts;
        const char *sig;
    };
    const Case cases[] = {
        {kLongKey, 1700000000000, "1700000000", "yXBNUS2cqLvZ90rbbT4wJ2qYAUDWKImyuW4GoJZmRmA="},
        {kLongKey, 1700000000999, "1700000000", "yXBNUS2cqLvZ90rbbT4wJ2qYAUDWKImyuW4GoJZmRmA="},
        {kLongKey, 1735689599500, "1735689599", "hMvQ98EdCnRHmxn38IR0R/n2SsiXtf2tiqQlT7/XUGk="},
        {kLongKey, 999, "0", "8x+RSjyIY4+10S0+vCCU+lbuWBNdIsVRml54kAG5Qs8="},
        {"short", 1700000000123, "1700000000", "kWog+OmULq1TDqWJ1kQywE1b3PsL0Py0FyNooCqkRSw="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.clockMs);
        const auto headers = signerAt(c.clockMs, c.key).generateHeaders();
        EXPECT_EQ(headers.value(QStringLiteral("X-App-Ts")), QString::fromLatin1(c.ts));
        EXPECT_EQ(headers.value(QStringLiteral("X-App-Sig")), QString::fromLatin1(c.sig));
    }
}

TEST(HmacAuthHelperTest, HeaderSetBeforeAndAfterInit)
{
    HmacAuthHelper signer = signerAt(1700000000000);
    auto before = signer.generateHeaders();
    EXPECT_EQ(before.keys(), (QStringList{"X-App-Sig", "X-App-Ts"}));

    signer.init(QStringLiteral("42"));
    auto after = signer.generateHeaders();
    EXPECT_EQ(after.keys(), (QStringList{"X-App-Build", "X-App-Platform", "X-App-Sig", "X-App-Ts"}));
    EXPECT_EQ(after.value(QStringLiteral("X-App-Build")), QStringLiteral("42"));
    EXPECT_EQ(after.value(QStringLiteral("X-App-Platform")), QStringLiteral("macos"));
    EXPECT_EQ(after.value(QStringLiteral("X-App-Sig")), before.value(QStringLiteral("X-App-Sig")));

    // Each call is a fresh map: what one caller adds does not reach the next.
    after.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer t"));
    EXPECT_FALSE(signer.generateHeaders().contains(QStringLiteral("Authorization")));
}

TEST(HmacAuthHelperTest, BuildKeyAndRealClock)
{
    HmacAuthHelper signer;
    signer.init();
    const auto headers = signer.generateHeaders();
    EXPECT_EQ(headers.value(QStringLiteral("X-App-Build")), EnvironmentConfig::buildNumber());
    const QString sig = headers.value(QStringLiteral("X-App-Sig"));
    EXPECT_EQ(sig.size(), 44);
    EXPECT_TRUE(sig.endsWith(QLatin1Char('=')) && !sig.endsWith(QLatin1String("==")));
    bool ok = false;
    EXPECT_GT(headers.value(QStringLiteral("X-App-Ts")).toLongLong(&ok), 1600000000);
    EXPECT_TRUE(ok);
    // The build's own key signs when no test key is set.
    EXPECT_EQ(sig, HmacAuthHelper::signature(EnvironmentConfig::appSigningKey(), headers.value(QStringLiteral("X-App-Ts"))));
}

} // namespace
