#pragma once

#include "services/wire/http_stream_transport.h"
#include "services/wire/sse_reader.h"
#include "utils/exceptions.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

// An error answer of the router, with the code and message it gave (or the HTTP status and
// reason when the answer held none): "OpenRouter API error <code>: <message>".
class OpenRouterApiError : public Error {
public:
    OpenRouterApiError(int code, QString message);
    int code() const { return m_code; }
    const QString &apiMessage() const { return m_apiMessage; }

private:
    int m_code;
    QString m_apiMessage;
};

// A streamed event that is not a completion chunk, such as an error object in the middle of
// the stream: "FormatException: <message>".
class OpenRouterParseError : public FormatException {
public:
    using FormatException::FormatException;
};

// What the router's service reads of one streamed choice.
struct OpenRouterChoice {
    QString text;      // "text", else the "content" of "message" or "delta"
    QString reasoning; // the first non-empty reasoning text of the choice, its message or its delta
    std::optional<QString> finishReason;

    bool operator==(const OpenRouterChoice &) const = default;
};

struct OpenRouterChunk {
    QList<OpenRouterChoice> choices;
    // From "usage", when the chunk has one; numbers as sent.
    std::optional<double> promptTokens;
    std::optional<double> completionTokens;
    std::optional<double> cost; // dollars
};

// The chunks of one streamed completion, pulled one at a time.
class OpenRouterChunkStream {
public:
    // The next chunk; none once "[DONE]" has arrived. Throws OpenRouterParseError for an event
    // that is no chunk, HttpException when the body ends before "[DONE]", and the transport's
    // failures (RequestAbortedException after the abort trigger fired).
    QCoro::Task<std::optional<OpenRouterChunk>> next();

private:
    friend class OpenRouterClient;
    explicit OpenRouterChunkStream(std::unique_ptr<HttpStream> stream);

    std::unique_ptr<HttpStream> m_stream;
    SseReader m_reader{Utf8Errors::Fail};
    bool m_done = false;
};

// The router's HTTP API as the OpenRouter chat client uses it: completions (streamed and not)
// with the application's attribution headers, and model listings. Bodies are built by the
// caller. The object must outlive the tasks it starts.
class OpenRouterClient {
public:
    OpenRouterClient(QString baseUrl, QString apiKey, QString appUrl, QString appTitle);

    const QString &baseUrl() const { return m_baseUrl; }

    // POST <base>/chat/completions, answered as server-sent events. Completes once the status
    // is in; a refused request throws OpenRouterApiError. `timeouts` bound the wait for the
    // answer and the silence within it; the abort trigger ends it at any time.
    QCoro::Task<std::unique_ptr<OpenRouterChunkStream>> streamCompletion(QByteArray body,
                                                                        std::shared_ptr<AbortSignal> abortTrigger,
                                                                        HttpTimeouts timeouts) const;

    // The same request not streamed. Throws OpenRouterApiError for a refused request and for an
    // accepted one whose answer is an error object.
    QCoro::Task<> complete(QByteArray body, std::shared_ptr<AbortSignal> abortTrigger) const;

    // GET <base>/models/user with the key, or GET <base>/models without credentials. Throws
    // OpenRouterApiError for a refused request and StateError "No element" for an accepted one
    // that holds no model list.
    QCoro::Task<> listModels(bool ownModels) const;

    // One streamed event's data as a chunk; throws OpenRouterParseError when it is none.
    static OpenRouterChunk decodeChunk(QByteArrayView data);

    // The API error of a refused request: from the answer's "error" object, else from the answer
    // itself; without JSON the HTTP status (500 when there is none) and its reason phrase
    // ("Unknown error" when there is none).
    static OpenRouterApiError errorFromAnswer(int status, const QByteArray &reason, const QByteArray &body);

    // Time limit of the calls that are not streamed.
    static constexpr std::chrono::seconds kRequestLimit{60};
    // The most of an answer that is not streamed that is read: a completion of one token, or
    // the router's whole model list.
    static constexpr qsizetype kCompletionLimit = 1024 * 1024;
    static constexpr qsizetype kModelListLimit = 32 * 1024 * 1024;

private:
    HttpRequest completionRequest(QByteArray body) const;

    QString m_baseUrl;
    QString m_apiKey;
    QString m_appUrl;
    QString m_appTitle;
    HttpStreamTransport m_transport;
};

} // namespace zolvi
