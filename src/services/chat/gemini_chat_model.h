#pragma once

#include "services/chat/chat_model.h"

namespace zolvi {

// A chat model of Google's Generative Language API (Gemini). A stream is a POST to
//   <base>/v1beta/models/<model>:streamGenerateContent?alt=sse
// with the key in the header "x-goog-api-key" (never in the URL) and the body
//   {["systemInstruction":{"parts":[{"text":...},...]},]"contents":[{"role":"user"|"model",
//    "parts":[{"text":...}]},...]}
// System messages become the system instruction, in order; assistant messages are "model"
// turns. Each "data" event of the answer is one chunk: the text of candidates[0]'s parts (parts
// marked as thoughts left out), its finishReason (or the promptFeedback's blockReason of a
// blocked prompt, which gets no candidate) and the usageMetadata. There is no end marker:
// a stream that stops before a chunk named a finish reason was cut off. The stream's finish
// reason is read by geminiFinishReason. The model takes no per-request options.
class GeminiChatModel : public ChatModel {
public:
    // `apiBase` is the API's origin, e.g. "https://generativelanguage.googleapis.com".
    GeminiChatModel(QString apiKey, QString modelName, QString apiBase);

    QCoro::Task<StreamFinishReason> stream(QList<ChatModelMessage> messages,
                                           std::optional<OpenAIChatOptions> options,
                                           std::shared_ptr<AbortSignal> stop, ChatChunkSink sink) override;
    QUrl endpoint() const override;

    const QString &modelName() const { return m_modelName; }

    static QByteArray requestBody(const QList<ChatModelMessage> &messages);
    // Fills `chunk` from the data of one event (decodeGeminiChunk). Returns the error object when
    // the event is one. Throws FormatException when the data is not JSON.
    static std::optional<StreamErrorEvent> decode(const QByteArray &data, ChatResultChunk &chunk);

private:
    QString m_apiKey;
    QString m_modelName;
    QString m_apiBase;
};

} // namespace zolvi
