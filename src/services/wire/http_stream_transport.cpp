#include "services/wire/http_stream_transport.h"

#include "services/wire/http1_request.h"
#include "services/wire/http1_syntax.h"
#include "services/wire/http_errors.h"
#include "services/wire/http_exchange.h"
#include "services/wire/http_proxies.h"
#include "utils/exceptions.h"

#include <algorithm>

namespace zolvi {

QByteArray HttpResponse::header(QByteArrayView name) const
{
    return http1::firstValue(headers, name);
}

HttpStream::HttpStream(HttpExchange *exchange)
    : m_exchange(exchange)
{
}

HttpStream::~HttpStream()
{
    if (m_exchange)
        m_exchange->detach();
}

QByteArray HttpStream::header(QByteArrayView name) const
{
    return http1::firstValue(m_headers, name);
}

QCoro::Task<std::optional<QByteArray>> HttpStream::read()
{
    for (;;) {
        HttpExchange *exchange = m_exchange;
        if (!exchange)
            co_return std::nullopt;
        if (exchange->failure())
            std::rethrow_exception(exchange->failure());
        QByteArray bytes = exchange->takeBody();
        if (!bytes.isEmpty()) {
            m_bytesRead += bytes.size();
            co_return bytes;
        }
        if (exchange->bodyDone()) {
            exchange->markDrained();
            if (exchange->endError())
                std::rethrow_exception(exchange->endError());
            co_return std::nullopt;
        }
        co_await exchange->wait(HttpExchange::Waiting::Body);
    }
}

QCoro::Task<QByteArray> HttpStream::readAll(qsizetype maxBytes)
{
    return readBounded(maxBytes, /*failBeyond=*/true);
}

QCoro::Task<QByteArray> HttpStream::readUpTo(qsizetype maxBytes)
{
    return readBounded(maxBytes, /*failBeyond=*/false);
}

QCoro::Task<QByteArray> HttpStream::readBounded(qsizetype maxBytes, bool failBeyond)
{
    QByteArray body;
    while (body.size() <= maxBytes) {
        auto bytes = co_await read();
        if (!bytes)
            co_return body;
        body.append(*bytes);
    }
    if (failBeyond)
        throw HttpException(QStringLiteral("Response body larger than ") + byteSizeText(maxBytes));
    body.truncate(maxBytes);
    co_return body;
}

QCoro::Task<QByteArray> readErrorBody(HttpStream &stream)
{
    QByteArray body;
    try {
        while (body.size() < kErrorBodyLimit) {
            auto bytes = co_await stream.read();
            if (!bytes)
                break;
            body.append(*bytes);
        }
    } catch (const RequestAbortedException &) {
        throw;
    } catch (const std::exception &) {
        // Cut off or too slow: keep what arrived.
    }
    body.truncate(std::min(body.size(), kErrorBodyLimit));
    co_return body;
}

bool HttpStream::endedCleanly() const
{
    return m_exchange && m_exchange->endedCleanly();
}

HttpStreamTransport::HttpStreamTransport()
    : m_proxyLookup(&systemProxies)
{
}

HttpStreamTransport::HttpStreamTransport(ProxyLookup lookup)
    : m_proxyLookup(lookup ? std::move(lookup) : ProxyLookup(&systemProxies))
{
}

QCoro::Task<std::unique_ptr<HttpStream>> HttpStreamTransport::open(HttpRequest request) const
{
    // Nothing of `this` is used after the first suspension: the transport may be gone by then.
    if (request.abortTrigger && request.abortTrigger->isTriggered())
        throw RequestAbortedException();
    const QString scheme = request.url.scheme();
    if (!request.url.isValid() || request.url.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        throw ArgumentError(QStringLiteral("The request address is not a valid http or https URL"));
    http1::checkRequest(request);

    auto *exchange = new HttpExchange(std::move(request), m_proxyLookup);
    std::unique_ptr<HttpStream> stream(new HttpStream(exchange));
    exchange->start();
    co_await exchange->wait(HttpExchange::Waiting::Headers);

    if (exchange->failure())
        std::rethrow_exception(exchange->failure());
    if (!exchange->headersIn()) {
        if (exchange->endError())
            std::rethrow_exception(exchange->endError());
        throw HttpException(QStringLiteral("Connection closed before full header was received"));
    }
    stream->m_statusCode = exchange->statusCode();
    stream->m_reasonPhrase = exchange->reasonPhrase();
    stream->m_headers = exchange->headers();
    co_return stream;
}

QCoro::Task<HttpResponse> HttpStreamTransport::fetch(HttpRequest request, qsizetype maxBodyBytes) const
{
    auto stream = co_await open(std::move(request));
    HttpResponse response;
    response.statusCode = stream->statusCode();
    if (response.statusCode >= 400) {
        const qsizetype limit = std::min(maxBodyBytes, kErrorBodyLimit);
        response.body = co_await stream->readUpTo(limit);
        response.endedCleanly = stream->endedCleanly() && stream->bytesRead() == response.body.size();
    } else {
        response.body = co_await stream->readAll(maxBodyBytes);
        response.endedCleanly = stream->endedCleanly();
    }
    response.reasonPhrase = stream->reasonPhrase();
    response.headers = stream->headers();
    co_return response;
}

QString redactUrl(QString text, const QUrl &url)
{
    const QUrl safe = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    const QString safeText = safe.toString();
    for (const QString &form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()}) {
        if (!form.isEmpty() && form != safeText)
            text.replace(form, safeText);
    }
    // Whatever still quotes the query or the password (a URL reworded by the message) goes too.
    for (const QString &secret : {url.query(QUrl::FullyEncoded), url.query(QUrl::FullyDecoded),
                                  url.password(QUrl::FullyEncoded), url.password(QUrl::FullyDecoded)}) {
        if (!secret.isEmpty())
            text.replace(secret, QStringLiteral("<redacted>"));
    }
    return text;
}

} // namespace zolvi
