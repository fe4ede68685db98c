/*
 * Creates and keeps the device identity used towards gateways, signs with it, and stores one
 * device token per gateway. The whole identity is derived from a 32-byte seed, so the seed is all
 * that has to be stored to get the same device id and key pair again. Overlapping identity loads
 * share one outcome through a state object that the running coroutines keep alive. Loading a token
 * turns unusable data into no token, while a failed save reaches the caller.
 */
#include "services/openclaw/openclaw_device_identity.h"

#include "utils/crypto.h"
#include "utils/exceptions.h"

namespace zolvi {

namespace {

constexpr qsizetype kSeedBytes = 32;

QString normalizeMetadataField(const QString &value)
{
    const QString trimmed = value.trimmed();
    QString out;
    out.reserve(trimmed.size());
    // Changes only ASCII letters, 'A' (65) to 'a' (97); QString::toLower would also change others,
    // and the signed text would differ. "ÄB" becomes "Äb".
    for (const QChar c : trimmed)
        out.append(c >= QLatin1Char('A') && c <= QLatin1Char('Z') ? QChar(c.unicode() + 32) : c);
    return out;
}

std::optional<QByteArray> decodeSeed(const QString &text)
{
    const std::optional<QByteArray> bytes = crypto::fromBase64(text);
    // A seed of the wrong length counts as none, which makes resolve() create a new identity in
    // its place.
    if (!bytes || bytes->size() != kSeedBytes)
        return std::nullopt;
    return bytes;
}

// A string member trimmed; "" when absent or null; another type throws.
QString trimmedString(const OrderedJson &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return QString();
    // The throw passes through fromJson and fromHelloAuth, so a token of the wrong type is an
    // error there, while a missing one just gives no token.
    if (!it->is_string())
        throw TypeError(QStringLiteral("type '%1' is not a subtype of type 'String?'").arg(QString::fromUtf8(it->type_name())));
    return json::toQ(it->get<std::string>()).trimmed();
}

QString tokenKey(const QString &gatewayId)
{
    // Callers pass a trimmed id, so "gw1" and " gw1 " share one entry.
    return QStringLiteral("openclaw_device_token_v1:") + gatewayId;
}

} // namespace

QString base64UrlNoPad(const QByteArray &bytes)
{
    // Uses '-' and '_' for '+' and '/', and drops the padding: a 32-byte key takes 43 characters
    // instead of 44.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

OpenClawDeviceIdentity OpenClawDeviceIdentity::fromSeed(const QByteArray &seed)
{
    // The id is the hash of the raw key bytes, not of their base64 text, written as 64 hex digits.
    // Another seed therefore means another device to the gateway.
    const QByteArray publicKey = crypto::ed25519PublicKeyFromSeed(seed);
    return {QString::fromLatin1(crypto::sha256(publicKey).toHex()), base64UrlNoPad(publicKey), seed};
}

QString OpenClawDeviceIdentity::signUtf8(const QString &text) const
{
    return base64UrlNoPad(crypto::ed25519Sign(seed, text.toUtf8()));
}

QString buildDeviceAuthPayloadV3(const QString &deviceId, const QString &nonce, qint64 signedAtMs,
                                 const QString &token)
{
    using F = OpenClawClientFields;
    // The signature covers this exact text, so the order and number of fields must stay fixed. An
    // empty token still leaves its place between two bars, and scopes a and b form the single
    // field "a,b".
    const QStringList fields{QStringLiteral("v3"),
                             deviceId,
                             QLatin1String(F::id),
                             QLatin1String(F::mode),
                             QLatin1String(F::role),
                             F::scopes().join(QLatin1Char(',')),
                             QString::number(signedAtMs),
                             token.trimmed(),
                             nonce,
                             normalizeMetadataField(QLatin1String(F::platform)),
                             normalizeMetadataField(QLatin1String(F::deviceFamily))};
    return fields.join(QLatin1Char('|'));
}

OrderedJson buildSignedDeviceBlock(const QString &payload, const OpenClawDeviceIdentity &identity,
                                   const QString &nonce, qint64 signedAtMs)
{
    OrderedJson block = OrderedJson::object();
    block["id"] = json::toStd(identity.deviceId);
    block["publicKey"] = json::toStd(identity.publicKey);
    // `payload` must have been built with the same device id, nonce and time that this block
    // carries, since the signature covers that text and nothing here compares them.
    block["signature"] = json::toStd(identity.signUtf8(payload));
    block["signedAt"] = signedAtMs;
    block["nonce"] = json::toStd(nonce);
    return block;
}

// ---- Identity store ----------------------------------------------------------------------------

OpenClawDeviceIdentityStore::OpenClawDeviceIdentityStore(std::shared_ptr<KeyValueStorage> store)
    : m_state(std::make_shared<State>())
{
    m_state->store = std::move(store);
}

QCoro::Task<OpenClawDeviceIdentity> OpenClawDeviceIdentityStore::resolve(std::shared_ptr<KeyValueStorage> store)
{
    // An absent, empty or undecodable entry leads to a fresh seed that is written under the same
    // key. If the write throws, no identity is returned.
    const std::optional<QString> stored = co_await store->read(seedKey());
    if (stored && !stored->isEmpty()) {
        if (const std::optional<QByteArray> seed = decodeSeed(*stored))
            co_return OpenClawDeviceIdentity::fromSeed(*seed);
    }
    const QByteArray seed = crypto::randomBytes(kSeedBytes);
    // Written before it is used: an identity whose seed is not stored would be lost at the
    // next start, and with it the operator's approval.
    const std::optional<QString> text = crypto::toBase64(seed);
    co_await store->write(seedKey(), text);
    co_return OpenClawDeviceIdentity::fromSeed(seed);
}

QCoro::Task<OpenClawDeviceIdentity> OpenClawDeviceIdentityStore::loadOrCreate()
{
    // Holds the mutex and storage alive across the suspensions below, even if the store object is
    // destroyed meanwhile.
    std::shared_ptr<State> s = m_state;
    // A call made while a load runs waits for it and takes its result; the mutex hands the
    // lock over in the order it was asked for, so the running load finishes first.
    const bool joined = s->inFlight;
    // Set before the first suspension, so a second call that starts while this one waits sees it
    // and joins.
    s->inFlight = true;
    const auto guard = co_await s->mutex.lock();
    // If A is loading when B calls, B waits for the lock and then takes A's identity or A's
    // exception. A call made after A has finished is not joined and reads the storage again.
    if (joined && !std::holds_alternative<std::monostate>(s->last)) {
        if (const auto *error = std::get_if<std::exception_ptr>(&s->last))
            std::rethrow_exception(*error);
        // Returned as a copy, since further waiters may still need the shared one.
        co_return OpenClawDeviceIdentity(std::get<OpenClawDeviceIdentity>(s->last));
    }
    // Forgets the previous outcome, so a load dropped halfway leaves nothing for a joined call to
    // take and that call loads for itself.
    s->last = std::monostate{};
    try {
        OpenClawDeviceIdentity identity = co_await resolve(s->store);
        s->last = identity;
        s->inFlight = false;
        co_return identity;
    } catch (...) {
        // The failure is kept for the calls already waiting; clearing the flag lets the next new
        // call try again.
        s->last = std::current_exception();
        s->inFlight = false;
        throw;
    }
}

// ---- Device tokens -----------------------------------------------------------------------------

std::optional<OpenClawDeviceToken> OpenClawDeviceToken::fromJson(const OrderedJson &json)
{
    if (!json.is_object())
        return std::nullopt;
    OpenClawDeviceToken t;
    t.token = trimmedString(json, "token");
    t.role = trimmedString(json, "role");
    // Token and role are both required; the scopes and issue time may be missing.
    if (t.token.isEmpty() || t.role.isEmpty())
        return std::nullopt;
    const auto scopes = json.find("scopes");
    if (scopes != json.end() && scopes->is_array()) {
        // Unusable scopes are skipped without rejecting the token: [" read ", 7, ""] gives just
        // "read".
        for (const auto &element : *scopes) {
            if (!element.is_string())
                continue;
            const QString scope = json::toQ(element.get<std::string>()).trimmed();
            if (!scope.isEmpty())
                t.scopes.append(scope);
        }
    }
    const auto issued = json.find("issuedAtMs");
    // A value written with a decimal point is no integer here and leaves the field's default.
    if (issued != json.end() && issued->is_number_integer())
        t.issuedAtMs = issued->get<qint64>();
    return t;
}

std::optional<OpenClawDeviceToken> OpenClawDeviceToken::fromHelloAuth(const OrderedJson &auth)
{
    if (!auth.is_object())
        return std::nullopt;
    OrderedJson mapped = OrderedJson::object();
    // Renames the hello's "deviceToken" to the stored form's "token", so fromJson checks both
    // sources by the same rules. A member already called "token" in the hello is not carried over.
    for (const auto &[from, to] : {std::pair{"deviceToken", "token"}, std::pair{"role", "role"},
                                   std::pair{"scopes", "scopes"}, std::pair{"issuedAtMs", "issuedAtMs"}}) {
        const auto it = auth.find(from);
        if (it != auth.end())
            mapped[to] = *it;
    }
    return fromJson(mapped);
}

OrderedJson OpenClawDeviceToken::toJson() const
{
    OrderedJson scopeList = OrderedJson::array();
    for (const QString &scope : scopes)
        scopeList.push_back(json::toStd(scope));
    // Uses the member names fromJson reads, so a saved token can be loaded back.
    OrderedJson out = OrderedJson::object();
    out["token"] = json::toStd(token);
    out["role"] = json::toStd(role);
    out["scopes"] = std::move(scopeList);
    out["issuedAtMs"] = issuedAtMs;
    return out;
}

OpenClawDeviceTokenStore::OpenClawDeviceTokenStore(std::shared_ptr<KeyValueStorage> store)
    : m_store(std::move(store))
{
}

QCoro::Task<std::optional<OpenClawDeviceToken>> OpenClawDeviceTokenStore::load(QString gatewayId)
{
    const QString id = gatewayId.trimmed();
    if (id.isEmpty())
        co_return std::nullopt;
    // A copy of the pointer keeps the storage alive while the read is suspended, whatever happens
    // to this object.
    auto store = m_store;
    try {
        const std::optional<QString> text = co_await store->read(tokenKey(id));
        if (!text || text->isEmpty())
            co_return std::nullopt;
        const std::optional<OrderedJson> parsed = json::tryParse(*text);
        if (!parsed)
            co_return std::nullopt;
        co_return OpenClawDeviceToken::fromJson(*parsed);
    } catch (const std::exception &) {
        // A failed read or malformed member counts as no token, so the caller can go on with its
        // other credential.
        co_return std::nullopt;
    }
}

QCoro::Task<> OpenClawDeviceTokenStore::save(QString gatewayId, OpenClawDeviceToken token)
{
    const QString id = gatewayId.trimmed();
    // A blank id has no entry to write to, so the call ends without an error and nothing is
    // stored.
    if (id.isEmpty())
        co_return;
    auto store = m_store;
    const std::optional<QString> text = json::dump(token.toJson());
    co_await store->write(tokenKey(id), text);
}

} // namespace zolvi
