#pragma once

// How each chat request is shaped beyond the user's text: the request context (system prompts,
// output length, language, date, time and place), the reasoning effort, web-search results
// and the reset of the one-shot web-search switch, the local no-think prompt and the OpenClaw
// session key. The registry builds the one the turn engine uses (chatRequestShaperDependencies,
// providers/chat_service_wiring.h); tests hand in their own reads. UI thread.

#include "services/chat/chat_request_context_service.h"
#include "services/chat/chat_request_options.h"
#include "services/chat/chat_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace zolvi {

// A request ready to stream.
struct ShapedChatRequest {
    std::optional<int> maxTokens;
    QList<ChatMessage> messages;
    std::optional<QString> effort;
};

struct ChatRequestShaperDependencies {
    // The request context's reads, made afresh for each request. Throws when the settings
    // cannot be had: the request then goes without a system part.
    std::function<ChatRequestContextService::Dependencies()> contextDependencies;
    // What the reasoning effort, the web search, the switch's reset and the session key read.
    ChatRequestOptionsDependencies options;
    // The one-shot web-search switch of the message input as it stands; a failure reads as off.
    std::function<bool()> webSearchEnabled;
};

class ChatRequestShaper {
public:
    using Dependencies = ChatRequestShaperDependencies;

    explicit ChatRequestShaper(Dependencies dependencies);

    // The context's system messages followed by `turn`, with web-search results (when
    // `webSearch`) and the local no-think prompt where they apply, and the reasoning effort.
    // Never fails. The caller keeps the shaper until the task completes.
    QCoro::Task<ShapedChatRequest> shape(bool voice, bool withTimeAndPlace, QList<ChatMessage> turn, QString provider,
                                         QString query, bool webSearch) const;

    // The system messages and the output limit. Never fails.
    QCoro::Task<ChatRequestContext> buildRequestContext(bool voice, bool includeDateTime, bool includeLocation) const;
    // The reasoning effort to send for the selected model; none sends no effort. Never fails.
    QCoro::Task<std::optional<QString>> resolveReasoningEffort() const;
    bool webSearchEnabled() const;
    // Switches the one-shot web search off again after a request; failures are swallowed.
    void resetWebSearchToggle() const;
    // The gateway session key of a conversation; none for other providers.
    std::optional<QString> openClawSessionKey(const QString &provider, const QString &conversationId) const;

private:
    Dependencies m_deps;
    ChatRequestOptionsService m_options;
};

} // namespace zolvi
