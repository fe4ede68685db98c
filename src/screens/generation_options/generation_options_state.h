#pragma once

#include "screens/generation_options/generation_options_rules.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>

namespace zolvi {

namespace registry {
class Container;
}

// The generation options sheet of the message input: the reasoning effort and the answer
// length for all following messages. It keeps nothing of its own: it redraws from the
// settings it follows in the registry (language, presets, selected preset, effort, selected
// model, catalogue), and a tap on a chip sets the setting, which stores itself.
class GenerationOptionsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen")
    // The texts of the sheet and its button, by message key, in the interface language.
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed FINAL)
    // [{ value, label, selected, enabled }], none to xhigh.
    Q_PROPERTY(QVariantList efforts READ efforts NOTIFY changed FINAL)
    Q_PROPERTY(bool reasoningSupported READ reasoningSupported NOTIFY changed FINAL)
    // "loading", "failed" or "ready".
    Q_PROPERTY(QString presetsStatus READ presetsStatus NOTIFY changed FINAL)
    // [{ id, label, selected }] in the presets' order.
    Q_PROPERTY(QVariantList presets READ presets NOTIFY changed FINAL)

public:
    // Follows the container's entries when one is given; without one the inputs are set by
    // hand (views shown without an application around them).
    explicit GenerationOptionsState(std::shared_ptr<registry::Container> container = {}, QObject *parent = nullptr);

    const GenerationOptionsInputs &inputs() const { return m_inputs; }
    void setInputs(GenerationOptionsInputs inputs);
    const GenerationOptionsLook &look() const { return m_look; }

    QVariantMap texts() const;
    QVariantList efforts() const;
    bool reasoningSupported() const { return m_look.reasoningSupported; }
    QString presetsStatus() const;
    QVariantList presets() const;

    // A tap on a chip; an effort the model does not take is ignored.
    Q_INVOKABLE void chooseEffort(const QString &name);
    Q_INVOKABLE void choosePreset(const QString &id);

Q_SIGNALS:
    void changed();

private:
    void readFromContainer();

    std::shared_ptr<registry::Container> m_container;
    GenerationOptionsInputs m_inputs;
    GenerationOptionsLook m_look;
};

} // namespace zolvi
