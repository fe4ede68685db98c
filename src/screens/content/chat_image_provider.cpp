#include "screens/content/chat_image_provider.h"

#include "screens/content/content_rows.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QThread>

namespace zolvi::content {

namespace {

// One network manager per thread that loads images (the engine's image-loading thread; the
// test's main thread), with a disk cache; it goes with its thread.
QNetworkAccessManager &imageNetwork()
{
    thread_local QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        auto *created = new QNetworkAccessManager;
        auto *cache = new QNetworkDiskCache(created);
        cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                 + QStringLiteral("/chat_images"));
        cache->setMaximumCacheSize(100 * 1024 * 1024);
        created->setCache(cache);
        created->setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
        QThread *thread = QThread::currentThread();
        if (QCoreApplication *app = QCoreApplication::instance(); app && app->thread() == thread)
            created->setParent(app);
        else
            QObject::connect(thread, &QThread::finished, [created] { delete created; });
        manager = created;
    }
    return *manager;
}

} // namespace

ChatImageProvider::ChatImageProvider(ChatImageLimits limits)
    : m_limits(limits)
{
}

QQuickImageResponse *ChatImageProvider::requestImageResponse(const QString &id, const QSize &requestedSize)
{
    return new ChatImageResponse(QUrl::fromPercentEncoding(id.toLatin1()), requestedSize, m_limits);
}

ChatImageResponse::ChatImageResponse(const QUrl &url, const QSize &requestedSize, const ChatImageLimits &limits)
    : m_requestedSize(requestedSize), m_limits(limits)
{
    if (!allowedImageUrl(url.toString())) {
        // Finished from the event loop: the engine connects to the signal after this returns.
        QMetaObject::invokeMethod(this, [this] { fail(QStringLiteral("Images load only from http and https addresses")); },
                                  Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    request.setMaximumRedirectsAllowed(5);
    request.setTransferTimeout(30000);
    m_reply = imageNetwork().get(request);
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl &target) {
        if (allowedImageUrl(target.toString()))
            emit m_reply->redirectAllowed();
        else
            fail(QStringLiteral("Image redirected to a refused address"));
    });
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_limits.maxBytes)
            fail(QStringLiteral("Image too large"));
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &ChatImageResponse::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ChatImageResponse::onFinished);
}

ChatImageResponse::~ChatImageResponse()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

QQuickTextureFactory *ChatImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(m_image);
}

void ChatImageResponse::cancel()
{
    fail(QStringLiteral("Cancelled"));
}

void ChatImageResponse::fail(const QString &error)
{
    if (m_done)
        return;
    m_done = true;
    m_error = error;
    m_data.clear();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    emit finished();
}

void ChatImageResponse::onReadyRead()
{
    if (m_done || !m_reply)
        return;
    if (m_data.size() + m_reply->bytesAvailable() > m_limits.maxBytes)
        return fail(QStringLiteral("Image too large"));
    m_data += m_reply->readAll();
}

void ChatImageResponse::onFinished()
{
    if (m_done || !m_reply)
        return;
    onReadyRead();
    if (m_done)
        return;
    if (m_reply->error() != QNetworkReply::NoError)
        return fail(m_reply->errorString());
    QBuffer buffer(&m_data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > m_limits.maxDimension || size.height() > m_limits.maxDimension)
        return fail(QStringLiteral("Image has no readable size or is too large"));
    QSize target = size;
    if (m_requestedSize.isValid() && !m_requestedSize.isEmpty())
        target = size.scaled(m_requestedSize, Qt::KeepAspectRatio);
    if (target.width() > m_limits.maxDecodedDimension || target.height() > m_limits.maxDecodedDimension)
        target = target.scaled(m_limits.maxDecodedDimension, m_limits.maxDecodedDimension, Qt::KeepAspectRatio);
    if (target != size)
        reader.setScaledSize(target);
    QImage image = reader.read();
    if (image.isNull())
        return fail(reader.errorString());
    m_image = std::move(image);
    m_done = true;
    m_reply->deleteLater();
    emit finished();
}

void installChatImageProvider(QQmlEngine &engine)
{
    const QString id = QString::fromLatin1(kChatImageProviderId);
    if (!engine.imageProvider(id))
        engine.addImageProvider(id, new ChatImageProvider);
}

} // namespace zolvi::content
