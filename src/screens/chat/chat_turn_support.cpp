/*
 * Gathers what a chat request needs beyond the user's text from the provider container. The
 * request context is built anew on each call from preferences, prompt presets, language and output
 * length, while most of the other answers come from one options service created on first use.
 * Several methods turn an exception into a plain fallback, such as none, false or an empty
 * context, so that a missing setting does not stop the turn. The read-aloud player here is the
 * silent one.
 */
#include "screens/chat/chat_turn_support.h"
#include "providers/chat_service_wiring.h"
#include "screens/chat/chat_turn_rules.h"

#include "models/chat_prompt_preset.h"
#include "models/output_length_preset.h"
#include "providers/registry.h"
#include "providers/settings_providers.h"
#include "providers/store_providers.h"
#include "services/chat/chat_request_options.h"
#include "services/cloud/usage_tracking_service.h"
#include "utils/exceptions.h"

namespace zolvi {

namespace {

QList<PromptPresetChoice> choicesOf(const QList<ChatPromptPreset> &presets)
{
    QList<PromptPresetChoice> out;
    for (const ChatPromptPreset &p : presets)
        out.append(PromptPresetChoice{p.id, p.prompt, p.isDefault});
    return out;
}

// Takes the container as a shared pointer by value, so the coroutine itself keeps it alive across
// both awaits.
QCoro::Task<int> selectedMaxOutputTokens(std::shared_ptr<registry::Container> container)
{
    const OutputLengthConfig config = co_await container->future(outputLengthConfigProvider);
    auto selection = container->notifier(outputLengthPresetIdProvider);
    // The selection has to finish loading before its state is read, or the id might not yet be the
    // stored one. An id that matches no preset falls back to the default preset.
    co_await selection->loadFuture();
    const auto preset = config.presetById(selection->state());
    co_return (preset ? *preset : config.defaultPreset()).maxOutputTokens;
}

} // namespace

QCoro::Task<bool> NullReadAloudPlayer::speakContent(QString, QString)
{
    co_return false;
}

RegistryChatTurnRequestOptions::RegistryChatTurnRequestOptions(std::shared_ptr<registry::Container> container)
    : m_container(std::move(container))
{
}

// Defined here because the header only forward-declares the options service, and destroying the
// unique_ptr needs the complete type.
RegistryChatTurnRequestOptions::~RegistryChatTurnRequestOptions() = default;

QCoro::Task<ChatRequestContext> RegistryChatTurnRequestOptions::buildRequestContext(bool voice, bool includeDateTime,
                                                                                     bool includeLocation)
{
    // The local copy keeps the container alive through the await. From here on no member is used.
    auto container = m_container;
    ChatRequestContextService::Dependencies deps;
    try {
        deps.preferences = container->read(preferencesStorageProvider);
        deps.usageTracking = container->read(usageTrackingServiceProvider);
    } catch (...) {
        chat_turn::log(QStringLiteral("Request context without settings: ") + currentErrorText());
        co_return ChatRequestContext{};
    }
    // The callbacks hold the container weakly, so they do not prolong its life. Once it is gone
    // the language falls back to "en", while the output limit has no fallback and throws.
    std::weak_ptr<registry::Container> weak = container;
    deps.communicationLanguage = [weak]() -> QString {
        if (auto c = weak.lock())
            return c->read(communicationLanguageProvider);
        return QStringLiteral("en");
    };
    deps.chatPresets = choicesOf(ChatPromptPreset::builtInChatPresets());
    deps.voicePresets = choicesOf(ChatPromptPreset::builtInVoicePresets());
    deps.maxOutputTokens = [weak]() -> QCoro::Task<int> {
        auto c = weak.lock();
        if (!c)
            throw StateError(QStringLiteral("the provider container was destroyed"));
        return selectedMaxOutputTokens(c);
    };
    ChatRequestContextService service(deps);
    // Awaited here instead of handing the task back, because `service` is a local that must live
    // until the context is built.
    ChatRequestContext context = co_await service.buildRequestContext(voice, includeDateTime, includeLocation);
    co_return context;
}

ChatRequestOptionsService &RegistryChatTurnRequestOptions::service()
{
    // If creating the service throws, the pointer stays null and the next call tries again.
    // Callers that want a fallback therefore call this inside their try block.
    if (!m_service)
        m_service = std::make_unique<ChatRequestOptionsService>(chatRequestOptionsDependencies(*m_container));
    return *m_service;
}

QCoro::Task<std::optional<QString>> RegistryChatTurnRequestOptions::resolveReasoningEffort()
{
    try {
        // The await has to be inside the try: an exception from the task is rethrown at this
        // point, and only then does the catch below see it.
        co_return co_await service()._resolveReasoningEffortForSelectedEndpoint();
    } catch (...) {
        chat_turn::log(QStringLiteral("Reasoning effort unavailable: ") + currentErrorText());
    }
    co_return std::nullopt;
}

bool RegistryChatTurnRequestOptions::webSearchEnabled()
{
    try {
        return m_container->read(webSearchEnabledProvider);
    } catch (...) {
        // A switch that cannot be read counts as off.
        return false;
    }
}

void RegistryChatTurnRequestOptions::resetWebSearchToggle()
{
    try {
        service()._resetWebSearchToggle();
    } catch (...) {
    }
}

// The arguments are taken by value so that the coroutine owns them while it is suspended.
QCoro::Task<QList<ChatMessage>> RegistryChatTurnRequestOptions::augmentWithWebSearch(QList<ChatMessage> messages,
                                                                                     QString provider, QString query,
                                                                                     bool enabled)
{
    co_return co_await service()._maybeAugmentWithWebSearch(std::move(messages), std::move(provider), std::move(query),
                                                            enabled);
}

QList<ChatMessage> RegistryChatTurnRequestOptions::applyLocalNoThinkPrompt(QList<ChatMessage> messages,
                                                                           const QString &provider,
                                                                           const std::optional<QString> &effort)
{
    // Does not go through service(), so it works even when that cannot be created.
    return _applyLocalNoThinkPrompt(messages, provider, effort);
}

std::optional<QString> RegistryChatTurnRequestOptions::openClawSessionKey(const QString &provider,
                                                                          const QString &conversationId)
{
    try {
        return service()._openClawSessionKeyForConversation(provider, conversationId);
    } catch (...) {
        // A failure looks the same to the caller as a provider that has no session key.
        return std::nullopt;
    }
}

} // namespace zolvi
