/*
 * Holds the parts that streaming clients share: the abort protocol, the merging of usage reports
 * and the default time limits. A request begins by clearing m_aborted and making a new trigger;
 * abort() sets the flag and fires that trigger, and isAbortException() then tells the client
 * whether a failure came from the stop. Ending the request drops the trigger and clears the flag.
 */
#include "services/chat/chat_service.h"

#include "services/wire/http_errors.h"

namespace zolvi {

QString toString(StreamFinishReason reason)
{
    const char *name = "unknown";
    switch (reason) {
    case StreamFinishReason::stop: name = "stop"; break;
    case StreamFinishReason::length: name = "length"; break;
    case StreamFinishReason::contentFilter: name = "contentFilter"; break;
    case StreamFinishReason::toolCall: name = "toolCall"; break;
    case StreamFinishReason::error: name = "error"; break;
    case StreamFinishReason::cancelled: name = "cancelled"; break;
    case StreamFinishReason::unknown: name = "unknown"; break;
    }
    return QStringLiteral("StreamFinishReason.") + QLatin1String(name);
}

HttpTimeouts ChatService::defaultStreamTimeouts()
{
    using namespace std::chrono_literals;
    return HttpTimeouts{std::chrono::milliseconds(120s), std::chrono::milliseconds(300s), std::nullopt};
}

void UsageReport::mergeLatest(const UsageReport &later)
{
    // Reports may be partial: {prompt 10} followed by {completion 5} leaves both set, because an
    // absent value does not erase an earlier one.
    if (later.promptTokens)
        promptTokens = later.promptTokens;
    if (later.completionTokens)
        completionTokens = later.completionTokens;
    if (later.totalTokens)
        totalTokens = later.totalTokens;
    if (later.actualTotalCost)
        actualTotalCost = later.actualTotalCost;
}

std::optional<int> UsageReport::effectiveTotalTokens() const
{
    if (totalTokens)
        return totalTokens;
    // With one half missing the sum would be too low, so the total stays unknown.
    if (promptTokens && completionTokens)
        return *promptTokens + *completionTokens;
    return std::nullopt;
}

ChatService::ChatService(QString baseUrl, QString apiKey, QString model)
    : m_baseUrl(std::move(baseUrl))
    , m_apiKey(std::move(apiKey))
    , m_model(std::move(model))
{
}

ChatService::~ChatService() = default;

QCoro::Task<std::optional<double>> ChatService::getAccountBalance()
{
    co_return std::nullopt;
}

void ChatService::abort()
{
    // Set before the trigger fires, so that a failure raised while the request unwinds already
    // counts as an abort.
    m_aborted = true;
    // Keep the trigger alive while it fires: the stream it stops may end the request.
    if (auto trigger = m_abortCompleter)
        trigger->trigger();
}

void ChatService::beginAbortableRequest()
{
    // Clears a flag left by an abort() that came while no request was running; otherwise this
    // request's first failure would pass for a stop.
    m_aborted = false;
    m_abortCompleter = std::make_shared<AbortSignal>();
}

void ChatService::endAbortableRequest()
{
    m_abortCompleter.reset();
    m_aborted = false;
}

bool ChatService::isAbortException(const std::exception &failure) const
{
    return m_aborted || dynamic_cast<const RequestAbortedException *>(&failure) != nullptr;
}

bool ChatService::isAbortException(const std::exception_ptr &failure) const
{
    if (m_aborted)
        return true;
    // Must precede the rethrow, since rethrowing a null exception_ptr is undefined.
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const RequestAbortedException &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace zolvi
