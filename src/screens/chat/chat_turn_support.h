#pragma once

// What the chat screen's turns call beyond the chat engine and the store: reading answers
// aloud, shaping each request (context, reasoning effort, web search, the local no-think
// prompt, the gateway session key) and naming a new conversation. Each is a small interface so
// that the screen's state can be built and tested before, and apart from, the services that
// fill them in.

#include "services/chat/chat_request_context_service.h"
#include "services/chat/chat_service.h"
#include "services/chat/title_generation_service.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

namespace registry {
class Container;
}

class ChatRequestOptionsService;

// Reads one message aloud. The chat screen creates one with itself and disposes it with itself.
class ReadAloudPlayer {
public:
    virtual ~ReadAloudPlayer() = default;
    // True once playback has started.
    virtual QCoro::Task<bool> speakContent(QString content, QString contentFormat) = 0;
    virtual void stop() = 0;
    virtual void dispose() = 0;
};

// Reads nothing aloud: every speak answers false at once.
class NullReadAloudPlayer final : public ReadAloudPlayer {
public:
    QCoro::Task<bool> speakContent(QString content, QString contentFormat) override;
    void stop() override {}
    void dispose() override {}
};

// How each request of the chat screen is shaped beyond the user's text. UI thread.
class ChatTurnRequestOptions {
public:
    virtual ~ChatTurnRequestOptions() = default;

    // The system messages and the output limit. Never fails.
    virtual QCoro::Task<ChatRequestContext> buildRequestContext(bool voice, bool includeDateTime,
                                                                bool includeLocation) = 0;
    // The reasoning effort to send for the selected model; none sends no effort. Never fails.
    virtual QCoro::Task<std::optional<QString>> resolveReasoningEffort() = 0;
    // The one-shot web search switch of the message input.
    virtual bool webSearchEnabled() = 0;
    // Switches it off again after a request; failures are swallowed.
    virtual void resetWebSearchToggle() = 0;
    // The messages with search results added when `enabled` and the provider does not search
    // on its own side; unchanged on any failure.
    virtual QCoro::Task<QList<ChatMessage>> augmentWithWebSearch(QList<ChatMessage> messages, QString provider,
                                                                 QString query, bool enabled) = 0;
    // The messages with the local no-think instruction where it applies.
    virtual QList<ChatMessage> applyLocalNoThinkPrompt(QList<ChatMessage> messages, const QString &provider,
                                                       const std::optional<QString> &effort) = 0;
    // The gateway session key of a conversation; none for other providers.
    virtual std::optional<QString> openClawSessionKey(const QString &provider, const QString &conversationId) = 0;
};

// The options over the registry: the request context from the stored presets, output length and
// language; everything else from the chat request options service.
class RegistryChatTurnRequestOptions : public ChatTurnRequestOptions {
public:
    explicit RegistryChatTurnRequestOptions(std::shared_ptr<registry::Container> container);
    ~RegistryChatTurnRequestOptions() override;

    QCoro::Task<ChatRequestContext> buildRequestContext(bool voice, bool includeDateTime,
                                                        bool includeLocation) override;
    QCoro::Task<std::optional<QString>> resolveReasoningEffort() override;
    bool webSearchEnabled() override;
    void resetWebSearchToggle() override;
    QCoro::Task<QList<ChatMessage>> augmentWithWebSearch(QList<ChatMessage> messages, QString provider,
                                                         QString query, bool enabled) override;
    QList<ChatMessage> applyLocalNoThinkPrompt(QList<ChatMessage> messages, const QString &provider,
                                               const std::optional<QString> &effort) override;
    std::optional<QString> openClawSessionKey(const QString &provider, const QString &conversationId) override;

private:
    ChatRequestOptionsService &service();

    std::shared_ptr<registry::Container> m_container;
    std::unique_ptr<ChatRequestOptionsService> m_service;
};

// What a conversation's title request gets: the first turn and the target it was sent to.
using TitleRequest = TitleGenerationRequest;

// Names a conversation after its first turn, in the background. Never fails.
using TitleGenerator = std::function<QCoro::Task<>(TitleRequest request)>;

} // namespace zolvi
