#pragma once

#include "models/cached_credit_balance.h"

#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>
#include <optional>

namespace zolvi {

namespace registry {
class Container;
}

// What the message input panel draws from besides its own text, read from the registry.
struct MessageInputSettings {
    bool creditsDisplayDisabled = false;
    CachedCreditBalance balance = CachedCreditBalance::initial();
    bool cloudEnabled = false;
    bool webSearchToggle = false;
    // The resolved model's provider; none while the resolution is loading or failed.
    std::optional<QString> resolvedProvider;
};

// How the panel looks for those settings and the field's text.
struct MessageInputLook {
    bool addFilesVisible = false;
    bool webSearchVisible = false;
    bool canWebSearch = false;
    bool webSearchHighlighted = false;
    QString webSearchTooltipKey;
    bool creditCountVisible = false;
    QString creditText;

    bool operator==(const MessageInputLook &) const = default;
};

// Whether the field holds something to send: any character that is not white space.
bool messageInputHasText(const QString &text);
MessageInputLook messageInputLook(const MessageInputSettings &settings, bool hasText);
// Height changes of at most one logical pixel are not reported (layout rounding would
// otherwise redraw the screen on every frame).
bool messageInputHeightChangeReported(double lastReported, double height);

// The message input panel's logic: whether the field holds text, the credit count, the
// add-files and web-search buttons, and the filter on the heights it reports to the screen.
// The panel's view binds to it; the text itself is the chat screen state's `inputText`, which
// the field shows and the chat screen sends.
class MessageInputState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString language READ language NOTIFY changed FINAL)
    Q_PROPERTY(bool hasText READ hasText NOTIFY hasTextChanged FINAL)
    Q_PROPERTY(bool addFilesVisible READ addFilesVisible NOTIFY changed FINAL)
    Q_PROPERTY(bool webSearchVisible READ webSearchVisible NOTIFY changed FINAL)
    Q_PROPERTY(bool canWebSearch READ canWebSearch NOTIFY changed FINAL)
    Q_PROPERTY(bool webSearchHighlighted READ webSearchHighlighted NOTIFY changed FINAL)
    Q_PROPERTY(QString webSearchTooltip READ webSearchTooltip NOTIFY changed FINAL)
    Q_PROPERTY(bool creditCountVisible READ creditCountVisible NOTIFY changed FINAL)
    Q_PROPERTY(QString creditText READ creditText NOTIFY changed FINAL)
    Q_PROPERTY(double lastReportedHeight READ lastReportedHeight NOTIFY heightReported FINAL)

public:
    // Follows the container's entries when one is given; without one the settings are set by
    // hand (views shown without an application around them).
    explicit MessageInputState(std::shared_ptr<registry::Container> container = {}, QObject *parent = nullptr);

    QString language() const { return m_language; }
    const MessageInputSettings &settings() const { return m_settings; }
    void setSettings(const MessageInputSettings &settings);

    bool hasText() const { return m_hasText; }
    bool addFilesVisible() const { return m_look.addFilesVisible; }
    bool webSearchVisible() const { return m_look.webSearchVisible; }
    bool canWebSearch() const { return m_look.canWebSearch; }
    bool webSearchHighlighted() const { return m_look.webSearchHighlighted; }
    QString webSearchTooltip() const;
    bool creditCountVisible() const { return m_look.creditCountVisible; }
    QString creditText() const { return m_look.creditText; }
    double lastReportedHeight() const { return m_lastReportedHeight; }

    // The field's text changed.
    Q_INVOKABLE void textChanged(const QString &text);
    // The panel was laid out at a new height; reported on when it moved by more than 1.
    Q_INVOKABLE void reportHeight(double height);
    // The web-search button: flips the one-shot toggle when web search is allowed, else tells
    // the user why not.
    Q_INVOKABLE void toggleWebSearch();
    // The add-files button: not available yet, which the user is told.
    Q_INVOKABLE void addFiles();
    // Each redraw of the panel asks the balance to refresh when it is due.
    Q_INVOKABLE void refreshBalanceIfDue();
    Q_INVOKABLE QString tr(const QString &key) const;

Q_SIGNALS:
    void changed();
    void hasTextChanged();
    void heightReported(double height);
    void snackbarRequested(const QString &text);

private:
    void readFromContainer();
    void updateLook();

    std::shared_ptr<registry::Container> m_container;
    QString m_language = QStringLiteral("system");
    MessageInputSettings m_settings;
    MessageInputLook m_look;
    bool m_hasText = false;
    double m_lastReportedHeight = 0;
};

} // namespace zolvi
