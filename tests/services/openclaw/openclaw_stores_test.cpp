// The gateway list, the user binding with its legacy migration, and the catalogue records.

#include "support/await.h"
#include "support/qt_printers.h"
#include "support/test_environment.h"

#include "services/openclaw/openclaw_gateway_client.h"
#include "services/openclaw/openclaw_user_binding.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/secure_key_value_storage.h"

#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<SecureKeyValueStorage> freshKeychain()
{
    return std::make_shared<SecureKeyValueStorage>(QStringLiteral("zolvi-openclaw-stores-")
                                                   + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// Reads the raw item behind the repository's back. The marker text keeps a missing item apart from
// an empty one in a plain string comparison.
QString stored(const std::shared_ptr<KeyValueStorage> &store, const QString &key)
{
    return await(store->read(key)).value_or(QStringLiteral("<absent>"));
}

TEST(OpenClawGateways, AddUpdateDeleteAndFind)
{
    auto keychain = freshKeychain();
    OpenClawGatewayRepository repository(keychain);
    // Address and label are trimmed when a gateway is added, but the API key is kept exactly as
    // given, blanks included.
    const OpenClawGateway home = await(repository.addGateway(QStringLiteral(" key "), QStringLiteral(" http://home:1/ "),
                                                             QStringLiteral(" Home ")));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(home.id).hasMatch()) << home.id.toStdString();
    EXPECT_EQ(home.label, QStringLiteral("Home"));
    EXPECT_EQ(home.baseUrl, QStringLiteral("http://home:1/"));
    EXPECT_EQ(home.apiKey, QStringLiteral(" key "));
    const OpenClawGateway lab = await(repository.addGateway(QString(), QStringLiteral("http://lab"), QString()));
    // Both ids go in with one arg call. The raw text pins the member order, the order of adding,
    // and that an empty label or key is written rather than left out.
    EXPECT_EQ(stored(keychain, QStringLiteral("openclaw_gateways")),
              QStringLiteral(R"([{"id":"%1","label":"Home","baseUrl":"http://home:1/","apiKey":" key "},)"
                             R"({"id":"%2","label":"","baseUrl":"http://lab","apiKey":""}])")
                  .arg(home.id, lab.id));
    EXPECT_EQ(lab.displayName(), QStringLiteral("http://lab"));

    OpenClawGateway renamed = home;
    renamed.label = QStringLiteral("House");
    await(repository.updateGateway(renamed));
    // A new repository has to read the keychain, so this shows that the update was stored, matched
    // by id under the new label.
    EXPECT_EQ(await(OpenClawGatewayRepository(keychain).findById(home.id)), renamed);

    // The address comparison ignores case and blanks; the key must match exactly.
    EXPECT_EQ(await(repository.findOrCreateByUrl(QStringLiteral(" key "), QStringLiteral(" HTTP://HOME:1/ "), QString())).id,
              home.id);
    // The address is that of home but the key lacks its blanks, so no gateway matches and one is
    // added.
    const OpenClawGateway other = await(repository.findOrCreateByUrl(QStringLiteral("key"), QStringLiteral("http://home:1/"),
                                                                     QStringLiteral("Other")));
    EXPECT_NE(other.id, home.id);
    EXPECT_EQ(await(repository.loadGateways(true)).size(), 3);

    await(repository.deleteGateway(home.id));
    await(repository.deleteGateway(other.id));
    EXPECT_EQ(await(repository.findById(home.id)), std::nullopt);
    await(repository.deleteGateway(lab.id));
    // Deleting the last gateway removes the item itself instead of storing an empty list.
    EXPECT_EQ(stored(keychain, QStringLiteral("openclaw_gateways")), QStringLiteral("<absent>"));
    await(keychain->deleteAll());
}

// Entries are judged one by one. Of five, the ones with an empty id, a blank address and the bare
// 7 are skipped, while a missing label or key is accepted. Skipping does not count as a load
// problem, so nothing is reported.
TEST(OpenClawGateways, StoredListsThatAreNotWhole)
{
    auto store = std::make_shared<InMemoryKeyValueStorage>();
    await(store->write(QStringLiteral("openclaw_gateways"),
                       QStringLiteral(R"([{"id":"a","baseUrl":"http://a"},{"id":"","baseUrl":"http://b"},)"
                                      R"({"id":"c","baseUrl":"  "},7,{"id":"d","label":"D","baseUrl":"http://d"}])")));
    OpenClawGatewayRepository repository(store);
    const auto gateways = await(repository.loadGateways());
    ASSERT_EQ(gateways.size(), 2);
    EXPECT_EQ(gateways[0].id, QStringLiteral("a"));
    EXPECT_EQ(gateways[1].label, QStringLiteral("D"));
    EXPECT_EQ(repository.lastLoadProblem(), std::nullopt);
    // A null id matches nothing, although the stored list holds an entry with an empty id.
    EXPECT_EQ(await(repository.findById(QString())), std::nullopt);
}

// An unreadable list is kept aside before the next add replaces it: no gateway or key is lost.
TEST(OpenClawGateways, UnreadableListIsKeptAsideBeforeAnAdd)
{
    // The list is unreadable as a whole when it is not JSON, not an array, or holds an entry whose
    // apiKey is not text. Unlike the skipped entries above, that last one has a usable id and
    // address, so dropping it would lose a gateway.
    for (const char *damaged : {"{not json", R"({"id":"a"})", R"([{"id":"a","baseUrl":"http://a","apiKey":5}])"}) {
        SCOPED_TRACE(damaged);
        auto store = std::make_shared<InMemoryKeyValueStorage>();
        await(store->write(QStringLiteral("openclaw_gateways"), QString::fromUtf8(damaged)));
        OpenClawGatewayRepository repository(store);
        int signalled = 0;
        // Connected before the first load, since it is the load that finds the problem and signals
        // it.
        QObject::connect(&repository, &OpenClawGatewayRepository::lastLoadProblemChanged, [&] { ++signalled; });
        EXPECT_TRUE(await(repository.loadGateways(true)).isEmpty());
        const auto problem = repository.lastLoadProblem();
        ASSERT_TRUE(problem);
        ASSERT_TRUE(problem->keptAside());
        EXPECT_GE(signalled, 1);
        await(repository.addGateway(QString(), QStringLiteral("http://new"), QStringLiteral("New")));
        EXPECT_EQ(stored(store, problem->backupKey), QString::fromUtf8(damaged));
    }
}

// The steps share one store and build on each other: what a step leaves under a key is the
// starting point of the next, so their order matters.
TEST(OpenClawBinding, ScopesSavingAndLegacyMigration)
{
    auto store = std::make_shared<InMemoryKeyValueStorage>();
    auto gateways = std::make_shared<OpenClawGatewayRepository>(store);
    std::optional<QString> userId = QStringLiteral(" 7 ");
    // The user id is read through the callback, which captures userId by reference, so assigning
    // to it below moves the same repository to another scope.
    OpenClawUserBindingRepository bindings(store, [&] { return userId; }, gateways);
    EXPECT_EQ(bindings.scope(), QStringLiteral("7"));

    await(bindings.saveBinding({QStringLiteral("gw"), QStringLiteral("   ")}));
    EXPECT_EQ(stored(store, QStringLiteral("openclaw_binding:7")), QStringLiteral(R"({"gatewayId":"gw","agentId":"default"})"));
    EXPECT_EQ(await(bindings.loadBinding()), (OpenClawUserBinding{"gw", "default"}));
    // An empty gateway id means no binding: the save deletes the item instead of writing it.
    await(bindings.saveBinding({QString(), QStringLiteral("x")}));
    EXPECT_EQ(stored(store, QStringLiteral("openclaw_binding:7")), QStringLiteral("<absent>"));

    // Without a user, or with a blank id, the scope is "default".
    userId = std::nullopt;
    EXPECT_EQ(bindings.scope(), QStringLiteral("default"));
    userId = QStringLiteral("  ");
    EXPECT_EQ(bindings.scope(), QStringLiteral("default"));

    // A legacy item without an address is deleted and binds nothing.
    await(store->write(QStringLiteral("openclaw_connection:default"), QStringLiteral(R"({"label":"L"})")));
    // The default scope has no binding yet, so the load turns to the legacy item; without an
    // address there is nothing to build a gateway from.
    EXPECT_EQ(await(bindings.loadBinding()), std::nullopt);
    EXPECT_EQ(stored(store, QStringLiteral("openclaw_connection:default")), QStringLiteral("<absent>"));
    // An unreadable legacy item stays.
    await(store->write(QStringLiteral("openclaw_connection:default"), QStringLiteral("{")));
    EXPECT_EQ(await(bindings.loadBinding()), std::nullopt);
    EXPECT_EQ(stored(store, QStringLiteral("openclaw_connection:default")), QStringLiteral("{"));

    // A whole legacy item becomes a gateway (named by its address) and a binding.
    await(store->write(QStringLiteral("openclaw_connection:default"),
                       QStringLiteral(R"({"baseUrl":" http://old ","apiKey":"k","agentId":"ops"})")));
    const auto migrated = await(bindings.loadBinding());
    ASSERT_TRUE(migrated);
    EXPECT_EQ(migrated->agentId, QStringLiteral("ops"));
    const auto gateway = await(gateways->findById(migrated->gatewayId));
    ASSERT_TRUE(gateway);
    // The legacy address is trimmed first, and with no legacy label it doubles as the label.
    EXPECT_EQ(gateway->label, QStringLiteral("http://old"));
    EXPECT_EQ(gateway->apiKey, QStringLiteral("k"));
    EXPECT_EQ(stored(store, QStringLiteral("openclaw_connection:default")), QStringLiteral("<absent>"));
    // The legacy item is gone by now, so the second load must find the binding that the migration
    // saved; the equal gateway id shows that nothing was migrated again.
    EXPECT_EQ(await(bindings.loadBinding()), migrated);

    // A damaged binding falls back to the migration, and then to nothing.
    await(store->write(QStringLiteral("openclaw_binding:default"), QStringLiteral(R"({"gatewayId":""})")));
    // The migration finds no legacy item any more, as the earlier load consumed it.
    EXPECT_EQ(await(bindings.loadBinding()), std::nullopt);
}

TEST(OpenClawCatalogue, RecordsAndFailedListings)
{
    const OpenClawGateway gateway{"gw1", "", "http://gw", "k"};
    // Two fallbacks meet in one record: the empty gateway label gives way to the address, and the
    // empty model name to the model id. The model field joins provider and id as anthropic/claude.
    EXPECT_EQ(json::dump(openClawEndpointJson(gateway, {"claude", "", "anthropic"})),
              QStringLiteral(R"({"id":"openclaw:gw1:anthropic/claude","provider":"openclaw","display":"http://gw · claude",)"
                             R"("model":"anthropic/claude","description":"http://gw","type":"private"})"));
    // Only the first two colons separate fields; the model id keeps its own, as in claude:tag.
    EXPECT_EQ(parseOpenClawEndpointId(QStringLiteral("openclaw:gw1:anthropic/claude:tag"))->modelId,
              QStringLiteral("anthropic/claude:tag"));

    auto store = std::make_shared<InMemoryKeyValueStorage>();
    auto gateways = std::make_shared<OpenClawGatewayRepository>(store);
    const OpenClawGateway lab = await(gateways->addGateway(QStringLiteral("k"), QStringLiteral("http://lab"), QStringLiteral("Lab")));
    const User openClawUser(QStringLiteral("1"), QStringLiteral("u"), QDateTime(), QDateTime(), QStringLiteral("uuid"),
                            std::nullopt, QString::fromLatin1(User::kOpenClawType));
    const OpenClawUserBinding binding{lab.id, "default"};

    int calls = 0;
    OpenClawModelsFetcher listing = [&calls](QString apiKey, QString baseUrl, QString gatewayId,
                                             std::chrono::milliseconds timeout) -> QCoro::Task<QList<OpenClawModelInfo>> {
        ++calls;
        EXPECT_EQ(apiKey, QStringLiteral("k"));
        EXPECT_EQ(baseUrl, QStringLiteral("http://lab"));
        EXPECT_EQ(timeout, 5s);
        EXPECT_FALSE(gatewayId.isEmpty());
        co_return QList<OpenClawModelInfo>{{"m1", "Model One", "p"}};
    };
    const auto records = await(loadOpenClawEndpointsForUser(binding, listing, gateways, openClawUser));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["display"], "Lab · Model One");
    // Not an OpenClaw user, no binding, an unknown gateway: nothing, and nothing asked.
    EXPECT_TRUE(await(loadOpenClawEndpointsForUser(binding, listing, gateways, std::nullopt)).empty());
    EXPECT_TRUE(await(loadOpenClawEndpointsForUser(std::nullopt, listing, gateways, openClawUser)).empty());
    EXPECT_TRUE(await(loadOpenClawEndpointsForUser(OpenClawUserBinding{"nope", ""}, listing, gateways, openClawUser)).empty());
    // Still the one call from the successful load.
    EXPECT_EQ(calls, 1);

    struct Case {
        std::exception_ptr failure;
        QString line;
    };
    // The gateway exception is logged as rejected, with its code and message. The StateError is
    // logged as failed, with the exception's own text, which puts "Bad state: " in front of the
    // message.
    const QList<Case> cases{
        {std::make_exception_ptr(OpenClawGatewayException("UNAUTHORIZED", "bad key")),
         "[openclaw] models.list rejected for Lab: UNAUTHORIZED bad key"},
        {std::make_exception_ptr(StateError("gateway socket closed")),
         "[openclaw] models.list failed for Lab: Bad state: gateway socket closed"},
    };
    for (const Case &c : cases) {
        OpenClawModelsFetcher failing = [failure = c.failure](QString, QString, QString, std::chrono::milliseconds)
            -> QCoro::Task<QList<OpenClawModelInfo>> {
            std::exception_ptr f = failure;
            std::rethrow_exception(f);
            // Not reached; it makes the lambda a coroutine, so the failure arrives when the task
            // is awaited and not at the call.
            co_return {};
        };
        LogCapture log;
        EXPECT_TRUE(await(loadOpenClawEndpointsForUser(binding, failing, gateways, openClawUser)).empty());
        // Exactly one tagged line is expected, so a failure may be neither silent nor logged
        // twice. A new LogCapture per round keeps the other round's line out.
        EXPECT_EQ(log.lines().filter(QStringLiteral("[openclaw]")), QStringList{c.line});
    }
}

} // namespace
