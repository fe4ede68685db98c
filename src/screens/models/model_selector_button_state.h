#pragma once

#include "models/endpoint.h"
#include "screens/models/local_model_rows.h"

#include <QFont>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>
#include <vector>

namespace zolvi {

namespace registry {
class Container;
}
class ModelSelectionSheetState;

// The pill in the message input that shows the selected model and opens the model selection
// sheet. Follows the catalogue, the selected endpoint id and the interface language.
class ModelSelectorButtonState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    // "loading", "failed" or "ready".
    Q_PROPERTY(QString status READ status NOTIFY changed FINAL)
    // The whole label: the selected model's name, "Select model", "Loading..." or "No model selected".
    Q_PROPERTY(QString label READ label NOTIFY changed FINAL)
    Q_PROPERTY(QString providerId READ providerId NOTIFY changed FINAL)
    // A model is shown: its provider's icon goes in front of the name.
    Q_PROPERTY(bool showIcon READ showIcon NOTIFY changed FINAL)
    // The sheet can be opened (the catalogue is loaded).
    Q_PROPERTY(bool canOpen READ canOpen NOTIFY changed FINAL)

public:
    ModelSelectorButtonState(std::shared_ptr<registry::Container> container, QObject *parent = nullptr);
    ModelSelectorButtonState(std::shared_ptr<registry::Container> container, LocalModelHost host,
                             QObject *parent = nullptr);

    QString status() const { return m_status; }
    QString label() const { return m_label; }
    QString providerId() const { return m_shown.provider(); }
    bool showIcon() const { return !m_shown.id().isEmpty(); }
    bool canOpen() const { return m_status == QLatin1String("ready"); }
    // Every endpoint of the catalogue, entry by entry; empty until it is loaded.
    const std::vector<Endpoint> &endpoints() const { return m_endpoints; }

    // How `text` fits `width` in `font` (the room the row gives it): { text, alignRight }.
    // A text that fits within width - 2 is drawn whole and centred; a longer one loses its
    // start behind "…" and is aligned right. The folder path label fits its path the same way.
    Q_INVOKABLE static QVariantMap fitLabel(const QString &text, const QFont &font, double width);

    // A new sheet over the loaded catalogue, owned by `parent`; null while it cannot open.
    Q_INVOKABLE zolvi::ModelSelectionSheetState *createSheet(QObject *parent);

Q_SIGNALS:
    void changed();

private:
    void refresh();

    std::shared_ptr<registry::Container> m_container;
    LocalModelHost m_host;
    QString m_status = QStringLiteral("loading");
    QString m_label;
    Endpoint m_shown;
    std::vector<Endpoint> m_endpoints;
};

} // namespace zolvi
