/*
 * Runs a web search against the product cloud and folds the hits into a chat request. search()
 * first obtains account headers from the auth service, posts the query, and turns the objects in
 * the answer's results array into result values through fromJson(). buildSearchAugmentedMessages()
 * takes such values, has buildSearchContext() print them as numbered blocks, and places the text
 * in a system message. The number stored with a result is the one printed in brackets, so it links
 * a citation back to its source.
 */
#include "services/chat/vovovuz_search_service.h"

#include "services/wire/http_stream_transport.h"
#include "utils/exceptions.h"

#include <QUrl>

#include <cmath>

namespace zolvi {

namespace {

const QString kSystem = QStringLiteral("system");

// The results of one search: a few short snippets.
constexpr qsizetype kAnswerLimit = 4 * 1024 * 1024;

// The bracketed numbers asked for here are the ones buildSearchContext() prints before each title;
// change the two together.
const QString kSearchInstruction = QStringLiteral(
    "You are a helpful assistant with access to web search results. Use the search results below to answer the "
    "user's question. Cite sources using bracketed numbers like [1], [2], etc. If the search results do not "
    "contain relevant information, say so.");

// An optional member: none when absent or null, TypeError when present with another type.
const OrderedJson *optionalMember(const OrderedJson &map, const char *key, bool (OrderedJson::*hasType)() const noexcept,
                                  const char *wanted)
{
    const auto it = map.find(key);
    if (it == map.end() || it->is_null())
        return nullptr;
    if (!((*it).*hasType)())
        json::throwTypeError(&*it, QString::fromLatin1(wanted), QString::fromLatin1(key));
    // Points into map, so it is valid only while map lives unchanged.
    return &*it;
}

std::optional<QString> optionalText(const OrderedJson &map, const char *key)
{
    const OrderedJson *value = optionalMember(map, key, &OrderedJson::is_string, "String?");
    return value ? std::optional<QString>(QString::fromStdString(value->get<std::string>())) : std::nullopt;
}

} // namespace

VovovUZSearchResult VovovUZSearchResult::fromJson(const OrderedJson &map, int position)
{
    VovovUZSearchResult result;
    const OrderedJson *id = optionalMember(map, "id", &OrderedJson::is_number, "num?");
    const std::optional<QString> title = optionalText(map, "title");
    const std::optional<QString> url = optionalText(map, "url");
    const std::optional<QString> snippet = optionalText(map, "snippet");
    const std::optional<QString> published = optionalText(map, "published_time");
    optionalMember(map, "score", &OrderedJson::is_number, "num?"); // checked, not kept

    if (id) {
        // A fractional id is cut toward zero: 3.9 gives 3.
        result.id = id->is_number_integer() ? int(id->get<qint64>()) : int(std::trunc(id->get<double>()));
    } else {
        // Without an id the place in the answer serves, so the block still has a number to cite.
        result.id = position;
    }
    // A blank title counts as missing, and position 3 then gives "Result 3". A title that is kept
    // stays untrimmed, unlike url and snippet.
    if (title && !title->trimmed().isEmpty())
        result.title = *title;
    else
        result.title = QStringLiteral("Result ") + QString::number(std::max(position, 1));
    result.url = url.value_or(QString()).trimmed();
    result.snippet = snippet.value_or(QString()).trimmed();
    // A blank time stays unset, which makes buildSearchContext() leave out the Published line.
    if (published && !published->trimmed().isEmpty())
        result.publishedTime = *published;
    return result;
}

VovovUZSearchService::VovovUZSearchService(QString baseUrl, std::shared_ptr<AuthService> authService)
    : m_baseUrl(baseUrl.trimmed())
    , m_authService(std::move(authService))
{
}

QCoro::Task<QList<VovovUZSearchResult>> VovovUZSearchService::search(QString query) const
{
    // Members are copied before the first co_await: nothing after it reads this object, and the
    // local pointer keeps the auth service alive while its coroutine is suspended.
    auto auth = m_authService;
    QString base = m_baseUrl;
    const HttpTimeouts timeouts = m_timeouts;
    std::optional<QMap<QString, QString>> account;
    if (auth)
        account = co_await auth->getCloudflareAuthHeaders();
    // Reached both with no auth service and with one that gave no headers; either way nothing has
    // been sent to the search endpoint yet.
    if (!account)
        throw HttpException(QStringLiteral("Zolvi AI authentication missing: unable to perform web search."));

    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);

    HttpRequest http;
    http.method = "POST";
    http.url = QUrl(base + QStringLiteral("/v1/search"));
    http.headers.emplaceBack("Content-Type", "application/json");
    // Credentials: a redirect to another origin leaves them behind.
    for (auto it = account->cbegin(); it != account->cend(); ++it)
        http.addSecretHeader(it.key().toUtf8(), it.value().toUtf8());
    OrderedJson body = OrderedJson::object();
    body["query"] = query.toStdString();
    body["top_k"] = 8;
    body["use_reranker"] = true;
    body["reranker_top_n"] = 5;
    http.body = QByteArray::fromStdString(body.dump());
    http.timeouts = timeouts;

    HttpStreamTransport transport;
    const HttpResponse response = co_await transport.fetch(std::move(http), kAnswerLimit);
    const QString text = QString::fromUtf8(response.body);
    // The status is judged before parsing, so an error page that is not JSON is reported with its
    // status and text rather than as a parse failure.
    if (response.statusCode >= 400)
        throw HttpException(QStringLiteral("Zolvi AI search failed: %1 - %2").arg(response.statusCode).arg(text));

    const OrderedJson decoded = json::parse(text);
    if (!decoded.is_object())
        json::throwTypeError(&decoded, QStringLiteral("Map<String, dynamic>"), QStringLiteral("body"));
    QList<VovovUZSearchResult> results;
    const auto entries = decoded.find("results");
    // A missing or null results member means no hits, not an error; a type other than array
    // throws.
    if (entries == decoded.end() || entries->is_null())
        co_return results;
    if (!entries->is_array())
        json::throwTypeError(&*entries, QStringLiteral("List<dynamic>?"), QStringLiteral("results"));
    int position = 0;
    for (const OrderedJson &entry : *entries) {
        // Counts entries that are skipped as well, so numbers follow the array: with an object, a
        // string and an object, the second object gets position 3.
        ++position;
        if (entry.is_object())
            results.append(VovovUZSearchResult::fromJson(entry, position));
    }
    co_return results;
}

QString buildSearchContext(const QList<VovovUZSearchResult> &results)
{
    QStringList blocks;
    blocks.reserve(results.size());
    for (const VovovUZSearchResult &result : results) {
        QString block = QLatin1Char('[') + QString::number(result.id) + QStringLiteral("] ") + result.title
            + QStringLiteral("\nURL: ") + result.url + QLatin1Char('\n') + result.snippet;
        if (result.publishedTime)
            block += QStringLiteral("\nPublished: ") + *result.publishedTime;
        blocks.append(block);
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QList<ChatMessage> buildSearchAugmentedMessages(const QList<ChatMessage> &messages, const QString &query,
                                                const QList<VovovUZSearchResult> &results)
{
    if (results.isEmpty())
        return messages;
    const QString searchBlock = kSearchInstruction + QStringLiteral("\n\nWeb Search Results for: \"") + query
        + QStringLiteral("\"\n\n") + buildSearchContext(results);

    QList<ChatMessage> augmented;
    augmented.reserve(messages.size() + 1);
    bool merged = false;
    for (const ChatMessage &message : messages) {
        // Only the first system message is extended; later ones pass through as they are.
        if (!merged && message.role == kSystem) {
            augmented.append({kSystem, searchBlock + QStringLiteral("\n\n") + message.content});
            merged = true;
        } else {
            augmented.append(message);
        }
    }
    // The extra slot reserved above is for this case.
    if (!merged)
        augmented.prepend({kSystem, searchBlock});
    return augmented;
}

} // namespace zolvi
