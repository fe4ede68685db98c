// Web search against a loopback server speaking the product cloud's search format, and the
// two pure functions that put the results into a request.

#include "support/await.h"
#include "support/fake_auth_service.h"
#include "support/loopback_http_server.h"
#include "support/qt_printers.h"

#include "services/chat/vovovuz_search_service.h"
#include "utils/exceptions.h"

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// The account headers the service is expected to copy into its request. A FakeAuthService built
// without them stands for a signed-out user.
std::shared_ptr<FakeAuthService> signedIn()
{
    return std::make_shared<FakeAuthService>(QMap<QString, QString>{
        {QStringLiteral("Authorization"), QStringLiteral("Bearer tok")}, {QStringLiteral("X-App-Ts"), QStringLiteral("17")}});
}

// Turns a failed search into its message. The exception of a coroutine comes out when it is
// awaited, so the await has to be inside the try block. A search that succeeds gives a marker that
// matches none of the expected texts.
QString failureOf(QCoro::Task<QList<VovovUZSearchResult>> task)
{
    try {
        await(std::move(task));
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("<no failure>");
}

// Leaving out the last argument means no publication time, which differs from an empty one.
VovovUZSearchResult result(int id, QString title, QString url, QString snippet,
                           std::optional<QString> published = std::nullopt)
{
    return VovovUZSearchResult{id, std::move(title), std::move(url), std::move(snippet), std::move(published)};
}

TEST(WebSearchService, SendsTheDocumentedRequestAndReadsResults)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    server.route("POST", "/api/llm/v1/search",
                 ScriptedResponse::json(200, R"({"results": [
                     {"id": 4, "title": "Paris", "url": " https://p.example ", "snippet": " City ",
                      "published_time": "2024-01-02", "score": 0.9},
                     "not an object",
                     {"snippet": "no title, no id"},
                     {"id": 7.9, "title": "   ", "published_time": "   "}
                 ]})")
                     .drip(7, std::chrono::milliseconds(1)));

    // A base with trailing slashes still gives one "/" before v1/search.
    VovovUZSearchService service(QStringLiteral("  ") + server.url("/api/llm//").toString() + QStringLiteral(" "),
                                 signedIn());
    // The quotes in the query check that it is escaped as JSON and not pasted into the body.
    const QList<VovovUZSearchResult> results = await(service.search(QStringLiteral("weather \"today\"")));

    const RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.path(), "/api/llm/v1/search");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("authorization"), "Bearer tok");
    EXPECT_EQ(request.header("x-app-ts"), "17");
    // Compared as text, so the order of the members and the escaping count as well as the values.
    EXPECT_EQ(request.body,
              R"({"query":"weather \"today\"","top_k":8,"use_reranker":true,"reranker_top_n":5})");

    // The second element is a string and is dropped, yet it takes up position 2, so the third gets
    // both its id and its title from position 3. In the fourth, 7.9 is cut to 7, the blank title
    // becomes "Result 4" after its position, not its id, and the blank time counts as none.
    const QList<VovovUZSearchResult> expected = {
        result(4, QStringLiteral("Paris"), QStringLiteral("https://p.example"), QStringLiteral("City"),
               QStringLiteral("2024-01-02")),
        // Positions count every element, objects or not.
        result(3, QStringLiteral("Result 3"), QString(), QStringLiteral("no title, no id")),
        result(7, QStringLiteral("Result 4"), QString(), QString()),
    };
    EXPECT_EQ(results, expected);
}

TEST(WebSearchService, NoResultsMemberIsNoResults)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    // Queued responses are served in order: the first search gets an object without the member,
    // the second an empty list. Both must give an empty list and no failure.
    server.enqueue(ScriptedResponse::json(200, "{}"));
    server.enqueue(ScriptedResponse::json(200, R"({"results": []})"));
    VovovUZSearchService service(server.baseUrl().toString(), signedIn());
    EXPECT_TRUE(await(service.search(QStringLiteral("q"))).isEmpty());
    EXPECT_TRUE(await(service.search(QStringLiteral("q"))).isEmpty());
}

TEST(WebSearchService, Failures)
{
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listen());
    struct Case {
        const char *name;
        ScriptedResponse response;
        QString expected; // a prefix of the failure's text
    };
    // An error status quotes the body, while a body of the wrong shape fails with the type that
    // was found. A wrongly typed member fails the whole search rather than being skipped, unlike a
    // list element that is not an object.
    const QList<Case> cases = {
        {"error status quotes status and body", ScriptedResponse::json(402, R"({"error":"no credit"})"),
         QStringLiteral(R"(HttpException: Zolvi AI search failed: 402 - {"error":"no credit"})")},
        {"not JSON", ScriptedResponse::text(200, "<html>"), QStringLiteral("FormatException: ")},
        {"not an object", ScriptedResponse::json(200, "[]"), QStringLiteral("type 'array'")},
        {"results not an array", ScriptedResponse::json(200, R"({"results": {}})"), QStringLiteral("type 'object'")},
        {"title of the wrong type", ScriptedResponse::json(200, R"({"results": [{"title": 5}]})"),
         QStringLiteral("type 'number'")},
        {"score of the wrong type", ScriptedResponse::json(200, R"({"results": [{"title": "t", "score": "high"}]})"),
         QStringLiteral("type 'string'")},
    };
    // One service runs through all the cases, so a failed search must not spoil the next one.
    VovovUZSearchService service(server.baseUrl().toString(), signedIn());
    for (const Case &c : cases) {
        server.enqueue(c.response);
        const QString failure = failureOf(service.search(QStringLiteral("q")));
        // Only the start is compared, since what follows in a parser's message is not part of the
        // expectation.
        EXPECT_TRUE(failure.startsWith(c.expected)) << c.name << ": " << failure.toStdString();
    }

    // Without account headers nothing is sent.
    const int before = server.requestCount();
    VovovUZSearchService signedOut(server.baseUrl().toString(), std::make_shared<FakeAuthService>());
    EXPECT_EQ(failureOf(signedOut.search(QStringLiteral("q"))),
              QStringLiteral("HttpException: Zolvi AI authentication missing: unable to perform web search."));
    EXPECT_EQ(server.requestCount(), before);
}

TEST(WebSearchAugmentation, ContextBlocks)
{
    const QList<VovovUZSearchResult> results = {
        result(1, QStringLiteral("A"), QStringLiteral("https://a"), QStringLiteral("alpha"), QStringLiteral("2024")),
        result(2, QStringLiteral("B"), QString(), QString()),
    };
    // Blocks are numbered by id and parted by a blank line. The URL line stays even when there is
    // no address, and an empty snippet still leaves the line break before it, which is why the
    // text ends in one. The publication line is left out when there is no time.
    EXPECT_EQ(buildSearchContext(results),
              QStringLiteral("[1] A\nURL: https://a\nalpha\nPublished: 2024\n\n[2] B\nURL: \n"));
}

TEST(WebSearchAugmentation, TableOfMessageLists)
{
    // The exact text for the query "q" and the single result below; the cases build their expected
    // messages from it.
    const QString block = QStringLiteral(
        "You are a helpful assistant with access to web search results. Use the search results below to answer the "
        "user's question. Cite sources using bracketed numbers like [1], [2], etc. If the search results do not "
        "contain relevant information, say so.\n\nWeb Search Results for: \"q\"\n\n[1] T\nURL: u\ns");
    const QList<VovovUZSearchResult> one = {result(1, QStringLiteral("T"), QStringLiteral("u"), QStringLiteral("s"))};
    // Two system messages with different texts, so that a block added to the wrong one, or to
    // both, is noticed.
    const ChatMessage time{QStringLiteral("system"), QStringLiteral("Current local time: x")};
    const ChatMessage prompt{QStringLiteral("system"), QStringLiteral("Be helpful and concise.")};
    const ChatMessage user{QStringLiteral("user"), QStringLiteral("q")};
    const ChatMessage emptySystem{QStringLiteral("system"), QString()};

    struct Case {
        const char *name;
        QList<ChatMessage> messages;
        QList<VovovUZSearchResult> results;
        QList<ChatMessage> expected;
    };
    // The block goes before the existing content with a blank line between, so the original
    // instructions are kept. The last case shows that the first system message is found wherever
    // it stands and is not moved to the front, and that the blank line is added even when its
    // content is empty.
    const QList<Case> cases = {
        {"no results: unchanged", {time, prompt, user}, {}, {time, prompt, user}},
        {"only the first system message gets the block",
         {time, prompt, user},
         one,
         {{QStringLiteral("system"), block + QStringLiteral("\n\nCurrent local time: x")}, prompt, user}},
        {"no system message: a new one in front", {user}, one, {{QStringLiteral("system"), block}, user}},
        {"a system message without content", {user, emptySystem}, one,
         {user, {QStringLiteral("system"), block + QStringLiteral("\n\n")}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(buildSearchAugmentedMessages(c.messages, QStringLiteral("q"), c.results), c.expected) << c.name;
}

} // namespace
