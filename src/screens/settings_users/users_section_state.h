#pragma once

#include "models/user.h"
#include "services/cloud/hosted_auth_client.h"
#include "screens/settings/settings_screen_state.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>
#include <optional>

namespace zolvi {

namespace registry {
class Container;
}

// Where the users section learns which local users have a cloud account.
struct UsersSectionLinks {
    // The hosted account id a local user is mapped to; none when it has none. Never fails.
    std::function<QCoro::Task<std::optional<QString>>(QString localUserId)> linkedAccountOf;
    // The hosted account signed in now, if any.
    std::function<std::optional<HostedUser>()> signedInUser;

    // The account mapping kept in the store and the hosted-auth client's session; no links at
    // all when the build has no hosted-auth client.
    static UsersSectionLinks fromRegistry(registry::Container &container);
};

// The settings screen's users section: a card per local user (most recently used first, the
// current one selected) with link, OpenClaw, rename and delete actions, and the buttons that
// create a standard or an OpenClaw user and connect a subscribed cloud user. Cards are shown at
// once and again with their cloud labels when those are known. Failures come back as `notify`
// texts for a snackbar. UI thread only.
class UsersSectionState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY shellChanged FINAL)
    // [{ id, name, displayName, isCurrent, isOpenClaw, linked, label }] in the list's order.
    Q_PROPERTY(QVariantList users READ users NOTIFY changed FINAL)
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed FINAL)
    // "Error: ..." in place of the cards when the list could not be read.
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed FINAL)
    // Delete is offered only while more than one user exists.
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY changed FINAL)
    Q_PROPERTY(bool cloudEnabled READ cloudEnabled NOTIFY changed FINAL)
    Q_PROPERTY(bool openClawEnabled READ openClawEnabled NOTIFY changed FINAL)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed FINAL)

public:
    explicit UsersSectionState(QObject *parent = nullptr);
    // Tests: the settings screen plus links of their own.
    UsersSectionState(SettingsScreenState *shell, UsersSectionLinks links, QObject *parent = nullptr);
    ~UsersSectionState() override;

    SettingsScreenState *shell() const { return m_shell; }
    void setShell(SettingsScreenState *shell);

    QVariantList users() const;
    bool isLoading() const;
    QString loadError() const;
    bool canDelete() const;
    bool cloudEnabled() const;
    bool openClawEnabled() const;
    bool rightToLeft() const;
    QString language() const;
    QVariantMap texts() const;
    // The labels worked out last: local user id -> e-mail or "Linked to cloud".
    const QHash<QString, QString> &linkLabels() const { return m_labels; }

    // A card was tapped: another user becomes current; the current user's card does nothing.
    Q_INVOKABLE void select(const QString &userId) { run(selectTask(userId)); }
    // The create dialog's text ("standard" or "openclaw"): a blank one creates nothing.
    Q_INVOKABLE void create(const QString &name, const QString &userType) { run(createTask(name, userType)); }
    Q_INVOKABLE QString createTitle(const QString &userType) const;
    // The rename dialog's hint for a user with this stored name.
    Q_INVOKABLE QString renameHint(const QString &storedName) const;
    // The rename dialog's text: stored only when not blank and not the stored name once trimmed.
    Q_INVOKABLE void rename(const QString &userId, const QString &storedName, const QString &name)
    {
        run(renameTask(userId, storedName, name));
    }
    Q_INVOKABLE QString deleteQuestion(const QString &displayName) const;
    Q_INVOKABLE void confirmDelete(const QString &userId) { run(deleteTask(userId)); }
    // Link icon or chip: the sign-in page in link mode for that user.
    Q_INVOKABLE void link(const QString &userId);
    // The hub button of an OpenClaw user's card: that user becomes current, then the binding
    // page opens.
    Q_INVOKABLE void openOpenClawSettings(const QString &userId) { run(openClawSettingsTask(userId)); }
    // "Connect Subscribed User": asks for the recovery phrase (recoveryPhraseEntryRequested).
    Q_INVOKABLE void connectSubscribedUser();
    // The entry dialog's phrase: the sign-in page opens in connect mode with it.
    Q_INVOKABLE void connectWithPhrase(const QString &phrase);

    QCoro::Task<> selectTask(QString userId);
    QCoro::Task<> createTask(QString name, QString userType);
    QCoro::Task<> renameTask(QString userId, QString storedName, QString name);
    QCoro::Task<> deleteTask(QString userId);
    QCoro::Task<> openClawSettingsTask(QString userId);
    // Works the cloud labels out again for the users listed now.
    QCoro::Task<> refreshLinks();

Q_SIGNALS:
    void shellChanged();
    void changed();
    // A snackbar text.
    void notify(const QString &text);
    // The recovery-phrase entry dialog should open; its phrase comes back to connectWithPhrase.
    void recoveryPhraseEntryRequested();

private:
    void attach();
    static void run(QCoro::Task<> task);
    QString text(const QString &key) const;
    QList<User> listedUsers() const;
    QString currentUserId() const;
    void reportError(const QString &failure);

    QPointer<SettingsScreenState> m_shell;
    std::shared_ptr<registry::Container> m_container;
    UsersSectionLinks m_links;
    bool m_linksGiven = false;
    QHash<QString, QString> m_labels;
    // Bumped by every refresh: an older one that ends later is dropped.
    int m_linksGeneration = 0;
};

} // namespace zolvi
