#pragma once

#include "services/chat/chat_model.h"
#include "services/chat/chat_service.h"
#include "services/wire/http_stream_transport.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace zolvi {

// The consumer end of one running model stream. Once cancelled, no further chunk of that
// stream reaches the caller, even one whose bytes have already arrived.
class ChatStreamSubscription {
public:
    void cancel() { m_cancelled = true; }
    bool isCancelled() const { return m_cancelled; }

private:
    bool m_cancelled = false;
};

// The chat client of every provider that speaks the OpenAI Chat Completions API (OpenAI, Groq,
// DeepInfra, xAI, AI/ML API, Eden AI, custom endpoints and any provider id the factory does not
// route elsewhere) and of Google Gemini (provider "google_gemini"). Per request it builds a
// chat model (OpenAIChatModel or GeminiChatModel), streams the answer through it and hands the
// text of each chunk on at once; it keeps no copy of the answer.
//
// A stream returns StreamResult(unknown) after a normal end (the finish reason the chat model
// read is not passed on) and cancelled() after abort(). Only answer text reaches onChunk: reasoning sent in
// fields of its own is not read and onReasoningChunk is never called; onUsage gets token counts,
// never a cost. Every failure reaches the caller as Exception(<the cleaned message of
// _extractErrorMessage>); an answer whose chunks all had empty text fails with
// "Exception: Exception: All streaming chunks were empty", one without any chunk with
// "Exception: Exception: Streaming produced no chunks". The key never appears in a log line or
// a failure text.
class LangChainChatService : public ChatService {
public:
    // Stores the four strings as given (the factory lower-cases and trims the provider id).
    LangChainChatService(QString apiKey, QString baseUrl, QString model, QString provider);
    ~LangChainChatService() override;

    const QString &provider() const { return m_provider; }

    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest request) override;
    // Provider "openai" only: the prepaid credit left, from the credit grants of the account.
    QCoro::Task<std::optional<double>> getAccountBalance() override;
    // Lists the models of the endpoint with the key: none on a 2xx answer, else
    // "Test failed (<status>)" or "Test error: <failure>".
    QCoro::Task<std::optional<QString>> testConnection() override;
    // Stops the running stream, cancels its subscription and closes its chat model.
    void abort() override;

    // Resources of the running request; both are absent between requests.
    bool hasChatModel() const { return m_chatModel != nullptr; }
    bool hasStreamSubscription() const { return m_streamSubscription != nullptr; }

    // Time limit of the balance and key-test requests (10 s unless set); the streaming requests
    // take streamTimeouts().
    void setAccountCheckTimeout(std::chrono::milliseconds limit) { m_accountCheckTimeout = limit; }

    // The message the user reads for a failed request, from the failure's text form.
    QString _extractErrorMessage(const QString &failureText) const;

    // The effort an OpenAI-compatible request sends: the named effort ("xhigh" as high; "none",
    // empty and unknown names as none), except that OpenAI's gpt-5 models with an output limit
    // and no effort named at all get minimal, which keeps them from spending the whole limit on
    // reasoning and streaming no text.
    std::optional<ReasoningEffortLevel> _resolveReasoningEffort(const std::optional<QString> &reasoningEffort,
                                                                std::optional<int> maxTokens) const;
    OpenAIChatOptions _buildOpenAIOptions(std::optional<int> maxTokens,
                                          std::optional<ReasoningEffortLevel> effort) const;

    // Role/content maps as chat messages: "user", "assistant"/"ai" and "system" as such (letter
    // case counts), any other role as a user message.
    static QList<ChatModelMessage> convertMessages(const QList<ChatMessage> &messages);

    // Where the payment messages send the user.
    static QString openAiBillingUrl();
    static QString deepInfraDashboardUrl();

protected:
    // The chat model of one request: Gemini for "google_gemini", else OpenAI-compatible with the
    // provider's base (an empty base means OpenAI's public API).
    virtual std::shared_ptr<ChatModel> _createLangChainModel();

    static const QString &_extractContent(const ChatResultChunk *chunk);
    void _reportUsageIfPresent(const ChatResultChunk &chunk, const UsageCallback &onUsage) const;
    void _logEmptyStreamChunk(int index, const ChatResultChunk &chunk) const;
    static void _closeModel(const std::shared_ptr<ChatModel> &model);

private:
    struct StreamCounters;

    QString openAiCompatibleBase() const;
    // Takes the subscription and the model out of their fields, then cancels and closes them.
    void releaseResources();
    HttpRequest accountCheckRequest(QUrl url) const;

    QString m_provider;
    std::shared_ptr<ChatStreamSubscription> m_streamSubscription;
    std::shared_ptr<ChatModel> m_chatModel;
    std::chrono::milliseconds m_accountCheckTimeout;
};

// The Eden AI client: the OpenAI-compatible client with provider id "edenai" on the Eden AI LLM
// base normalizeEdenAILlmBaseUrl(baseUrl).
class EdenAIChatService : public LangChainChatService {
public:
    EdenAIChatService(QString apiKey, QString baseUrl, QString model);
};

} // namespace zolvi
