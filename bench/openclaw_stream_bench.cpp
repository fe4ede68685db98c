#include "answer_server.h"
#include "bench_support.h"
#include "server_process.h"

#include "services/openclaw/openclaw_chat_service.h"
#include "services/openclaw/openclaw_response_events.h"

#include <QByteArray>

#include <benchmark/benchmark.h>

#include <chrono>
#include <stdexcept>

using namespace zolvi;
using zolvi::bench::processCpu;

namespace {

constexpr int kEvents = 200'000;

struct GatewayAnswer {
    QByteArray response;   // status line, headers and the close-delimited body
    QByteArray events;     // the body
    qint64 textLength = 0; // UTF-16 length of all deltas
};

// 200,000 text deltas as an OpenClaw gateway's responses endpoint streams them, then the
// completion event with its usage.
GatewayAnswer buildAnswer()
{
    static const char *const words[] = {" the", " quick", " br\xC3\xB6wn", " fox", " \\\"jumps\\\"", "\\n", " 42"};
    static const int lengths[] = {4, 6, 6, 4, 8, 1, 3};
    GatewayAnswer answer;
    answer.events.reserve(40 * 1024 * 1024);
    answer.events += "event: response.created\ndata: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_1\",\"status\":\"in_progress\"}}\n\n";
    for (int i = 0; i < kEvents; ++i) {
        const int w = i % 7;
        answer.events += "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":\"msg_1\","
                         "\"output_index\":0,\"content_index\":0,\"delta\":\"";
        answer.events += words[w];
        answer.events += "\"}\n\n";
        answer.textLength += lengths[w];
    }
    answer.events += "event: response.completed\ndata: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_1\","
                     "\"status\":\"completed\",\"usage\":{\"input_tokens\":12,\"output_tokens\":200000,\"total_tokens\":200012}}}\n\n";
    answer.response = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n" + answer.events;
    return answer;
}

// The floor under any client: the same bytes read off a plain socket and dropped.
qint64 readRaw(quint16 port)
{
    return bench::readRaw(port, "POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
}

qint64 streamThroughClient(const QString &baseUrl)
{
    auto service = std::make_shared<OpenClawChatService>(QStringLiteral("gw-key"), baseUrl,
                                                         QStringLiteral("anthropic/claude"), QStringLiteral("session"));
    auto length = std::make_shared<qint64>(0);
    ChatStreamRequest request;
    request.messages = {{QStringLiteral("user"), QStringLiteral("Write a very long story.")}};
    request.onChunk = [length](const QString &text) { *length += text.size(); };
    const StreamResult result = bench::run(service->streamChatCompletion(std::move(request)));
    if (result != StreamResult(StreamFinishReason::stop))
        throw std::runtime_error("the stream did not end normally");
    return *length;
}

// The OpenClaw client streams 200,000 delta events (about 27 MB) over plain http from a server
// process of its own. Reported beside it, from the same iterations: the CPU time of merely
// reading the same bytes off a socket (raw) and of the event reader over the body in memory
// (decode), and the wall time of both reads. "Time" is the client's CPU time per stream; the
// goal is client_vs_raw within 3.
void OpenClawStream200kEvents(benchmark::State &state)
{
    const GatewayAnswer answer = buildAnswer();
    bench::ServerProcess server(answer.response, /*tls=*/false);
    const quint16 port = server.port();
    if (port == 0) {
        state.SkipWithError("the stream server did not start");
        return;
    }
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The first exchange pays for first touches (fresh pages, socket buffers): not measured.
    readRaw(port);
    streamThroughClient(baseUrl);

    std::int64_t rawTotal = 0;
    std::int64_t decodeTotal = 0;
    std::int64_t clientTotal = 0;
    std::chrono::nanoseconds rawWall{0};
    std::chrono::nanoseconds clientWall{0};
    for (auto _ : state) {
        qint64 received = 0;
        const auto rawStart = std::chrono::steady_clock::now();
        rawTotal += processCpu([&] { received = readRaw(port); });
        rawWall += std::chrono::steady_clock::now() - rawStart;
        if (received != answer.response.size()) {
            state.SkipWithError("the raw read did not get the whole answer");
            break;
        }
        qint64 decoded = 0;
        decodeTotal += processCpu([&] {
            OpenClawResponseEvents events([&decoded](const QString &text) { decoded += text.size(); }, nullptr);
            qsizetype at = 0;
            while (at < answer.events.size()) {
                const qsizetype end = answer.events.indexOf('\n', at);
                events.handleLine(QByteArrayView(answer.events).sliced(at, end - at));
                at = end + 1;
            }
            events.finish(std::nullopt);
        });
        qint64 streamed = 0;
        const auto clientStart = std::chrono::steady_clock::now();
        const std::int64_t cpu = processCpu([&] { streamed = streamThroughClient(baseUrl); });
        clientWall += std::chrono::steady_clock::now() - clientStart;
        clientTotal += cpu;
        if (decoded != answer.textLength || streamed != answer.textLength) {
            state.SkipWithError("the text did not arrive whole");
            break;
        }
        state.SetIterationTime(double(cpu) / 1e9);
    }
    const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["raw_read_cpu_ms"] = double(rawTotal) / 1e6 / iterations;
    state.counters["decode_cpu_ms"] = double(decodeTotal) / 1e6 / iterations;
    state.counters["client_cpu_ms"] = double(clientTotal) / 1e6 / iterations;
    state.counters["client_vs_raw"] = double(clientTotal) / double(std::max<std::int64_t>(rawTotal, 1));
    state.counters["raw_read_wall_ms"] = double(rawWall.count()) / 1e6 / iterations;
    state.counters["client_wall_ms"] = double(clientWall.count()) / 1e6 / iterations;
    state.counters["client_vs_raw_wall"] = double(clientWall.count()) / double(std::max<std::int64_t>(rawWall.count(), 1));
    state.counters["MB"] = double(answer.response.size()) / 1e6;
}

BENCHMARK(OpenClawStream200kEvents)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
