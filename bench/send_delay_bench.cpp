// How long a chat request takes from the moment a turn starts shaping it until it reaches the
// model's server, while every location source stays silent (the device position is missing and
// the three IP services accept the connection and never answer). The request context asks for
// the approximate location on every request; the goal is under 300 ms, whatever the sources do.

#include "bench_support.h"

#include "services/chat/chat_request_context_service.h"
#include "services/chat/chat_request_shaper.h"
#include "services/chat/langchain_chat_service.h"
#include "services/cloud/usage_tracking_service.h"
#include "storage/in_memory_key_value_storage.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

using namespace zolvi;

namespace {

// A server on 127.0.0.1 in the benchmark's own event loop: "/v1/chat/completions" answers with
// a one-word stream and notes when its request arrived; every other path is held open unanswered.
class SilentLocationServer : public QObject {
public:
    SilentLocationServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onRead(socket); });
            }
        });
    }

    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // When the last chat request's head arrived, on the benchmark's clock.
    std::optional<qint64> chatArrivedAt;
    QElapsedTimer clock;

private:
    void onRead(QTcpSocket *socket)
    {
        QByteArray &buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0 || !buffer.startsWith("POST /v1/chat/completions"))
            return; // a location service: silent
        const qsizetype lengthAt = buffer.toLower().indexOf("content-length:");
        const qsizetype length = lengthAt < 0 ? 0 : buffer.mid(lengthAt + 15, buffer.indexOf("\r\n", lengthAt) - lengthAt - 15).trimmed().toLongLong();
        if (buffer.size() < headEnd + 4 + length)
            return;
        chatArrivedAt = clock.elapsed();
        const QByteArray events = "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi\"},\"finish_reason\":\"stop\"}]}\n\n"
                                  "data: [DONE]\n\n";
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\nContent-Length: "
                      + QByteArray::number(events.size()) + "\r\n\r\n" + events);
        socket->disconnectFromHost();
        m_buffers.remove(socket);
    }

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

// One turn's request: shaped with date, time and place, then streamed to the server.
QCoro::Task<> sendOnce(std::shared_ptr<ChatRequestShaper> shaper, std::shared_ptr<ChatService> service)
{
    QList<ChatMessage> turn{{QStringLiteral("user"), QStringLiteral("Hello")}};
    ShapedChatRequest shaped =
        co_await shaper->shape(false, true, std::move(turn), QStringLiteral("openai"), QStringLiteral("Hello"), false);
    ChatStreamRequest request;
    request.maxTokens = shaped.maxTokens;
    request.messages = std::move(shaped.messages);
    request.onChunk = [](const QString &) {};
    co_await service->streamChatCompletion(std::move(request));
}

void SendToRequestWithSilentLocationSources(benchmark::State &state)
{
    SilentLocationServer server;
    server.clock.start();
    const QString base = server.base();
    auto preferences = std::make_shared<InMemoryKeyValueStorage>();
    double worstMs = 0;
    for (auto _ : state) {
        // A fresh tracker each time: nothing is known of the location yet, as at start-up.
        UsageTrackingService::Dependencies tracking;
        tracking.preferences = preferences;
        tracking.ipLocationServiceUrls = {base + QStringLiteral("/one"), base + QStringLiteral("/two"),
                                          base + QStringLiteral("/three")};
        auto usage = std::make_shared<UsageTrackingService>(tracking);
        ChatRequestShaperDependencies deps;
        deps.contextDependencies = [preferences, usage] {
            ChatRequestContextService::Dependencies context;
            context.preferences = preferences;
            context.usageTracking = usage;
            context.communicationLanguage = [] { return QStringLiteral("en"); };
            context.maxOutputTokens = []() -> QCoro::Task<int> { co_return 800; };
            return context;
        };
        auto shaper = std::make_shared<ChatRequestShaper>(deps);
        auto service = std::make_shared<LangChainChatService>(QStringLiteral("sk-bench"), base + QStringLiteral("/v1"),
                                                              QStringLiteral("gpt-4o"), QStringLiteral("openai"));
        server.chatArrivedAt.reset();
        const qint64 started = server.clock.elapsed();
        bench::run(sendOnce(shaper, service));
        if (!server.chatArrivedAt) {
            state.SkipWithError("the chat request never arrived");
            break;
        }
        const double ms = double(*server.chatArrivedAt - started);
        worstMs = std::max(worstMs, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["worst_ms"] = worstMs;
    state.counters["goal_ms"] = 300;
}
BENCHMARK(SendToRequestWithSilentLocationSources)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace
