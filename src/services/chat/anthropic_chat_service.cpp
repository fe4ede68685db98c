#include "services/chat/anthropic_chat_service.h"

#include "services/wire/line_reader.h"
#include "services/wire/stream_json.h"
#include "utils/exceptions.h"
#include "utils/log.h"

#include <cmath>
#include <limits>

namespace zolvi {

namespace {

using namespace std::chrono_literals;
using streamjson::Json;
using streamjson::member;

constexpr std::string_view kEventKeys[] = {"type",   "error",         "message", "usage",      "input_tokens",
                                           "delta",  "output_tokens", "text",    "stop_reason"};

void log(const QString &line)
{
    logLine(QStringLiteral("[Anthropic] ") + line);
}

// One event of the answer, as far as this client reads it.
struct Event {
    enum class Kind { Ignored, Error, MessageStart, MessageDelta, ContentBlockDelta, MessageStop };
    Kind kind = Kind::Ignored;
    QString errorMessage;
    std::optional<int> tokens; // input tokens of message_start, output tokens of message_delta
    std::optional<QString> stopReason; // only when not empty
    QString text;
};

// The event in `data`; none when it is not a JSON object or a member has the wrong kind, in
// which case the caller shows the line as text.
std::optional<Event> decodeEvent(QByteArrayView data)
{
    const std::optional<Json> parsed = streamjson::parseKeeping(data, kEventKeys);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json &object = *parsed;
    Event event;
    const Json *typeValue = member(object, "type");
    if (!typeValue)
        return event;
    const QString type = streamjson::textForm(*typeValue);

    if (type == QLatin1String("error")) {
        event.kind = Event::Kind::Error;
        event.errorMessage = QStringLiteral("Anthropic error");
        if (const Json *error = member(object, "error")) {
            if (!error->is_object())
                return std::nullopt;
            if (const Json *message = member(*error, "message"))
                event.errorMessage = streamjson::textForm(*message);
        }
    } else if (type == QLatin1String("message_start")) {
        event.kind = Event::Kind::MessageStart;
        if (const Json *message = member(object, "message")) {
            if (!message->is_object())
                return std::nullopt;
            if (const Json *usage = member(*message, "usage")) {
                if (!usage->is_object())
                    return std::nullopt;
                event.tokens = streamjson::lenientInt(member(*usage, "input_tokens"));
            }
        }
    } else if (type == QLatin1String("message_delta")) {
        event.kind = Event::Kind::MessageDelta;
        if (const Json *delta = member(object, "delta")) {
            if (!delta->is_object())
                return std::nullopt;
            if (const Json *reason = member(*delta, "stop_reason")) {
                QString text = streamjson::textForm(*reason);
                if (!text.isEmpty())
                    event.stopReason = std::move(text);
            }
        }
        if (const Json *usage = member(object, "usage")) {
            if (!usage->is_object())
                return std::nullopt;
            event.tokens = streamjson::lenientInt(member(*usage, "output_tokens"));
        }
    } else if (type == QLatin1String("content_block_delta")) {
        event.kind = Event::Kind::ContentBlockDelta;
        if (const Json *delta = member(object, "delta")) {
            if (!delta->is_object())
                return std::nullopt;
            // Thinking deltas carry no "text" kept by the parser and are left out here.
            const Json *deltaType = member(*delta, "type");
            if (deltaType && streamjson::textForm(*deltaType) == QLatin1String("text_delta")) {
                if (const Json *text = member(*delta, "text"))
                    event.text = streamjson::textForm(*text);
            }
        }
    } else if (type == QLatin1String("message_stop")) {
        event.kind = Event::Kind::MessageStop;
    }
    return event;
}

// What one stream remembers between events.
class StreamDecoder {
public:
    explicit StreamDecoder(const ChatStreamRequest &request)
        : m_request(request)
    {
    }

    // One line of the body. At the end of the body only text and message_delta events count.
    void handleLine(QByteArrayView line, bool atEnd)
    {
        QByteArrayView data = line.trimmed();
        if (data.isEmpty() || data.startsWith("event:"))
            return;
        if (data.startsWith("data:"))
            data = data.sliced(5).trimmed();
        if (data.isEmpty() || data == "[DONE]")
            return;

        const std::optional<Event> event = decodeEvent(data);
        if (!event) {
            // The unfinished tail of an event stream that was cut off is not text: the missing
            // message_stop reports the cut. Anything else that is no event (a proxy's notice,
            // plain text) is shown.
            if (!(atEnd && m_started))
                emitText(QString::fromUtf8(data));
            return;
        }
        switch (event->kind) {
        case Event::Kind::Ignored:
            break;
        case Event::Kind::Error:
            if (!atEnd)
                throw HttpException(event->errorMessage);
            break;
        case Event::Kind::MessageStart:
            if (!atEnd) {
                m_started = true;
                m_inputTokens = event->tokens;
                reportUsage();
            }
            break;
        case Event::Kind::MessageDelta:
            if (event->stopReason)
                m_stopReason = event->stopReason;
            m_outputTokens = event->tokens;
            reportUsage();
            break;
        case Event::Kind::ContentBlockDelta:
            emitText(event->text);
            break;
        case Event::Kind::MessageStop:
            m_stopped = true;
            break;
        }
    }

    const std::optional<QString> &stopReason() const { return m_stopReason; }
    // The answer announced itself with message_start but its message_stop never came: Qt may
    // end a body that was cut off without reporting an error.
    bool endedEarly() const { return m_started && !m_stopped; }

private:
    void emitText(const QString &text)
    {
        if (!text.isEmpty() && m_request.onChunk)
            m_request.onChunk(text);
    }

    void reportUsage()
    {
        if (!m_inputTokens && !m_outputTokens)
            return;
        UsageReport usage;
        usage.promptTokens = m_inputTokens;
        usage.completionTokens = m_outputTokens;
        const qint64 total = qint64(m_inputTokens.value_or(0)) + qint64(m_outputTokens.value_or(0));
        if (total >= 1 && total <= std::numeric_limits<int>::max())
            usage.totalTokens = int(total);
        if (m_request.onUsage)
            m_request.onUsage(usage);
    }

    const ChatStreamRequest &m_request;
    std::optional<QString> m_stopReason;
    std::optional<int> m_inputTokens;
    std::optional<int> m_outputTokens;
    bool m_started = false;
    bool m_stopped = false;
};

} // namespace

AnthropicChatService::AnthropicChatService(QString baseUrl, QString apiKey, QString model)
    : ChatService(std::move(baseUrl), std::move(apiKey), std::move(model))
{
}

QString AnthropicChatService::_normalizeBaseUrl(const QString &baseUrl)
{
    QString base = baseUrl.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!base.contains(QLatin1String("/v1")))
        base += QLatin1String("/v1");
    return base;
}

std::optional<int> AnthropicChatService::_calculateThinkingBudget(const QString &effort, int maxTokens)
{
    const QString name = effort.trimmed().toLower();
    double ratio = 0;
    if (name == QLatin1String("minimal"))
        ratio = 0.1;
    else if (name == QLatin1String("low"))
        ratio = 0.2;
    else if (name == QLatin1String("medium"))
        ratio = 0.5;
    else if (name == QLatin1String("high"))
        ratio = 0.8;
    else if (name == QLatin1String("xhigh"))
        ratio = 0.95;
    if (maxTokens <= 0 || ratio == 0)
        return std::nullopt;
    long long budget = std::llround(double(maxTokens) * ratio);
    if (budget < 1024)
        return std::nullopt;
    if (budget >= maxTokens)
        budget = maxTokens - 1;
    if (budget < 1024)
        return std::nullopt;
    return int(budget);
}

OrderedJson AnthropicChatService::_buildRequestBody(std::optional<int> maxTokens, const QList<ChatMessage> &messages,
                                                    const std::optional<QString> &reasoningEffort) const
{
    const int limit = maxTokens.value_or(kDefaultMaxTokens);

    QStringList systemParts;
    OrderedJson turns = OrderedJson::array();
    auto turn = [](const QString &role, const QString &content) {
        return OrderedJson{{"role", json::toStd(role)}, {"content", json::toStd(content)}};
    };
    for (const ChatMessage &message : messages) {
        const QString role = (message.role.isNull() ? QStringLiteral("user") : message.role).toLower().trimmed();
        if (role == QLatin1String("system") || role == QLatin1String("developer")) {
            if (!message.content.trimmed().isEmpty())
                systemParts.append(message.content);
        } else if (role == QLatin1String("user") || role == QLatin1String("assistant")) {
            turns.push_back(turn(role, message.content));
        } else {
            turns.push_back(turn(QStringLiteral("user"), message.content));
        }
    }
    if (turns.empty() || turns.front()["role"] != "user")
        turns.insert(turns.begin(), turn(QStringLiteral("user"), QString()));
    const QString system = systemParts.join(QLatin1String("\n\n")).trimmed();

    OrderedJson body;
    body["model"] = json::toStd(model());
    body["max_tokens"] = limit;
    body["stream"] = true;
    body["messages"] = std::move(turns);
    if (!system.isEmpty())
        body["system"] = json::toStd(system);

    const QString effort = reasoningEffort.value_or(QString()).trimmed().toLower();
    if (!effort.isEmpty() && effort != QLatin1String("none")) {
        if (const auto budget = _calculateThinkingBudget(effort, limit)) {
            body["thinking"] = {{"type", "enabled"}, {"budget_tokens", *budget}};
            log(QStringLiteral("Thinking budget enabled: %1 tokens").arg(*budget));
        } else {
            log(QStringLiteral("Thinking disabled (budget too small for max_tokens=%1)").arg(limit));
        }
    }
    return body;
}

StreamFinishReason AnthropicChatService::mapStopReason(const std::optional<QString> &stopReason)
{
    if (!stopReason)
        return StreamFinishReason::unknown;
    const QString reason = stopReason->toLower();
    if (reason == QLatin1String("end_turn") || reason == QLatin1String("stop_sequence"))
        return StreamFinishReason::stop;
    if (reason == QLatin1String("max_tokens"))
        return StreamFinishReason::length;
    if (reason == QLatin1String("tool_use"))
        return StreamFinishReason::toolCall;
    return StreamFinishReason::unknown;
}

HttpHeaders AnthropicChatService::headers(bool withContentType) const
{
    HttpHeaders headers;
    if (withContentType)
        headers.emplaceBack("Content-Type", "application/json");
    headers.emplaceBack("x-api-key", apiKey().toUtf8());
    headers.emplaceBack("anthropic-version", "2023-06-01");
    return headers;
}

QCoro::Task<StreamResult> AnthropicChatService::streamChatCompletion(ChatStreamRequest request)
{
    auto self = shared_from_this();
    AbortableRequest scope(*this);
    try {
        const OrderedJson body = _buildRequestBody(request.maxTokens, request.messages, request.reasoningEffort);
        HttpRequest http;
        http.method = "POST";
        http.url = QUrl(_normalizeBaseUrl(baseUrl()) + QStringLiteral("/messages"));
        http.headers = headers(true);
        http.body = QByteArray::fromStdString(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
        http.abortTrigger = abortTrigger();

        auto stream = co_await m_transport.open(std::move(http));
        if (stream->statusCode() >= 400) {
            const QByteArray text = co_await stream->readAll();
            throw HttpException(QStringLiteral("Anthropic error %1: %2").arg(stream->statusCode()).arg(QString::fromUtf8(text)));
        }

        LineReader lines(LineBreaks::LineFeed, Utf8Errors::Fail);
        StreamDecoder decoder(request);
        while (auto bytes = co_await stream->read()) {
            lines.feed(*bytes);
            while (auto line = lines.nextView()) {
                decoder.handleLine(*line, /*atEnd=*/false);
                if (isAborted()) // Stop pressed inside a callback: nothing more goes out
                    co_return StreamResult::cancelled();
            }
        }
        if (auto rest = lines.takeRest())
            decoder.handleLine(*rest, /*atEnd=*/true);
        if (isAborted())
            co_return StreamResult::cancelled();
        if (decoder.endedEarly())
            throw HttpException(QStringLiteral("Connection closed while receiving data"));
        co_return StreamResult(mapStopReason(decoder.stopReason()));
    } catch (const std::exception &e) {
        if (isAbortException(e))
            co_return StreamResult::cancelled();
        throw;
    }
}

QCoro::Task<std::optional<QString>> AnthropicChatService::testConnection()
{
    auto self = shared_from_this();
    try {
        HttpRequest http;
        http.url = QUrl(_normalizeBaseUrl(baseUrl()) + QStringLiteral("/models"));
        http.headers = headers(false);
        http.timeouts.total = 10s;
        const HttpResponse response = co_await m_transport.fetch(std::move(http));
        if (response.isSuccess())
            co_return std::nullopt;
        co_return QStringLiteral("Test failed (%1)").arg(response.statusCode);
    } catch (const std::exception &e) {
        co_return QStringLiteral("Test error: ") + errorText(e);
    }
}

} // namespace zolvi
