#pragma once

#include <QImage>
#include <QNetworkReply>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QUrl>

class QQmlEngine;

namespace zolvi::content {

struct ChatImageLimits {
    qint64 maxBytes = 10 * 1024 * 1024; // the download, checked on the bytes actually read
    int maxDimension = 8192;            // width or height of the encoded image
    int maxDecodedDimension = 2048;     // larger images are scaled down after decoding
};

// Images of chat content, under "image://chatimage/<percent-encoded address>". Only http and
// https addresses are fetched (redirects included), through a disk cache in the user's cache
// folder, and a download larger than the limit is cut off and fails.
class ChatImageProvider : public QQuickAsyncImageProvider {
public:
    explicit ChatImageProvider(ChatImageLimits limits = {});

    // Called on the engine's image-loading thread; the response fetches and finishes there.
    QQuickImageResponse *requestImageResponse(const QString &id, const QSize &requestedSize) override;

private:
    ChatImageLimits m_limits;
};

class ChatImageResponse : public QQuickImageResponse {
    Q_OBJECT
public:
    ChatImageResponse(const QUrl &url, const QSize &requestedSize, const ChatImageLimits &limits);
    ~ChatImageResponse() override;

    QQuickTextureFactory *textureFactory() const override;
    QString errorString() const override { return m_error; }
    void cancel() override;

    const QImage &image() const { return m_image; }

private:
    void fail(const QString &error);
    void onReadyRead();
    void onFinished();

    QSize m_requestedSize;
    ChatImageLimits m_limits;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_data;
    QImage m_image;
    QString m_error;
    bool m_done = false;
};

// Adds the provider to the engine unless it has one.
void installChatImageProvider(QQmlEngine &engine);

} // namespace zolvi::content
