#pragma once

#include "screens/settings/settings_screen_state.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>

namespace zolvi {

namespace registry {
class Container;
}
class AuthService;

// The account service the voice engines sign the product cloud's requests with; none when
// the registry cannot make one (the product cloud's engines then fail with their own text).
std::shared_ptr<AuthService> optionalAuthService(registry::Container &container);

// What the voice pickers (Whisper models, speech-to-text models, voices) have in common: made by
// a view with either the settings screen (`shell`: a sub-section, embedded, whose back action
// opens the voice section) or the application (`app`: a page or sheet of the voice settings,
// closed by its own view), they take the registry and the language from it and load once their
// inputs are in place. Tests give a context and a language to the derived constructor instead.
class VoicePageBase : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ANONYMOUS
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(zolvi::SettingsScreenState *shell READ shell WRITE setShell NOTIFY attached FINAL)
    Q_PROPERTY(zolvi::RootAppState *app READ app WRITE setApp NOTIFY attached FINAL)
    Q_PROPERTY(bool embedded READ embedded WRITE setEmbedded NOTIFY attached FINAL)
    // Whether a back action was given: the settings screen's.
    Q_PROPERTY(bool hasBack READ hasBack NOTIFY attached FINAL)
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed FINAL)
    Q_PROPERTY(QString language READ language NOTIFY textsChanged FINAL)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged FINAL)

public:
    ~VoicePageBase() override;

    SettingsScreenState *shell() const { return m_shell; }
    void setShell(SettingsScreenState *shell);
    RootAppState *app() const { return m_app; }
    void setApp(RootAppState *app);
    bool embedded() const { return m_embedded; }
    void setEmbedded(bool embedded);
    bool hasBack() const { return bool(m_shell); }
    bool isLoading() const { return m_loading; }
    QString language() const { return m_language; }
    QVariantMap texts() const;

    // The back button (and, embedded, the close button) of the settings screen's sub-section.
    Q_INVOKABLE void goBack();

    void classBegin() override { m_complete = false; }
    void componentComplete() override;

Q_SIGNALS:
    void attached();
    void changed();
    void textsChanged();

protected:
    VoicePageBase(QStringList textKeys, QString language, QObject *parent);

    // The registry is known: the page takes what it needs from it (may throw; logged).
    virtual void useRegistry(registry::Container &container) = 0;
    // Inputs in place: the page's one load.
    virtual void start() = 0;
    // Whether the inputs the load needs are in place (a provider, say).
    virtual bool readyToStart() const { return true; }
    void startIfReady();
    void setLoading(bool loading);
    void setLanguage(const QString &language);
    QString text(const QString &key) const;
    QString logTag() const { return m_logTag; }
    void setLogTag(QString tag) { m_logTag = std::move(tag); }

    bool m_attached = false;

private:
    void attach(registry::Container &container, const QString &language);

    QPointer<SettingsScreenState> m_shell;
    QPointer<RootAppState> m_app;
    QStringList m_textKeys;
    QString m_language = QStringLiteral("system");
    QString m_logTag;
    bool m_embedded = false;
    bool m_complete = true;
    bool m_started = false;
    bool m_loading = true;
};

} // namespace zolvi
