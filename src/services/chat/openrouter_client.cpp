/*
 * Speaks the router's HTTP interface: it builds the requests, opens streamed or plain completions,
 * lists models and turns answers into chunks or exceptions. Bytes of a streamed body go from the
 * HttpStream into an SseReader, and decodeChunk makes an OpenRouterChunk of each event as next()
 * is awaited. streamCompletion checks the status before it hands out a chunk stream, so that
 * stream wraps a successful answer. Refusals in all three calls go through errorFromAnswer, which
 * gives callers one exception type with a code and a message.
 */
#include "services/chat/openrouter_client.h"

#include "services/wire/stream_json.h"

namespace zolvi {

namespace {

using streamjson::Json;
using streamjson::member;

// Holds each key that decodeChunk looks up and is passed to parseKeeping, so the two have to be
// kept in step when a new field is read.
constexpr std::string_view kChunkKeys[] = {"choices",       "text",          "message",           "delta",
                                           "content",       "reasoning",     "reasoning_content", "finish_reason",
                                           "usage",         "prompt_tokens", "completion_tokens", "cost"};

// The first of `names` in `object` that holds a non-empty string.
QString firstText(const Json *object, std::initializer_list<std::string_view> names)
{
    // Callers pass null for a choice without "message" or "delta".
    if (!object)
        return {};
    for (std::string_view name : names) {
        const Json *value = member(*object, name);
        // Null, empty and non-string values are passed over without ending the search: an empty
        // "reasoning" next to a "reasoning_content" of "x" gives "x".
        if (value && value->is_string() && !value->get_ref<const std::string &>().empty())
            return QString::fromStdString(value->get_ref<const std::string &>());
    }
    return {};
}

std::optional<double> number(const Json *usage, std::string_view name)
{
    const Json *value = usage ? member(*usage, name) : nullptr;
    // A count sent as a string is treated as absent.
    if (!value || !value->is_number())
        return std::nullopt;
    return value->get<double>();
}

} // namespace

// The base class is initialised before the members, so the message is copied into the full error
// text before it is moved into m_apiMessage.
OpenRouterApiError::OpenRouterApiError(int code, QString message)
    : Error(QStringLiteral("OpenRouter API error "), QString::number(code) + QStringLiteral(": ") + message)
    , m_code(code)
    , m_apiMessage(std::move(message))
{
}

OpenRouterChunkStream::OpenRouterChunkStream(std::unique_ptr<HttpStream> stream)
    : m_stream(std::move(stream))
{
}

QCoro::Task<std::optional<OpenRouterChunk>> OpenRouterChunkStream::next()
{
    while (!m_done) {
        // Events already buffered are used up before more bytes are read, since one read may bring
        // several events or just part of one.
        if (auto event = m_reader.next()) {
            if (event->data == "[DONE]") {
                // Stays set, so further calls return none without touching the connection again.
                m_done = true;
                break;
            }
            co_return OpenRouterClient::decodeChunk(event->data);
        }
        auto bytes = co_await m_stream->read();
        // The router always ends with "[DONE]"; without it the body was cut, whether or not
        // the connection reported it.
        if (!bytes)
            throw HttpException(QStringLiteral("Connection closed while receiving data"));
        m_reader.feed(*bytes);
    }
    co_return std::nullopt;
}

OpenRouterClient::OpenRouterClient(QString baseUrl, QString apiKey, QString appUrl, QString appTitle)
    : m_baseUrl(std::move(baseUrl))
    , m_apiKey(std::move(apiKey))
    , m_appUrl(std::move(appUrl))
    , m_appTitle(std::move(appTitle))
{
}

// Shared by the streamed and the plain call; which of the two the router performs depends on the
// "stream" value in the caller's body, not on anything set here.
HttpRequest OpenRouterClient::completionRequest(QByteArray body) const
{
    HttpRequest http;
    http.method = "POST";
    http.url = QUrl(m_baseUrl + QStringLiteral("/chat/completions"));
    http.headers.emplaceBack("Authorization", "Bearer " + m_apiKey.toUtf8());
    http.headers.emplaceBack("HTTP-Referer", m_appUrl.toUtf8());
    http.headers.emplaceBack("X-Title", m_appTitle.toUtf8());
    http.headers.emplaceBack("Content-Type", "application/json");
    http.body = std::move(body);
    return http;
}

QCoro::Task<std::unique_ptr<OpenRouterChunkStream>>
OpenRouterClient::streamCompletion(QByteArray body, std::shared_ptr<AbortSignal> abortTrigger,
                                   HttpTimeouts timeouts) const
{
    HttpRequest http = completionRequest(std::move(body));
    http.abortTrigger = std::move(abortTrigger);
    http.timeouts = timeouts;
    auto stream = co_await m_transport.open(std::move(http));
    // The refusal's body has to be read before the throw, which destroys the stream;
    // errorFromAnswer looks in it for the router's own code and message.
    if (!stream->isSuccess()) {
        const QByteArray answer = co_await readErrorBody(*stream);
        throw errorFromAnswer(stream->statusCode(), stream->reasonPhrase(), answer);
    }
    // Uses new because the constructor is private: this class is a friend, std::make_unique is
    // not.
    co_return std::unique_ptr<OpenRouterChunkStream>(new OpenRouterChunkStream(std::move(stream)));
}

QCoro::Task<> OpenRouterClient::complete(QByteArray body, std::shared_ptr<AbortSignal> abortTrigger) const
{
    HttpRequest http = completionRequest(std::move(body));
    http.abortTrigger = std::move(abortTrigger);
    // Bounds the request as a whole, unlike streamCompletion, which takes its timeouts from the
    // caller.
    http.timeouts.total = kRequestLimit;
    const HttpResponse response = co_await m_transport.fetch(std::move(http), kCompletionLimit);
    if (!response.isSuccess())
        throw errorFromAnswer(response.statusCode, response.reasonPhrase, response.body);
    // The router may accept a request and answer with an error object in place of a completion.
    const Json answer = Json::parse(response.body.begin(), response.body.end(), nullptr, false);
    // The status is a success here, so an error object without an integer code is reported under
    // that status, for example 200.
    if (const Json *error = member(answer, "error"); error && error->is_object())
        throw errorFromAnswer(response.statusCode, response.reasonPhrase, response.body);
}

QCoro::Task<> OpenRouterClient::listModels(bool ownModels) const
{
    HttpRequest http;
    http.url = QUrl(m_baseUrl + (ownModels ? QStringLiteral("/models/user") : QStringLiteral("/models")));
    // The public list is requested without the key, so its result does not depend on whether the
    // key is valid.
    if (ownModels)
        http.headers.emplaceBack("Authorization", "Bearer " + m_apiKey.toUtf8());
    http.timeouts.total = kRequestLimit;
    const HttpResponse response = co_await m_transport.fetch(std::move(http), kModelListLimit);
    if (!response.isSuccess())
        throw errorFromAnswer(response.statusCode, response.reasonPhrase, response.body);
    const Json answer = Json::parse(response.body.begin(), response.body.end(), nullptr, false);
    const Json *models = member(answer, "data");
    // An empty array passes. StateError sets an accepted answer without a list apart from a
    // refusal, and testConnection relies on that difference to try the public list.
    if (!models || !models->is_array())
        throw StateError(QStringLiteral("No element"));
}

OpenRouterChunk OpenRouterClient::decodeChunk(QByteArrayView data)
{
    const std::optional<Json> parsed = streamjson::parseKeeping(data, kChunkKeys);
    const Json *choices = parsed ? member(*parsed, "choices") : nullptr;
    // An empty "choices" array is accepted and gives a chunk that may carry usage alone. An event
    // without the array, such as a bare error object, throws, which makes streamChatCompletion
    // send its probe.
    if (!choices || !choices->is_array())
        throw OpenRouterParseError(QStringLiteral("The stream sent an event that is not a completion chunk"));

    OpenRouterChunk chunk;
    chunk.choices.reserve(qsizetype(choices->size()));
    for (const Json &entry : *choices) {
        // One malformed choice rejects the whole event, including choices already decoded from it.
        if (!entry.is_object())
            throw OpenRouterParseError(QStringLiteral("The stream sent a choice that is not an object"));
        const Json *message = member(entry, "message");
        const Json *delta = member(entry, "delta");
        OpenRouterChoice choice;
        // The sources are tried in turn and never joined: an empty "text" with a delta content of
        // "Hi" gives "Hi", and a filled "text" hides both others.
        choice.text = firstText(&entry, {"text"});
        if (choice.text.isEmpty())
            choice.text = firstText(message, {"content"});
        if (choice.text.isEmpty())
            choice.text = firstText(delta, {"content"});
        choice.reasoning = firstText(&entry, {"reasoning", "reasoning_content"});
        if (choice.reasoning.isEmpty())
            choice.reasoning = firstText(message, {"reasoning", "reasoning_content"});
        if (choice.reasoning.isEmpty())
            choice.reasoning = firstText(delta, {"reasoning", "reasoning_content"});
        // A null "finish_reason" leaves the field unset, so it cannot overwrite a reason the tally
        // already holds.
        if (const Json *finish = member(entry, "finish_reason"); finish && finish->is_string())
            choice.finishReason = QString::fromStdString(finish->get_ref<const std::string &>());
        chunk.choices.append(std::move(choice));
    }
    // Figures are passed on unchecked as doubles; tokenCount and apply in the chat service reject
    // negative or oversized ones.
    if (const Json *usage = member(*parsed, "usage"); usage && usage->is_object()) {
        chunk.promptTokens = number(usage, "prompt_tokens");
        chunk.completionTokens = number(usage, "completion_tokens");
        chunk.cost = number(usage, "cost");
    }
    return chunk;
}

OpenRouterApiError OpenRouterClient::errorFromAnswer(int status, const QByteArray &reason, const QByteArray &body)
{
    // A status of 0 or below becomes 500. This code is used whenever the body names no integer
    // code of its own.
    const int fallbackCode = status > 0 ? status : 500;
    const QString fallbackMessage = reason.isEmpty() ? QStringLiteral("Unknown error") : QString::fromUtf8(reason);
    // Parsing without exceptions turns a body that is not JSON, such as an HTML page, into a value
    // that is no object, so the status and reason phrase are used.
    const Json answer = Json::parse(body.begin(), body.end(), nullptr, false);
    if (!answer.is_object())
        return OpenRouterApiError(fallbackCode, fallbackMessage);
    const Json *error = member(answer, "error");
    // Refers into answer, so it must not outlive this call. Status 429 with an error object of
    // code 402 and message "x" gives 402 and "x".
    const Json &source = error && error->is_object() ? *error : answer;
    const Json *code = member(source, "code");
    const Json *message = member(source, "message");
    // A code sent as a string, such as "402", is not read as a number and leaves the HTTP status
    // in place.
    const std::optional<int> apiCode =
        code && code->is_number_integer() ? streamjson::lenientInt(code) : std::nullopt;
    return OpenRouterApiError(apiCode.value_or(fallbackCode), message ? streamjson::textForm(*message) : fallbackMessage);
}

} // namespace zolvi
