/*
 * Answers a client's account and sync calls from state kept in memory, so that sign-in, token
 * renewal and paging can be tested on one machine. answer() gets the requests under kBase: a
 * scripted fault goes out first, then the auth routes, and the sync routes only after authorised()
 * has accepted the caller. login() and refresh() both end in tokens(), which fills the maps that
 * authorised() and refresh() look into. Pushed rows and rows added by a test both pass through
 * store(), whose per-kind positions drive meta() and the cursors of pull().
 */
#include "support/fake_product_cloud.h"

#include "services/cloud/account_auth_service.h"

#include <QDateTime>
#include <QUuid>

namespace zolvi::test {

namespace {

const QStringList kKinds{QStringLiteral("messages"), QStringLiteral("conversations"), QStringLiteral("workspaces")};

ScriptedResponse jsonAnswer(int status, const OrderedJson &body)
{
    return ScriptedResponse::json(status, QByteArray::fromStdString(body.dump()));
}

ScriptedResponse error(int status, const char *message)
{
    OrderedJson body = OrderedJson::object();
    body["error"] = message;
    return jsonAnswer(status, body);
}

// With exceptions turned off, broken JSON comes back as a discarded value, so a malformed body and
// a valid one that is not an object, such as an array, both end as nullopt.
std::optional<OrderedJson> parseObject(const QByteArray &bytes)
{
    OrderedJson json = OrderedJson::parse(bytes.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    return json;
}

QString text(const OrderedJson &body, const char *name)
{
    const auto it = body.find(name);
    return it != body.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

} // namespace

// The route captures this, so the object has to live as long as the server may still receive
// requests. The empty method matches GET and POST alike. A test can replace clock to pass an
// expiry time without waiting.
FakeProductCloud::FakeProductCloud(LoopbackHttpServer &server)
    : clock([] { return QDateTime::currentMSecsSinceEpoch(); })
    , m_server(server)
{
    m_server.route("", kBase, [this](const RecordedRequest &request) { return answer(request); }, PathMatch::Prefix);
}

QString FakeProductCloud::baseUrl() const { return m_server.url(kBase).toString(); }

// Adding an id that exists already replaces that account. The salt is fixed, and the hash is made
// with the same function passwordMatches() uses, so the password given here signs in.
void FakeProductCloud::addAccount(const QString &id, const QString &password)
{
    Account account;
    account.id = id;
    account.username = QStringLiteral("User");
    account.salt = QByteArray(16, 's');
    account.iterations = 1000; // the server keeps whatever count the client sent
    account.hash = AccountAuthService::pbkdf2(password.toUtf8(), account.salt, account.iterations);
    accounts.insert(id, account);
}

void FakeProductCloud::failNext(const QByteArray &path, ScriptedResponse response, int times)
{
    for (int i = 0; i < times; ++i)
        m_faults[path].append(response);
}

QList<RecordedRequest> FakeProductCloud::requestsTo(const QByteArray &path) const
{
    return m_server.requestsTo(QByteArray(kBase) + path);
}

ScriptedResponse FakeProductCloud::answer(const RecordedRequest &request)
{
    // The keys of m_faults and the routes below leave the base out: /api/sync/auth/login becomes
    // /auth/login.
    const QByteArray path = request.path().mid(qsizetype(qstrlen(kBase)));
    // Faults come before the checks, so a scripted answer goes out even for an unauthorised or
    // malformed request.
    auto fault = m_faults.find(path);
    if (fault != m_faults.end() && !fault->isEmpty())
        return fault->takeFirst();

    // Registration is authorised by a hosted token instead of an access token, so it has to be
    // handled before authorised() is asked.
    if (path == "/auth/register-password")
        return registerPassword(request);
    const std::optional<OrderedJson> body = parseObject(request.body);
    const bool signedRequest = request.hasHeader("X-App-Ts") && request.hasHeader("X-App-Sig");
    if (path == "/auth/login" || path == "/auth/refresh") {
        if (!body || !signedRequest)
            return error(400, "bad request");
        return path == "/auth/login" ? login(*body) : refresh(*body);
    }
    if (!authorised(request))
        return error(401, "unauthorized");
    if (path == "/sync/meta" && request.method == "GET")
        return meta();
    if (!body)
        return error(400, "body is not a JSON object");
    if (path == "/sync/push")
        return push(*body);
    if (path == "/sync/pull")
        return pull(*body);
    return error(404, "no such route");
}

// ---- Accounts -----------------------------------------------------------------------------------

ScriptedResponse FakeProductCloud::registerPassword(const RecordedRequest &request)
{
    const QByteArray bearer = request.header("Authorization");
    if (!bearer.startsWith("Bearer ") || !hostedTokens.contains(QString::fromUtf8(bearer.mid(7))))
        return error(401, "Invalid token");
    const std::optional<OrderedJson> body = parseObject(request.body);
    if (!body || text(*body, "algo") != QLatin1String("PBKDF2-HMAC-SHA256"))
        return error(400, "bad request");
    Account account;
    account.hash = QByteArray::fromBase64(text(*body, "passwordHash").toLatin1());
    account.salt = QByteArray::fromBase64(text(*body, "salt").toLatin1());
    account.iterations = body->value("iterations", 0);
    const QString existing = text(*body, "existingAccountId");
    // Registering for an existing account keeps its id and username and replaces hash, salt and
    // count, so only the new password signs in.
    if (!existing.isEmpty()) {
        if (!accounts.contains(existing))
            return error(404, "no such account");
        account.id = existing;
        account.username = accounts.value(existing).username;
    } else {
        account.id = QStringLiteral("acct-%1").arg(m_nextAccount++);
        account.username = text(*body, "username");
    }
    accounts.insert(account.id, account);
    OrderedJson out = OrderedJson::object();
    out["accountId"] = account.id.toStdString();
    out["username"] = account.username.toStdString();
    return jsonAnswer(200, out);
}

bool FakeProductCloud::passwordMatches(const QString &accountId, const QString &password) const
{
    const auto it = accounts.constFind(accountId);
    if (it == accounts.cend() || it->iterations <= 0)
        return false;
    return AccountAuthService::pbkdf2(password.toUtf8(), it->salt, it->iterations) == it->hash;
}

ScriptedResponse FakeProductCloud::tokens(const QString &accountId)
{
    // Read once, so that the stored expiry and the one in the answer agree: at 1000 with a
    // lifetime of 900000 ms both say 901000.
    const qint64 now = clock();
    const QString access = QStringLiteral("at-") + QUuid::createUuid().toString(QUuid::Id128);
    const QString refreshToken = QStringLiteral("rt-") + QUuid::createUuid().toString(QUuid::Id128);
    m_accessTokens.insert(access, {accountId, now + accessLifetimeMs});
    m_refreshTokens.insert(refreshToken, {accountId, now + refreshLifetimeMs});
    ++tokensIssued;
    OrderedJson out = OrderedJson::object();
    out["access_token"] = access.toStdString();
    if (!omitAccessExpiry)
        out["access_expires_at"] = now + accessLifetimeMs;
    out["refresh_token"] = refreshToken.toStdString();
    out["refresh_expires_at"] = now + refreshLifetimeMs;
    return jsonAnswer(200, out);
}

ScriptedResponse FakeProductCloud::login(const OrderedJson &body)
{
    const QString accountId = text(body, "accountId");
    if (text(body, "deviceId").isEmpty() || !passwordMatches(accountId, text(body, "password")))
        return error(401, "invalid credentials");
    return tokens(accountId);
}

ScriptedResponse FakeProductCloud::refresh(const OrderedJson &body)
{
    // The token must belong to the account named in the body, and one whose expiry equals the
    // current time counts as expired.
    const auto it = m_refreshTokens.constFind(text(body, "refresh_token"));
    if (it == m_refreshTokens.cend() || it->expiresAt <= clock() || it->accountId != text(body, "accountId"))
        return error(401, "invalid refresh token");
    // Copied out before erase() makes the iterator invalid. A refresh token works once; the answer
    // carries its successor.
    const QString accountId = it->accountId;
    m_refreshTokens.erase(it);
    return tokens(accountId);
}

bool FakeProductCloud::authorised(const RecordedRequest &request) const
{
    const QByteArray bearer = request.header("Authorization");
    // A bearer header decides alone: with an unknown or expired token the X-User-ID and X-Password
    // pair is not tried.
    if (bearer.startsWith("Bearer ")) {
        const auto it = m_accessTokens.constFind(QString::fromUtf8(bearer.mid(7)));
        return it != m_accessTokens.cend() && it->expiresAt > clock();
    }
    if (request.hasHeader("X-User-ID"))
        return passwordMatches(QString::fromUtf8(request.header("X-User-ID")),
                               QString::fromUtf8(request.header("X-Password")));
    return false;
}

// ---- Sync ---------------------------------------------------------------------------------------

qint64 FakeProductCloud::position(const QString &kind) const { return m_positions.value(kind, 0); }

QList<OrderedJson> FakeProductCloud::rows(const QString &kind) const
{
    QList<OrderedJson> out;
    for (const StoredRow &stored : m_rows.value(kind))
        out.append(stored.row);
    return out;
}

// Positions only grow, and a row whose id is stored already is dropped and appended again. With a
// at 1 and b at 2, storing a once more leaves b at 2 and a at 3, so a client whose cursor is 2
// pulls the new a.
void FakeProductCloud::store(const QString &kind, OrderedJson row)
{
    const qint64 next = position(kind) + 1;
    m_positions.insert(kind, next);
    QList<StoredRow> &list = m_rows[kind];
    const std::string id = row.value("id", std::string());
    if (!m_ids[kind].insert(id).second)
        list.removeIf([&id](const StoredRow &stored) { return stored.row.value("id", std::string()) == id; });
    // Rows of the other two kinds carry their position; workspaces go out as they came in.
    if (kind != QLatin1String("workspaces"))
        row["syncVersion"] = next;
    list.append({next, std::move(row)});
}

void FakeProductCloud::addRemoteRow(const QString &kind, OrderedJson row) { store(kind, std::move(row)); }

ScriptedResponse FakeProductCloud::meta() const
{
    OrderedJson out = OrderedJson::object();
    out["workspacesUpdatedAt"] = position(QStringLiteral("workspaces"));
    out["conversationsUpdatedAt"] = position(QStringLiteral("conversations"));
    out["messagesUpdatedAt"] = position(QStringLiteral("messages"));
    return jsonAnswer(200, out);
}

ScriptedResponse FakeProductCloud::push(const OrderedJson &body)
{
    // All three arrays are checked before the first row is stored, so a push refused here changes
    // nothing.
    for (const QString &kind : kKinds) {
        const auto it = body.find(kind.toStdString());
        if (it == body.end() || !it->is_array())
            return error(400, "missing array");
    }
    for (const QString &kind : kKinds) {
        for (const OrderedJson &row : body[kind.toStdString()])
            store(kind, row);
    }
    OrderedJson out = OrderedJson::object();
    out["success"] = true;
    return jsonAnswer(200, out);
}

ScriptedResponse FakeProductCloud::pull(const OrderedJson &body) const
{
    const auto cursors = body.find("cursors");
    if (cursors == body.end() || !cursors->is_object())
        return error(400, "missing cursors");
    // The smaller of the two limits holds for each kind separately, not for the answer as a whole.
    const int limit = std::min(pageSize, body.value("limit", 500));
    OrderedJson out = OrderedJson::object();
    OrderedJson newCursors = OrderedJson::object();
    bool hasMore = false;
    for (const QString &kind : kKinds) {
        const qint64 cursor = cursors->value(kind.toStdString(), qint64(0));
        OrderedJson list = OrderedJson::array();
        // Starts at the request's cursor so that a kind with nothing new hands the same cursor
        // back.
        qint64 last = cursor;
        for (const StoredRow &stored : m_rows.value(kind)) {
            if (stored.position <= cursor)
                continue;
            // A further row beyond a full page proves there is more. With a limit of 2 and rows at
            // 1, 2 and 3, cursor 0 yields rows 1 and 2, new cursor 2 and hasMore true; the next
            // pull of that kind yields row 3 and finds nothing beyond it.
            if (int(list.size()) == limit) {
                hasMore = true;
                break;
            }
            list.push_back(stored.row);
            last = stored.position;
        }
        out[kind.toStdString()] = std::move(list);
        newCursors[kind.toStdString()] = last;
    }
    out["newCursors"] = std::move(newCursors);
    out["hasMore"] = hasMore;
    return jsonAnswer(200, out);
}

} // namespace zolvi::test
