/*
 * Answers every chat operation with one fixed message, built in the constructor: a stream request
 * throws it and the connection test returns it.
 */
#include "services/chat/unavailable_chat_service.h"

#include "utils/exceptions.h"

namespace zolvi {

UnavailableChatService::UnavailableChatService(QString clientName, QString providerId, QString baseUrl,
                                               QString apiKey, QString model, QString label)
    : ChatService(std::move(baseUrl), std::move(apiKey), std::move(model))
    , m_clientName(std::move(clientName))
    , m_providerId(std::move(providerId))
    , m_message(QStringLiteral("The ") + label + QStringLiteral(" chat client is not available yet."))
{
}

QCoro::Task<StreamResult> UnavailableChatService::streamChatCompletion(ChatStreamRequest)
{
    throw UnsupportedError(m_message);
    // Not reached, but co_return makes this function a coroutine, so the exception above surfaces
    // when the caller awaits the task, not at the call itself.
    co_return StreamResult(StreamFinishReason::error);
}

QCoro::Task<std::optional<QString>> UnavailableChatService::testConnection()
{
    co_return std::optional<QString>(m_message);
}

} // namespace zolvi
