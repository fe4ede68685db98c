#pragma once

#include "models/local_model_storage_status.h"
#include "services/chat/chat_service.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

inline constexpr const char *kLocalLLMChannelName = "rer.edivuzu.rurariz/local_llm";

// The chat client of on-device models. Every operation is a call to the host over the
// local-model channel; the host streams generated text back as "onGenerateChunk" calls (routed
// by request id) and download progress as "onDownloadProgress" calls (routed by model spec).
// A handler for those is installed on the channel once per process, by the first generation
// or download. Generated text is split into answer and reasoning at <think>...</think> tags,
// holding back a possible partial tag at the end of what has arrived so far.
//
// A model spec names a model in the host's store: a model-hub repository id, an absolute path
// or a "file://" URL. Runs on the UI thread.
class LocalLLMChatService : public ChatService {
public:
    using ProgressCallback = std::function<void(double progress)>;

    // The factory builds it with an empty base URL and key; only the model spec is used.
    explicit LocalLLMChatService(QString model);
    LocalLLMChatService(QString baseUrl, QString apiKey, QString model);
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

    // The host's model store. Each fails as the host reports; an empty spec fails with
    // "Invalid argument(s): Model spec cannot be empty." before anything is sent.
    static QCoro::Task<bool> isRuntimeAvailable();
    // Completes when the host has stored the model; `onProgress` gets fractions from 0 to 1.
    static QCoro::Task<> downloadModel(QString model, ProgressCallback onProgress);
    static QCoro::Task<> deleteModel(QString model);
    static QCoro::Task<LocalModelStorageStatus> inspectModelStorage(QString model);
    // The trimmed, distinct, non-empty specs inspected at once; the map iterates in ascending
    // code-unit order. Any failing inspection fails the whole call.
    static QCoro::Task<QMap<QString, LocalModelStorageStatus>> inspectModelStorageForMany(QStringList models);
    // Inspects the specs and deletes the host-managed ones (repository ids, not paths) that hold
    // data but do not look usable: broken downloads. A failed deletion keeps its status.
    static QCoro::Task<QMap<QString, LocalModelStorageStatus>> reconcileManagedModelStorageForMany(QStringList models);
    static QCoro::Task<QString> diagnostics();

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
    static bool isManagedDownloadedModelSpec(const QString &spec);

private:
    struct Generation;

    void sendAbortGeneration(const std::shared_ptr<Generation> &generation);

    QString m_activeRequestId;
    std::shared_ptr<Generation> m_generation;
    bool m_generationStarted = false;
    bool m_stopBeforeStart = false;
};

} // namespace zolvi
