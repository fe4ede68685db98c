#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace zolvi {

// A multipart/form-data body: parts in the order they were added, separated by a boundary of
// 128 random bits (a file's bytes cannot be chosen to contain it).
class MultipartForm {
public:
    MultipartForm();

    void addField(const QString &name, const QString &value);
    // A file part; `fileName` is sent as the part's file name.
    void addFile(const QString &name, const QString &fileName, QByteArray bytes,
                 QByteArray contentType = "application/octet-stream");

    // "multipart/form-data; boundary=<boundary>"
    QByteArray contentType() const;
    QByteArray body() const;
    const QByteArray &boundary() const { return m_boundary; }

private:
    struct Part {
        QByteArray headers;
        QByteArray bytes;
    };
    QList<Part> m_parts;
    QByteArray m_boundary;
};

} // namespace zolvi
