#pragma once

#include "services/chat/chat_service.h"
#include "services/platform/local_llm_host_client.h"

#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

// The chat client of on-device models. Every operation is a call to the host over the
// local-model channel, through the process's host client, which routes the text the host
// streams back as "onGenerateChunk" calls to this client by request id. Generated text is split
// into answer and reasoning at <think>...</think> tags, holding back a possible partial tag at
// the end of what has arrived so far.
//
// A model spec names a model in the host's store: a model-hub repository id, an absolute path
// or a "file://" URL. Runs on the UI thread.
class LocalLLMChatService : public ChatService {
public:
    // The factory builds it with an empty base URL and key; only the model spec is used.
    LocalLLMChatService(QString model, std::shared_ptr<LocalLLMHostClient> host);
    ~LocalLLMChatService() override;

    // "generate" with the messages, maxTokens and reasoningEffort when given, and a fresh
    // request id. Returns the host's finish reason, or cancelled after abort(). Fails with
    // "Unsupported operation: Local LLM chat is unavailable. Native bridge is not registered."
    // without a host handler and with "Exception: <host message>" when the host refuses.
    QCoro::Task<StreamResult> streamChatCompletion(ChatStreamRequest request) override;

    // Asks the host to stop the running generation; the stream then ends as cancelled. A Stop
    // that comes before this client's first generation has started is kept: that generation is
    // then not started at all and ends as cancelled.
    void abort() override;

    // None when the on-device runtime is usable, else the reason.
    QCoro::Task<std::optional<QString>> testConnection() override;

    // The pieces of the text handling, public for tests.
    struct ThinkingSplit {
        QString answer;
        QString reasoning;
        bool operator==(const ThinkingSplit &) const = default;
    };
    static ThinkingSplit extractThinking(const QString &text, bool holdBackPartialTagSuffix = false);
    static int trailingPossibleTagPrefixLength(const QString &text, const QString &tag);
    static QString missingStreamSuffix(const QString &delivered, const QString &full);
    static QString collapseExcessNewlines(const QString &text);

private:
    struct Generation;

    void sendAbortGeneration(const std::shared_ptr<Generation> &generation);

    std::shared_ptr<LocalLLMHostClient> m_host;
    QString m_activeRequestId;
    std::shared_ptr<Generation> m_generation;
    bool m_generationStarted = false;
    bool m_stopBeforeStart = false;
};

} // namespace zolvi
