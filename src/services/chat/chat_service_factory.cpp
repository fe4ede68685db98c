/*
 * Chooses and builds the chat client for a provider id. createChatService() normalises the id and
 * the base URL, logs the request, then walks through a chain of comparisons whose matching branch
 * calls one of the small builders above it. An id that matches nothing goes to the
 * OpenAI-compatible client. No state is kept between calls; shared parts such as the on-device
 * host arrive in the options.
 */
#include "services/chat/chat_service_factory.h"

#include "config/environment_config.h"
#include "services/chat/anthropic_chat_service.h"
#include "services/chat/edenai_urls.h"
#include "services/chat/langchain_chat_service.h"
#include "services/chat/local_llm_chat_service.h"
#include "services/chat/openrouter_chat_service.h"
#include "services/chat/puter_chat_service.h"
#include "services/chat/vovovuz_chat_service.h"
#include "services/openclaw/openclaw_chat_service.h"
#include "utils/exceptions.h"
#include "utils/log.h"

namespace zolvi {

namespace {

// Shadows nothing outside this file: the unnamed namespace keeps this prefixed log apart from the
// helpers of the same name elsewhere.
void log(const QString &line)
{
    logLine(QStringLiteral("[createChatService] ") + line);
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// One builder per client. Each one is replaced by the real client as it arrives.

std::shared_ptr<ChatService> makeOpenRouter(const ChatServiceOptions &o)
{
    // The key comes before the base URL here, but after it for the Puter and Anthropic clients.
    // Both are QString, so the compiler accepts a swapped pair without complaint.
    return std::make_shared<OpenRouterChatService>(o.apiKey, o.baseUrl, o.model, o.webSearchEnabled);
}

std::shared_ptr<ChatService> makeEdenAI(const ChatServiceOptions &o)
{
    return std::make_shared<EdenAIChatService>(o.apiKey, o.baseUrl, o.model);
}

std::shared_ptr<ChatService> makeProductCloud(const ChatServiceOptions &o, const QString &base)
{
    // Takes the resolved `base` instead of o.baseUrl, because createChatService() may have
    // replaced a blank or placeholder address with the proxy's.
    return std::make_shared<VovovUZChatService>(o.apiKey, o.authService, base, o.model, o.originalProvider,
                                                o.webSearchEnabled);
}

std::shared_ptr<ChatService> makePuter(const ChatServiceOptions &o)
{
    return std::make_shared<PuterChatService>(o.baseUrl, o.apiKey, o.model, o.puterAppTokens);
}

std::shared_ptr<ChatService> makeAnthropic(const ChatServiceOptions &o)
{
    return std::make_shared<AnthropicChatService>(o.baseUrl, o.apiKey, o.model);
}

// The host serves on-device models; the given key and base URL mean nothing to it.
std::shared_ptr<ChatService> makeLocalLlm(const ChatServiceOptions &o)
{
    return std::make_shared<LocalLLMChatService>(o.model, o.localModelHost);
}

std::shared_ptr<ChatService> makeOpenClaw(const ChatServiceOptions &o)
{
    return std::make_shared<OpenClawChatService>(o.apiKey, o.baseUrl, o.model, o.sessionKey, o.openClawAgentId);
}

std::shared_ptr<ChatService> makeOpenAICompatible(const ChatServiceOptions &o, const QString &id,
                                                  const QString &base)
{
    // Receives the normalised id and the trimmed base, where most other builders pass the caller's
    // own strings on.
    return std::make_shared<LangChainChatService>(o.apiKey, base, o.model, id);
}

} // namespace

std::shared_ptr<ChatService> createChatService(const ChatServiceOptions &options)
{
    // " OpenRouter " becomes "openrouter", so the comparisons below can be exact. A new branch
    // must compare with a lower-case literal or it can't match.
    const QString id = options.provider.toLower().trimmed();
    QString base = options.baseUrl.trimmed();
    // Trimming comes first, so a base of spaces counts as empty. Other providers keep an empty
    // base as it is.
    if (id == QLatin1String("vovovuz") && (base.isEmpty() || base.contains(QLatin1String("YOUR-DOMAIN"))))
        base = EnvironmentConfig::llmProxyUrl();

    log(QStringLiteral("========== CREATE SERVICE START =========="));
    log(QStringLiteral("Provider: ") + id);
    log(QStringLiteral("BaseUrl: ") + base);
    log(QStringLiteral("Model: ") + options.model);
    // Logs whether a key is present, not its text; keep it that way when adding lines here.
    log(QStringLiteral("API Key exists: ") + flag(!options.apiKey.isEmpty()));
    log(QStringLiteral("Original Provider: ") + options.originalProvider.value_or(QStringLiteral("null")));

    // The trailing underscore is needed because `using` is a keyword.
    auto using_ = [&](const char *className) {
        log(QStringLiteral("Using ") + QLatin1String(className) + QStringLiteral(" for provider ") + id);
    };

    if (id == QLatin1String("openrouter")) {
        using_("OpenRouterChatService");
        return makeOpenRouter(options);
    }
    if (id == QLatin1String("edenai") || id == QLatin1String("eden_ai")) {
        using_("EdenAIChatService");
        return makeEdenAI(options);
    }
    // Has its own branch because the id would otherwise fall through to the OpenAI-compatible
    // client at the end.
    if (id == QLatin1String("pollinations"))
        throw UnsupportedError(QStringLiteral("Pollinations provider is disabled"));
    if (id == QLatin1String("vovovuz")) {
        log(QStringLiteral("Web search enabled: ") + flag(options.webSearchEnabled));
        using_("VovovUZChatService");
        return makeProductCloud(options, base);
    }
    if (id == QLatin1String("puter")) {
        using_("PuterChatService");
        return makePuter(options);
    }
    if (id == QLatin1String("anthropic")) {
        using_("AnthropicChatService");
        return makeAnthropic(options);
    }
    if (id == QLatin1String("local_llm")) {
        using_("LocalLLMChatService");
        return makeLocalLlm(options);
    }
    if (id == QLatin1String("openclaw")) {
        using_("OpenClawChatService");
        return makeOpenClaw(options);
    }

    // Reached by every id not matched above, including an empty one, so a misspelt provider gets
    // this client and not an error.
    log(QStringLiteral("Using LangChainChatService for ") + id);
    try {
        auto service = makeOpenAICompatible(options, id, base);
        log(QStringLiteral("LangChainChatService created successfully"));
        return service;
    } catch (const std::exception &e) {
        log(QStringLiteral("ERROR creating LangChainChatService: ") + errorText(e));
        // A bare throw passes the original exception on with its type intact.
        throw;
    }
}

} // namespace zolvi
