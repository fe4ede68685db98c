#pragma once

#include "models/endpoint.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>
#include <optional>
#include <vector>

class QQmlEngine;

namespace zolvi {

class RichClipboardService;
class UrlLauncher;

namespace registry {
class Container;
}

// What every message bubble of one engine reads besides its own inputs, as the singleton
// `MessageDisplay` of Zolvi.Screens: the interface language (tooltips), the two display
// settings of the usage line, the model catalogue (display names and provider icons) and the
// platform services the application hands in (the clipboard of the message menus, the opener of
// links in message content). The process-wide switch that hides credit amounts is read each
// time a usage line is computed, never watched.
class MessageDisplayContext : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(MessageDisplay)
    QML_SINGLETON
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged FINAL)
    Q_PROPERTY(bool showUsageStats READ showUsageStats WRITE setShowUsageStats NOTIFY displayChanged FINAL)
    Q_PROPERTY(bool showModelNames READ showModelNames WRITE setShowModelNames NOTIFY displayChanged FINAL)
    // The catalogue has loaded (false while it loads and after it failed).
    Q_PROPERTY(bool catalogueLoaded READ catalogueLoaded NOTIFY catalogueChanged FINAL)
    // Bumped on every change a bubble draws from, so that bindings can depend on it.
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged FINAL)

public:
    explicit MessageDisplayContext(QObject *parent = nullptr);
    ~MessageDisplayContext() override;

    // The singleton of `engine`, created on first use.
    static MessageDisplayContext *of(QQmlEngine *engine);

    // Takes the language, the display settings and the catalogue from the container's entries,
    // now and after each change.
    void follow(std::shared_ptr<registry::Container> container);

    QString language() const { return m_language; }
    void setLanguage(const QString &language);
    bool showUsageStats() const { return m_showUsageStats; }
    void setShowUsageStats(bool on);
    bool showModelNames() const { return m_showModelNames; }
    void setShowModelNames(bool on);
    bool catalogueLoaded() const { return m_endpoints.has_value(); }
    int revision() const { return m_revision; }

    // The catalogue's endpoints in order, or none while it loads or after it failed.
    void setEndpoints(std::optional<std::vector<Endpoint>> endpoints);
    const std::optional<std::vector<Endpoint>> &endpoints() const { return m_endpoints; }

    // None until the application hands them in: nothing is copied or opened then.
    void setClipboard(std::shared_ptr<RichClipboardService> clipboard);
    const std::shared_ptr<RichClipboardService> &clipboard() const { return m_clipboard; }
    void setUrlLauncher(std::shared_ptr<UrlLauncher> launcher);
    const std::shared_ptr<UrlLauncher> &urlLauncher() const { return m_urlLauncher; }

    // Opens a link of message content when it may be opened (http, https, mailto); false when
    // it was refused or nothing can open it.
    Q_INVOKABLE bool openLink(const QString &url) const;

    // The text of a message key in the interface language.
    Q_INVOKABLE QString tr(const QString &key) const;
    // The model text of a usage line: the catalogue's display name once it is loaded, else the
    // shortened id.
    Q_INVOKABLE QString modelText(const QString &modelName) const;
    // The provider whose icon goes before the model text: that of the first endpoint with this
    // model id; empty while the catalogue is not loaded or has no such model.
    Q_INVOKABLE QString modelProviderId(const QString &modelName) const;
    // The usage line of a bubble. `inputs` holds the bubble's inputs by name (isUser, showUsage,
    // promptTokens, completionTokens, costCredits, conversationCostCredits,
    // inputPricePerMillion, outputPricePerMillion, modelName; null or undefined for none).
    // Answers present, showFigures, showModel, figures, modelText and providerId.
    Q_INVOKABLE QVariantMap usageLine(const QVariantMap &inputs) const;

    // The message menu of a message (by role; see bubble/message_menus.h) as the kit's menu
    // takes it. `options`: locked, speakAvailable, editAvailable and canRegenerate (both true
    // when absent); developer tools follow the build's setting.
    Q_INVOKABLE QVariantList messageMenu(const QString &role, const QVariantMap &options) const;
    // The menu over selected text.
    Q_INVOKABLE QVariantList selectionMenu(bool speakAvailable) const;
    // The message information dialog's content for a message row (see
    // bubble::messageFromMap): title, closeLabel and lines.
    Q_INVOKABLE QVariantMap messageInfo(const QVariantMap &message) const;

Q_SIGNALS:
    void languageChanged();
    void displayChanged();
    void catalogueChanged();
    void revisionChanged();

private:
    void bump();

    QString m_language = QStringLiteral("system");
    bool m_showUsageStats = true;
    bool m_showModelNames = true;
    std::optional<std::vector<Endpoint>> m_endpoints;
    int m_revision = 0;
    std::shared_ptr<registry::Container> m_container;
    std::vector<QMetaObject::Connection> m_watches;
    std::shared_ptr<RichClipboardService> m_clipboard;
    std::shared_ptr<UrlLauncher> m_urlLauncher;
};

} // namespace zolvi
