/*
 * Resolves configuration in two layers: values compiled in through macros, and environment
 * variables that may replace many of them at run time. The compiled values are gathered once into
 * tables, and the ...From lookups choose an entry for the build's environment without touching the
 * process environment, so they can be run on other tables. The public getters put overridable on
 * top where a variable exists, and derived builds the cloud's service addresses from baseDomain.
 * The signing key, the publishable key, the build number and the dev-tools flag come from the
 * build alone.
 */
#include "config/environment_config.h"

#include <QtGlobal>

// The build passes these for this file only (src/CMakeLists.txt); the fallbacks keep the file
// compilable on its own.
#ifndef ZOLVI_ENVIRONMENT
#define ZOLVI_ENVIRONMENT "production"
#endif
#ifndef ZOLVI_WEB_HOST_DEVELOPMENT
#define ZOLVI_WEB_HOST_DEVELOPMENT "dev.zolvi.example"
#endif
#ifndef ZOLVI_WEB_HOST_STAGING
#define ZOLVI_WEB_HOST_STAGING "staging.zolvi.example"
#endif
#ifndef ZOLVI_WEB_HOST_PRODUCTION
#define ZOLVI_WEB_HOST_PRODUCTION "app.zolvi.example"
#endif
#ifndef ZOLVI_AUTH_URL_DEVELOPMENT
#define ZOLVI_AUTH_URL_DEVELOPMENT "https://auth.dev.zolvi.example"
#endif
#ifndef ZOLVI_AUTH_URL_STAGING
// A macro's body is expanded where it is used, so a development URL passed by the build also
// reaches staging and production unless they are given their own. The keys below chain the same
// way.
#define ZOLVI_AUTH_URL_STAGING ZOLVI_AUTH_URL_DEVELOPMENT
#endif
#ifndef ZOLVI_AUTH_URL_PRODUCTION
#define ZOLVI_AUTH_URL_PRODUCTION ZOLVI_AUTH_URL_DEVELOPMENT
#endif
#ifndef ZOLVI_AUTH_ANON_KEY_DEVELOPMENT
#define ZOLVI_AUTH_ANON_KEY_DEVELOPMENT "sb_publishable_development_placeholder_0000000"
#endif
#ifndef ZOLVI_AUTH_ANON_KEY_STAGING
#define ZOLVI_AUTH_ANON_KEY_STAGING ZOLVI_AUTH_ANON_KEY_DEVELOPMENT
#endif
#ifndef ZOLVI_AUTH_ANON_KEY_PRODUCTION
#define ZOLVI_AUTH_ANON_KEY_PRODUCTION ZOLVI_AUTH_ANON_KEY_DEVELOPMENT
#endif
#ifndef ZOLVI_APP_SIGNING_KEY
#define ZOLVI_APP_SIGNING_KEY "developmentsigningkey00000000000000000000000000000000000000000000000000"
#endif
#ifndef ZOLVI_BUILD_NUMBER
#define ZOLVI_BUILD_NUMBER "1"
#endif
#ifndef ZOLVI_VOICE_ASSETS_URL
#define ZOLVI_VOICE_ASSETS_URL "https://assets.zolvi.example"
#endif
#ifndef ZOLVI_ASSET_HOST
#define ZOLVI_ASSET_HOST "assets.zolvi.example"
#endif
#ifndef ZOLVI_IP_LOCATION_SERVICE_1
#define ZOLVI_IP_LOCATION_SERVICE_1 "https://ipwho.is"
#endif
#ifndef ZOLVI_IP_LOCATION_SERVICE_2
#define ZOLVI_IP_LOCATION_SERVICE_2 "https://ipinfo.io"
#endif
#ifndef ZOLVI_IP_LOCATION_SERVICE_3
#define ZOLVI_IP_LOCATION_SERVICE_3 "https://ipapi.co"
#endif
#ifndef ZOLVI_ENABLE_DEV_TOOLS
#define ZOLVI_ENABLE_DEV_TOOLS "false"
#endif

namespace zolvi {

namespace {

const QString kDevelopment = QStringLiteral("development");

// The variable's value, or `fallback` when it is unset or empty.
QString overridable(const char *variable, const QString &fallback)
{
    // The variable is read on each call, so a change to the process environment takes effect at
    // the next call. A set value is returned as it stands, without any check of its form.
    if (qEnvironmentVariableIsEmpty(variable))
        return fallback;
    return qEnvironmentVariable(variable);
}

// The service's own variable is taken as the whole URL and `path` is not added to it. Otherwise
// the two pieces are joined as plain text: a ZOLVI_BASE_DOMAIN ending in "/" would give
// "//api/sync", so it has to be set without a trailing slash.
QString derived(const char *variable, const char *path)
{
    return overridable(variable, EnvironmentConfig::baseDomain() + QLatin1String(path));
}

} // namespace

const EnvironmentConfig::Tables &EnvironmentConfig::buildTables()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The keys have to equal the ZOLVI_ENVIRONMENT text exactly, case included, or the
    // lookups take their fallbacks.
    static const Tables tables{
        QStringLiteral(ZOLVI_ENVIRONMENT),
        {
            {QStringLiteral("development"), QStringLiteral(ZOLVI_WEB_HOST_DEVELOPMENT)},
            {QStringLiteral("staging"), QStringLiteral(ZOLVI_WEB_HOST_STAGING)},
            {QStringLiteral("production"), QStringLiteral(ZOLVI_WEB_HOST_PRODUCTION)},
        },
        {
            {QStringLiteral("development"), QStringLiteral(ZOLVI_AUTH_URL_DEVELOPMENT)},
            {QStringLiteral("staging"), QStringLiteral(ZOLVI_AUTH_URL_STAGING)},
            {QStringLiteral("production"), QStringLiteral(ZOLVI_AUTH_URL_PRODUCTION)},
        },
        {
            {QStringLiteral("development"), QStringLiteral(ZOLVI_AUTH_ANON_KEY_DEVELOPMENT)},
            {QStringLiteral("staging"), QStringLiteral(ZOLVI_AUTH_ANON_KEY_STAGING)},
            {QStringLiteral("production"), QStringLiteral(ZOLVI_AUTH_ANON_KEY_PRODUCTION)},
        },
        QStringLiteral(ZOLVI_ENABLE_DEV_TOOLS),
    };
    return tables;
}

QString EnvironmentConfig::environment()
{
    return buildTables().environment;
}

QString EnvironmentConfig::baseDomainFrom(const Tables &tables)
{
    // Only an absent entry falls back; an empty one is used as it is.
    auto it = tables.webHosts.constFind(tables.environment);
    if (it == tables.webHosts.cend())
        it = tables.webHosts.constFind(kDevelopment);
    const QString host = it != tables.webHosts.cend() ? *it : QString::fromLatin1(kBuiltInDevelopmentHost);
    // The tables hold bare host names, so the scheme is added here. ZOLVI_BASE_DOMAIN bypasses
    // this function and must carry its own scheme.
    return QStringLiteral("https://") + host;
}

QString EnvironmentConfig::supabaseUrlFrom(const Tables &tables)
{
    // value() gives an empty string for an absent entry, so here absent and empty both lead to the
    // development entry, unlike in baseDomainFrom.
    const QString own = tables.authUrls.value(tables.environment);
    if (!own.isEmpty())
        return own;
    // The development entry is returned even when it is empty; the built-in URL is reached only
    // when the entry is absent.
    auto dev = tables.authUrls.constFind(kDevelopment);
    if (dev != tables.authUrls.cend())
        return *dev;
    return QString::fromLatin1(kBuiltInAuthUrl);
}

QString EnvironmentConfig::supabaseAnonKeyFrom(const Tables &tables)
{
    const QString own = tables.authAnonKeys.value(tables.environment);
    if (!own.isEmpty())
        return own;
    // There is no built-in key behind this one: the result is empty when the development entry is
    // absent or empty too.
    return tables.authAnonKeys.value(kDevelopment);
}

bool EnvironmentConfig::devToolsFlag(const QString &text)
{
    // Case is ignored but blanks are not trimmed: "YES" and "1" turn the tools on, while " true",
    // "on" and an empty text leave them off.
    const QString t = text.toLower();
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes");
}

QString EnvironmentConfig::baseDomain()
{
    return overridable("ZOLVI_BASE_DOMAIN", baseDomainFrom(buildTables()));
}

QString EnvironmentConfig::syncWorkerUrl()
{
    return derived("ZOLVI_SYNC_WORKER_URL", "/api/sync");
}

QString EnvironmentConfig::llmProxyUrl()
{
    // The provider table below reads this same variable for "vovovuz", so setting it moves both
    // the proxy address and that provider's override.
    return derived("ZOLVI_LLM_PROXY_URL", "/api/llm");
}

QString EnvironmentConfig::usageWorkerUrl()
{
    return derived("ZOLVI_USAGE_WORKER_URL", "/api/usage");
}

QString EnvironmentConfig::ttsProxyUrl()
{
    return derived("ZOLVI_TTS_PROXY_URL", "/api/tts");
}

QString EnvironmentConfig::sttProxyUrl()
{
    return derived("ZOLVI_STT_PROXY_URL", "/api/stt");
}

QString EnvironmentConfig::supabaseUrl()
{
    return overridable("ZOLVI_AUTH_URL", supabaseUrlFrom(buildTables()));
}

QString EnvironmentConfig::supabaseAnonKey()
{
    // No variable replaces the key, so a run with ZOLVI_AUTH_URL set still presents the key chosen
    // by the build.
    return supabaseAnonKeyFrom(buildTables());
}

bool EnvironmentConfig::enableDevTools()
{
    return devToolsFlag(buildTables().devToolsText);
}

QByteArray EnvironmentConfig::appSigningKey()
{
    return QByteArrayLiteral(ZOLVI_APP_SIGNING_KEY);
}

QString EnvironmentConfig::buildNumber()
{
    return QStringLiteral(ZOLVI_BUILD_NUMBER);
}

QString EnvironmentConfig::openAiApiBaseUrl()
{
    return overridable("ZOLVI_OPENAI_BASE_URL", QStringLiteral("https://api.openai.com/v1"));
}

QString EnvironmentConfig::geminiApiBaseUrl()
{
    return overridable("ZOLVI_GEMINI_BASE_URL", QStringLiteral("https://generativelanguage.googleapis.com"));
}

QString EnvironmentConfig::edenAiDefaultOrigin()
{
    return overridable("ZOLVI_EDENAI_ORIGIN", QStringLiteral("https://api.edenai.run"));
}

QString EnvironmentConfig::openRouterApiBaseUrl()
{
    return overridable("ZOLVI_OPENROUTER_BASE_URL", QStringLiteral("https://openrouter.ai/api"));
}

QString EnvironmentConfig::puterApiOrigin()
{
    return overridable("ZOLVI_PUTER_API_ORIGIN", QStringLiteral("https://api.puter.com"));
}

QString EnvironmentConfig::mistralApiOrigin()
{
    return overridable("ZOLVI_MISTRAL_API_ORIGIN", QStringLiteral("https://api.mistral.ai"));
}

QString EnvironmentConfig::deepInfraApiOrigin()
{
    return overridable("ZOLVI_DEEPINFRA_API_ORIGIN", QStringLiteral("https://api.deepinfra.com"));
}

QString EnvironmentConfig::assemblyAiApiOrigin()
{
    return overridable("ZOLVI_ASSEMBLYAI_API_ORIGIN", QStringLiteral("https://api.assemblyai.com"));
}

const QList<EnvironmentConfig::ProviderAddressVariable> &EnvironmentConfig::providerAddressVariables()
{
    // The mistral and deepinfra rows read other variables than mistralApiOrigin and
    // deepInfraApiOrigin do, so redirecting all traffic of such a provider takes both. The rows
    // hold plain pointers, which is sound because string literals live for the whole run.
    static const QList<ProviderAddressVariable> variables{
        {"openai", "ZOLVI_OPENAI_BASE_URL"},
        {"anthropic", "ZOLVI_ANTHROPIC_BASE_URL"},
        {"google_gemini", "ZOLVI_GEMINI_BASE_URL"},
        {"openrouter", "ZOLVI_OPENROUTER_BASE_URL"},
        {"puter", "ZOLVI_PUTER_API_ORIGIN"},
        {"edenai", "ZOLVI_EDENAI_ORIGIN"},
        {"vovovuz", "ZOLVI_LLM_PROXY_URL"},
        {"xai", "ZOLVI_XAI_BASE_URL"},
        {"mistral", "ZOLVI_MISTRAL_BASE_URL"},
        {"groq", "ZOLVI_GROQ_BASE_URL"},
        {"deepinfra", "ZOLVI_DEEPINFRA_BASE_URL"},
        {"aimlapi", "ZOLVI_AIMLAPI_BASE_URL"},
    };
    return variables;
}

std::optional<QString> EnvironmentConfig::providerBaseUrlOverride(const QString &providerId)
{
    for (const ProviderAddressVariable &row : providerAddressVariables()) {
        // Ids are compared exactly, so "OpenAI" finds no row and ends in the same empty result as
        // an unknown provider.
        if (providerId != QLatin1String(row.provider))
            continue;
        if (qEnvironmentVariableIsEmpty(row.variable))
            return std::nullopt;
        return qEnvironmentVariable(row.variable);
    }
    return std::nullopt;
}

QString EnvironmentConfig::searchBaseUrl()
{
    // The path is the one llmProxyUrl uses, but the variable is separate: setting
    // ZOLVI_LLM_PROXY_URL alone does not move the search.
    return derived("ZOLVI_SEARCH_URL", "/api/llm");
}

QString EnvironmentConfig::modelAssetsBaseUrl()
{
    QString base = overridable("ZOLVI_MODEL_ASSETS_URL",
                               QStringLiteral("https://") + QStringLiteral(ZOLVI_ASSET_HOST) + QStringLiteral("/models"));
    // Strips every trailing slash, so "/models//" becomes "/models" and a caller can append
    // "/name" without doubling it. A value made only of slashes ends up empty, which also ends the
    // loop.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QStringList EnvironmentConfig::ipLocationServiceUrls()
{
    // Position carries the meaning: each variable replaces the service in its own place, so
    // setting only the second leaves the first and third as built.
    return {
        overridable("ZOLVI_IP_LOCATION_URL_1", QStringLiteral(ZOLVI_IP_LOCATION_SERVICE_1)),
        overridable("ZOLVI_IP_LOCATION_URL_2", QStringLiteral(ZOLVI_IP_LOCATION_SERVICE_2)),
        overridable("ZOLVI_IP_LOCATION_URL_3", QStringLiteral(ZOLVI_IP_LOCATION_SERVICE_3)),
    };
}


QString EnvironmentConfig::voiceAssetsBaseUrl()
{
    // The quoted name is the run-time variable and the bare one is the build's macro of the same
    // name; the macro is not expanded inside quotes.
    QString base = overridable("ZOLVI_VOICE_ASSETS_URL", QStringLiteral(ZOLVI_VOICE_ASSETS_URL));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

} // namespace zolvi
