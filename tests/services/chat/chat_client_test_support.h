#pragma once

// What the provider-client tests share: a recorder of everything one stream hands its caller,
// and environment overrides that point a client's default address at a loopback server.

#include "support/await.h"
#include "support/qt_printers.h"

#include "services/chat/chat_service.h"
#include "utils/exceptions.h"

#include <QMap>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi::test {

// A usage report as text, so that a failing comparison reads well: "p=100 c=50 t=150 $=0.0021",
// with "-" for an absent value.
inline QString describe(const UsageReport &usage)
{
    auto part = [](const char *name, auto value) {
        return QLatin1String(name) + QLatin1Char('=') + (value ? QString::number(*value) : QStringLiteral("-"));
    };
    return QStringList{part("p", usage.promptTokens), part("c", usage.completionTokens), part("t", usage.totalTokens),
                       part("$", usage.actualTotalCost)}
        .join(QLatin1Char(' '));
}

// Everything one stream gave its caller.
struct StreamOutcome {
    QStringList chunks;
    QStringList reasoning;
    QStringList usage; // each report, described
    QList<UsageReport> usageReports; // each report as it came
    QList<double> costs; // onCost calls
    std::optional<StreamResult> result;
    std::optional<QString> failure;

    // "StreamFinishReason.<name>", or "failed: <text>".
    QString ending() const
    {
        if (failure)
            return QStringLiteral("failed: ") + *failure;
        return result ? toString(result->finishReason()) : QStringLiteral("nothing");
    }
};

// How a test presses Stop once the first text chunk has arrived.
enum class StopMode {
    FromEventLoop,     // as the Stop button does: a queued call, after the handler returned
    InsideChunkHandler // abort() called while onChunk runs
};

// Called once, inside onChunk, when the first text chunk has arrived.
using FirstChunkHook = std::function<void(ChatService &)>;

// Streams `request` through `service`, which only the stream then keeps alive, and records
// everything; `onFirstChunk` runs when the first text chunk has arrived.
inline QCoro::Task<StreamOutcome> recordStream(std::shared_ptr<ChatService> service, ChatStreamRequest request,
                                               FirstChunkHook onFirstChunk)
{
    auto outcome = std::make_shared<StreamOutcome>();
    ChatService *raw = service.get();
    request.onChunk = [outcome, onFirstChunk, raw](const QString &text) {
        outcome->chunks.append(text);
        if (outcome->chunks.size() == 1 && onFirstChunk)
            onFirstChunk(*raw);
    };
    request.onReasoningChunk = [outcome](const QString &text) { outcome->reasoning.append(text); };
    request.onUsage = [outcome](const UsageReport &usage) {
        outcome->usage.append(describe(usage));
        outcome->usageReports.append(usage);
    };
    service->setOnCost([outcome](double dollars) { outcome->costs.append(dollars); });
    try {
        outcome->result = co_await service->streamChatCompletion(std::move(request));
    } catch (const std::exception &e) {
        outcome->failure = errorText(e);
    }
    co_return StreamOutcome(*outcome);
}

// The same, pressing Stop as `stop` says once the first chunk has arrived.
inline QCoro::Task<StreamOutcome> recordStream(std::shared_ptr<ChatService> service, ChatStreamRequest request,
                                               std::optional<StopMode> stop = std::nullopt)
{
    FirstChunkHook hook;
    if (stop == StopMode::InsideChunkHandler) {
        hook = [](ChatService &s) { s.abort(); };
    } else if (stop == StopMode::FromEventLoop) {
        std::weak_ptr<ChatService> weak = service;
        hook = [weak](ChatService &) {
            QTimer::singleShot(0, [weak] {
                if (auto s = weak.lock())
                    s->abort();
            });
        };
    }
    return recordStream(std::move(service), std::move(request), std::move(hook));
}

// Sets environment variables for one test and restores them when it goes.
class EnvironmentOverride {
public:
    EnvironmentOverride() = default;
    EnvironmentOverride(const EnvironmentOverride &) = delete;
    EnvironmentOverride &operator=(const EnvironmentOverride &) = delete;
    ~EnvironmentOverride()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    void set(const char *name, const QByteArray &value)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qputenv(name, value);
    }
    void unset(const char *name)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qunsetenv(name);
    }

private:
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace zolvi::test
