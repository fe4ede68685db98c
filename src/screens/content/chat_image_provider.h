#pragma once

#include "services/wire/abort_signal.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QQuickAsyncImageProvider>
#include <QUrl>

#include <memory>

class QQmlEngine;

namespace zolvi::content {

struct ChatImageLimits {
    qint64 maxBytes = 10 * 1024 * 1024; // the download, checked on the bytes actually read
    int maxDimension = 8192;            // width or height of the encoded image
    int maxDecodedDimension = 2048;     // larger images are scaled down after decoding
};

// Images of chat content, under "image://chatimage/<percent-encoded address>". Only http and
// https addresses are fetched, through HttpStreamTransport (so the proxy, TLS and redirect rules
// of every other request hold), with a disk cache in the user's cache folder; a download larger
// than the limit is cut off and fails.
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
    QCoro::Task<> load(QUrl url);
    void fail(const QString &error);
    void decode(const QByteArray &data);

    QSize m_requestedSize;
    ChatImageLimits m_limits;
    std::shared_ptr<AbortSignal> m_abort = std::make_shared<AbortSignal>();
    QImage m_image;
    QString m_error;
    bool m_done = false;
};

// Adds the provider to the engine unless it has one.
void installChatImageProvider(QQmlEngine &engine);

} // namespace zolvi::content
