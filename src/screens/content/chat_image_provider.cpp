#include "screens/content/chat_image_provider.h"

#include "screens/content/content_rows.h"
#include "services/wire/http_errors.h"
#include "services/wire/http_stream_transport.h"
#include "utils/exceptions.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QNetworkDiskCache>
#include <QPointer>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QThread>

#include <memory>

namespace zolvi::content {

namespace {

// One disk cache per thread that loads images (the engine's image-loading thread; the test's
// main thread); it goes with its thread.
QNetworkDiskCache &imageCache()
{
    thread_local QPointer<QNetworkDiskCache> cache;
    if (!cache) {
        auto *created = new QNetworkDiskCache;
        created->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)
                                   + QStringLiteral("/chat_images"));
        created->setMaximumCacheSize(100 * 1024 * 1024);
        QThread *thread = QThread::currentThread();
        if (QCoreApplication *app = QCoreApplication::instance(); app && app->thread() == thread)
            created->setParent(app);
        else
            QObject::connect(thread, &QThread::finished, [created] { delete created; });
        cache = created;
    }
    return *cache;
}

// A cached copy is used whatever its age, as the chat has always done: an image address in an
// answer does not change what it shows.
std::optional<QByteArray> cachedImage(const QUrl &url)
{
    std::unique_ptr<QIODevice> device(imageCache().data(url));
    if (!device)
        return std::nullopt;
    return device->readAll();
}

void keepImage(const QUrl &url, const HttpStream &stream, const QByteArray &data)
{
    if (stream.header("Cache-Control").toLower().contains("no-store"))
        return;
    QNetworkCacheMetaData meta;
    meta.setUrl(url);
    meta.setSaveToDisk(true);
    QNetworkCacheMetaData::RawHeaderList headers;
    for (const auto &[name, value] : stream.headers())
        headers.append({name, value});
    meta.setRawHeaders(headers);
    QNetworkDiskCache &cache = imageCache();
    if (QIODevice *device = cache.prepare(meta)) {
        device->write(data);
        cache.insert(device);
    }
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
    // Started from the event loop: the engine connects to finished() after this returns, and a
    // cached image or a refused address finishes at once.
    QMetaObject::invokeMethod(
        this,
        [this, url] {
            if (!allowedImageUrl(url.toString()))
                return fail(QStringLiteral("Images load only from http and https addresses"));
            QCoro::connect(load(url), this, [] {});
        },
        Qt::QueuedConnection);
}

ChatImageResponse::~ChatImageResponse()
{
    m_abort->trigger();
}

QQuickTextureFactory *ChatImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(m_image);
}

void ChatImageResponse::cancel()
{
    fail(QStringLiteral("Cancelled"));
}

// The response may be deleted while this waits (the engine drops a request it no longer
// needs): `self` is checked after every suspension, and the abort trigger stops the download.
QCoro::Task<> ChatImageResponse::load(QUrl url)
{
    QPointer<ChatImageResponse> self(this);
    if (std::optional<QByteArray> cached = cachedImage(url))
        co_return decode(*cached);
    HttpRequest request;
    request.url = url;
    request.timeouts.response = std::chrono::seconds(30);
    request.timeouts.idle = std::chrono::seconds(30);
    request.abortTrigger = m_abort;
    const qsizetype limit = qsizetype(m_limits.maxBytes);
    try {
        HttpStreamTransport transport;
        std::unique_ptr<HttpStream> stream = co_await transport.open(std::move(request));
        if (!self)
            co_return;
        if (!stream->isSuccess())
            co_return fail(QStringLiteral("Image request failed with status ") + QString::number(stream->statusCode()));
        if (stream->header("Content-Length").toLongLong() > limit)
            co_return fail(QStringLiteral("Image too large"));
        // One byte more than the limit tells that the image is larger; the rest is never read.
        const QByteArray data = co_await stream->readUpTo(limit + 1);
        if (!self)
            co_return;
        if (data.size() > limit)
            co_return fail(QStringLiteral("Image too large"));
        keepImage(url, *stream, data);
        decode(data);
    } catch (const RequestAbortedException &) {
        // Cancelled or deleted: nothing left to tell.
    } catch (const std::exception &e) {
        if (self)
            fail(errorText(e));
    }
}

void ChatImageResponse::fail(const QString &error)
{
    if (m_done)
        return;
    m_done = true;
    m_error = error;
    m_abort->trigger();
    emit finished();
}

void ChatImageResponse::decode(const QByteArray &data)
{
    if (m_done)
        return;
    QBuffer buffer;
    buffer.setData(data);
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
    emit finished();
}

void installChatImageProvider(QQmlEngine &engine)
{
    const QString id = QString::fromLatin1(kChatImageProviderId);
    if (!engine.imageProvider(id))
        engine.addImageProvider(id, new ChatImageProvider);
}

} // namespace zolvi::content
