/*
 * Checks the method first, then the header fields in order, and throws ArgumentError at the first
 * one that breaks the syntax.
 */
#include "services/wire/http1_request.h"

#include "services/wire/http1_syntax.h"
#include "utils/exceptions.h"

namespace zolvi::http1 {

namespace {

// An empty value passes; a CR or LF would end the field early.
bool isHeaderValue(QByteArrayView text)
{
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

} // namespace

void checkRequest(const HttpRequest &request)
{
    if (!isToken(request.method))
        throw ArgumentError(QStringLiteral("The request method is not a valid HTTP method"));
    for (const auto &[name, value] : request.headers)
        if (!isToken(name) || !isHeaderValue(value))
            throw ArgumentError(QStringLiteral("The request header '%1' cannot be sent").arg(QString::fromLatin1(name)));
}

} // namespace zolvi::http1
