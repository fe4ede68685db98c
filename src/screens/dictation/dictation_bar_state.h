#pragma once

#include "services/speech/dictation_service.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

#include <functional>
#include <memory>

namespace zolvi {

// The floating dictation bar over the message input: owns one dictation session from its
// creation to its end, shows its state and offers mute, low data and close. Each dictated
// segment is handed on through `transcript`. UI thread only.
class DictationBarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the chat screen")
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed FINAL)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed FINAL)
    Q_PROPERTY(double level READ level NOTIFY changed FINAL)
    Q_PROPERTY(bool muted READ isMuted NOTIFY changed FINAL)
    Q_PROPERTY(bool lowDataMode READ lowDataMode NOTIFY changed FINAL)
    Q_PROPERTY(bool speechActive READ speechActive NOTIFY changed FINAL)
    Q_PROPERTY(bool active READ isActive NOTIFY changed FINAL)
    Q_PROPERTY(bool paused READ isPaused NOTIFY changed FINAL)
    Q_PROPERTY(bool runtimeReady READ runtimeReady NOTIFY changed FINAL)
    Q_PROPERTY(bool listening READ listening NOTIFY changed FINAL)
public:
    using ServiceFactory = std::function<std::unique_ptr<DictationService>()>;
    // `language` is the communication language the session transcribes in.
    DictationBarState(ServiceFactory makeService, QString language, QObject *parent = nullptr);
    ~DictationBarState() override;

    // The fixed English status, the first that applies: error, warm-up text, "Muted", "Paused",
    // "Listening...", "Speak now".
    QString statusText() const;
    bool hasError() const { return m_errorText.has_value(); }
    double level() const { return m_level; }
    bool isMuted() const { return m_isMuted; }
    bool lowDataMode() const { return m_lowDataMode; }
    bool speechActive() const { return m_speechActive; }
    bool isActive() const { return m_isActive; }
    bool isPaused() const { return m_isPaused; }
    bool runtimeReady() const { return m_runtimeState.isUsable(); }
    bool listening() const { return m_isActive && m_runtimeState.micReady; }
    DictationService *service() const { return m_service.get(); }

    // Creates the session, warms it up and starts it. Once.
    QCoro::Task<> initAndStart();
    Q_INVOKABLE void toggleMute();
    Q_INVOKABLE void toggleLowDataMode();
    // Stops the session, waits for it, then asks to be closed.
    Q_INVOKABLE void handleCancel();

signals:
    void changed();
    void transcript(const QString &segment);
    void closeRequested();

private:
    QCoro::Task<> runToggleMute();
    QCoro::Task<> runToggleLowData();
    QCoro::Task<> runCancel();

    ServiceFactory m_makeService;
    QString m_language;
    std::unique_ptr<DictationService> m_service;
    bool m_isActive = false;
    bool m_isPaused = false;
    bool m_isMuted = false;
    bool m_lowDataMode = false;
    double m_level = 0;
    bool m_speechActive = false;
    std::optional<QString> m_errorText;
    SpeechRuntimeState m_runtimeState;
    bool m_started = false;
};

} // namespace zolvi
