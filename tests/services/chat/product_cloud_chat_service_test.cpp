#include "support/await.h"
#include "support/fake_auth_service.h"
#include "support/loopback_http_server.h"
#include "support/test_environment.h"

#include "config/environment_config.h"
#include "services/chat/chat_service_factory.h"
#include "services/chat/vovovuz_chat_service.h"
#include "services/wire/vovovuz_stream_decoder.h"
#include "utils/log.h"

#include <QCoro/QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

// ---------------------------------------------------------------------------------------------
// Helpers

// One usage report as text, so that a failed comparison reads well.
QString describe(const UsageReport &u)
{
    auto num = [](const auto &v) {
        if (!v)
            return QStringLiteral("-");
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, double>)
            return QString::number(*v, 'g', 12);
        else
            return QString::number(*v);
    };
    return QStringLiteral("p=%1 c=%2 t=%3 $=%4")
        .arg(num(u.promptTokens), num(u.completionTokens), num(u.totalTokens), num(u.actualTotalCost));
}

// What one stream gave its caller.
struct Outcome {
    QStringList chunks;
    QStringList usage; // describe() of every report, in order
    std::optional<StreamResult> result;
    std::optional<QString> failure;
    bool failureIsHttpException = false;
    std::optional<double> refusedBalance; // set for an InsufficientBalanceException

    // "StreamFinishReason.<x>" or "failure: <text>".
    QString end() const
    {
        if (result)
            return toString(result->finishReason());
        return QStringLiteral("failure: ") + failure.value_or(QStringLiteral("?"));
    }
};

QCoro::Task<Outcome> streamThrough(std::shared_ptr<ChatService> service, ChatStreamRequest request,
                                   std::function<void()> onFirstChunk)
{
    auto outcome = std::make_shared<Outcome>();
    request.onChunk = [outcome, onFirstChunk](const QString &text) {
        outcome->chunks.append(text);
        if (outcome->chunks.size() == 1 && onFirstChunk)
            onFirstChunk();
    };
    request.onUsage = [outcome](const UsageReport &usage) { outcome->usage.append(describe(usage)); };
    try {
        outcome->result = co_await service->streamChatCompletion(std::move(request));
    } catch (const InsufficientBalanceException &e) {
        outcome->failure = errorText(e);
        outcome->refusedBalance = e.balance();
    } catch (const HttpException &e) {
        outcome->failure = errorText(e);
        outcome->failureIsHttpException = true;
    } catch (const std::exception &e) {
        outcome->failure = errorText(e);
    }
    co_return Outcome(*outcome);
}

ChatStreamRequest helloRequest()
{
    ChatStreamRequest request;
    request.maxTokens = 64;
    request.reasoningEffort = QStringLiteral("high");
    request.messages = {{QStringLiteral("system"), QStringLiteral("Be brief.")},
                        {QStringLiteral("user"), QStringLiteral("Say h\u00e9llo")}};
    return request;
}

QByteArray content(const QByteArray &text)
{
    return R"(data: {"choices":[{"delta":{"content":")" + text + R"("},"finish_reason":null}]})";
}

const QMap<QString, QString> kAccount = {
    {"X-App-Ts", "1700000000"},
    {"X-App-Sig", "c2lnbmF0dXJlLW9mLXRoZS1hcHAtYWJjZGVmZ2hpams="},
    {"X-App-Build", "42"},
    {"X-App-Platform", "macos"},
    {"Authorization", "Bearer tok-SECRET-1"},
};

const QByteArray kHelloBody = R"({"model":"cloud-model","messages":[{"role":"system","content":"Be brief."},)"
                              R"({"role":"user","content":"Say héllo"}],"stream":true,"provider":"anthropic",)"
                              R"("max_tokens":64,"reasoning":{"effort":"high"}})";

// The cloud's answer to the hello request: ids and roles it forwards from upstream, comments,
// "event:" and "id:" lines, a character beyond the BMP that dripping cuts apart, and the final
// chunk with its usage and costs.
const QList<QByteArray> kAnswer = {
    ": OPENROUTER PROCESSING",
    R"(data: {"id":"gen-1","object":"chat.completion.chunk","model":"up/m","choices":[{"index":0,)"
    R"("delta":{"role":"assistant","content":"Hel"},"finish_reason":null,"logprobs":null}]})",
    "event: message\n" + content("lo w\\u00f6"),
    "id: 7\n" + content("rld \xF0\x9F\x98\x80"),
    R"(data: {"choices":[{"delta":{"content":""},"finish_reason":"length"}],"usage":{"prompt_tokens":12,)"
    R"("completion_tokens":5,"total_tokens":17,"prompt_cost":0.001,"completion_cost":0.002}})",
    "data: [DONE]",
};
const QStringList kAnswerChunks = {"Hel", "lo w\u00f6", "rld \U0001F600"};
const QString kAnswerUsage = "p=12 c=5 t=17 $=0.003";

class ProductCloudClientTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Trailing slashes on the base must all go before a path is added.
    QString base() const { return server.baseUrl().toString() + QStringLiteral("/api/llm//"); }

    std::shared_ptr<VovovUZChatService> makeService(std::optional<QString> originalProvider = QStringLiteral("anthropic"),
                                                    bool webSearch = false)
    {
        auto service = std::make_shared<VovovUZChatService>(QStringLiteral("sk-never-sent"), auth, base(),
                                                            QStringLiteral("cloud-model"), std::move(originalProvider),
                                                            webSearch);
        service->setOnRefresh([refreshes = refreshes]() -> QCoro::Task<> {
            // Suspends, so a refresh that is not awaited has not counted yet when the stream ends.
            co_await QCoro::sleepFor(5ms);
            ++*refreshes;
        });
        service->setOnCost([costs = costs](double) { ++*costs; });
        return service;
    }

    Outcome run(std::shared_ptr<ChatService> service, ChatStreamRequest request = helloRequest(),
                std::function<void()> onFirstChunk = {})
    {
        return await(streamThrough(std::move(service), std::move(request), std::move(onFirstChunk)));
    }

    LoopbackHttpServer server;
    std::shared_ptr<FakeAuthService> auth = std::make_shared<FakeAuthService>(kAccount);
    std::shared_ptr<int> refreshes = std::make_shared<int>(0);
    std::shared_ptr<int> costs = std::make_shared<int>(0);
};

// ---------------------------------------------------------------------------------------------
// Streaming

TEST_F(ProductCloudClientTest, AnswerArrivesWholeHoweverTheBytesAreCut)
{
    // The same answer as the cloud's chunked event stream and as a plain body with CR LF line
    // ends and no blank lines between events, in pieces of every size.
    QByteArray crlf;
    for (const QByteArray &event : kAnswer)
        crlf += QByteArray(event).replace('\n', "\r\n") + "\r\n";
    struct Case {
        const char *name;
        ScriptedResponse response;
    };
    const Case cases[] = {
        {"whole events", ScriptedResponse::sse(kAnswer)},
        {"1-byte pieces", ScriptedResponse::sse(kAnswer, 1, 0ms)},
        {"2-byte pieces", ScriptedResponse::sse(kAnswer, 2, 1ms)},
        {"3-byte pieces", ScriptedResponse::sse(kAnswer, 3, 1ms)},
        {"7-byte pieces", ScriptedResponse::sse(kAnswer, 7, 1ms)},
        {"CR LF, 5-byte pieces", ScriptedResponse::text(200, crlf, "text/event-stream").drip(5, 1ms)},
        {"CR LF, close-delimited",
         ScriptedResponse::text(200, crlf, "text/event-stream").withTransfer(Transfer::CloseDelimited).drip(11, 1ms)},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        *refreshes = 0;
        const Outcome out = run(makeService());

        EXPECT_EQ(out.end(), "StreamFinishReason.length");
        EXPECT_EQ(out.chunks, kAnswerChunks);
        EXPECT_EQ(out.usage, QStringList{kAnswerUsage}); // the split event is handled once
        EXPECT_EQ(*refreshes, 1);                        // awaited before the result
        EXPECT_EQ(*costs, 0);                            // the cloud's own accounting, not ours

        const RecordedRequest sent = server.request(index++);
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/api/llm/v1/chat/completions");
        EXPECT_EQ(sent.body, kHelloBody);
    }
}

TEST_F(ProductCloudClientTest, SendsContentTypeThenTheAccountHeadersAndNeverTheKey)
{
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    const Outcome out = run(makeService());
    ASSERT_EQ(out.end(), "StreamFinishReason.length");

    const RecordedRequest sent = server.lastRequest();
    QList<QByteArray> names;
    for (const auto &[name, value] : sent.headers)
        names.append(name.toLower());
    const qsizetype contentType = names.indexOf("content-type");
    ASSERT_GE(contentType, 0);
    EXPECT_EQ(sent.headerValues("Content-Type"), QList<QByteArray>{"application/json"});
    for (auto it = kAccount.cbegin(); it != kAccount.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(sent.headerValues(it.key().toUtf8()), QList<QByteArray>{it.value().toUtf8()});
        EXPECT_GT(names.indexOf(it.key().toUtf8().toLower()), contentType);
    }
    EXPECT_EQ(auth->calls, 1);
    for (const auto &[name, value] : sent.headers)
        EXPECT_FALSE(value.contains("sk-never-sent")) << name.toStdString();
    EXPECT_FALSE(sent.body.contains("sk-never-sent"));
}

TEST_F(ProductCloudClientTest, RequestBodiesKeepTheirKeyOrder)
{
    struct Case {
        const char *name;
        std::optional<QString> originalProvider;
        bool webSearch;
        std::optional<int> maxTokens;
        std::optional<QString> effort;
        QList<ChatMessage> messages;
        QByteArray path;
        QByteArray body;
    };
    const QList<ChatMessage> one = {{"user", "Hi"}};
    const Case cases[] = {
        {"bare", std::nullopt, false, std::nullopt, std::nullopt, one, "/api/llm/v1/chat/completions",
         R"({"model":"cloud-model","messages":[{"role":"user","content":"Hi"}],"stream":true,"provider":"openrouter"})"},
        {"effort none is sent", QStringLiteral("openai"), false, std::nullopt, QStringLiteral("none"), one,
         "/api/llm/v1/chat/completions",
         R"({"model":"cloud-model","messages":[{"role":"user","content":"Hi"}],"stream":true,"provider":"openai",)"
         R"("reasoning":{"effort":"none"}})"},
        {"empty effort is not", QStringLiteral("openai"), false, 0, QString(""), one, "/api/llm/v1/chat/completions",
         R"({"model":"cloud-model","messages":[{"role":"user","content":"Hi"}],"stream":true,"provider":"openai",)"
         R"("max_tokens":0})"},
        {"web search", QStringLiteral("google"), true, 600, QStringLiteral("low"), one,
         "/api/llm/v1/search-completions",
         R"({"model":"cloud-model","messages":[{"role":"user","content":"Hi"}],"stream":true,"provider":"google",)"
         R"("max_tokens":600,"reasoning":{"effort":"low"},"use_reranker":true,"search_top_k":5})"},
        {"web search, nothing optional", std::nullopt, true, std::nullopt, std::nullopt, {},
         "/api/llm/v1/search-completions",
         R"({"model":"cloud-model","messages":[],"stream":true,"provider":"openrouter","use_reranker":true,)"
         R"("search_top_k":5})"},
        {"empty provider is sent as it is", QString(""), false, std::nullopt, std::nullopt, one,
         "/api/llm/v1/chat/completions",
         R"({"model":"cloud-model","messages":[{"role":"user","content":"Hi"}],"stream":true,"provider":""})"},
        {"escapes", std::nullopt, false, std::nullopt, std::nullopt,
         {{"system", "a \"quoted\" \\ path/\n\ttab \u00e9 \U0001F600 \u0001"}, {"assistant", ""}},
         "/api/llm/v1/chat/completions",
         R"({"model":"cloud-model","messages":[{"role":"system","content":"a \"quoted\" \\ path/\n\ttab é 😀 \u0001"},)"
         R"({"role":"assistant","content":""}],"stream":true,"provider":"openrouter"})"},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(ScriptedResponse::sse({"data: [DONE]"}));
        ChatStreamRequest request;
        request.maxTokens = c.maxTokens;
        request.reasoningEffort = c.effort;
        request.messages = c.messages;
        const Outcome out = run(makeService(c.originalProvider, c.webSearch), std::move(request));
        EXPECT_EQ(out.end(), "StreamFinishReason.unknown");
        const RecordedRequest sent = server.request(index++);
        EXPECT_EQ(sent.target, c.path);
        EXPECT_EQ(sent.body, c.body);
    }
}

TEST_F(ProductCloudClientTest, LogsTheRequestWithoutCredentialsOrContent)
{
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    LogCapture log;
    ChatStreamRequest request = helloRequest();
    request.reasoningEffort.reset();
    const Outcome out = run(makeService(std::nullopt), std::move(request));
    ASSERT_EQ(out.end(), "StreamFinishReason.length");
    EXPECT_EQ(log.lines(), (QStringList{
                               "[VovovUZ] Streaming with model: cloud-model",
                               "[VovovUZ] Provider: openrouter",
                               "[VovovUZ] Reasoning effort: null",
                               "[VovovUZ] Web search enabled: false",
                               "[VovovUZ] URL: " + server.baseUrl().toString() + "/api/llm/v1/chat/completions",
                           }));
}

// The request body and undecodable event data reach only the developer's body log.
TEST_F(ProductCloudClientTest, BodiesGoOnlyToTheBodyLog)
{
    const QByteArray longBad = R"({"choices":[{"delta":{"content":"private words )" + QByteArray(300, 'x');
    server.route("POST", "/api/llm/v1/chat/completions",
                 ScriptedResponse::sse({content("A"), "data: " + longBad, content("B"), "data: [DONE]"}));
    static QStringList bodies;
    bodies.clear();
    setBodyLoggingEnabled(true);
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context,
                                                                const QString &message) {
        if (context.category && QByteArrayView(context.category) == "zolvi.bodies")
            bodies.append(message);
    });
    LogCapture log;
    const Outcome out = run(makeService());
    qInstallMessageHandler(previous);
    setBodyLoggingEnabled(false);

    EXPECT_EQ(out.chunks, (QStringList{"A", "B"}));
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[0], "[VovovUZ] Request body: " + QString::fromUtf8(kHelloBody));
    EXPECT_EQ(bodies[1], "[VovovUZ] Problematic data (first 200 chars): " + QString::fromUtf8(longBad.left(200)));
    EXPECT_TRUE(log.contains("[VovovUZ] Failed to parse SSE line: FormatException: Unexpected input (at character "));
    EXPECT_FALSE(log.contains("private"));
    EXPECT_FALSE(log.contains("xxx"));
    EXPECT_FALSE(log.contains("h\u00e9llo"));
}

TEST_F(ProductCloudClientTest, HowTheStreamEnds)
{
    const QByteArray a = content("A");
    const QByteArray stopB = R"(data: {"choices":[{"delta":{"content":"B"},"finish_reason":"stop"}]})";
    struct Case {
        const char *name;
        ScriptedResponse response;
        QStringList chunks;
        QString end;
        int refreshes;
    };
    const QString emptyStream =
        "failure: HttpException: Zolvi AI streaming failed: HttpException: Zolvi AI returned empty stream";
    const Case cases[] = {
        {"end marker amid a piece", ScriptedResponse::text(200, a + "\n\ndata: [DONE]\n\n" + stopB + "\n\n"), {"A"},
         "StreamFinishReason.unknown", 1},
        {"bare end marker", ScriptedResponse::text(200, a + "\n[DONE]\n" + stopB + "\n"), {"A"},
         "StreamFinishReason.unknown", 1},
        {"end marker with spaces", ScriptedResponse::text(200, a + "\n  data: [DONE] \r\n" + stopB + "\n"), {"A"},
         "StreamFinishReason.unknown", 1},
        {"no end marker, last line unterminated", ScriptedResponse::text(200, a + "\n\n" + stopB).drip(4, 1ms),
         {"A", "B"}, "StreamFinishReason.stop", 1},
        {"no end marker, chunked", ScriptedResponse::sse({a, stopB}, 6, 1ms), {"A", "B"}, "StreamFinishReason.stop",
         1},
        {"unterminated end marker", ScriptedResponse::text(200, stopB + "\ndata: [DONE]"), {"B"},
         "StreamFinishReason.stop", 1},
        {"only keep-alives", ScriptedResponse::sse({": ping", ": ping"}), {}, "StreamFinishReason.unknown", 1},
        {"byte order mark", ScriptedResponse::text(200, "\xEF\xBB\xBF" + stopB + "\n").drip(1, 0ms), {"B"},
         "StreamFinishReason.stop", 1},
        {"unreadable events are skipped",
         ScriptedResponse::sse({a, "data: {not json", "data: {\"choices\":[{\"finish_reason\":1}]}", stopB}), {"A", "B"},
         "StreamFinishReason.stop", 1},
        {"empty body", ScriptedResponse::text(200, ""), {}, emptyStream, 0},
        {"empty chunked body", ScriptedResponse::sse({}), {}, emptyStream, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        *refreshes = 0;
        const Outcome out = run(makeService());
        EXPECT_EQ(out.end(), c.end);
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_EQ(*refreshes, c.refreshes);
    }
}

TEST_F(ProductCloudClientTest, HangsUpAfterTheEndMarker)
{
    // The server goes on sending after its end marker; the client neither waits for the rest
    // nor handles it.
    QList<QByteArray> events = {content("A"), "data: [DONE]"};
    for (int i = 0; i < 50; ++i)
        events.append(content("late"));
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(events, 0, 50ms));
    const Outcome out = run(makeService());
    EXPECT_EQ(out.end(), "StreamFinishReason.unknown");
    EXPECT_EQ(out.chunks, QStringList{"A"});
    EXPECT_TRUE(server.waitForClientAbort(0));
    EXPECT_EQ(*refreshes, 1);
}

TEST_F(ProductCloudClientTest, ErrorStatuses)
{
    const QByteArray page = "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>\n"
                            "<body><h1>Bad Gateway</h1></body></html>\n";
    const QString wrapped = "failure: HttpException: Zolvi AI streaming failed: HttpException: ";
    auto withStatus = [](int status, ScriptedResponse response) {
        response.status = status;
        return response;
    };
    struct Case {
        const char *name;
        ScriptedResponse response;
        QString end;
        std::optional<double> balance; // an InsufficientBalanceException with this balance
    };
    const Case cases[] = {
        {"402 with a balance", ScriptedResponse::json(402, R"({"error":{"message":"No credit","balance":0.00123}})"),
         "failure: InsufficientBalanceException: Insufficient credit balance (balance: $0.0012)", 0.00123},
        {"402 with a whole balance, dripped", ScriptedResponse::json(402, R"({"error":{"balance":7}})").drip(1, 1ms),
         "failure: InsufficientBalanceException: Insufficient credit balance (balance: $7.0000)", 7.0},
        {"402 without JSON", ScriptedResponse::text(402, "Payment Required"),
         "failure: InsufficientBalanceException: Insufficient credit balance (balance: $0.0000)", 0.0},
        {"402 with a text error", ScriptedResponse::json(402, R"({"error":"Insufficient balance","balance":3})"),
         "failure: InsufficientBalanceException: Insufficient credit balance (balance: $0.0000)", 0.0},
        {"402 with a text balance", ScriptedResponse::json(402, R"({"error":{"balance":"5"}})"),
         "failure: InsufficientBalanceException: Insufficient credit balance (balance: $0.0000)", 0.0},
        {"426", ScriptedResponse::json(426, R"({"error":"upgrade"})"),
         wrapped + "This version of the app is no longer supported. Please update to continue.", std::nullopt},
        {"500 JSON", ScriptedResponse::json(500, R"({"error":"upstream failed"})"),
         wrapped + R"(Error from Zolvi AI: 500 - {"error":"upstream failed"})", std::nullopt},
        {"502 HTML page, dripped", ScriptedResponse::text(502, page, "text/html").drip(9, 1ms),
         wrapped + "Error from Zolvi AI: 502 - " + QString::fromUtf8(page), std::nullopt},
        {"503 without a body", ScriptedResponse::text(503, ""), wrapped + "Error from Zolvi AI: 503 - ",
         std::nullopt},
        {"422 event stream", withStatus(422, ScriptedResponse::sse({content("no")})),
         wrapped + "Error from Zolvi AI: 422 - " + QString::fromUtf8(content("no")) + "\n\n", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        LogCapture log;
        auto service = makeService();
        const Outcome out = run(service);
        EXPECT_EQ(out.end(), c.end);
        EXPECT_EQ(out.refusedBalance, c.balance);
        EXPECT_EQ(out.failureIsHttpException, !c.balance.has_value());
        EXPECT_TRUE(out.chunks.isEmpty());
        EXPECT_EQ(*refreshes, 0);
        EXPECT_FALSE(service->isRequestRunning());
        // The wrapped failures are logged; the refusal for lack of credit is the caller's to show.
        EXPECT_EQ(log.contains("[VovovUZ] Streaming error: HttpException: "), !c.balance.has_value());
    }
}

// The transport takes a 400 answer (Qt's ProtocolInvalidOperationError, also used for 418) for a
// network failure and drops its body; the server's own words must reach the user as they do
// for every other status. Enable once the transport treats it as an answer.
TEST_F(ProductCloudClientTest, Status400KeepsTheServersText)
{
    server.enqueue(ScriptedResponse::json(400, R"({"error":"bad model"})"));
    const Outcome out = run(makeService());
    EXPECT_EQ(out.end(), R"(failure: HttpException: Zolvi AI streaming failed: HttpException: Error from Zolvi AI: 400 - )"
                         R"({"error":"bad model"})");
}

TEST_F(ProductCloudClientTest, InsufficientBalanceTextForm)
{
    struct Case {
        double balance;
        const char *text;
    };
    const Case cases[] = {
        {0.0, "InsufficientBalanceException: Insufficient credit balance (balance: $0.0000)"},
        {0.00123, "InsufficientBalanceException: Insufficient credit balance (balance: $0.0012)"},
        {0.00005001, "InsufficientBalanceException: Insufficient credit balance (balance: $0.0001)"},
        {12.34567, "InsufficientBalanceException: Insufficient credit balance (balance: $12.3457)"},
        {1500.0, "InsufficientBalanceException: Insufficient credit balance (balance: $1500.0000)"},
        {-0.25, "InsufficientBalanceException: Insufficient credit balance (balance: $-0.2500)"},
    };
    for (const Case &c : cases) {
        const InsufficientBalanceException e(c.balance);
        EXPECT_STREQ(e.what(), c.text);
        EXPECT_EQ(e.message(), "Insufficient credit balance");
        EXPECT_EQ(e.balance(), c.balance);
        const Error &base = e;
        EXPECT_EQ(base.text(), QString::fromUtf8(c.text));
    }
}

TEST_F(ProductCloudClientTest, BrokenStreams)
{
    const QByteArray a = content("A");
    const QByteArray body = a + "\n\n" + content("B") + "\n\ndata: [DONE]\n\n";
    QString refused;
    {
        LoopbackHttpServer gone;
        ASSERT_TRUE(gone.listen());
        refused = gone.baseUrl().toString();
    }
    const QString wrapped = "failure: HttpException: Zolvi AI streaming failed: ";
    struct Case {
        const char *name;
        std::optional<ScriptedResponse> response; // none: nothing listens
        QString endStart;
        QStringList chunks;
    };
    const Case cases[] = {
        {"connection dropped mid-body",
         ScriptedResponse::text(200, body, "text/event-stream").drip(4, 1ms).dropAfter(a.size() + 2 + 10),
         wrapped + "HttpException: Connection closed while receiving data", {"A"}},
        {"connection dropped before an answer", ScriptedResponse::dropped(), wrapped + "HttpException: ", {}},
        {"nothing listens", std::nullopt, wrapped + "SocketException: Connection refused", {}},
        {"malformed UTF-8",
         ScriptedResponse::text(200, a + "\n\n" + content("\xC3\x28") + "\n\n" + content("C") + "\n\n").drip(3, 1ms),
         wrapped + "FormatException: Malformed UTF-8 in the response body", {"A"}},
        {"body ends inside a character", ScriptedResponse::text(200, a + "\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"\xF0\x9F"),
         wrapped + "FormatException: Malformed UTF-8 in the response body", {"A"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<VovovUZChatService> service;
        if (c.response) {
            server.enqueue(*c.response);
            service = makeService();
        } else {
            service = std::make_shared<VovovUZChatService>(QString(), auth, refused, QStringLiteral("m"));
        }
        *refreshes = 0;
        const Outcome out = run(service);
        EXPECT_TRUE(out.end().startsWith(c.endStart)) << out.end().toStdString();
        EXPECT_TRUE(out.failureIsHttpException);
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_EQ(*refreshes, 0);
        EXPECT_FALSE(service->isRequestRunning());
    }
}

TEST_F(ProductCloudClientTest, AFailedRefreshFailsTheStream)
{
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    auto service = makeService();
    service->setOnRefresh([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        throw Exception(QStringLiteral("refresh broke"));
    });
    const Outcome out = run(service);
    EXPECT_EQ(out.end(), "failure: HttpException: Zolvi AI streaming failed: Exception: refresh broke");
    EXPECT_EQ(out.chunks, kAnswerChunks); // what was shown stays shown
}

TEST_F(ProductCloudClientTest, MissingAccountFailsBeforeSending)
{
    struct Case {
        const char *name;
        bool withService;
        std::optional<QMap<QString, QString>> headers;
        QString end;
    };
    const Case cases[] = {
        {"no account service", false, std::nullopt,
         "failure: HttpException: Zolvi AI authentication missing: authService is required."},
        {"no credentials", true, std::nullopt,
         "failure: HttpException: Zolvi AI authentication missing: user credentials not available."},
    };
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auth->headers = c.headers;
        auto service = std::make_shared<VovovUZChatService>(QStringLiteral("sk-never-sent"),
                                                            c.withService ? auth : nullptr, base(),
                                                            QStringLiteral("m"));
        LogCapture log;
        const Outcome out = run(service);
        EXPECT_EQ(out.end(), c.end); // not wrapped
        EXPECT_TRUE(out.failureIsHttpException);
        EXPECT_FALSE(log.contains("Streaming error"));
        EXPECT_FALSE(service->isRequestRunning());
    }
    EXPECT_EQ(server.requestCount(), 0);

    // An account without a token travels with its legacy pair.
    auth->headers = QMap<QString, QString>{{"X-App-Ts", "1"}, {"X-App-Sig", "s"}, {"X-User-ID", "acc-1"},
                                           {"X-Password", "pw-SECRET"}};
    LogCapture log;
    const Outcome out = run(makeService());
    EXPECT_EQ(out.end(), "StreamFinishReason.length");
    EXPECT_EQ(server.lastRequest().header("X-User-ID"), "acc-1");
    EXPECT_EQ(server.lastRequest().header("X-Password"), "pw-SECRET");
    EXPECT_FALSE(server.lastRequest().hasHeader("Authorization"));
    EXPECT_FALSE(log.joined().contains("SECRET"));
}

// ---------------------------------------------------------------------------------------------
// Stop

TEST_F(ProductCloudClientTest, StopMidStreamEndsCancelledWithoutRefresh)
{
    QList<QByteArray> slow;
    for (int i = 0; i < 100; ++i)
        slow.append(content("x"));
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(slow, 0, 20ms));
    auto service = makeService();
    std::weak_ptr<VovovUZChatService> weak = service;
    bool runningRightAfterAbort = false;

    // Stop from the event loop while the caller has let go of the client, as a closing chat
    // screen does; the stream keeps the client alive until it has ended.
    const Outcome out = run(std::move(service), helloRequest(), [weak, &runningRightAfterAbort] {
        QTimer::singleShot(0, [weak, &runningRightAfterAbort] {
            if (auto s = weak.lock()) {
                s->abort();
                runningRightAfterAbort = s->isRequestRunning();
            }
        });
    });

    EXPECT_EQ(out.end(), "StreamFinishReason.cancelled");
    EXPECT_GE(out.chunks.size(), 1);
    EXPECT_LT(out.chunks.size(), 100);
    EXPECT_TRUE(runningRightAfterAbort);
    EXPECT_TRUE(server.waitForClientAbort(0));
    EXPECT_EQ(*refreshes, 0);
    EXPECT_TRUE(weak.expired());
}

TEST_F(ProductCloudClientTest, StopWhileTheServerSaysNothing)
{
    // The streaming requests have no time limit of their own: Stop is the way out.
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::hanging());
    auto service = makeService();
    QObject::connect(&server, &LoopbackHttpServer::requestReceived, &server, [service](int) {
        QTimer::singleShot(10ms, [service] { service->abort(); });
    });
    const Outcome out = run(service);
    EXPECT_EQ(out.end(), "StreamFinishReason.cancelled");
    EXPECT_TRUE(server.waitForClientAbort(0));
    EXPECT_EQ(*refreshes, 0);
    EXPECT_FALSE(service->isAborted());
    EXPECT_FALSE(service->isRequestRunning());
}

TEST_F(ProductCloudClientTest, StopWhileTheAccountHeadersArePreparedSendsNothing)
{
    server.route("POST", "/api/llm/v1/chat/completions", ScriptedResponse::sse(kAnswer));
    auth->delay = 300ms;
    auto service = makeService();
    QTimer::singleShot(20ms, [service] { service->abort(); });
    const Outcome out = run(service);
    EXPECT_EQ(out.end(), "StreamFinishReason.cancelled");
    EXPECT_EQ(auth->calls, 1);
    EXPECT_EQ(server.requestCount(), 0);

    // The next stream of the same client starts afresh.
    auth->delay = 0ms;
    const Outcome again = run(service);
    EXPECT_EQ(again.end(), "StreamFinishReason.length");
    EXPECT_EQ(again.chunks, kAnswerChunks);
}

// ---------------------------------------------------------------------------------------------
// Balance and connection test

TEST_F(ProductCloudClientTest, Balance)
{
    struct Case {
        const char *name;
        std::optional<ScriptedResponse> response; // none: no account headers
        bool withService;
        std::optional<double> balance;
        QString logStart; // empty: nothing logged
    };
    const Case cases[] = {
        {"dollars", ScriptedResponse::json(200, R"({"balance":12.5,"currency":"USD"})"), true, 12.5, ""},
        {"whole dollars, dripped", ScriptedResponse::json(200, R"({"balance":3})").drip(2, 1ms), true, 3.0, ""},
        {"no balance", ScriptedResponse::json(200, R"({"credits":1})"), true, std::nullopt, ""},
        {"null balance", ScriptedResponse::json(200, R"({"balance":null})"), true, std::nullopt, ""},
        {"text balance", ScriptedResponse::json(200, R"({"balance":"4.2"})"), true, std::nullopt,
         "[VovovUZ] Balance request error: "},
        {"not JSON", ScriptedResponse::text(200, "<html>ok</html>", "text/html"), true, std::nullopt,
         "[VovovUZ] Balance request error: FormatException: "},
        {"a JSON list", ScriptedResponse::json(200, "[12.5]"), true, std::nullopt,
         "[VovovUZ] Balance request error: "},
        {"refused", ScriptedResponse::json(401, R"({"error":"unauthorized"})"), true, std::nullopt,
         R"([VovovUZ] Balance request failed: 401 {"error":"unauthorized"})"},
        {"other success status", ScriptedResponse::json(203, R"({"balance":1})"), true, std::nullopt,
         R"([VovovUZ] Balance request failed: 203 {"balance":1})"},
        {"never answers", ScriptedResponse::hanging(), true, std::nullopt,
         "[VovovUZ] Balance request error: TimeoutException: The request did not complete within 0.2 s"},
        {"answers too slowly", ScriptedResponse::json(200, R"({"balance":1})").drip(1, 40ms), true, std::nullopt,
         "[VovovUZ] Balance request error: TimeoutException: The request did not complete within 0.2 s"},
        {"no account service", std::nullopt, false, std::nullopt, "[VovovUZ] No auth headers for balance"},
        {"no credentials", std::nullopt, true, std::nullopt, "[VovovUZ] No auth headers for balance"},
    };
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auth->headers = c.response ? std::optional(kAccount) : std::nullopt;
        if (c.response)
            server.enqueue(*c.response);
        auto service = std::make_shared<VovovUZChatService>(QString(), c.withService ? auth : nullptr, base(),
                                                            QStringLiteral("m"));
        service->setAccountRequestTimeout(200ms);
        LogCapture log;
        EXPECT_EQ(await(service->getAccountBalance()), c.balance);
        if (c.logStart.isEmpty()) {
            EXPECT_TRUE(log.lines().isEmpty()) << log.joined().toStdString();
        } else {
            ASSERT_EQ(log.lines().size(), 1) << log.joined().toStdString();
            EXPECT_TRUE(log.lines()[0].startsWith(c.logStart)) << log.lines()[0].toStdString();
        }
        EXPECT_FALSE(log.joined().contains("SECRET"));
        if (!c.response)
            continue;
        ASSERT_EQ(server.requestCount(), ++sent);
        const RecordedRequest request = server.lastRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/api/llm/v1/balance");
        EXPECT_FALSE(request.hasHeader("Content-Type"));
        for (auto it = kAccount.cbegin(); it != kAccount.cend(); ++it)
            EXPECT_EQ(request.header(it.key().toUtf8()), it.value().toUtf8()) << it.key().toStdString();
    }

    // A server that hangs up without answering (Qt tries a GET again on a new connection, so
    // the number of attempts is its own).
    auth->headers = kAccount;
    server.route("GET", "/api/llm/v1/balance", ScriptedResponse::dropped());
    auto service = std::make_shared<VovovUZChatService>(QString(), auth, base(), QStringLiteral("m"));
    LogCapture log;
    EXPECT_EQ(await(service->getAccountBalance()), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("[VovovUZ] Balance request error: HttpException: ")) << log.joined().toStdString();
}

TEST_F(ProductCloudClientTest, ConnectionTest)
{
    struct Case {
        const char *name;
        std::optional<ScriptedResponse> response; // none: no account headers
        bool withService;
        std::optional<QString> answer;
    };
    const Case cases[] = {
        {"models listed", ScriptedResponse::json(200, R"({"data":[{"id":"m"}]})"), true, std::nullopt},
        {"no content", ScriptedResponse::text(204, ""), true, std::nullopt},
        {"refused", ScriptedResponse::json(401, R"({"error":"bad token"})"), true, QStringLiteral("Test failed (401)")},
        {"HTML error page", ScriptedResponse::text(503, "<html>down</html>", "text/html"), true,
         QStringLiteral("Test failed (503)")},
        {"upgrade required", ScriptedResponse::json(426, "{}"), true, QStringLiteral("Test failed (426)")},
        {"never answers", ScriptedResponse::hanging(), true,
         QStringLiteral("Test error: TimeoutException: The request did not complete within 0.2 s")},
        {"no account service", std::nullopt, false,
         QStringLiteral("Test error: HttpException: Zolvi AI authentication missing: authService is required.")},
        {"no credentials", std::nullopt, true,
         QStringLiteral("Test error: HttpException: Zolvi AI authentication missing: user credentials not available.")},
    };
    int sent = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auth->headers = c.response ? std::optional(kAccount) : std::nullopt;
        if (c.response)
            server.enqueue(*c.response);
        auto service = std::make_shared<VovovUZChatService>(QString(), c.withService ? auth : nullptr, base(),
                                                            QStringLiteral("m"));
        service->setAccountRequestTimeout(200ms);
        EXPECT_EQ(await(service->testConnection()), c.answer);
        if (!c.response)
            continue;
        ASSERT_EQ(server.requestCount(), ++sent);
        const RecordedRequest request = server.lastRequest();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/api/llm/v1/models");
        EXPECT_EQ(request.header("Authorization"), "Bearer tok-SECRET-1");
        EXPECT_EQ(request.header("X-App-Sig"), kAccount["X-App-Sig"].toUtf8());
    }
    EXPECT_EQ(server.requestCount(), sent);

    // Nothing listening.
    QString refused;
    {
        LoopbackHttpServer gone;
        ASSERT_TRUE(gone.listen());
        refused = gone.baseUrl().toString();
    }
    auth->headers = kAccount;
    auto service = std::make_shared<VovovUZChatService>(QString(), auth, refused, QStringLiteral("m"));
    EXPECT_EQ(await(service->testConnection()), QStringLiteral("Test error: SocketException: Connection refused"));
}

// ---------------------------------------------------------------------------------------------
// Base address and factory

class ProductCloudBaseTest : public ProductCloudClientTest {
protected:
    void SetUp() override
    {
        ProductCloudClientTest::SetUp();
        qputenv("ZOLVI_LLM_PROXY_URL", (server.baseUrl().toString() + QStringLiteral("/proxy/llm/")).toUtf8());
    }
    void TearDown() override { qunsetenv("ZOLVI_LLM_PROXY_URL"); }
};

TEST_F(ProductCloudBaseTest, BlankOrPlaceholderBaseUsesTheCloudProxy)
{
    const QString proxy = EnvironmentConfig::llmProxyUrl();
    ASSERT_EQ(proxy, server.baseUrl().toString() + "/proxy/llm/");
    struct Case {
        const char *baseUrl;
        QString kept;
        QByteArray target;
    };
    const QString own = server.baseUrl().toString() + "/own///";
    const Case cases[] = {
        {"", proxy, "/proxy/llm/v1/chat/completions"},
        {"   ", proxy, "/proxy/llm/v1/chat/completions"},
        {"https://YOUR-DOMAIN.example/api/llm", proxy, "/proxy/llm/v1/chat/completions"},
        {"x-YOUR-DOMAIN-x", proxy, "/proxy/llm/v1/chat/completions"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.baseUrl);
        server.enqueue(ScriptedResponse::sse({"data: [DONE]"}));
        auto service = std::make_shared<VovovUZChatService>(QStringLiteral("k"), auth, QString::fromUtf8(c.baseUrl),
                                                            QStringLiteral("m"));
        EXPECT_EQ(service->baseUrl(), c.kept);
        EXPECT_EQ(run(service).end(), "StreamFinishReason.unknown");
        EXPECT_EQ(server.lastRequest().target, c.target);
    }
    server.enqueue(ScriptedResponse::sse({"data: [DONE]"}));
    auto service = std::make_shared<VovovUZChatService>(QStringLiteral("k"), auth, "  " + own + " ", QStringLiteral("m"));
    EXPECT_EQ(service->baseUrl(), own);
    EXPECT_EQ(run(service).end(), "StreamFinishReason.unknown");
    EXPECT_EQ(server.lastRequest().target, "/own/v1/chat/completions");
}

TEST_F(ProductCloudBaseTest, FactoryBuildsTheCloudClient)
{
    const QString proxy = EnvironmentConfig::llmProxyUrl();
    struct Case {
        const char *provider;
        const char *baseUrl;
        QString base;
    };
    const Case cases[] = {
        {"vovovuz", "", proxy},
        {"vovovuz", "https://YOUR-DOMAIN.example/api/llm", proxy},
        {"VovovUZ", " http://127.0.0.1:9/api/llm ", "http://127.0.0.1:9/api/llm"},
        {" VOVOVUZ ", " ", proxy},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.provider) + " / " + c.baseUrl);
        ChatServiceOptions options;
        options.apiKey = QStringLiteral("k");
        options.baseUrl = QString::fromUtf8(c.baseUrl);
        options.model = QStringLiteral("m-1");
        options.provider = QString::fromUtf8(c.provider);
        auto service = createChatService(options);
        auto *cloud = dynamic_cast<VovovUZChatService *>(service.get());
        ASSERT_TRUE(cloud);
        EXPECT_EQ(service->baseUrl(), c.base);
        EXPECT_EQ(service->apiKey(), "k");
        EXPECT_EQ(service->model(), "m-1");
        EXPECT_EQ(cloud->originalProvider(), std::nullopt);
        EXPECT_FALSE(cloud->authService());
        EXPECT_FALSE(cloud->webSearchEnabled());
    }

    // The factory hands over the account, the upstream provider and the web-search switch.
    ChatServiceOptions options;
    options.apiKey = QStringLiteral("sk-never-sent");
    options.authService = auth;
    options.model = QStringLiteral("m-2");
    options.provider = QStringLiteral("vovovuz");
    options.originalProvider = QStringLiteral("anthropic");
    options.sessionKey = QStringLiteral("session");
    options.webSearchEnabled = true;
    server.route("POST", "/proxy/llm/v1/search-completions", ScriptedResponse::sse(kAnswer, 5, 1ms));
    const Outcome out = run(createChatService(options));
    EXPECT_EQ(out.end(), "StreamFinishReason.length");
    EXPECT_EQ(out.chunks, kAnswerChunks);
    const RecordedRequest sent = server.lastRequest();
    EXPECT_EQ(sent.body, R"({"model":"m-2","messages":[{"role":"system","content":"Be brief."},)"
                         R"({"role":"user","content":"Say héllo"}],"stream":true,"provider":"anthropic",)"
                         R"("max_tokens":64,"reasoning":{"effort":"high"},"use_reranker":true,"search_top_k":5})");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok-SECRET-1");
}

// ---------------------------------------------------------------------------------------------
// Decoding of single lines

struct Decoded {
    QStringList chunks;
    QStringList usage;
    QString reason;
    int skipped = 0;
};

Decoded decodeLines(const QList<QByteArray> &lines)
{
    Decoded out;
    LogCapture log;
    VovovUZStreamDecoder decoder([&out](const QString &text) { out.chunks.append(text); },
                                 [&out](const UsageReport &usage) { out.usage.append(describe(usage)); });
    for (const QByteArray &line : lines)
        decoder.handleLine(line);
    out.reason = toString(decoder.finishReason());
    for (const QString &line : log.lines()) {
        if (line.startsWith("[VovovUZ] Failed to parse SSE line: "))
            ++out.skipped;
        else
            ADD_FAILURE() << "unexpected log line " << line.toStdString();
    }
    return out;
}

TEST(VovovUZStreamDecoder, Usage)
{
    struct Case {
        const char *line;
        QStringList usage;
        int skipped = 0;
    };
    const Case cases[] = {
        {R"({"usage":{"prompt_cost":0.001,"completion_cost":0.002}})", {"p=- c=- t=- $=0.003"}},
        {R"({"usage":{"cost":"0.5"}})", {"p=- c=- t=- $=0.5"}},
        {R"({"usage":{"prompt_tokens":3},"cost":0.25})", {"p=3 c=- t=- $=0.25"}},
        {R"({"usage":{},"total_cost":1,"cost":2})", {"p=- c=- t=- $=1"}},
        {R"({"usage":{"cost":0.5},"total_cost":9})", {"p=- c=- t=- $=0.5"}},
        {R"({"usage":{"prompt_cost":5,"total_cost":0.01}})", {"p=- c=- t=- $=0.01"}},
        {R"({"usage":{"totalCost":" 1e-3 "}})", {"p=- c=- t=- $=0.001"}},
        {R"({"usage":{"input_cost":0.5,"outputCost":"0.25"}})", {"p=- c=- t=- $=0.75"}},
        {R"({"usage":{"promptCost":0.5}})", {"p=- c=- t=- $=0.5"}},
        {R"({"usage":{"completionCost":2,"output_cost":1}})", {"p=- c=- t=- $=1"}},
        {R"({"usage":{"prompt_cost":null,"input_cost":0.1}})", {"p=- c=- t=- $=0.1"}},
        {R"({"usage":{"cost":true,"prompt_cost":[1]}})", {"p=- c=- t=- $=-"}},
        {R"({"usage":{"cost":{"value":1}}})", {"p=- c=- t=- $=-"}},
        {R"({"usage":{"cost":"abc"},"choices":[{"delta":{"content":"lost"}}]})", {}, 1},
        {R"({"usage":{"prompt_tokens":12.9,"completion_tokens":"7","total_tokens":"x"}})", {"p=12 c=7 t=- $=-"}},
        {R"({"usage":{"prompt_tokens":-2.7,"completion_tokens":true,"total_tokens":1e12}})", {"p=-2 c=- t=- $=-"}},
        {R"({"usage":{"total_tokens":18446744073709551615,"prompt_tokens":2147483647}})", {"p=2147483647 c=- t=- $=-"}},
        {R"({"usage":{}})", {"p=- c=- t=- $=-"}},
        {R"({"usage":null,"cost":1})", {}},
        {R"({"usage":"none"})", {}},
        {R"({"usage":[{"cost":1}]})", {}},
        // What the decoder does not read is still JSON that must be well-formed.
        {R"({"usage":{"prompt_tokens_details":{"cached_tokens":1,"cost":9},"cost":0.5},"id":"x","extra":[1,{"a":[]}]})",
         {"p=- c=- t=- $=0.5"}},
        {R"({"usage":{"cost":0.5},"extra":[1,}})", {}, 1},
        // A member given twice counts with its last value.
        {R"({"usage":{"cost":1,"prompt_tokens":4},"usage":{"prompt_tokens":2}})", {"p=2 c=- t=- $=-"}},
        {R"({"usage":{"cost":1},"usage":5})", {}},
        {R"({"usage":{"cost":1,"cost":"2"}})", {"p=- c=- t=- $=2"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        const Decoded out = decodeLines({QByteArray("data: ") + c.line});
        EXPECT_EQ(out.usage, c.usage);
        EXPECT_EQ(out.skipped, c.skipped);
        EXPECT_TRUE(out.chunks.isEmpty());
    }
}

TEST(VovovUZStreamDecoder, ChoicesAndLines)
{
    struct Case {
        QList<QByteArray> lines;
        QStringList chunks;
        QString reason;
        int skipped = 0;
        QStringList usage = {};
    };
    const QString unknown = "StreamFinishReason.unknown";
    const Case cases[] = {
        {{R"(data: {"choices":[{"message":{"content":"Hi"}}]})"}, {"Hi"}, unknown},
        {{R"(data: {"choices":[{"delta":{"content":""},"message":{"content":"Hi"}}]})"}, {"Hi"}, unknown},
        {{R"(data: {"choices":[{"delta":{"content":"A"},"message":{"content":"B"}}]})"}, {"A"}, unknown},
        {{R"(data: {"choices":[{"text":"T"}]})"}, {"T"}, unknown},
        {{R"(data: {"choices":[{"delta":{},"text":"T"}]})"}, {"T"}, unknown},
        {{R"(data: {"choices":[{"delta":null,"message":{"content":null},"text":"T"}]})"}, {"T"}, unknown},
        {{R"(data: {"choices":[{"delta":{"content":""},"text":"T"}]})"}, {}, unknown},
        {{R"(data: {"choices":[{"delta":{"content":"A"}},{"delta":{"content":"B"}}]})"}, {"A"}, unknown},
        {{R"(data: {"choices":[{"index":0,"logprobs":{"content":[{"token":"no"}]},"delta":{"role":"assistant",)"
          R"("tool_calls":[{"function":{"content":"no"}}],"content":"yes"},"usage":{"cost":1}}]})"},
         {"yes"}, unknown},
        {{R"(data: {"choices":[{"message":{"tool_calls":[{"content":"no"}],"content":"m"}}]})"}, {"m"}, unknown},
        {{R"(data: {"choices":[]})", R"(data: {"choices":["x"]})", R"(data: {"choices":{"delta":{"content":"x"}}})",
          R"(data: {"choices":[null]})"},
         {}, unknown},
        // Values of the wrong kind skip the whole line, but not what the line reported before.
        {{R"(data: {"choices":[{"delta":{"content":"A"},"finish_reason":5}]})"}, {}, unknown, 1},
        {{R"(data: {"choices":[{"delta":"A"}]})", R"(data: {"choices":[{"delta":{"content":5}}]})",
          R"(data: {"choices":[{"message":{"content":["A"]}}]})", R"(data: {"choices":[{"text":1}]})"},
         {}, unknown, 4},
        {{R"(data: {"usage":{"prompt_tokens":1},"choices":[{"finish_reason":3}]})"}, {}, unknown, 1,
         {"p=1 c=- t=- $=-"}},
        {{R"(data: {"choices":[{"delta":{"content":5},"finish_reason":"stop"}]})"}, {}, "StreamFinishReason.stop", 1},
        // Line shapes.
        {{R"(data:{"choices":[{"delta":{"content":"a"}}]})", "  data:   {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}  \r",
          R"({"choices":[{"delta":{"content":"c"}}]})", "\t: comment", ":", "event: delta", "id: 4", "retry: 10",
          "data: hello", "data: [1,2]", "data: [DONE]", "[DONE]", "", "   ", "data:", "data: null", "data: \"text\""},
         {"a", "b", "c"}, unknown},
        {{"data: {oops", "data: [DONE"}, {}, unknown, 2},
        {{R"(data: {"choices":[{"delta":{"content":"\ud83d\ude00 \u00e9"}}]})"}, {"\U0001F600 \u00e9"}, unknown},
        {{R"(data: {"choices":[{"delta":{"content":"old"},"delta":{"role":"assistant"}}]})",
          R"(data: {"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{"content":"b"}}]})",
          R"(data: {"choices":[{"finish_reason":"stop","delta":{"content":"x"}}],"choices":[]})"},
         {"b"}, unknown},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(index++);
        const Decoded out = decodeLines(c.lines);
        EXPECT_EQ(out.chunks, c.chunks);
        EXPECT_EQ(out.reason, c.reason);
        EXPECT_EQ(out.skipped, c.skipped);
        EXPECT_EQ(out.usage, c.usage);
    }
}

TEST(VovovUZStreamDecoder, FinishReasons)
{
    struct Case {
        QList<QByteArray> reasons; // finish_reason values as JSON, one chunk each
        const char *expected;
    };
    const Case cases[] = {
        {{}, "StreamFinishReason.unknown"},
        {{"null"}, "StreamFinishReason.unknown"},
        {{"\"stop\""}, "StreamFinishReason.stop"},
        {{"\"STOP\""}, "StreamFinishReason.stop"},
        {{"\"length\""}, "StreamFinishReason.length"},
        {{"\"content_filter\""}, "StreamFinishReason.contentFilter"},
        {{"\"tool_calls\""}, "StreamFinishReason.toolCall"},
        {{"\"function_call\""}, "StreamFinishReason.toolCall"},
        {{"\"eos\""}, "StreamFinishReason.unknown"},
        {{"\"\""}, "StreamFinishReason.unknown"},
        {{"\"length\"", "null"}, "StreamFinishReason.length"}, // a later chunk without one keeps it
        {{"\"length\"", "\"stop\""}, "StreamFinishReason.stop"},
        {{"\"stop\"", "\"error\""}, "StreamFinishReason.unknown"},
    };
    for (const Case &c : cases) {
        QList<QByteArray> lines;
        for (const QByteArray &reason : c.reasons)
            lines.append(R"(data: {"choices":[{"delta":{},"finish_reason":)" + reason + "}]}");
        SCOPED_TRACE(lines.join(" | ").toStdString());
        EXPECT_EQ(decodeLines(lines).reason, c.expected);
    }
}

TEST(VovovUZStreamDecoder, EndMarkers)
{
    for (const char *line : {"data: [DONE]", "[DONE]", "  data: [DONE]\r", "\t[DONE] "})
        EXPECT_TRUE(VovovUZStreamDecoder::isEndMarker(line)) << line;
    for (const char *line : {"data:[DONE]", "data:  [DONE]", "data: [DONE] x", "DONE", "data: [done]", ""})
        EXPECT_FALSE(VovovUZStreamDecoder::isEndMarker(line)) << line;
}

} // namespace
