#pragma once

// Shared by the sign-in tests: a real store, the hosted service's and the product cloud's fakes
// on one loopback server, the real REST client and account service, and a browser double that
// follows the authorisation address and comes back to the loopback listener.

#include "storage/sqlite_test_support.h"
#include "support/fake_hosted_auth_service.h"
#include "support/fake_product_cloud.h"
#include "support/loopback_http_server.h"

#include "services/cloud/account_auth_service.h"
#include "services/cloud/hmac_auth_helper.h"
#include "services/cloud/hosted_sign_in_service.h"
#include "services/platform/url_launcher.h"

#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace zolvi::test {

// What the user does in the browser after the sign-in page opened.
class BrowserDouble : public UrlLauncher {
public:
    // The mode is read when launch() runs, so a test must set it before the sign-in starts.
    enum class Does {
        SignIn,        // comes back to the redirect address with a code
        Deny,          // comes back with an error and no code
        WrongPath,     // asks the listener for another path, then nothing
        Nothing,       // never comes back
        Refuse,        // the browser cannot be opened
        WrongVerifier, // comes back with a code whose flow had another challenge
    };

    explicit BrowserDouble(FakeHostedAuthService &service)
        : m_service(service)
    {
    }

    Does does = Does::SignIn;
    QString email = QStringLiteral("ann@example.test");
    // Connect over IPv6 (::1) instead of 127.0.0.1.
    bool overIpv6 = false;
    // Each address is appended before the mode is looked at, so an attempt that ends in Refuse is
    // recorded too.
    QList<QUrl> opened;
    // The listener's answers, whole.
    QList<QByteArray> answers;

protected:
    bool launch(const QUrl &url) override
    {
        opened.append(url);
        if (does == Does::Refuse)
            return false;
        // The parameter is fully decoded because the redirect is itself a URL; only then can QUrl
        // split off its port.
        const QUrl redirect(QUrlQuery(url).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded));
        QByteArray target;
        switch (does) {
        case Does::SignIn:
            target = "/callback?code=" + m_service.authorize(url, email).toUtf8();
            break;
        case Does::WrongVerifier: {
            // The fake issues the code for a copy of the address whose code_challenge is 43 times
            // "x". The client's own verifier cannot match that, while the redirect and the other
            // parameters stay as they were.
            QUrl other(url);
            QUrlQuery query(url);
            query.removeAllQueryItems(QStringLiteral("code_challenge"));
            query.addQueryItem(QStringLiteral("code_challenge"), QStringLiteral("x").repeated(43));
            other.setQuery(query);
            target = "/callback?code=" + m_service.authorize(other, email).toUtf8();
            break;
        }
        case Does::Deny:
            target = "/callback?error=access_denied&error_description=The+user+denied+access";
            break;
        case Does::WrongPath:
            target = "/favicon.ico?code=stolen";
            break;
        default:
            return true;
        }
        const quint16 port = quint16(redirect.port());
        // The request is queued for the next turn of the event loop, so launch() has returned true
        // before the listener is contacted. Port and target are captured by value because the
        // locals are gone by then.
        QTimer::singleShot(0, [this, port, target] { get(port, target); });
        return true;
    }

private:
    void get(quint16 port, QByteArray target)
    {
        // The socket has no parent; it frees itself through deleteLater in whichever handler below
        // records the answer.
        auto *socket = new QTcpSocket;
        QObject::connect(socket, &QTcpSocket::connected, socket, [socket, target, port] {
            socket->write("GET " + target + " HTTP/1.1\r\nHost: localhost:" + QByteArray::number(port)
                          + "\r\nAccept: text/html\r\n\r\n");
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            answers.append(socket->readAll());
            socket->deleteLater();
        });
        // A failed connect never emits disconnected, so it is recorded here, usually as an empty
        // answer. When the listener closes a live connection this signal also fires, but before
        // the socket is unconnected; the state check then leaves the recording to the disconnected
        // handler, which avoids a double entry.
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [this, socket](QAbstractSocket::SocketError) {
            if (socket->state() == QAbstractSocket::UnconnectedState) {
                answers.append(socket->readAll());
                socket->deleteLater();
            }
        });
        socket->connectToHost(overIpv6 ? QHostAddress(QHostAddress::LocalHostIPv6) : QHostAddress(QHostAddress::LocalHost),
                              port);
    }

    FakeHostedAuthService &m_service;
};

class SignInTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_TRUE(server.listen());
        // Tokens reported by the hosted fake are entered in the product cloud's hostedTokens,
        // linking two fakes that otherwise share only the server.
        hosted.onAccessToken = [this](const QString &token) { cloud.hostedTokens.insert(token); };
        store = makeStore();
        awaitStore(store->init());
        settle();
        ann = hosted.addUser({QString(), QStringLiteral("ann@example.test"), QStringLiteral("pw-ann-1"), true,
                              QStringLiteral("Ann"), QStringLiteral("email"), true});

        HostedAuthRestClient::Options options;
        options.url = hosted.url();
        options.anonKey = QString::fromLatin1(FakeHostedAuthService::kAnonKey);
        options.keychain = keychain;
        client = std::make_shared<HostedAuthRestClient>(options);
        // Each entry is the event name, a colon and the id of the store's current user at the
        // moment of the signal, so the list also shows whether the user had already been switched.
        // With no current user the entry ends at the colon.
        QObject::connect(client.get(), &HostedAuthClient::authStateChanged, client.get(), [this](const AuthStateEvent &e) {
            const std::optional<User> current = store->getCurrentUser();
            events.append(e.event + QLatin1Char(':') + (current ? current->id() : QString()));
        });

        AccountAuthService::Dependencies auth;
        auth.hostedAuth = client;
        auth.keychain = keychain;
        auth.storage = store;
        auth.signing = std::make_shared<HmacAuthHelper>();
        auth.syncBaseUrl = cloud.baseUrl();
        account = std::make_shared<AccountAuthService>(auth);
        browser = std::make_shared<BrowserDouble>(hosted);
    }

    void TearDown() override
    {
        client.reset();
        store.reset();
        StoreTest::TearDown();
    }

    // Each call builds a new service over the same client, account, store and browser, so a test
    // can make a second one that sees the state left by the first.
    HostedSignInService service(OAuthListenerOptions listener = {})
    {
        HostedSignInService::Dependencies deps;
        deps.client = client;
        deps.account = account;
        deps.storage = store;
        deps.launcher = browser;
        deps.listener = listener;
        return HostedSignInService(deps);
    }

    User addLocalUser(const QString &name) { return awaitStore(store->createUser(name)); }
    QString currentUserName() const { return store->getCurrentUser() ? store->getCurrentUser()->username() : QString(); }
    QString currentUserId() const { return store->getCurrentUser() ? store->getCurrentUser()->id() : QString(); }
    OrderedJson mapping()
    {
        const std::optional<OrderedJson> stored = awaitStore(store->getSetting(QStringLiteral("supabase_mapping")));
        return stored ? *stored : OrderedJson();
    }
    void setMapping(const OrderedJson &value) { awaitStore(store->setSetting(QStringLiteral("supabase_mapping"), value)); }
    // Generating a key yields a well-formed phrase; deleting that key straight away leaves only
    // the phrase behind, not an additional user key.
    QString validPhrase()
    {
        const QString phrase = awaitStore(encryption->generateUserKey(QStringLiteral("phrase-source")));
        awaitStore(encryption->deleteUserKey(QStringLiteral("phrase-source")));
        return phrase;
    }
    bool loggedLine(const QString &line) const { return log.lines().contains(line); }

    // The server must stay declared before the two fakes: their initialisers take it, and members
    // are destroyed in reverse order, so it also outlives them.
    LoopbackHttpServer server;
    FakeHostedAuthService hosted{server};
    FakeProductCloud cloud{server};
    std::shared_ptr<SQLiteStorage> store;
    std::shared_ptr<HostedAuthRestClient> client;
    std::shared_ptr<AccountAuthService> account;
    std::shared_ptr<BrowserDouble> browser;
    QString ann;
    LogCapture log;
    QStringList events;
};

} // namespace zolvi::test
