/*
 * Checks how service addresses, keys and flags are resolved from built-in tables and from
 * environment variables. The table lookups take a Tables value, so their fallback order can be
 * tried with made-up hosts, while other tests read the values of the actual build and then
 * override them at run time. Overrides go through EnvironmentOverride, because the environment
 * belongs to the whole process and a change would carry over into later tests. A blank variable
 * counts as not set, which lets a test get back to the built-in values.
 */
#include "support/qt_printers.h"

#include "config/environment_config.h"

#include <gtest/gtest.h>

using namespace zolvi;

namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvironmentOverride {
public:
    // Runs as well when a failed ASSERT leaves the test early.
    ~EnvironmentOverride()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    void set(const char *name, const QByteArray &value)
    {
        // Only the first change of a name records the old value; recording again would save the
        // test's own. After ZOLVI_BASE_DOMAIN is set to "" and then to a local address, the
        // destructor still brings back what was there before both.
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }

private:
    // nullopt marks a variable that did not exist, as opposed to one that existed with an empty
    // value. The destructor unsets the first and writes back the second.
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

// Staging has a web host but no auth entries, and a name such as "qa" matches nothing, so one set
// of tables covers a hit, a partial miss and a complete miss.
EnvironmentConfig::Tables tables(QString environment)
{
    EnvironmentConfig::Tables t;
    t.environment = std::move(environment);
    t.webHosts = {{"development", "dev.host"}, {"staging", "staging.host"}, {"production", "prod.host"}};
    t.authUrls = {{"development", "https://dev.auth"}, {"production", "https://prod.auth"}};
    t.authAnonKeys = {{"development", "dev-key"}, {"production", "prod-key"}};
    return t;
}

TEST(EnvironmentConfig, BaseDomainLookup)
{
    EXPECT_EQ(EnvironmentConfig::baseDomainFrom(tables("production")), "https://prod.host");
    EXPECT_EQ(EnvironmentConfig::baseDomainFrom(tables("staging")), "https://staging.host");
    // A missing entry falls back to development, then to the built-in host.
    EXPECT_EQ(EnvironmentConfig::baseDomainFrom(tables("qa")), "https://dev.host");
    auto noDev = tables("qa");
    noDev.webHosts.remove("development");
    EXPECT_EQ(EnvironmentConfig::baseDomainFrom(noDev),
              QStringLiteral("https://") + EnvironmentConfig::kBuiltInDevelopmentHost);
    // An empty entry is used as it is.
    auto empty = tables("production");
    // Presence decides for web hosts, not content. The auth lookups in the next test treat an
    // empty entry as missing instead.
    empty.webHosts["production"] = "";
    EXPECT_EQ(EnvironmentConfig::baseDomainFrom(empty), "https://");
}

TEST(EnvironmentConfig, HostedAuthLookup)
{
    EXPECT_EQ(EnvironmentConfig::supabaseUrlFrom(tables("production")), "https://prod.auth");
    EXPECT_EQ(EnvironmentConfig::supabaseAnonKeyFrom(tables("production")), "prod-key");

    // Empty or missing: the development entry.
    auto empty = tables("production");
    empty.authUrls["production"] = "";
    empty.authAnonKeys["production"] = "";
    EXPECT_EQ(EnvironmentConfig::supabaseUrlFrom(empty), "https://dev.auth");
    EXPECT_EQ(EnvironmentConfig::supabaseAnonKeyFrom(empty), "dev-key");
    EXPECT_EQ(EnvironmentConfig::supabaseUrlFrom(tables("staging")), "https://dev.auth");

    // Development missing as well: the built-in URL, and no key.
    empty.authUrls.remove("development");
    // The production entries are still empty from above, so taking development away leaves no
    // usable entry in either auth table.
    empty.authAnonKeys.remove("development");
    EXPECT_EQ(EnvironmentConfig::supabaseUrlFrom(empty), EnvironmentConfig::kBuiltInAuthUrl);
    EXPECT_EQ(EnvironmentConfig::supabaseAnonKeyFrom(empty), "");
}

TEST(EnvironmentConfig, DevToolsFlag)
{
    // Letter case does not matter, as TRUE and YES show, but the text is not trimmed, so " true"
    // is false. "on" is not an accepted word either.
    const std::pair<const char *, bool> cases[] = {
        {"true", true}, {"TRUE", true}, {"1", true}, {"YES", true}, {"yes", true},
        {"false", false}, {"on", false}, {"", false}, {" true", false}, {"0", false},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(EnvironmentConfig::devToolsFlag(QString::fromLatin1(text)), expected);
    }
}

TEST(EnvironmentConfig, BuildValues)
{
    // Pins what this build carries, so a change of its environment or flags has to be matched
    // here.
    EXPECT_EQ(EnvironmentConfig::environment(), "production");
    EXPECT_TRUE(EnvironmentConfig::disableAnimations());
    EXPECT_FALSE(EnvironmentConfig::enableDevTools());
    // The hosted-auth client refuses a key of another shape, so the placeholder keeps it.
    const QString key = EnvironmentConfig::supabaseAnonKey();
    // The prefix checked below takes 15 of the 46 characters, which leaves 31 for the rest.
    EXPECT_EQ(key.size(), 46);
    EXPECT_TRUE(key.startsWith(QLatin1String("sb_publishable_")));
}

TEST(EnvironmentConfig, AddressesAndRunTimeOverrides)
{
    EnvironmentOverride env;
    // Values exported by the shell that runs the tests would otherwise change the results below.
    for (const char *name : {"ZOLVI_BASE_DOMAIN", "ZOLVI_SYNC_WORKER_URL", "ZOLVI_LLM_PROXY_URL", "ZOLVI_USAGE_WORKER_URL",
                             "ZOLVI_TTS_PROXY_URL", "ZOLVI_STT_PROXY_URL", "ZOLVI_AUTH_URL"})
        env.set(name, "");

    // Taken from the build's tables and not from baseDomain(), so the next comparisons show that a
    // blank override leaves the address alone.
    const QString built = EnvironmentConfig::baseDomainFrom(EnvironmentConfig::buildTables());
    EXPECT_TRUE(built.startsWith(QLatin1String("https://")));
    EXPECT_EQ(EnvironmentConfig::baseDomain(), built);
    EXPECT_EQ(EnvironmentConfig::llmProxyUrl(), built + "/api/llm");

    // An override replaces scheme and host together, and each service appends its own path to it.
    // It takes effect at once although baseDomain() was already called above, so the getters must
    // not cache the first result.
    env.set("ZOLVI_BASE_DOMAIN", "http://127.0.0.1:8123");
    EXPECT_EQ(EnvironmentConfig::baseDomain(), "http://127.0.0.1:8123");
    EXPECT_EQ(EnvironmentConfig::syncWorkerUrl(), "http://127.0.0.1:8123/api/sync");
    EXPECT_EQ(EnvironmentConfig::llmProxyUrl(), "http://127.0.0.1:8123/api/llm");
    EXPECT_EQ(EnvironmentConfig::usageWorkerUrl(), "http://127.0.0.1:8123/api/usage");
    EXPECT_EQ(EnvironmentConfig::ttsProxyUrl(), "http://127.0.0.1:8123/api/tts");
    EXPECT_EQ(EnvironmentConfig::sttProxyUrl(), "http://127.0.0.1:8123/api/stt");

    // A per-service address wins over the base.
    env.set("ZOLVI_LLM_PROXY_URL", "http://127.0.0.1:9000/llm");
    env.set("ZOLVI_AUTH_URL", "http://127.0.0.1:9001");
    // A per-service address is used whole: /llm stays as given and no /api/llm is added.
    EXPECT_EQ(EnvironmentConfig::llmProxyUrl(), "http://127.0.0.1:9000/llm");
    EXPECT_EQ(EnvironmentConfig::syncWorkerUrl(), "http://127.0.0.1:8123/api/sync");
    EXPECT_EQ(EnvironmentConfig::supabaseUrl(), "http://127.0.0.1:9001");

    env.set("ZOLVI_OPENAI_BASE_URL", "http://127.0.0.1:9002/v1");
    EXPECT_EQ(EnvironmentConfig::openAiApiBaseUrl(), "http://127.0.0.1:9002/v1");

    // The IP-location services follow neither the base nor each other.
    for (const char *name : {"ZOLVI_IP_LOCATION_URL_1", "ZOLVI_IP_LOCATION_URL_2", "ZOLVI_IP_LOCATION_URL_3"})
        env.set(name, "");
    const QStringList builtIp = EnvironmentConfig::ipLocationServiceUrls();
    // Ends the test if the count is off, because builtIp is indexed up to 2 further down.
    ASSERT_EQ(builtIp.size(), 3);
    for (const QString &url : builtIp)
        EXPECT_TRUE(url.startsWith(QLatin1String("https://"))) << url.toStdString();
    env.set("ZOLVI_IP_LOCATION_URL_2", "http://127.0.0.1:9003");
    // An override takes the place of its own entry, so the list keeps its length and order.
    EXPECT_EQ(EnvironmentConfig::ipLocationServiceUrls(),
              (QStringList{builtIp[0], QStringLiteral("http://127.0.0.1:9003"), builtIp[2]}));
}

// Each built-in provider's address has its own variable, read when it is set and not empty;
// the product cloud's search follows the base unless set itself.
TEST(EnvironmentConfig, ProviderAddressesAndSearch)
{
    // The names to blank come from the class's own table, so a provider added there needs no
    // change in this loop.
    EnvironmentOverride env;
    for (const auto &row : EnvironmentConfig::providerAddressVariables())
        env.set(row.variable, "");
    env.set("ZOLVI_SEARCH_URL", "");
    env.set("ZOLVI_BASE_DOMAIN", "http://127.0.0.1:8123");
    // Without an address of its own, search shares the path of the LLM proxy under the base.
    EXPECT_EQ(EnvironmentConfig::searchBaseUrl(), "http://127.0.0.1:8123/api/llm");
    env.set("ZOLVI_SEARCH_URL", "http://127.0.0.1:9100/search");
    EXPECT_EQ(EnvironmentConfig::searchBaseUrl(), "http://127.0.0.1:9100/search");

    // nullopt, and not an empty string, says that nothing overrides the provider's address.
    for (const char *provider : {"openai", "anthropic", "google_gemini", "openrouter", "puter", "vovovuz"})
        EXPECT_EQ(EnvironmentConfig::providerBaseUrlOverride(QString::fromLatin1(provider)), std::nullopt) << provider;
    env.set("ZOLVI_ANTHROPIC_BASE_URL", "http://127.0.0.1:9200/anthropic");
    env.set("ZOLVI_OPENROUTER_BASE_URL", "http://127.0.0.1:9200/openrouter");
    EXPECT_EQ(EnvironmentConfig::providerBaseUrlOverride(QStringLiteral("anthropic")),
              QStringLiteral("http://127.0.0.1:9200/anthropic"));
    EXPECT_EQ(EnvironmentConfig::providerBaseUrlOverride(QStringLiteral("openrouter")),
              QStringLiteral("http://127.0.0.1:9200/openrouter"));
    EXPECT_EQ(EnvironmentConfig::providerBaseUrlOverride(QStringLiteral("openai")), std::nullopt);
    // Custom endpoints and unknown ids have no variable.
    EXPECT_EQ(EnvironmentConfig::providerBaseUrlOverride(QStringLiteral("custom_api")), std::nullopt);
    // Ids are matched with their case: this one finds nothing although ZOLVI_ANTHROPIC_BASE_URL is
    // set at this point.
    EXPECT_EQ(EnvironmentConfig::providerBaseUrlOverride(QStringLiteral("Anthropic")), std::nullopt);
}

} // namespace
