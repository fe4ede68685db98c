#pragma once

#include "services/chat/chat_service.h"
#include "services/openclaw/openclaw_device_identity.h"
#include "services/wire/http_stream_transport.h"
#include "utils/json_utils.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace zolvi {

// One model a gateway lists. Immutable.
struct OpenClawModelInfo {
    QString id;       // trimmed, never empty
    QString name;     // the alias or name the gateway gave, trimmed; may be empty
    QString provider; // the backend provider the gateway names; may be empty

    // What the gateway's responses endpoint takes as the backend model: "<provider>/<id>",
    // or the id alone when the gateway named no provider.
    QString backendModel() const { return provider.isEmpty() ? id : provider + QLatin1Char('/') + id; }
    bool operator==(const OpenClawModelInfo &) const = default;
};

struct OpenClawListOptions {
    QString gatewayId;
    std::chrono::milliseconds timeout = std::chrono::seconds(10);
    // When given with a gateway id: the stored device token is the credential, and a new one
    // from the hello is stored.
    std::shared_ptr<OpenClawDeviceTokenStore> tokenStore;
};

// The chat client of a model served by an OpenClaw gateway: one POST to the gateway's
// responses endpoint per answer, streamed back as server-sent events. The gateway takes an
// agent target in "model" ("openclaw/<agent id>") and the backend model in the
// "x-openclaw-model" header. The key never appears in a log line.
class OpenClawChatService : public ChatService {
public:
    // `model` is the backend model ("<provider>/<id>"); `agentId` the bound agent, none when
    // the user has no binding.
    OpenClawChatService(QString apiKey, QString baseUrl, QString model, std::optional<QString> sessionKey,
                        std::optional<QString> agentId = std::nullopt);

    // The responses endpoint of a gateway address. Throws ArgumentError for a blank one.
    static QUrl endpointUrl(const QString &baseUrl);

    QByteArray _buildRequestBody(std::optional<int> maxTokens, const QList<ChatMessage> &messages) const;
    HttpHeaders _buildHeaders() const;

    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest request) override;
    // Always "OpenClaw device identity not configured.": the gateways page has the real test.
    QCoro::Task<std::optional<QString>> testConnection() override;

    // Connects with the device identity and asks for "models.list". Passes on every failure
    // (OpenClawPairingRequiredException while the operator has not approved the device).
    static QCoro::Task<QList<OpenClawModelInfo>> listModels(QString apiKey, QString baseUrl,
                                                            OpenClawDeviceIdentity identity,
                                                            OpenClawListOptions options = {});
    // The models of a models.list payload; anything unexpected gives an empty list.
    static QList<OpenClawModelInfo> parseModels(const OrderedJson &payload);

private:
    std::optional<QString> m_sessionKey;
    std::optional<QString> m_agentId;
    HttpStreamTransport m_transport;
};

} // namespace zolvi
