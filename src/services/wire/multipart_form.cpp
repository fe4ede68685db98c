#include "services/wire/multipart_form.h"

#include <QRandomGenerator>

namespace zolvi {

namespace {

QByteArray randomBoundary()
{
    QByteArray bytes(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    return QByteArrayLiteral("zolvi-form-") + bytes.toHex();
}

// A name or file name inside a quoted header parameter: quotes, backslashes and line breaks
// would end the parameter or the header, so they are escaped the way browsers do.
QByteArray quoted(const QString &text)
{
    QByteArray out = text.toUtf8();
    out.replace('\\', "\\\\").replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + out + '"';
}

} // namespace

MultipartForm::MultipartForm()
    : m_boundary(randomBoundary())
{
}

void MultipartForm::addField(const QString &name, const QString &value)
{
    m_parts.append({"Content-Disposition: form-data; name=" + quoted(name) + "\r\n", value.toUtf8()});
}

void MultipartForm::addFile(const QString &name, const QString &fileName, QByteArray bytes, QByteArray contentType)
{
    m_parts.append({"Content-Disposition: form-data; name=" + quoted(name) + "; filename=" + quoted(fileName)
                        + "\r\nContent-Type: " + contentType + "\r\n",
                    std::move(bytes)});
}

QByteArray MultipartForm::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

QByteArray MultipartForm::body() const
{
    QByteArray out;
    for (const Part &part : m_parts) {
        out += "--" + m_boundary + "\r\n" + part.headers + "\r\n";
        out += part.bytes;
        out += "\r\n";
    }
    out += "--" + m_boundary + "--\r\n";
    return out;
}

} // namespace zolvi
