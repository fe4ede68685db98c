/*
 * Takes a recorded multipart/form-data request apart, so that tests can check the fields and files
 * an engine sent. The boundary comes from the content-type header, and the loop then moves from
 * one delimiter to the next. Another content type or a missing boundary gives an empty list.
 */
#include "stt_test_support.h"

#include <QRegularExpression>

namespace zolvi::test {

QList<FormPart> formParts(const RecordedRequest &request)
{
    const QByteArray type = request.header("content-type");
    const qsizetype at = type.indexOf("boundary=");
    if (!type.startsWith("multipart/form-data") || at < 0)
        return {};
    const QByteArray delimiter = "--" + type.mid(at + 9);
    QList<FormPart> parts;
    qsizetype pos = request.body.indexOf(delimiter);
    while (pos >= 0) {
        const qsizetype start = pos + delimiter.size();
        if (request.body.mid(start, 2) == "--")
            break;
        // The line break before a delimiter belongs to the delimiter, so it stays out of the
        // part's bytes. A part with no delimiter after it is dropped.
        const qsizetype next = request.body.indexOf("\r\n" + delimiter, start);
        if (next < 0)
            break;
        const QByteArray part = request.body.mid(start + 2, next - start - 2);
        const qsizetype split = part.indexOf("\r\n\r\n");
        const QByteArray headers = part.left(split);
        FormPart parsed;
        static const QRegularExpression name(QStringLiteral("name=\"([^\"]*)\""));
        static const QRegularExpression file(QStringLiteral("filename=\"([^\"]*)\""));
        const QString headerText = QString::fromUtf8(headers);
        parsed.name = name.match(headerText).captured(1).toUtf8();
        parsed.fileName = file.match(headerText).captured(1).toUtf8();
        parsed.bytes = part.mid(split + 4);
        parts.append(parsed);
        pos = next + 2;
    }
    return parts;
}

} // namespace zolvi::test
