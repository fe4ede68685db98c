#pragma once

#include "services/chat/chat_service.h"

namespace zolvi {

// Stands in for a provider client that this build does not have yet: every stream fails with
// an unsupported-operation failure naming it, the connection test answers the same message, and
// there is no balance. It keeps what the factory built it with, so the factory's routing can
// be checked before the real client exists.
class UnavailableChatService : public ChatService {
public:
    UnavailableChatService(QString clientName, QString providerId, QString baseUrl, QString apiKey,
                           QString model, QString label);

    // The class the factory meant to build ("AnthropicChatService", ...) and the provider id
    // that client would have been given.
    const QString &clientName() const { return m_clientName; }
    const QString &providerId() const { return m_providerId; }
    // What every operation answers: "The <label> chat client is not available yet."
    const QString &message() const { return m_message; }

    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest request) override;
    QCoro::Task<std::optional<QString>> testConnection() override;

private:
    QString m_clientName;
    QString m_providerId;
    QString m_message;
};

} // namespace zolvi
