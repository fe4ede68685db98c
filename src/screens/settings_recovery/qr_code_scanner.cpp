/*
 * Camera frames come from a video sink into onFrame, become images, pass through the one-image
 * slot m_waiting and are decoded on a pool thread. When a decode ends, onDecoded reports a new
 * text and starts on the image waiting by then. The pool thread gets its own copy of the image and
 * touches no member.
 */
#include "screens/settings_recovery/qr_code_scanner.h"

#include "screens/settings_recovery/qr_code.h"

#include <QCamera>
#include <QCameraDevice>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent>

namespace zolvi {

QrCodeScanner::QrCodeScanner(QObject *parent)
    : QObject(parent)
{
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &QrCodeScanner::onDecoded);
}

QrCodeScanner::~QrCodeScanner()
{
    stop();
    // A decode still running works on its own copy of the image; wait for it, it is short.
    m_watcher.waitForFinished();
}

QVideoSink *QrCodeScanner::videoSink() const
{
    return m_viewSink;
}

void QrCodeScanner::setVideoSink(QVideoSink *sink)
{
    if (sink == m_viewSink)
        return;
    if (m_viewSink)
        disconnect(m_viewSink, nullptr, this, nullptr);
    m_viewSink = sink;
    if (m_viewSink)
        connect(m_viewSink, &QVideoSink::videoFrameChanged, this, &QrCodeScanner::onFrame);
    if (m_session)
        m_session->setVideoSink(m_viewSink ? m_viewSink.data() : m_ownSink);
    Q_EMIT videoSinkChanged();
}

bool QrCodeScanner::start()
{
    if (m_camera)
        return true;
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty())
        return false;
    QCameraDevice chosen = QMediaDevices::defaultVideoInput();
    for (const QCameraDevice &device : cameras) {
        if (device.position() == QCameraDevice::BackFace) {
            chosen = device;
            break;
        }
    }
    m_session = std::make_unique<QMediaCaptureSession>();
    m_camera = new QCamera(chosen, this);
    m_session->setCamera(m_camera);
    // Frames reach onFrame only through a sink, so scanning without a view needs a private one.
    if (!m_viewSink) {
        m_ownSink = new QVideoSink(this);
        connect(m_ownSink, &QVideoSink::videoFrameChanged, this, &QrCodeScanner::onFrame);
    }
    m_session->setVideoSink(m_viewSink ? m_viewSink.data() : m_ownSink);
    connect(m_camera, &QCamera::errorOccurred, this, [this](QCamera::Error error) {
        if (error == QCamera::NoError)
            return;
        // Stops first, so that receivers of failed() find isActive() false and can start again.
        stop();
        Q_EMIT failed();
    });
    m_camera->start();
    if (m_camera->error() != QCamera::NoError) {
        stop();
        return false;
    }
    // A new start may report the code last seen before it.
    m_lastReported.clear();
    Q_EMIT activeChanged();
    return true;
}

void QrCodeScanner::stop()
{
    if (!m_camera && !m_session)
        return;
    const bool wasActive = m_camera != nullptr;
    if (m_camera) {
        m_camera->stop();
        // stop() can run inside the camera's own error signal, so the camera is released later and
        // not deleted here.
        m_camera->deleteLater();
        m_camera = nullptr;
    }
    if (m_session)
        m_session->setVideoSink(nullptr);
    m_session.reset();
    if (m_ownSink) {
        m_ownSink->deleteLater();
        m_ownSink = nullptr;
    }
    // Drops the waiting image, so no further decode follows; one already running still ends in
    // onDecoded.
    m_waiting = QImage();
    if (wasActive)
        Q_EMIT activeChanged();
}

void QrCodeScanner::onFrame(const QVideoFrame &frame)
{
    // The view's sink stays connected after stop(), so late frames are dropped here.
    if (!m_camera || !frame.isValid())
        return;
    scanImage(frame.toImage());
}

void QrCodeScanner::scanImage(const QImage &image)
{
    if (image.isNull())
        return;
    // If B and C arrive while A is being decoded, C overwrites B and is decoded next.
    m_waiting = image;
    if (!m_watcher.isRunning())
        decodeNext();
}

void QrCodeScanner::decodeNext()
{
    if (m_waiting.isNull())
        return;
    QImage image = std::move(m_waiting);
    m_waiting = QImage();
    // Runs on a pool thread.
    m_watcher.setFuture(QtConcurrent::run([image] { return qr::decode(image); }));
}

void QrCodeScanner::onDecoded()
{
    const std::optional<QString> text = m_watcher.future().result();
    // Only the last text is remembered: A, A, B, A reports A, B, A, and a frame without a code
    // changes nothing.
    if (text && *text != m_lastReported) {
        m_lastReported = *text;
        Q_EMIT codeDetected(*text);
    }
    decodeNext();
}

} // namespace zolvi
