// The sync service's requests: meta, push and pull, and the retry wrapper around push and pull.

#include "services/cloud/account_auth_service.h"
#include "services/cloud/cloud_sync_service.h"
#include "storage/sqlite_storage.h"
#include "utils/log.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QtConcurrent/QtConcurrent>

namespace zolvi {

namespace {

// A push or meta answer is small; a pull page of 500 rows is not.
constexpr qsizetype kSmallAnswerLimit = 4 * 1024 * 1024;
constexpr qsizetype kPageAnswerLimit = 256 * 1024 * 1024;

// The array keys of a pull page and the kinds of cursor. readPage() pairs them with its lists by
// position, so a reordering here must be made there too.
const QStringList kRowKinds{QStringLiteral("messages"), QStringLiteral("conversations"), QStringLiteral("workspaces")};

// The 426 answer as the failure it stands for.
UpgradeRequiredException upgradeDemand(const QByteArray &body)
{
    logLine(QStringLiteral("[SyncService] Server requires app update"));
    std::optional<qint64> minBuild;
    QString message = QStringLiteral("App update required");
    // With exceptions off, a body that is not JSON gives a discarded value, so even an empty
    // answer ends as an upgrade demand with the default text. Each member is read on its own:
    // {"min_build": 42} sets the build and keeps the default message, while {"min_build": "42"}
    // sets neither.
    const OrderedJson json = OrderedJson::parse(body.toStdString(), nullptr, false);
    if (!json.is_discarded() && json.is_object()) {
        const auto build = json.find("min_build");
        if (build != json.end() && build->is_number_integer())
            minBuild = build->get<qint64>();
        const auto text = json.find("message");
        if (text != json.end() && text->is_string())
            message = json::toQ(text->get<std::string>());
    }
    return UpgradeRequiredException(minBuild, message);
}

// The rows of a push, built into its body on a worker.
struct PushRows {
    QString workspaceId;
    QList<OrderedJson> messages;
    QList<OrderedJson> conversations;
    QList<OrderedJson> workspaces;
    // Left out of the body when empty. It does not cause a push by itself: push() looks only at
    // the three lists.
    std::optional<OrderedJson> workspace;
};

// Takes the rows: copying ten thousand of them would cost as much as writing them out.
QByteArray pushBody(PushRows rows)
{
    const auto array = [](QList<OrderedJson> &list) {
        OrderedJson out = OrderedJson::array();
        for (OrderedJson &row : list)
            out.push_back(std::move(row));
        return out;
    };
    OrderedJson body = OrderedJson::object();
    body["workspaceId"] = json::toStd(rows.workspaceId);
    body["messages"] = array(rows.messages);
    body["conversations"] = array(rows.conversations);
    body["workspaces"] = array(rows.workspaces);
    if (rows.workspace)
        body["workspace"] = std::move(*rows.workspace);
    return QByteArray::fromStdString(body.dump());
}

// A push's body and what it sent of each row, to confirm only rows that did not change meanwhile.
struct BuiltPush {
    QByteArray body;
    SyncStamps messages;
    SyncStamps conversations;
    SyncStamps workspaces;
};

// Maps each row's id to its updatedAt: {"id": "a", "updatedAt": 500} gives "a" -> 500. A row
// without an updatedAt is noted as 0.
SyncStamps stampsOf(const QList<OrderedJson> &rows)
{
    SyncStamps stamps;
    for (const OrderedJson &row : rows)
        stamps.insert(json::toQ(row.value("id", std::string())), row.value("updatedAt", qint64(0)));
    return stamps;
}

// One pull page as read on a worker; `failure` says why it cannot be applied.
struct Page {
    QList<OrderedJson> messages;
    QList<OrderedJson> conversations;
    QList<OrderedJson> workspaces;
    // Kind -> cursor, for the kinds the page moves.
    QMap<QString, qint64> newCursors;
    bool hasMore = false;
    // Must be checked first: the lists may already hold rows read before the bad member was found.
    std::optional<QString> failure;
};

// Runs on a worker and reports a bad reply through `failure` instead of throwing. The three row
// arrays are required, even if empty; newCursors and hasMore may be absent or null. As the whole
// page is checked before anything is stored, a malformed page applies no rows at all.
Page readPage(const QByteArray &bytes)
{
    Page page;
    OrderedJson json = OrderedJson::parse(bytes.toStdString(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        page.failure = QStringLiteral("Pull failed: the reply is not a JSON object");
        return page;
    }
    QList<OrderedJson> *lists[] = {&page.messages, &page.conversations, &page.workspaces};
    for (int i = 0; i < 3; ++i) {
        const auto it = json.find(kRowKinds[i].toStdString());
        if (it == json.end() || !it->is_array()) {
            page.failure = QStringLiteral("Pull failed: \"%1\" is missing or not an array").arg(kRowKinds[i]);
            return page;
        }
        for (OrderedJson &row : *it)
            lists[i]->append(std::move(row));
    }
    const auto cursors = json.find("newCursors");
    if (cursors != json.end() && !cursors->is_null()) {
        if (!cursors->is_object()) {
            page.failure = QStringLiteral("Pull failed: \"newCursors\" is not an object");
            return page;
        }
        // A kind without a value stays out of the map, and pull() then keeps its old cursor.
        // {"messages": 40, "workspaces": null} yields just messages -> 40.
        for (const QString &kind : kRowKinds) {
            const auto value = cursors->find(kind.toStdString());
            if (value == cursors->end() || value->is_null())
                continue;
            if (!value->is_number_integer()) {
                page.failure = QStringLiteral("Pull failed: cursor \"%1\" is not an integer").arg(kind);
                return page;
            }
            page.newCursors.insert(kind, value->get<qint64>());
        }
    }
    const auto more = json.find("hasMore");
    if (more != json.end() && !more->is_null()) {
        if (!more->is_boolean()) {
            page.failure = QStringLiteral("Pull failed: \"hasMore\" is not a bool");
            return page;
        }
        page.hasMore = more->get<bool>();
    }
    return page;
}

QString cursorsText(const SyncCursors &cursors)
{
    QStringList parts;
    for (const auto &[kind, cursor] : cursors)
        parts.append(kind + QStringLiteral(": ") + QString::number(cursor));
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

// Comparing one way is enough once the sizes match: a kind missing from b gives an empty optional,
// which equals no cursor. {messages: 5} and {workspaces: 5} therefore differ.
bool sameCursors(const SyncCursors &a, const SyncCursors &b)
{
    if (a.size() != b.size())
        return false;
    for (const auto &[kind, cursor] : a) {
        if (b.value(kind) != cursor)
            return false;
    }
    return true;
}

} // namespace

HttpRequest CloudSyncService::request(QByteArray method, const QString &path, const QMap<QString, QString> &headers,
                                      std::optional<QByteArray> jsonBody) const
{
    // The paths passed in start with a slash, so trailing ones on the base are cut to avoid a
    // double slash; a base ending in "//" loses both.
    QString base = m_deps.syncBaseUrl;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    HttpRequest out;
    out.method = std::move(method);
    out.url = QUrl(base + path);
    // The account's password and the signature stay with the sync host, like Authorization.
    out.secretHeaders = {"X-Password", "X-User-ID", "X-App-Sig"};
    out.headers = orderedAuthHeaders(headers);
    if (jsonBody) {
        out.headers.emplaceBack("Content-Type", "application/json");
        out.body = std::move(*jsonBody);
    }
    out.timeouts.response = m_deps.timings.response;
    out.timeouts.idle = m_deps.timings.idle;
    return out;
}

QCoro::Task<> CloudSyncService::wait(std::chrono::milliseconds pause)
{
    // The callable is copied into this coroutine's frame, because the service, and m_deps with it,
    // may be destroyed during the pause.
    auto sleep = m_deps.timings.sleep;
    co_await sleep(pause);
}

// Sends the request up to three times and returns the first answer below 500, so a 4xx, 426
// included, reaches the caller at once. Getting no answer is retried like a 5xx. The request must
// be one the server can take twice: an attempt that failed here may still have been carried out
// there.
QCoro::Task<HttpResponse> CloudSyncService::withRetry(HttpRequest request)
{
    constexpr int kAttempts = 3;
    QPointer<CloudSyncService> self(this);
    const qsizetype limit = request.url.path().endsWith(QLatin1String("/pull")) ? kPageAnswerLimit : kSmallAnswerLimit;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        std::exception_ptr failure;
        HttpResponse response;
        try {
            HttpStreamTransport transport;
            response = co_await transport.fetch(request, limit);
        } catch (const std::exception &e) {
            // The last transport failure goes out unchanged, whereas a third 5xx runs on to the
            // generic exception after the loop.
            if (attempt == kAttempts)
                throw;
            logLine(QStringLiteral("[SyncService] Request failed: %1, retry %2/3").arg(errorText(e)).arg(attempt));
            // A handler cannot co_await, so the failure is only noted here and the pause happens
            // below.
            failure = std::current_exception();
        }
        if (!failure) {
            if (response.statusCode < 500)
                co_return response;
            logLine(QStringLiteral("[SyncService] Server error %1, retry %2/3").arg(response.statusCode).arg(attempt));
        }
        requireAlive(self);
        // Doubles each round: 100 ms after the first attempt, 200 after the second, 400 after the
        // third. The service may be gone after the request as well as after the pause, hence the
        // check on both sides.
        co_await wait(std::chrono::milliseconds(100 << (attempt - 1)));
        requireAlive(self);
    }
    throw Exception(QStringLiteral("Max retries exceeded"));
}

// ---- Meta ---------------------------------------------------------------------------------------

QCoro::Task<std::optional<OrderedJson>> CloudSyncService::fetchMeta(QMap<QString, QString> headers)
{
    // Asks once, without withRetry(), and turns a failure into an empty result, because the pass
    // can go on without the meta: runPass() still pushes and merely skips the pull.
    try {
        HttpStreamTransport transport;
        HttpRequest metaRequest = request("GET", QStringLiteral("/sync/meta"), headers, std::nullopt);
        const HttpResponse response = co_await transport.fetch(std::move(metaRequest), kSmallAnswerLimit);
        if (response.statusCode != 200) {
            logLine(QStringLiteral("[SyncService] Failed to fetch sync meta: %1").arg(response.statusCode));
            co_return std::nullopt;
        }
        OrderedJson meta = OrderedJson::parse(response.body.toStdString(), nullptr, false);
        if (meta.is_discarded() || !meta.is_object())
            throw FormatException(QStringLiteral("The sync meta is not a JSON object"));
        co_return meta;
    } catch (const std::exception &e) {
        logLine(QStringLiteral("[SyncService] Error fetching sync meta: ") + errorText(e));
    }
    co_return std::nullopt;
}

// ---- Push ---------------------------------------------------------------------------------------

QCoro::Task<> CloudSyncService::push(QMap<QString, QString> headers)
{
    QPointer<CloudSyncService> self(this);
    // The service can be destroyed during any of the waits below, so only this local copy is used,
    // and no member, until requireAlive() has passed.
    auto storage = m_deps.storage;
    auto rows = std::make_shared<PushRows>();
    rows->messages = co_await storage->getDirtyMessages();
    rows->conversations = co_await storage->getDirtyConversations();
    rows->workspaces = co_await storage->getDirtyWorkspaces();
    rows->workspace = co_await storage->getWorkspaceSyncData();
    if (rows->messages.isEmpty() && rows->conversations.isEmpty() && rows->workspaces.isEmpty()) {
        logLine(QStringLiteral("[SyncService] No dirty records to push"));
        co_return;
    }
    const std::optional<Workspace> current = storage->getCurrentWorkspace();
    rows->workspaceId = current ? current->id() : QStringLiteral("account");

    logLine(QStringLiteral("[SyncService] Pushing %1 messages, %2 conversations, %3 workspaces")
                .arg(rows->messages.size())
                .arg(rows->conversations.size())
                .arg(rows->workspaces.size()));
    if (!rows->workspaces.isEmpty()) {
        QStringList entries;
        for (const OrderedJson &row : rows->workspaces)
            entries.append(QStringLiteral("%1(%2)").arg(json::textForm(row.value("id", OrderedJson())),
                                                         json::textForm(row.value("name", OrderedJson()))));
        logLine(QStringLiteral("[SyncService] Dirty workspaces: ") + entries.join(QStringLiteral(", ")));
    }

    // Writing out ten thousand rows, noting their stamps and freeing them each take longer than
    // a frame: the worker does all three and keeps the last reference to the rows.
    auto build = [rows = std::move(rows)]() mutable {
        BuiltPush built;
        // The stamps come first, since pushBody() moves the rows out and leaves nothing to read
        // them from.
        built.messages = stampsOf(rows->messages);
        built.conversations = stampsOf(rows->conversations);
        built.workspaces = stampsOf(rows->workspaces);
        built.body = pushBody(std::move(*rows));
        rows.reset();
        return built;
    };
    QFuture<BuiltPush> building = QtConcurrent::run(std::move(build));
    BuiltPush built = co_await building;
    requireAlive(self);

    HttpRequest pushRequest = request("POST", QStringLiteral("/sync/push"), headers, std::move(built.body));
    const HttpResponse response = co_await withRetry(std::move(pushRequest));
    if (response.statusCode == 426)
        throw upgradeDemand(response.body);
    if (response.statusCode != 200)
        throw Exception(QStringLiteral("Push failed: %1 %2").arg(response.statusCode).arg(quotedServerBody(response.body)));
    const OrderedJson reply = OrderedJson::parse(response.body.toStdString(), nullptr, false);
    // Status 200 is not enough: the body must be an object whose "success" is the boolean true, so
    // a missing member, 1 or "true" all count as a refusal.
    const bool accepted = !reply.is_discarded() && reply.is_object() && reply.value("success", OrderedJson()) == true;
    if (!accepted) {
        const OrderedJson error = reply.is_object() ? reply.value("error", OrderedJson()) : OrderedJson();
        QString text = json::textForm(error);
        if (text.size() > 200)
            text.truncate(200);
        throw Exception(QStringLiteral("Push failed: ") + text);
    }
    // Reached only on an accepted push; each throw above leaves the rows dirty, so the next pass
    // sends them again. A row sent with updatedAt 500 and edited to 700 during the request no
    // longer matches its stamp and has to stay dirty.
    co_await storage->markMessagesSyncedIfUnchanged(std::move(built.messages));
    co_await storage->markConversationsSyncedIfUnchanged(std::move(built.conversations));
    co_await storage->markWorkspacesSyncedIfUnchanged(std::move(built.workspaces));
    logLine(QStringLiteral("[SyncService] Push completed"));
}

// ---- Pull ---------------------------------------------------------------------------------------

QCoro::Task<> CloudSyncService::pull(QMap<QString, QString> headers)
{
    QPointer<CloudSyncService> self(this);
    auto storage = m_deps.storage;
    SyncCursors cursors = co_await storage->getSyncCursors();
    qsizetype messages = 0;
    qsizetype conversations = 0;
    int unmovedRepeats = 0;
    // Each round asks from the current cursors, applies the page, then moves the cursors, until a
    // page comes without hasMore. A throw in a later round does not undo the pages applied before
    // it.
    for (;;) {
        // Covers the storage waits of the round before; request() and withRetry() below use
        // members.
        requireAlive(self);
        logLine(QStringLiteral("[SyncService] Pulling changes since cursors: ") + cursorsText(cursors));
        OrderedJson body = OrderedJson::object();
        body["workspaceId"] = nullptr;
        OrderedJson cursorObject = OrderedJson::object();
        // A kind with no stored cursor is asked for from 0.
        for (const QString &kind : kRowKinds)
            cursorObject[kind.toStdString()] = cursors.value(kind).value_or(0);
        body["cursors"] = std::move(cursorObject);
        body["limit"] = kPullLimit;
        HttpRequest pullRequest = request("POST", QStringLiteral("/sync/pull"), headers, QByteArray::fromStdString(body.dump()));
        const HttpResponse response = co_await withRetry(std::move(pullRequest));
        if (response.statusCode == 426)
            throw upgradeDemand(response.body);
        if (response.statusCode != 200)
            throw Exception(QStringLiteral("Pull failed: %1 %2").arg(response.statusCode).arg(quotedServerBody(response.body)));

        auto parse = [bytes = response.body]() { return readPage(bytes); };
        QFuture<Page> parsed = QtConcurrent::run(parse);
        Page page = co_await parsed;
        if (page.failure)
            throw Exception(*page.failure);

        messages += page.messages.size();
        conversations += page.conversations.size();
        for (OrderedJson &row : page.messages)
            co_await storage->applyRemoteMessage(std::move(row));
        for (OrderedJson &row : page.conversations)
            co_await storage->applyRemoteConversation(std::move(row));
        if (!page.workspaces.isEmpty())
            logLine(QStringLiteral("[SyncService] Applying %1 remote workspaces").arg(page.workspaces.size()));
        for (OrderedJson &row : page.workspaces)
            co_await storage->applyRemoteWorkspace(std::move(row));

        const SyncCursors before = cursors;
        // Lays the moved kinds over the old ones. From {messages: 10, conversations: 5}, a page
        // with {messages: 40} gives {messages: 40, conversations: 5, workspaces: 0}.
        if (!page.newCursors.isEmpty() || page.hasMore) {
            SyncCursors next;
            for (const QString &kind : kRowKinds)
                next.insert(kind, page.newCursors.value(kind, cursors.value(kind).value_or(0)));
            cursors = next;
        }
        // Saved only after the page's rows are applied. Saving first would, if a row then failed,
        // make the next pass start past rows that were never stored; this way it asks for the page
        // again.
        if (!page.newCursors.isEmpty())
            co_await storage->saveSyncCursors(cursors);
        if (!page.hasMore)
            break;
        // A cloud that says more follows but moves no cursor would be asked the same forever.
        unmovedRepeats = sameCursors(before, cursors) ? unmovedRepeats + 1 : 0;
        // Counts rounds in a row; one that moves a cursor resets it to 0. Filling in a kind that
        // had no cursor counts as movement too: an empty set becoming three zeros differs in size,
        // so from an empty start the first such page is not counted.
        if (unmovedRepeats > kMaxUnmovedRepeats)
            throw Exception(QStringLiteral("Pull failed: the server said more rows follow %1 times without moving the cursors")
                                .arg(unmovedRepeats));
        logLine(QStringLiteral("[SyncService] More records available, continuing pull..."));
    }
    logLine(QStringLiteral("[SyncService] Pull completed: %1 messages, %2 conversations").arg(messages).arg(conversations));
}

} // namespace zolvi
