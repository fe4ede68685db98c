/*
 * Sends a chat request to an OpenAI-compatible endpoint and decodes the event stream that comes
 * back. The model builds the JSON body, opens the response and feeds its bytes, piece by piece, to
 * a decoder that lives for that one stream. The decoder passes each chunk to the sink as soon as
 * its event is complete and remembers the last finish reason. After the read loop, finish() has to
 * run before the finish reason is used, because it tells a proper end from a cut connection.
 */
#include "services/chat/openai_chat_model.h"

#include "services/wire/finish_reasons.h"
#include "services/wire/http_errors.h"
#include "services/wire/openai_chunk_decoder.h"
#include "services/wire/sse_reader.h"
#include "utils/json_utils.h"

#include <QScopeGuard>

namespace zolvi {

namespace {

const char *roleName(ChatRole role)
{
    switch (role) {
    case ChatRole::system: return "system";
    case ChatRole::assistant: return "assistant";
    case ChatRole::user: return "user";
    }
    // Reached only by a value outside the three enumerators; it is sent as a user message.
    return "user";
}

} // namespace

struct OpenAIEventStreamDecoder::Impl {
    SseReader reader;
    OpenAIChunkDecoder chunks;
};

OpenAIEventStreamDecoder::OpenAIEventStreamDecoder(ChatChunkSink sink, std::shared_ptr<AbortSignal> stop, QUrl url,
                                                   int status, QString apiKey)
    : d(std::make_unique<Impl>())
    , m_sink(std::move(sink))
    , m_stop(std::move(stop))
    , m_url(std::move(url))
    , m_status(status)
    , m_apiKey(std::move(apiKey))
{
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
OpenAIEventStreamDecoder::~OpenAIEventStreamDecoder() = default;

void OpenAIEventStreamDecoder::feed(QByteArrayView bytes)
{
    // The events are read where the bytes are; only an event cut at their end is copied.
    d->reader.lend(bytes);
    // The reader only borrows the caller's bytes, so the unfinished tail must be saved on every
    // way out, including when handle() throws.
    const auto keep = qScopeGuard([this] { d->reader.keep(); });
    while (auto data = d->reader.nextData()) {
        if (*data == "[DONE]") {
            m_done = true;
            return;
        }
        handle(*data);
    }
}

void OpenAIEventStreamDecoder::handle(QByteArrayView data)
{
    ChatResultChunk chunk;
    // An error object can arrive inside a successful HTTP answer, so its own code takes
    // precedence: code 429 in a 200 response is reported as 429, and without a code the HTTP
    // status is used.
    if (auto error = d->chunks.decode(data, chunk))
        throw ClientRequestException(m_url, "POST", error->code.value_or(m_status), error->message, chunk.raw,
                                     m_apiKey);
    ++m_chunks;
    // An empty reason doesn't overwrite an earlier one, so a usage chunk that follows "stop"
    // leaves "stop" in place.
    if (!chunk.finishReason.isEmpty())
        m_finishReason = chunk.finishReason;
    // The chunk is a local that goes back to the decoder right afterwards, so a sink has to copy
    // whatever it wants to keep.
    m_sink(chunk);
    d->chunks.recycle(chunk);
    // The sink may have stopped the stream (Stop pressed inside a chunk callback): nothing more
    // is delivered, even from bytes that are already here.
    if (m_stop && m_stop->isTriggered())
        throw RequestAbortedException();
}

void OpenAIEventStreamDecoder::finish()
{
    if (m_done)
        return;
    // A server that closes right after "data: [DONE]" without the blank line has ended too; any
    // other unfinished event is the remains of a cut.
    if (auto last = d->reader.finish(SseReader::AtEnd::Dispatch); last && last->data == "[DONE]") {
        m_done = true;
        return;
    }
    // Three chunks without a finish reason count as a cut and throw; three chunks with "stop" but
    // no "[DONE]" end normally. A body without any chunk doesn't throw here either, and
    // chunkCount() lets a caller detect it.
    if (m_finishReason.isEmpty() && m_chunks > 0)
        throw HttpException(QStringLiteral("Connection closed while receiving data"));
}

StreamFinishReason OpenAIEventStreamDecoder::finishReason() const
{
    return openAIFinishReason(m_finishReason);
}

OpenAIChatModel::OpenAIChatModel(QString apiKey, QString baseUrl, OpenAIChatOptions defaultOptions)
    : m_apiKey(std::move(apiKey))
    , m_baseUrl(std::move(baseUrl))
    , m_defaultOptions(std::move(defaultOptions))
{
}

QUrl OpenAIChatModel::endpoint() const
{
    return QUrl(joinUrl(m_baseUrl, QStringLiteral("/chat/completions")));
}

// Fields appear in the order they are inserted here, and optional ones are left out rather than
// sent as null.
QByteArray OpenAIChatModel::requestBody(const QList<ChatModelMessage> &messages, const OpenAIChatOptions &options)
{
    OrderedJson body;
    body["model"] = json::toStd(options.model);
    OrderedJson list = OrderedJson::array();
    for (const ChatModelMessage &message : messages)
        list.push_back({{"role", roleName(message.role)}, {"content", json::toStd(message.content)}});
    body["messages"] = std::move(list);
    if (options.maxCompletionTokens)
        body["max_completion_tokens"] = *options.maxCompletionTokens;
    if (options.reasoningEffort)
        body["reasoning_effort"] = wireName(*options.reasoningEffort).toStdString();
    body["stream"] = true;
    body["stream_options"] = {{"include_usage", true}};
    // Writes compact JSON. Invalid UTF-8 is replaced with the replacement character; the library's
    // default would throw and fail the whole request.
    return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

QCoro::Task<StreamFinishReason> OpenAIChatModel::stream(QList<ChatModelMessage> messages,
                                                        std::optional<OpenAIChatOptions> options,
                                                        std::shared_ptr<AbortSignal> stop, ChatChunkSink sink)
{
    StreamScope scope(*this, stop);

    const QUrl url = endpoint();
    HttpRequest http;
    http.method = "POST";
    http.url = url;
    http.headers.emplaceBack("Content-Type", "application/json");
    http.headers.emplaceBack("Accept", "text/event-stream");
    http.headers.emplaceBack("Authorization", "Bearer " + m_apiKey.toUtf8());
    http.body = requestBody(messages, options.value_or(m_defaultOptions));
    http.timeouts = timeouts();
    // The same signal goes to the transport and to the decoder, so a Stop is seen both while
    // waiting for bytes and between chunks that have already arrived.
    http.abortTrigger = stop;

    auto response = co_await m_transport.open(std::move(http));
    co_await checkAnswer(*response, url, m_apiKey);

    OpenAIEventStreamDecoder decoder(std::move(sink), stop, url, response->statusCode(), m_apiKey);
    // Ends at "[DONE]" even if the server keeps the connection open, or at the end of the body,
    // where read() yields no bytes.
    while (!decoder.isDone()) {
        auto bytes = co_await response->read();
        if (!bytes)
            break;
        decoder.feed(*bytes);
    }
    decoder.finish();
    co_return decoder.finishReason();
}

} // namespace zolvi
