#include "answer_server.h"
#include "bench_support.h"

#include "services/chat/chat_service.h"
#include "services/wire/http_stream_transport.h"
#include "services/chat/langchain_chat_service.h"
#include "services/chat/openai_chat_model.h"

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <future>
#include <stdexcept>

using namespace zolvi;
using zolvi::bench::AnswerServer;
using zolvi::bench::cpuNanos;

namespace {

// 200,000 chunks of about 200 bytes: a 40 MB answer, the size of a very long stream.
constexpr int kChunks = 200'000;

// The answer as an OpenAI-compatible server writes it: a role chunk, 200,000 text chunks, the
// finish chunk, the usage chunk and the end marker.
struct Answer {
    QByteArray response;   // status line, headers and the chunked body
    QByteArray events;     // the body without its HTTP framing
    qint64 textLength = 0; // UTF-16 length of all deltas together
};

// How the server frames the event stream in HTTP/1.1.
enum class Framing {
    ChunkPerEvent, // one HTTP chunk per event, as a server that flushes every token writes it
    LargeChunks,   // the same bytes in HTTP chunks of 64 KiB
};

Answer buildAnswer(Framing framing)
{
    static const char *const words[] = {" the", " quick", " brown", " fox", " jumps", " over", " lazy",
                                        " d\xC3\xB6gs", ",", " and", "\\n", " \\\"quoted\\\"", " r\xC3\xA9sum\xC3\xA9", " 42"};
    static const int wordLengths[] = {4, 6, 6, 4, 6, 5, 5, 5, 1, 4, 1, 9, 7, 3};
    constexpr int kWords = int(sizeof(wordLengths) / sizeof(wordLengths[0]));
    Answer answer;
    answer.response.reserve(48 * 1024 * 1024);
    answer.events.reserve(48 * 1024 * 1024);
    answer.response += "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
                       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    QByteArray pending;
    auto flush = [&] {
        if (!pending.isEmpty())
            answer.response += QByteArray::number(pending.size(), 16) + "\r\n" + pending + "\r\n";
        pending.clear();
    };
    auto addEvent = [&](const QByteArray &event) {
        answer.events += event;
        pending += event;
        if (framing == Framing::ChunkPerEvent || pending.size() >= 64 * 1024)
            flush();
    };
    const QByteArray head = R"(data: {"id":"chatcmpl-B9MHDbslfk","object":"chat.completion.chunk",)"
                            R"("created":1741570283,"model":"gpt-4o","choices":[{"index":0,"delta":{"content":")";
    const QByteArray tail = R"("},"finish_reason":null}],"usage":null})"
                            "\n\n";
    addEvent(R"(data: {"id":"chatcmpl-B9MHDbslfkBeAs8l4bebGdFOJ6PeG","object":"chat.completion.chunk","created":1741570283,)"
             R"("model":"gpt-4o-2024-08-06","choices":[{"index":0,"delta":{"role":"assistant","content":"","refusal":null},)"
             R"("logprobs":null,"finish_reason":null}],"usage":null})"
             "\n\n");
    for (int i = 0; i < kChunks; ++i) {
        const int w = (i * 7 + i / 13) % kWords;
        addEvent(head + words[w] + tail);
        answer.textLength += wordLengths[w];
    }
    addEvent(R"(data: {"id":"chatcmpl-B9MHDbslfkBeAs8l4bebGdFOJ6PeG","object":"chat.completion.chunk","created":1741570283,)"
             R"("model":"gpt-4o-2024-08-06","choices":[{"index":0,"delta":{},"logprobs":null,"finish_reason":"stop"}],"usage":null})"
             "\n\n");
    addEvent(R"(data: {"id":"chatcmpl-B9MHDbslfkBeAs8l4bebGdFOJ6PeG","object":"chat.completion.chunk","created":1741570283,)"
             R"("model":"gpt-4o-2024-08-06","choices":[],"usage":{"prompt_tokens":19,"completion_tokens":200000,)"
             R"("total_tokens":200019}})"
             "\n\n");
    addEvent("data: [DONE]\n\n");
    flush();
    answer.response += "0\r\n\r\n";
    return answer;
}

const QByteArray kRawRequest = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";

// Reads the whole answer off a plain socket and does nothing with it: the floor under any client.
qint64 readRaw(quint16 port)
{
    QTcpSocket socket;
    QEventLoop loop;
    qint64 received = 0;
    char buffer[256 * 1024];
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        while (socket.bytesAvailable() > 0)
            received += socket.read(buffer, sizeof buffer);
    });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] { socket.write(kRawRequest); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    while (socket.bytesAvailable() > 0)
        received += socket.read(buffer, sizeof buffer);
    return received;
}

struct ClientRun {
    qint64 textLength = 0;
    int chunks = 0;
    UsageReport usage;
};

ClientRun streamThroughClient(quint16 port)
{
    auto service = std::make_shared<LangChainChatService>(QStringLiteral("sk-bench"),
                                                          QStringLiteral("http://127.0.0.1:%1/v1").arg(port),
                                                          QStringLiteral("gpt-4o"), QStringLiteral("openai"));
    auto run = std::make_shared<ClientRun>();
    ChatStreamRequest request;
    request.maxTokens = 4096;
    request.messages = {{QStringLiteral("user"), QStringLiteral("Write a very long story.")}};
    request.onChunk = [run](const QString &text) {
        run->textLength += text.size();
        ++run->chunks;
    };
    request.onUsage = [run](const UsageReport &usage) { run->usage.mergeLatest(usage); };
    const StreamResult result = bench::run(service->streamChatCompletion(std::move(request)));
    if (result != StreamResult(StreamFinishReason::unknown))
        throw std::runtime_error("the stream did not end normally");
    return *run;
}

// The transport alone: the answer read through HttpStreamTransport and dropped.
QCoro::Task<qint64> readThroughTransport(quint16 port)
{
    HttpStreamTransport transport;
    HttpRequest http;
    http.method = "POST";
    http.url = QUrl(QStringLiteral("http://127.0.0.1:%1/v1/chat/completions").arg(port));
    http.headers.emplaceBack("Content-Type", "application/json");
    http.body = "{}";
    auto stream = co_await transport.open(std::move(http));
    qint64 received = 0;
    while (auto bytes = co_await stream->read())
        received += bytes->size();
    co_return received;
}

// The decoding alone: the body, already in memory, through the event-stream decoder in pieces of
// 64 KiB, with a sink that does what the client's does with the text (count it).
ClientRun decodeInMemory(const QByteArray &events)
{
    ClientRun run;
    OpenAIEventStreamDecoder decoder(
        [&run](const ChatResultChunk &chunk) {
            if (!chunk.content.isEmpty()) {
                run.textLength += chunk.content.size();
                ++run.chunks;
            }
            if (chunk.usage)
                run.usage.totalTokens = chunk.usage->totalTokens;
        },
        nullptr, QUrl(), 200, QString());
    constexpr qsizetype kPiece = 64 * 1024;
    for (qsizetype at = 0; at < events.size() && !decoder.isDone(); at += kPiece)
        decoder.feed(QByteArrayView(events).sliced(at, std::min(kPiece, events.size() - at)));
    decoder.finish();
    return run;
}

// The CPU time of the whole process (every thread: the UI thread, Qt's network thread) minus
// the server's, while `work` runs.
template<typename Work>
std::int64_t clientCpu(const AnswerServer &server, Work work)
{
    const std::int64_t serverBefore = server.cpuSpent();
    const std::int64_t before = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
    work();
    // The server books its time once its last byte is out; the client may have it a moment
    // earlier.
    QThread::msleep(20);
    const std::int64_t after = cpuNanos(CLOCK_PROCESS_CPUTIME_ID);
    return (after - before) - (server.cpuSpent() - serverBefore);
}

// The OpenAI-compatible client streams a 40 MB answer from a loopback server. Reported beside
// it, measured in the same iterations: the CPU time of merely reading the same bytes off a
// socket (raw), of reading them through HttpStreamTransport without decoding (transport), and
// of decoding the body from memory without any network (decode). "Time" is the client's CPU
// time per stream; CPU times exclude the server's thread.
void ChatStreamOpenAICompatible40MB(benchmark::State &state)
{
    const Answer answer = buildAnswer(Framing(state.range(0)));
    AnswerServer server(answer.response);
    const quint16 port = server.start();
    if (port == 0) {
        state.SkipWithError("cannot listen on 127.0.0.1");
        return;
    }

    // The first exchange pays for first touches (fresh pages, socket buffers): not measured.
    readRaw(port);
    streamThroughClient(port);

    std::int64_t rawTotal = 0;
    std::int64_t transportTotal = 0;
    std::int64_t decodeTotal = 0;
    std::int64_t clientTotal = 0;
    for (auto _ : state) {
        qint64 received = 0;
        rawTotal += clientCpu(server, [&] { received = readRaw(port); });
        if (received != answer.response.size()) {
            state.SkipWithError("the raw read did not get the whole answer");
            break;
        }
        transportTotal += clientCpu(server, [&] { received = bench::run(readThroughTransport(port)); });
        if (received != answer.events.size()) {
            state.SkipWithError("the transport did not get the whole answer");
            break;
        }
        ClientRun decoded;
        decodeTotal += clientCpu(server, [&] { decoded = decodeInMemory(answer.events); });
        if (decoded.textLength != answer.textLength || decoded.chunks != kChunks) {
            state.SkipWithError("the decoder did not deliver the whole answer");
            break;
        }
        ClientRun run;
        const std::int64_t cpu = clientCpu(server, [&] { run = streamThroughClient(port); });
        clientTotal += cpu;
        if (run.textLength != answer.textLength || run.chunks != kChunks || run.usage.totalTokens != 200019) {
            state.SkipWithError("the client did not deliver the whole answer");
            break;
        }
        state.SetIterationTime(double(cpu) / 1e9);
    }
    server.stop();

    const double iterations = double(state.iterations());
    auto perChunk = [&](std::int64_t total) { return double(total) / iterations / kChunks; };
    state.counters["raw_read_cpu_ms"] = double(rawTotal) / 1e6 / iterations;
    state.counters["transport_cpu_ms"] = double(transportTotal) / 1e6 / iterations;
    state.counters["decode_cpu_ms"] = double(decodeTotal) / 1e6 / iterations;
    state.counters["client_cpu_ms"] = double(clientTotal) / 1e6 / iterations;
    state.counters["raw_ns_per_chunk"] = perChunk(rawTotal);
    state.counters["decode_ns_per_chunk"] = perChunk(decodeTotal);
    state.counters["client_ns_per_chunk"] = perChunk(clientTotal);
    state.counters["client_vs_raw"] = double(clientTotal) / double(std::max<std::int64_t>(rawTotal, 1));
    state.counters["MB"] = double(answer.response.size()) / 1e6;
    state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(ChatStreamOpenAICompatible40MB)
    ->ArgName("large_http_chunks")
    ->Arg(int(Framing::ChunkPerEvent))
    ->Arg(int(Framing::LargeChunks))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

} // namespace
