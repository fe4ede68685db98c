/*
 * Streams one chat answer from Gemini as server-sent events and hands each decoded chunk to a
 * sink. stream() builds the request from endpoint() and requestBody(), has the answer checked
 * before reading it, then passes the bytes through an SseReader and decode() on to the sink. The
 * last finish reason that a chunk named becomes the result. An error event, a triggered stop
 * signal or an answer that breaks off leaves stream() as an exception.
 */
#include "services/chat/gemini_chat_model.h"

#include "services/wire/finish_reasons.h"
#include "services/wire/gemini_chunk_decoder.h"
#include "services/wire/http_errors.h"
#include "services/wire/sse_reader.h"
#include "utils/json_utils.h"

namespace zolvi {

GeminiChatModel::GeminiChatModel(QString apiKey, QString modelName, QString apiBase)
    : m_apiKey(std::move(apiKey))
    , m_modelName(std::move(modelName))
    , m_apiBase(std::move(apiBase))
{
}

QUrl GeminiChatModel::endpoint() const
{
    return QUrl(joinUrl(m_apiBase, QStringLiteral("/v1beta/models/") + m_modelName
                                       + QStringLiteral(":streamGenerateContent?alt=sse")));
}

QByteArray GeminiChatModel::requestBody(const QList<ChatModelMessage> &messages)
{
    OrderedJson system = OrderedJson::array();
    OrderedJson contents = OrderedJson::array();
    for (const ChatModelMessage &message : messages) {
        OrderedJson part = {{"text", json::toStd(message.content)}};
        if (message.role == ChatRole::system) {
            system.push_back(std::move(part));
            continue;
        }
        OrderedJson content;
        content["role"] = message.role == ChatRole::assistant ? "model" : "user";
        content["parts"] = OrderedJson::array({std::move(part)});
        contents.push_back(std::move(content));
    }
    OrderedJson body = OrderedJson::object();
    // A conversation without system messages leaves the member out instead of sending an empty
    // list of parts.
    if (!system.empty())
        body["systemInstruction"] = {{"parts", std::move(system)}};
    body["contents"] = std::move(contents);
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw
    // and the request would be lost.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<StreamErrorEvent> GeminiChatModel::decode(const QByteArray &data, ChatResultChunk &chunk)
{
    return decodeGeminiChunk(data, chunk);
}

QCoro::Task<StreamFinishReason> GeminiChatModel::stream(QList<ChatModelMessage> messages,
                                                        std::optional<OpenAIChatOptions>,
                                                        std::shared_ptr<AbortSignal> stop, ChatChunkSink sink)
{
    StreamScope scope(*this, stop);

    const QUrl url = endpoint();
    HttpRequest http;
    http.method = "POST";
    http.url = url;
    http.headers.emplaceBack("Content-Type", "application/json");
    http.headers.emplaceBack("x-goog-api-key", m_apiKey.toUtf8());
    http.body = requestBody(messages);
    http.timeouts = timeouts();
    http.abortTrigger = stop;

    auto response = co_await m_transport.open(std::move(http));
    const int status = response->statusCode();
    co_await checkAnswer(*response, url, m_apiKey);

    SseReader reader;
    QString finishReason; // the last one a chunk named
    int chunks = 0;
    auto handle = [&](const SseEvent &event) {
        ChatResultChunk chunk;
        // An error can arrive as an event after the answer's status was accepted. Its own code
        // wins and the status only fills in: code 429 inside a 200 answer is reported as 429.
        if (auto error = decode(event.data, chunk))
            throw ClientRequestException(url, "POST", error->code.value_or(status), error->message, event.data,
                                         m_apiKey);
        ++chunks;
        if (!chunk.finishReason.isEmpty())
            finishReason = chunk.finishReason;
        sink(chunk);
        // Tested after the sink, which may itself trigger the stop; events left over from the same
        // read are then not delivered.
        if (stop->isTriggered())
            throw RequestAbortedException();
    };
    while (auto bytes = co_await response->read()) {
        reader.feed(*bytes);
        // One read can complete several events or none, so the reader is drained after each feed.
        while (auto event = reader.next())
            handle(*event);
    }
    // An answer without a single chunk passes this test; LangChainChatService counts the chunks it
    // receives and fails on zero.
    if (finishReason.isEmpty() && chunks > 0)
        throw HttpException(QStringLiteral("Connection closed while receiving data"));
    co_return geminiFinishReason(finishReason);
}

} // namespace zolvi
