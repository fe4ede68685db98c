#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace zolvi {

// The build's configuration: the environment, the product cloud's addresses, the hosted-auth
// project and its publishable key, the signing key and two flags. The values are CMake cache
// variables (ZOLVI_ENVIRONMENT, ZOLVI_WEB_HOST_<ENV>, ZOLVI_AUTH_URL, ZOLVI_AUTH_ANON_KEY,
// ZOLVI_APP_SIGNING_KEY, ZOLVI_BUILD_NUMBER, ZOLVI_ENABLE_DEV_TOOLS) whose defaults are
// development placeholders: no deployment value is in the repository. The three environments
// share one hosted-auth project and key.
//
// Every address can be replaced at run time by an environment variable, so that tests can put
// a loopback server in place of the cloud. A per-service variable wins over ZOLVI_BASE_DOMAIN;
// an empty variable counts as unset.
//
//   ZOLVI_BASE_DOMAIN        baseDomain and everything derived from it
//   ZOLVI_SYNC_WORKER_URL    syncWorkerUrl
//   ZOLVI_LLM_PROXY_URL      llmProxyUrl
//   ZOLVI_USAGE_WORKER_URL   usageWorkerUrl
//   ZOLVI_TTS_PROXY_URL      ttsProxyUrl
//   ZOLVI_STT_PROXY_URL      sttProxyUrl
//   ZOLVI_AUTH_URL           supabaseUrl
//   ZOLVI_OPENAI_BASE_URL    openAiApiBaseUrl
//   ZOLVI_GEMINI_BASE_URL    geminiApiBaseUrl
//   ZOLVI_EDENAI_ORIGIN      edenAiDefaultOrigin
//   ZOLVI_OPENROUTER_BASE_URL  openRouterApiBaseUrl
//   ZOLVI_PUTER_API_ORIGIN     puterApiOrigin
//   ZOLVI_MISTRAL_API_ORIGIN   mistralApiOrigin
//   ZOLVI_DEEPINFRA_API_ORIGIN deepInfraApiOrigin
//   ZOLVI_ASSEMBLYAI_API_ORIGIN  assemblyAiApiOrigin
//   ZOLVI_MODEL_ASSETS_URL     modelAssetsBaseUrl
//   ZOLVI_VOICE_ASSETS_URL     voiceAssetsBaseUrl
//   ZOLVI_SEARCH_URL           searchBaseUrl
//   ZOLVI_IP_LOCATION_URL_1, _2, _3  ipLocationServiceUrls (each on its own)
//
// Each built-in provider's address has a variable of its own (providerAddressVariables), which
// wins over the catalogue's default address of that provider.
class EnvironmentConfig {
public:
    // Per-environment tables as the build defines them. An entry that is absent and one that
    // is empty are different: the lookups below fall back on some absent entries only.
    struct Tables {
        QString environment;                 // "development", "staging" or "production"
        QHash<QString, QString> webHosts;    // environment -> host name
        QHash<QString, QString> authUrls;    // environment -> hosted-auth project URL
        QHash<QString, QString> authAnonKeys; // environment -> publishable key
        QString devToolsText;
    };

    // The tables of this build.
    static const Tables &buildTables();

    static QString environment();
    static QString baseDomain();
    static QString syncWorkerUrl();
    static QString llmProxyUrl();
    static QString usageWorkerUrl();
    static QString ttsProxyUrl();
    static QString sttProxyUrl();
    static QString supabaseUrl();
    static QString supabaseAnonKey();
    static constexpr bool disableAnimations() { return true; }
    static bool enableDevTools();

    // The key request signatures are made with; used only as UTF-8 bytes, never logged.
    static QByteArray appSigningKey();
    // The application's build number, as the package information would give it.
    static QString buildNumber();

    // Public default addresses of provider APIs that the clients use when no base is given.
    static QString openAiApiBaseUrl();   // "https://api.openai.com/v1"
    static QString geminiApiBaseUrl();   // "https://generativelanguage.googleapis.com"
    static QString edenAiDefaultOrigin(); // "https://api.edenai.run"
    static QString openRouterApiBaseUrl(); // "https://openrouter.ai/api"
    static QString puterApiOrigin();       // "https://api.puter.com"
    // The speech-to-text engines' origins (they append their own paths), apart from the chat
    // clients' provider addresses below, which carry the chat API's path.
    static QString mistralApiOrigin();     // "https://api.mistral.ai"
    static QString deepInfraApiOrigin();   // "https://api.deepinfra.com"
    static QString assemblyAiApiOrigin();  // "https://api.assemblyai.com"

    // One built-in provider's run-time address: the catalogue's provider id and the variable
    // that replaces its default address. The variable's value has the form of the catalogue's
    // default address of that provider.
    struct ProviderAddressVariable {
        const char *provider;
        const char *variable;
    };
    // openai ZOLVI_OPENAI_BASE_URL, anthropic ZOLVI_ANTHROPIC_BASE_URL, google_gemini
    // ZOLVI_GEMINI_BASE_URL, openrouter ZOLVI_OPENROUTER_BASE_URL, puter ZOLVI_PUTER_API_ORIGIN,
    // edenai ZOLVI_EDENAI_ORIGIN, vovovuz (the product cloud) ZOLVI_LLM_PROXY_URL, xai
    // ZOLVI_XAI_BASE_URL, mistral ZOLVI_MISTRAL_BASE_URL, groq ZOLVI_GROQ_BASE_URL, deepinfra
    // ZOLVI_DEEPINFRA_BASE_URL, aimlapi ZOLVI_AIMLAPI_BASE_URL.
    static const QList<ProviderAddressVariable> &providerAddressVariables();
    // The address set for a built-in provider at run time; none when the provider has no
    // variable or it is unset or empty.
    static std::optional<QString> providerBaseUrlOverride(const QString &providerId);

    // The product cloud's web search base: `baseDomain` + "/api/llm".
    static QString searchBaseUrl();

    // Where the model catalogue files are served: "https://" + the asset host (the CMake
    // setting ZOLVI_ASSET_HOST) + "/models", no trailing slash.
    static QString modelAssetsBaseUrl();
    // The product cloud's asset service for voice previews (the CMake setting
    // ZOLVI_VOICE_ASSETS_URL), no trailing slash. It does not follow the build environment.
    static QString voiceAssetsBaseUrl();

    // The three public IP-geolocation services asked in turn for the approximate location,
    // in that order. Each answers for the caller's own address: the first at "/" (members
    // "success", "latitude", "longitude", "city", "region", "country"), the second at "/json"
    // ("loc" as "<lat>,<lng>", "city", "region", "country"), the third at "/json/" ("error",
    // "latitude", "longitude", "city", "region", "country_name"). Build settings
    // ZOLVI_IP_LOCATION_SERVICE_1..3.
    static QStringList ipLocationServiceUrls();

    // The lookups on given tables, without the run-time overrides.
    static QString baseDomainFrom(const Tables &tables);
    static QString supabaseUrlFrom(const Tables &tables);
    static QString supabaseAnonKeyFrom(const Tables &tables);
    static bool devToolsFlag(const QString &text);

    // Host and project URL used when even the "development" entry is absent.
    static constexpr const char *kBuiltInDevelopmentHost = "dev.zolvi.example";
    static constexpr const char *kBuiltInAuthUrl = "https://auth.dev.zolvi.example";
};

} // namespace zolvi
