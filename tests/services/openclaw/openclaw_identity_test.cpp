// The device identity over the real keychain, the signed connect text and the device tokens.

#include "support/await.h"
#include "support/qt_printers.h"

#include "services/openclaw/openclaw_device_identity.h"
#include "storage/in_memory_key_value_storage.h"
#include "storage/secure_key_value_storage.h"
#include "utils/crypto.h"

#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

using namespace zolvi;
using namespace zolvi::test;

namespace {

// Each call names its keychain with a new random UUID, so tests that run side by side, or items
// left by an aborted run, cannot meet. The items land in the real keychain, which is why the tests
// end with deleteAll().
std::shared_ptr<SecureKeyValueStorage> freshKeychain()
{
    return std::make_shared<SecureKeyValueStorage>(QStringLiteral("zolvi-openclaw-test-")
                                                   + QUuid::createUuid().toString(QUuid::WithoutBraces));
}

// A keychain that cannot be used (a locked collection, no Secret Service): every call fails.
class FailingKeychain : public KeyValueStorage {
public:
    int reads = 0;
    int writes = 0;
    // While true, read throws. Set to false, reads fall through to inner, which nothing here
    // writes to, so the seed looks absent rather than unreadable.
    bool failReads = true;
    std::shared_ptr<KeyValueStorage> inner = std::make_shared<InMemoryKeyValueStorage>();
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // Counted before the throw, so failed attempts count too. The body is a coroutine, so the
        // exception is kept in the task and comes out where it is awaited, not at the call.
        ++reads;
        if (failReads)
            throw KeychainException(QStringLiteral("Cannot read from a locked collection"));
        co_return co_await inner->read(key);
    }
    QCoro::Task<> write(QString, std::optional<QString>) override
    {
        ++writes;
        throw KeychainException(QStringLiteral("Cannot create an item in a locked collection"));
        // Not reached, but its presence makes the function a coroutine. Without it the throw would
        // leave the call itself instead of travelling in the returned task.
        co_return;
    }
    QCoro::Task<> deleteKey(QString) override { co_return; }
    QCoro::Task<> deleteAll() override { co_return; }
};

// The id must be the hex SHA-256 of the raw public key bytes, not of their Base64 text.
TEST(OpenClawIdentity, IdAndKeysFollowRfc8032Vectors)
{
    QFile file(QStringLiteral(ZOLVI_SOURCE_DIR "/tests/utils/vectors/rfc8032-ed25519.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const OrderedJson vectors = OrderedJson::parse(file.readAll().toStdString());
    ASSERT_EQ(vectors["tests"].size(), 3u);
    for (const auto &t : vectors["tests"]) {
        const auto hex = [](const OrderedJson &v) { return QByteArray::fromHex(QByteArray::fromStdString(v.get<std::string>())); };
        const QByteArray seed = hex(t["secret_key_hex"]);
        const QByteArray publicKey = hex(t["public_key_hex"]);
        const QByteArray message = hex(t["message_hex"]);
        SCOPED_TRACE(t["test"].get<int>());
        const OpenClawDeviceIdentity identity = OpenClawDeviceIdentity::fromSeed(seed);
        EXPECT_EQ(identity.deviceId, QString::fromLatin1(crypto::sha256(publicKey).toHex()));
        EXPECT_EQ(identity.deviceId.size(), 64);
        EXPECT_EQ(QByteArray::fromBase64(identity.publicKey.toLatin1(), QByteArray::Base64UrlEncoding), publicKey);
        // 32 bytes take 44 Base64 characters with one = at the end; dropping the padding leaves
        // 43.
        EXPECT_EQ(identity.publicKey.size(), 43);
        EXPECT_FALSE(identity.publicKey.contains(QLatin1Char('=')));
        // signUtf8 signs UTF-8 text; the vectors' messages are bytes, so check through verify.
        const QString text = QString::fromUtf8(message);
        const QString signature = identity.signUtf8(text);
        // A signature is 64 bytes: 88 Base64 characters with two =, so 86 without them.
        EXPECT_EQ(signature.size(), 86);
        // Verified against text.toUtf8(), not message: fromUtf8 puts U+FFFD in place of bytes that
        // are not valid UTF-8, so the signed bytes can differ from the vector's.
        EXPECT_TRUE(crypto::ed25519Verify(publicKey, text.toUtf8(),
                                          QByteArray::fromBase64(signature.toLatin1(), QByteArray::Base64UrlEncoding)));
    }
    // TEST 1 signs the empty message: its signature is the vector's, in Base64url.
    const OrderedJson &t1 = vectors["tests"][0];
    const QByteArray seed1 = QByteArray::fromHex(QByteArray::fromStdString(t1["secret_key_hex"].get<std::string>()));
    // Ed25519 signing is deterministic, so the same seed and message give the same 64 bytes and
    // the texts can be compared directly. The empty message also survives the trip through QString
    // unchanged.
    EXPECT_EQ(OpenClawDeviceIdentity::fromSeed(seed1).signUtf8(QString()),
              base64UrlNoPad(QByteArray::fromHex(QByteArray::fromStdString(t1["signature_hex"].get<std::string>()))));
}

TEST(OpenClawIdentity, SignedTextAndDeviceBlock)
{
    const QString text = buildDeviceAuthPayloadV3(QStringLiteral("dev"), QStringLiteral("n-1"), 1700000000123,
                                                  QStringLiteral("  key  "));
    EXPECT_EQ(text, QStringLiteral("v3|dev|openclaw-macos|ui|operator|operator.read,operator.write|1700000000123|key|n-1|macos|macos"));
    // An empty credential leaves field 8 empty.
    EXPECT_EQ(buildDeviceAuthPayloadV3(QStringLiteral("dev"), QStringLiteral("n"), 5, QString()),
              QStringLiteral("v3|dev|openclaw-macos|ui|operator|operator.read,operator.write|5||n|macos|macos"));

    const OpenClawDeviceIdentity identity = OpenClawDeviceIdentity::fromSeed(QByteArray(32, '\x07'));
    const OrderedJson block = buildSignedDeviceBlock(text, identity, QStringLiteral("n-1"), 1700000000123);
    // Collected in iteration order: OrderedJson keeps members as inserted, so the comparison pins
    // their order as well as their names.
    std::vector<std::string> keys;
    for (const auto &[k, v] : block.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "publicKey", "signature", "signedAt", "nonce"}));
    EXPECT_EQ(block["signedAt"].get<qint64>(), 1700000000123);
    // get<qint64> would also convert a floating-point number, so the type is checked on its own.
    EXPECT_TRUE(block["signedAt"].is_number_integer());
    const QByteArray publicKey = crypto::ed25519PublicKeyFromSeed(QByteArray(32, '\x07'));
    EXPECT_TRUE(crypto::ed25519Verify(
        publicKey, text.toUtf8(),
        QByteArray::fromBase64(QByteArray::fromStdString(block["signature"].get<std::string>()), QByteArray::Base64UrlEncoding)));
}

TEST(OpenClawIdentity, SeedIsCreatedOnceAndReadBack)
{
    auto keychain = freshKeychain();
    OpenClawDeviceIdentityStore store(keychain);
    const OpenClawDeviceIdentity first = await(store.loadOrCreate());
    const std::optional<QString> seedText = await(keychain->read(OpenClawDeviceIdentityStore::seedKey()));
    ASSERT_TRUE(seedText);
    EXPECT_EQ(seedText->size(), 44);
    EXPECT_EQ(crypto::fromBase64(*seedText), first.seed);

    // A new store over the same keychain has no state from the first one, so the identity can only
    // match by way of the stored seed.
    const OpenClawDeviceIdentity second = await(OpenClawDeviceIdentityStore(keychain).loadOrCreate());
    EXPECT_EQ(second.deviceId, first.deviceId);
    EXPECT_EQ(second.publicKey, first.publicKey);
    await(keychain->deleteAll());
}

TEST(OpenClawIdentity, DamagedSeedsAreReplaced)
{
    struct Case {
        const char *name;
        QString stored;
    };
    // 31 and 33 bytes are valid Base64 just either side of the required 32, so only a length check
    // can refuse them. The third text fails to decode, and the last is a present but empty value.
    const QList<Case> cases{
        {"31 bytes", crypto::toBase64(QByteArray(31, 'a'))},
        {"33 bytes", crypto::toBase64(QByteArray(33, 'a'))},
        {"not Base64", QStringLiteral("%%%not base64%%%")},
        {"empty", QString()},
    };
    auto keychain = freshKeychain();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        await(keychain->write(OpenClawDeviceIdentityStore::seedKey(), c.stored));
        const OpenClawDeviceIdentity identity = await(OpenClawDeviceIdentityStore(keychain).loadOrCreate());
        const std::optional<QString> now = await(keychain->read(OpenClawDeviceIdentityStore::seedKey()));
        ASSERT_TRUE(now);
        EXPECT_NE(*now, c.stored);
        EXPECT_EQ(crypto::fromBase64(*now), identity.seed);
    }
    // A valid 32-byte seed is kept and gives the same device every time.
    const QByteArray seed(32, '\x11');
    await(keychain->write(OpenClawDeviceIdentityStore::seedKey(), crypto::toBase64(seed)));
    EXPECT_EQ(await(OpenClawDeviceIdentityStore(keychain).loadOrCreate()).deviceId,
              OpenClawDeviceIdentity::fromSeed(seed).deviceId);
    await(keychain->deleteAll());
}

// Overlapping loads must agree on one identity. If each looked for the seed and made its own, the
// last write would win and the other callers would hold an id that the keychain no longer backs.
TEST(OpenClawIdentity, ConcurrentLoadsShareOneSeed)
{
    auto keychain = freshKeychain();
    OpenClawDeviceIdentityStore store(keychain);
    auto both = [](OpenClawDeviceIdentityStore *store) -> QCoro::Task<std::pair<QString, QString>> {
        // QCoro tasks start running when called, so all three loads are under way before the first
        // co_await.
        auto a = store->loadOrCreate();
        auto b = store->loadOrCreate();
        auto c = store->loadOrCreate();
        const OpenClawDeviceIdentity first = co_await std::move(a);
        const OpenClawDeviceIdentity second = co_await std::move(b);
        const OpenClawDeviceIdentity third = co_await std::move(c);
        EXPECT_EQ(third.deviceId, first.deviceId);
        co_return std::pair{first.deviceId, second.deviceId};
    };
    const auto [first, second] = await(both(&store));
    EXPECT_EQ(first, second);
    const std::optional<QString> seed = await(keychain->read(OpenClawDeviceIdentityStore::seedKey()));
    ASSERT_TRUE(seed);
    EXPECT_EQ(OpenClawDeviceIdentity::fromSeed(*crypto::fromBase64(*seed)).deviceId, first);
    await(keychain->deleteAll());
}

// A keychain that fails never yields a fresh identity: the approved one would be lost.
TEST(OpenClawIdentity, FailingKeychainFailsTheLoad)
{
    auto keychain = std::make_shared<FailingKeychain>();
    OpenClawDeviceIdentityStore store(keychain);
    EXPECT_THROW(await(store.loadOrCreate()), KeychainException);
    // A failed read is not the same as a missing seed: the load must end before any write, or it
    // could overwrite a seed that is only locked.
    EXPECT_EQ(keychain->writes, 0);
    // Readable but not writable, with no seed yet: the new seed cannot be kept, so none is used.
    keychain->failReads = false;
    // The same store tries again after its first failure. This time the read finds no seed, so the
    // load gets as far as one write, whose failure must reach the caller too.
    EXPECT_THROW(await(store.loadOrCreate()), KeychainException);
    EXPECT_EQ(keychain->writes, 1);
}

// Token and role are strict: a blank token or a missing role gives no token, and another JSON type
// throws TypeError. Scopes and issuedAtMs are lenient and fall back to an empty list and 0.
TEST(OpenClawDeviceToken, FromJson)
{
    struct Case {
        const char *name;
        const char *json;
        std::optional<OpenClawDeviceToken> expected;
    };
    // In the first case the token, role and scopes are trimmed, and the empty string and the
    // number 3 drop out of the scopes, which leaves one of three entries.
    const QList<Case> cases{
        {"whole", R"({"token":" t ","role":" operator ","scopes":[" operator.read ","",3],"issuedAtMs":12})",
         OpenClawDeviceToken{"t", "operator", {"operator.read"}, 12}},
        {"scopes not a list", R"({"token":"t","role":"r","scopes":"x"})", OpenClawDeviceToken{"t", "r", {}, 0}},
        {"issuedAtMs as a string", R"({"token":"t","role":"r","issuedAtMs":"12"})", OpenClawDeviceToken{"t", "r", {}, 0}},
        {"blank token", R"({"token":"   ","role":"r"})", std::nullopt},
        {"no role", R"({"token":"t"})", std::nullopt},
        {"not an object", R"(["t"])", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenClawDeviceToken::fromJson(OrderedJson::parse(c.json)), c.expected);
    }
    EXPECT_THROW(OpenClawDeviceToken::fromJson(OrderedJson::parse(R"({"token":5,"role":"r"})")), TypeError);
    EXPECT_THROW(OpenClawDeviceToken::fromJson(OrderedJson::parse(R"({"token":"t","role":true})")), TypeError);

    // The hello reply names the token deviceToken, while toJson writes it back as token, the name
    // fromJson reads.
    const auto hello = OpenClawDeviceToken::fromHelloAuth(
        OrderedJson::parse(R"({"deviceToken":"dt","role":"operator","scopes":["operator.read"],"issuedAtMs":7})"));
    EXPECT_EQ(hello, (OpenClawDeviceToken{"dt", "operator", {"operator.read"}, 7}));
    EXPECT_EQ(OpenClawDeviceToken::fromHelloAuth(OrderedJson("x")), std::nullopt);
    EXPECT_EQ(json::dump(hello->toJson()),
              QStringLiteral(R"({"token":"dt","role":"operator","scopes":["operator.read"],"issuedAtMs":7})"));
}

// The key is a fixed prefix plus the trimmed gateway id, so a token saved for " gw1 " is found
// under gw1 and stays out of sight of gw2.
TEST(OpenClawDeviceToken, StoreKeepsTokensPerGateway)
{
    auto keychain = freshKeychain();
    OpenClawDeviceTokenStore store(keychain);
    const OpenClawDeviceToken token{"dt", "operator", {"operator.read"}, 7};
    await(store.save(QStringLiteral(" gw1 "), token));
    EXPECT_EQ(await(keychain->read(QStringLiteral("openclaw_device_token_v1:gw1"))),
              QStringLiteral(R"({"token":"dt","role":"operator","scopes":["operator.read"],"issuedAtMs":7})"));
    EXPECT_EQ(await(store.load(QStringLiteral("gw1"))), token);
    EXPECT_EQ(await(store.load(QStringLiteral("gw2"))), std::nullopt);
    // Blank ids neither write nor read.
    await(store.save(QStringLiteral("  "), token));
    EXPECT_EQ(await(keychain->read(QStringLiteral("openclaw_device_token_v1:"))), std::nullopt);
    EXPECT_EQ(await(store.load(QString())), std::nullopt);
    // Damaged values read as no token.
    for (const char *bad : {"{", "[1]", R"({"token":"t"})", R"({"token":1,"role":"r"})"}) {
        SCOPED_TRACE(bad);
        await(keychain->write(QStringLiteral("openclaw_device_token_v1:gw3"), QString::fromUtf8(bad)));
        // The four values fail in different ways: broken JSON, a list, a missing role and a
        // numeric token. The last makes fromJson throw TypeError, which load must turn into no
        // token.
        EXPECT_EQ(await(store.load(QStringLiteral("gw3"))), std::nullopt);
    }
    await(keychain->deleteAll());
}

} // namespace
