#pragma once

#include "services/cloud/auth_service.h"
#include "services/chat/chat_service.h"
#include "utils/json_utils.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace zolvi {

// One ranked source of a web search, numbered for citation.
struct VovovUZSearchResult {
    int id = 0;
    QString title; // never empty
    QString url;
    QString snippet;
    std::optional<QString> publishedTime;

    bool operator==(const VovovUZSearchResult &) const = default;

    // `position` is the entry's 1-based place in the answer's results array. A member of the
    // wrong type throws TypeError.
    static VovovUZSearchResult fromJson(const OrderedJson &map, int position);
};

// The product cloud's web search, for chat turns whose provider cannot search by itself:
//
//   POST <base>/v1/search   {"query", "top_k": 8, "use_reranker": true, "reranker_top_n": 5}
//   -> {"results": [{"id", "title", "url", "snippet", "published_time", "score"}, ...]}
//
// <base> is the LLM proxy base with trailing "/" removed. Requests carry the account headers.
class VovovUZSearchService {
public:
    VovovUZSearchService(QString baseUrl, std::shared_ptr<AuthService> authService);

    const QString &baseUrl() const { return m_baseUrl; }

    // The results in answer order. Throws HttpException "Zolvi AI authentication missing:
    // unable to perform web search." without account headers, HttpException "Zolvi AI search
    // failed: <status> - <body>" for a status of 400 or above, the decoder's or a type error
    // for a malformed answer, and the transport's failure when the request does not get
    // through in time (TimeoutException, see setTimeouts).
    QCoro::Task<QList<VovovUZSearchResult>> search(QString query) const;

    // Time limits of a search: for the answer to start and for silence while it arrives; the
    // chat clients' (ChatService::defaultStreamTimeouts) unless set.
    void setTimeouts(HttpTimeouts timeouts) { m_timeouts = timeouts; }

private:
    QString m_baseUrl;
    std::shared_ptr<AuthService> m_authService;
    HttpTimeouts m_timeouts = ChatService::defaultStreamTimeouts();
};

// The results as numbered source blocks separated by blank lines.
QString buildSearchContext(const QList<VovovUZSearchResult> &results);

// The request messages with the search results put in front of the first system message (or,
// without one, in a new system message at the start). No results: the messages unchanged.
QList<ChatMessage> buildSearchAugmentedMessages(const QList<ChatMessage> &messages, const QString &query,
                                                const QList<VovovUZSearchResult> &results);

} // namespace zolvi
