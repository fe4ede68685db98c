/*
 * Assembles what goes out with a user's turn, from a context service made for the request and the
 * options service kept in m_options. shape() works in a fixed order: context, effort, the turn's
 * messages, web-search results, then the no-think prompt, which takes the effort as input.
 * Failures to read the settings, the effort, the switch or the session key are caught here and
 * become empty or off values.
 */
#include "services/chat/chat_request_shaper.h"

#include "services/chat/chat_turn_rules.h"
#include "utils/exceptions.h"

namespace zolvi {

// m_deps is declared before m_options in the class and is therefore initialised first; swapping
// the two members would make m_options read an unbuilt m_deps.
ChatRequestShaper::ChatRequestShaper(Dependencies dependencies)
    : m_deps(std::move(dependencies))
    , m_options(m_deps.options)
{
}

QCoro::Task<ShapedChatRequest> ChatRequestShaper::shape(bool voice, bool withTimeAndPlace, QList<ChatMessage> turn,
                                                        QString provider, QString query, bool webSearch) const
{
    // One flag decides both date and place here, while buildRequestContext() lets other callers
    // choose them apart.
    const ChatRequestContext context = co_await buildRequestContext(voice, withTimeAndPlace, withTimeAndPlace);
    ShapedChatRequest request;
    request.maxTokens = context.maxTokens;
    request.effort = co_await resolveReasoningEffort();
    QList<ChatMessage> messages = context.messages;
    messages.append(turn);
    messages = co_await m_options._maybeAugmentWithWebSearch(messages, provider, std::move(query), webSearch);
    request.messages = _applyLocalNoThinkPrompt(messages, provider, request.effort);
    co_return request;
}

QCoro::Task<ChatRequestContext> ChatRequestShaper::buildRequestContext(bool voice, bool includeDateTime,
                                                                       bool includeLocation) const
{
    ChatRequestContextService::Dependencies deps;
    try {
        deps = m_deps.contextDependencies();
    } catch (...) {
        chat_turn::log(QStringLiteral("Request context without settings: ") + currentErrorText());
        co_return ChatRequestContext{};
    }
    const ChatRequestContextService service(std::move(deps));
    ChatRequestContext context = co_await service.buildRequestContext(voice, includeDateTime, includeLocation);
    co_return context;
}

QCoro::Task<std::optional<QString>> ChatRequestShaper::resolveReasoningEffort() const
{
    try {
        // Awaited inside the try, so a failure while the task runs is caught here too.
        co_return co_await m_options._resolveReasoningEffortForSelectedEndpoint();
    } catch (...) {
        chat_turn::log(QStringLiteral("Reasoning effort unavailable: ") + currentErrorText());
    }
    co_return std::nullopt;
}

bool ChatRequestShaper::webSearchEnabled() const
{
    try {
        // The function is tested before the call, so an unset one reads as off.
        return m_deps.webSearchEnabled && m_deps.webSearchEnabled();
    } catch (...) {
        return false;
    }
}

void ChatRequestShaper::resetWebSearchToggle() const
{
    try {
        m_options._resetWebSearchToggle();
    } catch (...) {
    }
}

std::optional<QString> ChatRequestShaper::openClawSessionKey(const QString &provider,
                                                             const QString &conversationId) const
{
    try {
        return m_options._openClawSessionKeyForConversation(provider, conversationId);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace zolvi
