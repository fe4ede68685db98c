#include "answer_server.h"
#include "bench_support.h"
#include "server_process.h"

#include "services/chat/chat_service.h"
#include "services/wire/http_stream_transport.h"
#include "services/chat/langchain_chat_service.h"
#include "services/chat/openai_chat_model.h"

#include "support/test_tls.h"

#include <QByteArray>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <ctime>
#include <stdexcept>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace zolvi;
using zolvi::bench::processCpu;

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

qint64 readRaw(quint16 port)
{
    return bench::readRaw(port, kRawRequest);
}

struct ClientRun {
    qint64 textLength = 0;
    int chunks = 0;
    UsageReport usage;
};

ClientRun streamThroughClient(const QString &baseUrl)
{
    auto service = std::make_shared<LangChainChatService>(QStringLiteral("sk-bench"), baseUrl,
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
QCoro::Task<qint64> readThroughTransport(QUrl url)
{
    HttpStreamTransport transport;
    HttpRequest http;
    http.method = "POST";
    http.url = std::move(url);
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

// One stream read through the transport alone and one through the whole client, added to the
// totals; the client's CPU time is the iteration's time. False, with the benchmark skipped, when
// either did not get the whole answer.
bool measureClient(benchmark::State &state, const Answer &answer, const QString &baseUrl, std::int64_t &transportTotal,
                   std::int64_t &clientTotal)
{
    qint64 received = 0;
    const QUrl completions(baseUrl + QStringLiteral("/chat/completions"));
    transportTotal += processCpu([&] { received = bench::run(readThroughTransport(completions)); });
    if (received != answer.events.size()) {
        state.SkipWithError("the transport did not get the whole answer");
        return false;
    }
    ClientRun run;
    const std::int64_t cpu = processCpu([&] { run = streamThroughClient(baseUrl); });
    clientTotal += cpu;
    if (run.textLength != answer.textLength || run.chunks != kChunks || run.usage.totalTokens != 200019) {
        state.SkipWithError("the client did not deliver the whole answer");
        return false;
    }
    state.SetIterationTime(double(cpu) / 1e9);
    return true;
}

// The OpenAI-compatible client streams a 40 MB answer over plain http from a server process of
// its own. Reported beside it, measured in the same iterations: the CPU time of merely reading
// the same bytes off a socket (raw), of reading them through HttpStreamTransport without
// decoding (transport), and of decoding the body from memory without any network (decode).
// "Time" is the client's CPU time per stream.
void ChatStreamOpenAICompatible40MB(benchmark::State &state)
{
    const Answer answer = buildAnswer(Framing(state.range(0)));
    bench::ServerProcess server(answer.response, /*tls=*/false);
    const quint16 port = server.port();
    if (port == 0) {
        state.SkipWithError("the stream server did not start");
        return;
    }

    // The first exchange pays for first touches (fresh pages, socket buffers): not measured.
    const QString baseUrl = QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
    readRaw(port);
    streamThroughClient(baseUrl);

    std::int64_t rawTotal = 0;
    std::int64_t transportTotal = 0;
    std::int64_t decodeTotal = 0;
    std::int64_t clientTotal = 0;
    for (auto _ : state) {
        qint64 received = 0;
        rawTotal += processCpu([&] { received = readRaw(port); });
        if (received != answer.response.size()) {
            state.SkipWithError("the raw read did not get the whole answer");
            break;
        }
        ClientRun decoded;
        decodeTotal += processCpu([&] { decoded = decodeInMemory(answer.events); });
        if (decoded.textLength != answer.textLength || decoded.chunks != kChunks) {
            state.SkipWithError("the decoder did not deliver the whole answer");
            break;
        }
        if (!measureClient(state, answer, baseUrl, transportTotal, clientTotal))
            break;
    }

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

// One run of `curl -sN` that posts to the server and drops the answer: the CPU time of its
// whole process (user and system), and the bytes it got.
std::pair<std::int64_t, qint64> curlRun(const QString &curl, const QString &url, const QString &caFile)
{
    const QList<QByteArray> args = {curl.toLocal8Bit(), "-sN", "--cacert", caFile.toLocal8Bit(), "-o", "/dev/null",
                                    "-w", "%{size_download}", "-H", "Content-Type: application/json", "-d", "{}",
                                    url.toLocal8Bit()};
    std::vector<char *> argv;
    for (const QByteArray &arg : args)
        argv.push_back(const_cast<char *>(arg.constData()));
    argv.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0)
        return {0, 0};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    QByteArray printed;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, n);
    ::close(out[0]);
    rusage usage{};
    int status = 0;
    ::wait4(pid, &status, 0, &usage);
    auto nanos = [](const timeval &t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + std::int64_t(t.tv_usec) * 1000; };
    return {nanos(usage.ru_utime) + nanos(usage.ru_stime), printed.trimmed().toLongLong()};
}

// The OpenAI-compatible client streams the 40 MB answer over https from a server process of its
// own, beside `curl -sN` reading the same answer from the same server in the same iterations.
// "Time" is the client's CPU time per stream (the whole benchmark process); curl_cpu_ms is
// curl's whole process.
void ChatStreamOpenAICompatibleHttps40MB(benchmark::State &state)
{
    const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
    if (curl.isEmpty()) {
        state.SkipWithError("curl is not installed");
        return;
    }
    const Answer answer = buildAnswer(Framing(state.range(0)));
    bench::ServerProcess server(answer.response, /*tls=*/true);
    if (server.port() == 0) {
        state.SkipWithError("the stream server did not start");
        return;
    }
    // The client trusts the system's authorities and the test CA, as the application trusts a
    // provider's (it reads them once per thread); curl, which reads its authorities again in
    // every run, gets the test CA alone, so reading the system's store is not counted against it.
    const test::TrustTestCa trust;
    const QString baseUrl = QStringLiteral("https://127.0.0.1:%1/v1").arg(server.port());
    const QString completions = baseUrl + QStringLiteral("/chat/completions");

    streamThroughClient(baseUrl); // first touches, not measured
    curlRun(curl, completions, server.caFile());

    std::int64_t clientTotal = 0;
    std::int64_t transportTotal = 0;
    std::int64_t curlTotal = 0;
    for (auto _ : state) {
        const auto [curlCpu, curlBytes] = curlRun(curl, completions, server.caFile());
        curlTotal += curlCpu;
        if (curlBytes != answer.events.size()) {
            state.SkipWithError("curl did not get the whole answer");
            break;
        }
        if (!measureClient(state, answer, baseUrl, transportTotal, clientTotal))
            break;
    }

    const double iterations = double(state.iterations());
    state.counters["client_cpu_ms"] = double(clientTotal) / 1e6 / iterations;
    state.counters["transport_cpu_ms"] = double(transportTotal) / 1e6 / iterations;
    state.counters["curl_cpu_ms"] = double(curlTotal) / 1e6 / iterations;
    state.counters["client_vs_curl"] = double(clientTotal) / double(std::max<std::int64_t>(curlTotal, 1));
    state.counters["MB"] = double(answer.response.size()) / 1e6;
    state.SetItemsProcessed(state.iterations() * kChunks);
}
BENCHMARK(ChatStreamOpenAICompatibleHttps40MB)
    ->ArgName("large_http_chunks")
    ->Arg(int(Framing::ChunkPerEvent))
    ->Arg(int(Framing::LargeChunks))
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace
