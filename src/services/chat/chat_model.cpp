/*
 * Holds what streaming chat models share: stopping a running stream, checking an answer before it
 * is decoded, and turning a refused one into an exception with a JSON summary. StreamScope notes
 * the abort signal and close() triggers it; once closed, a model stays closed, and the scope
 * throws for later streams. checkAnswer reads the error body and hands it, with the provider's
 * message found in it, to ClientRequestException, whose text has the key blanked by withoutKey.
 */
#include "services/chat/chat_model.h"

#include "services/wire/http_errors.h"
#include "utils/json_utils.h"

namespace zolvi {

namespace {

// The summary is for a log and an error rule, not for an archive of the body.
constexpr qsizetype kSummaryBodyLimit = 2000;

QString oneLine(QString text)
{
    text.replace(QLatin1Char('"'), QLatin1Char('\''));
    return text.simplified();
}

// Looks in a list's first element only, and prefers "error" to a top-level "message". An "error"
// object without a string message falls through to the latter: {"error":{},"message":"Busy"} gives
// "Busy".
std::optional<QString> messageIn(const OrderedJson &value)
{
    if (value.is_array() && !value.empty())
        return messageIn(value.front());
    if (!value.is_object())
        return std::nullopt;
    if (auto error = value.find("error"); error != value.end()) {
        if (error->is_string())
            return json::toQ(error->get<std::string>());
        if (error->is_object()) {
            if (auto message = error->find("message"); message != error->end() && message->is_string())
                return json::toQ(message->get<std::string>());
        }
    }
    if (auto message = value.find("message"); message != value.end() && message->is_string())
        return json::toQ(message->get<std::string>());
    return std::nullopt;
}

QString summary(const QUrl &uri, const QByteArray &method, int code, const std::optional<QString> &message,
                const QByteArray &body, const QString &apiKey)
{
    // The key is blanked before the cut. The other way round, a key lying across the limit would
    // leave its first part in the text, where it no longer matches.
    QString bodyText = withoutKey(QString::fromUtf8(body), apiKey);
    if (bodyText.size() > kSummaryBodyLimit)
        bodyText = bodyText.left(kSummaryBodyLimit) + QStringLiteral("...");
    // Some providers take the key in the query, so only the bare address is shown.
    const QString safeUri = uri.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
    QString messageText = QStringLiteral("null");
    if (message && !oneLine(*message).isEmpty())
        messageText = JsonUtils::escapeString(withoutKey(oneLine(*message), apiKey));
    return QStringLiteral("({\"uri\":") + JsonUtils::escapeString(safeUri) + QStringLiteral(",\"method\":")
        + JsonUtils::escapeString(QString::fromLatin1(method)) + QStringLiteral(",\"code\":") + QString::number(code)
        + QStringLiteral(",\"message\":") + messageText + QStringLiteral(",\"body\":")
        + JsonUtils::escapeString(bodyText) + QStringLiteral("})");
}

} // namespace

QByteArray wireName(ReasoningEffortLevel effort)
{
    switch (effort) {
    case ReasoningEffortLevel::minimal: return "minimal";
    case ReasoningEffortLevel::low: return "low";
    case ReasoningEffortLevel::medium: return "medium";
    case ReasoningEffortLevel::high: return "high";
    }
    // Reached only by a value outside the named levels.
    return "medium";
}

ChatModel::ChatModel()
    : m_timeouts(ChatService::defaultStreamTimeouts())
{
}

ChatModel::~ChatModel() = default;

void ChatModel::close()
{
    // The flag is set first, so a stream started from within trigger() is refused. The signal is
    // forgotten before it fires, so a nested close() finds nothing to trigger again.
    m_closed = true;
    if (auto running = m_running.lock()) {
        m_running.reset();
        running->trigger();
    }
}

ChatModel::StreamScope::StreamScope(ChatModel &model, const std::shared_ptr<AbortSignal> &stop)
    : m_model(model)
{
    // Throwing here means the destructor does not run, so m_running is left untouched.
    if (m_model.m_closed)
        throw RequestAbortedException();
    m_model.m_running = stop;
}

// The URL and key are taken by value because the coroutine suspends while reading the body; the
// stream is a reference and must outlive the call.
QCoro::Task<> ChatModel::checkAnswer(HttpStream &stream, QUrl url, QString apiKey)
{
    m_responseContentType = stream.header("Content-Type");
    // A wrong base address can answer 200 with a web page, which holds no events. The prefix test
    // also accepts "text/html; charset=utf-8".
    const bool webPage = m_responseContentType.trimmed().toLower().startsWith("text/html");
    if (stream.isSuccess() && !webPage)
        co_return;
    const QByteArray body = co_await readErrorBody(stream);
    throw ClientRequestException(url, "POST", stream.statusCode(), ClientRequestException::messageOfErrorBody(body),
                                 body, apiKey);
}

ClientRequestException::ClientRequestException(const QUrl &uri, const QByteArray &method, int code,
                                               std::optional<QString> message, const QByteArray &body,
                                               const QString &apiKey)
    : Error(QStringLiteral("ClientRequestException"), summary(uri, method, code, message, body, apiKey))
    , m_code(code)
    , m_providerMessage(std::move(message))
{
}

std::optional<QString> ClientRequestException::messageOfErrorBody(const QByteArray &body)
{
    if (auto parsed = json::tryParse(QString::fromUtf8(body)))
        return messageIn(*parsed);
    return std::nullopt;
}

QString withoutKey(QString text, const QString &key)
{
    if (key.size() < kMinRedactedKeyLength)
        return text;
    auto partOfToken = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_'); };
    const QString mark = QStringLiteral("<redacted>");
    qsizetype at = 0;
    while ((at = text.indexOf(key, at)) >= 0) {
        const qsizetype end = at + key.size();
        // Both neighbours must end the token: "abcd1234" is blanked in "key=abcd1234," but left in
        // "abcd12345".
        const bool whole = (at == 0 || !partOfToken(text.at(at - 1))) && (end == text.size() || !partOfToken(text.at(end)));
        if (whole) {
            text.replace(at, key.size(), mark);
            // Continues behind the mark, so the inserted text is not searched; a rejected match
            // moves on by one character, which still finds an overlapping one.
            at += mark.size();
        } else {
            ++at;
        }
    }
    return text;
}

QString joinUrl(const QString &base, const QString &path)
{
    const bool slashAtEnd = base.endsWith(QLatin1Char('/'));
    const bool slashAtStart = path.startsWith(QLatin1Char('/'));
    if (slashAtEnd && slashAtStart)
        return base + path.mid(1);
    if (!slashAtEnd && !slashAtStart)
        return base + QLatin1Char('/') + path;
    // Exactly one side has the slash here: "host/v1/" and "chat" give "host/v1/chat".
    return base + path;
}

} // namespace zolvi
