#pragma once

#include "support/loopback_http_server.h"

#include "utils/json_utils.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <string>
#include <unordered_set>

namespace zolvi::test {

// The product cloud's account and sync service as its wire format documents it, on a loopback
// server, with state of its own:
//   POST <base>/auth/register-password   Bearer <hosted token>; stores the PBKDF2 hash and salt
//   POST <base>/auth/login               signed; the password checked against hash and salt
//   POST <base>/auth/refresh             signed; a refresh token that has not expired
//   GET  <base>/sync/meta, POST <base>/sync/push, POST <base>/sync/pull
// Sync calls need a bearer token that has not expired (by `clock`) or the account's id and
// password. Every row pushed or added gets the next position of its kind; a pull hands out the
// rows past the cursors in pages, and the meta times are the newest position of each kind.
// Faults are scripted per path and used before the real answer.
class FakeProductCloud {
public:
    static constexpr const char *kBase = "/api/sync";

    explicit FakeProductCloud(LoopbackHttpServer &server);

    QString baseUrl() const;

    struct Account {
        QString id;
        QString username;
        QByteArray hash;
        QByteArray salt;
        int iterations = 0;
    };
    // An account as if registered earlier; its hash is made from `password` here.
    void addAccount(const QString &id, const QString &password);
    // Registrations carrying one of these hosted tokens are accepted.
    QSet<QString> hostedTokens{QStringLiteral("hosted-token")};

    // The answers of the next requests to `path` (e.g. "/auth/login"), one each, before the
    // real ones.
    void failNext(const QByteArray &path, ScriptedResponse response, int times = 1);
    // Adds a row as another device would push it; `kind` is "messages", "conversations" or
    // "workspaces".
    void addRemoteRow(const QString &kind, OrderedJson row);
    // Drops the rows of a kind; positions go on from where they were.
    void forgetRows(const QString &kind)
    {
        m_rows.remove(kind);
        m_ids.remove(kind);
    }
    // The newest position of a kind (0 without rows).
    qint64 position(const QString &kind) const;
    // Rows of a kind in position order.
    QList<OrderedJson> rows(const QString &kind) const;

    // Requests that reached `path` (after the base), in order.
    QList<RecordedRequest> requestsTo(const QByteArray &path) const;

    std::function<qint64()> clock;
    qint64 accessLifetimeMs = 15 * 60 * 1000;
    qint64 refreshLifetimeMs = 30LL * 24 * 60 * 60 * 1000;
    // Leave "access_expires_at" out of token answers.
    bool omitAccessExpiry = false;
    // Rows per pull page at most (the request's limit, when smaller, wins).
    int pageSize = 500;
    // Count of token answers handed out.
    int tokensIssued = 0;

    QMap<QString, Account> accounts;

private:
    struct Token {
        QString accountId;
        qint64 expiresAt = 0;
    };
    struct StoredRow {
        qint64 position = 0;
        OrderedJson row;
    };

    ScriptedResponse answer(const RecordedRequest &request);
    ScriptedResponse registerPassword(const RecordedRequest &request);
    ScriptedResponse login(const OrderedJson &body);
    ScriptedResponse refresh(const OrderedJson &body);
    ScriptedResponse tokens(const QString &accountId);
    bool passwordMatches(const QString &accountId, const QString &password) const;
    bool authorised(const RecordedRequest &request) const;
    ScriptedResponse meta() const;
    ScriptedResponse push(const OrderedJson &body);
    ScriptedResponse pull(const OrderedJson &body) const;
    void store(const QString &kind, OrderedJson row);

    LoopbackHttpServer &m_server;
    QMap<QByteArray, QList<ScriptedResponse>> m_faults;
    QHash<QString, Token> m_accessTokens;
    QHash<QString, Token> m_refreshTokens;
    QMap<QString, QList<StoredRow>> m_rows;
    // The ids in m_rows: a push of ten thousand new rows must not search the list for each.
    QMap<QString, std::unordered_set<std::string>> m_ids;
    QMap<QString, qint64> m_positions;
    int m_nextAccount = 1;
};

} // namespace zolvi::test
