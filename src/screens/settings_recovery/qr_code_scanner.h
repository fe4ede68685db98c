#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVideoSink>
#include <QtQmlIntegration/qqmlintegration.h>

#include <memory>
#include <optional>

class QCamera;
class QMediaCaptureSession;
class QVideoFrame;


namespace zolvi {

// The camera QR scanner of the recovery-phrase entry: the camera (the back one where there is a
// choice) feeds a video sink, the view's when it has one; frames are decoded one at a time off
// the UI thread, the newest frame winning, and each code is reported once.
class QrCodeScanner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the recovery-phrase entry")
    // The sink of the view's VideoOutput, which then shows the camera picture.
    Q_PROPERTY(QVideoSink *videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged FINAL)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged FINAL)

public:
    explicit QrCodeScanner(QObject *parent = nullptr);
    ~QrCodeScanner() override;

    QVideoSink *videoSink() const;
    void setVideoSink(QVideoSink *sink);
    bool isActive() const { return m_camera != nullptr; }

    // Starts the camera; false (and nothing running) when there is none or it cannot start.
    bool start();
    void stop();
    // The detection path every camera frame takes: decodes the image off the UI thread and
    // reports its code unless it was reported before. An image that arrives while one is being
    // decoded replaces any image still waiting.
    void scanImage(const QImage &image);

Q_SIGNALS:
    void videoSinkChanged();
    void activeChanged();
    // A code's text, once per distinct text.
    void codeDetected(const QString &text);
    // The running camera failed.
    void failed();

private:
    void onFrame(const QVideoFrame &frame);
    void decodeNext();
    void onDecoded();

    std::unique_ptr<QMediaCaptureSession> m_session;
    QCamera *m_camera = nullptr;
    QPointer<QVideoSink> m_viewSink;
    QVideoSink *m_ownSink = nullptr;
    QFutureWatcher<std::optional<QString>> m_watcher;
    QImage m_waiting;
    QString m_lastReported;
};

} // namespace zolvi
