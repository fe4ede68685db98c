#include "services/chat/gemini_chat_model.h"

#include "services/wire/finish_reasons.h"
#include "services/wire/http_errors.h"
#include "services/wire/sse_reader.h"
#include "utils/json_utils.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace zolvi {

namespace {

using Json = nlohmann::json;

const Json *member(const Json &object, const char *name)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// A token count: an integer, another number truncated toward zero, or decimal text.
std::optional<int> tokenCount(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_number_integer()) {
        const auto n = value->get<std::int64_t>();
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<int>::max()))
            return std::nullopt;
        if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(n);
    }
    if (value->is_number_float()) {
        const double truncated = std::trunc(value->get<double>());
        if (!std::isfinite(truncated) || truncated < double(std::numeric_limits<int>::min())
            || truncated > double(std::numeric_limits<int>::max()))
            return std::nullopt;
        return int(truncated);
    }
    if (value->is_string()) {
        std::string digits = value->get<std::string>();
        if (!digits.empty() && digits.front() == '+')
            digits.erase(0, 1);
        int n = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return n;
    }
    return std::nullopt;
}

QString stringMember(const Json &object, const char *name)
{
    const Json *value = member(object, name);
    return value && value->is_string() ? json::toQ(value->get<std::string>()) : QString();
}

} // namespace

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
    if (!system.empty())
        body["systemInstruction"] = {{"parts", std::move(system)}};
    body["contents"] = std::move(contents);
    return QByteArray::fromStdString(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::optional<StreamErrorEvent> GeminiChatModel::decode(const QByteArray &data, ChatResultChunk &chunk)
{
    chunk.raw = data;
    Json parsed = Json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        throw FormatException(QStringLiteral("Unexpected character in a streamed chunk"));
    if (!parsed.is_object())
        return std::nullopt;

    if (const Json *error = member(parsed, "error"); error && !error->is_null()) {
        StreamErrorEvent event;
        if (error->is_string()) {
            event.message = json::toQ(error->get<std::string>());
        } else if (error->is_object()) {
            if (QString message = stringMember(*error, "message"); !message.isEmpty())
                event.message = message;
            event.code = tokenCount(member(*error, "code"));
        }
        return event;
    }

    if (const Json *candidates = member(parsed, "candidates"); candidates && candidates->is_array()
                                                                && !candidates->empty()) {
        const Json &candidate = candidates->front();
        if (const Json *content = member(candidate, "content")) {
            if (const Json *parts = member(*content, "parts"); parts && parts->is_array()) {
                for (const Json &part : *parts) {
                    if (const Json *thought = member(part, "thought"); thought && thought->is_boolean()
                                                                       && thought->get<bool>())
                        continue; // reasoning in a field of its own is not part of the answer
                    if (member(part, "functionCall"))
                        ++chunk.toolCallCount;
                    chunk.content += stringMember(part, "text");
                }
            }
        }
        chunk.finishReason = stringMember(candidate, "finishReason");
    }

    // A blocked prompt gets no candidate at all; the block reason ends the answer instead.
    if (chunk.finishReason.isEmpty()) {
        if (const Json *feedback = member(parsed, "promptFeedback"))
            chunk.finishReason = stringMember(*feedback, "blockReason");
    }

    if (const Json *usage = member(parsed, "usageMetadata"); usage && usage->is_object()) {
        ChatUsageRecord record;
        record.promptTokens = tokenCount(member(*usage, "promptTokenCount"));
        record.responseTokens = tokenCount(member(*usage, "candidatesTokenCount"));
        record.totalTokens = tokenCount(member(*usage, "totalTokenCount"));
        chunk.usage = record;
    }
    return std::nullopt;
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
        if (auto error = decode(event.data, chunk))
            throw ClientRequestException(url, "POST", error->code.value_or(status), error->message, event.data,
                                         m_apiKey);
        ++chunks;
        if (!chunk.finishReason.isEmpty())
            finishReason = chunk.finishReason;
        sink(chunk);
        if (stop->isTriggered())
            throw RequestAbortedException();
    };
    while (auto bytes = co_await response->read()) {
        reader.feed(*bytes);
        while (auto event = reader.next())
            handle(*event);
    }
    if (finishReason.isEmpty() && chunks > 0)
        throw HttpException(QStringLiteral("Connection closed while receiving data"));
    co_return geminiFinishReason(finishReason);
}

} // namespace zolvi
