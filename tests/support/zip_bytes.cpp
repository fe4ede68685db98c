#include "support/zip_bytes.h"

#include <QtEndian>

#include <zlib.h>

#include <stdexcept>

namespace zolvi::test {

namespace {

void put16(QByteArray &out, quint32 v)
{
    char b[2];
    qToLittleEndian<quint16>(quint16(v), b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian<quint32>(v, b);
    out.append(b, 4);
}

struct Packed {
    QByteArray data;
    quint32 crc = 0;
    quint32 size = 0;
};

Packed pack(const ZipSpec &spec)
{
    Packed p;
    p.crc = quint32(crc32(0, nullptr, 0));
    const QByteArray zeroChunk(1 << 20, '\0');
    z_stream z{};
    if (spec.deflate && deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    const auto feed = [&](const QByteArray &chunk, bool last) {
        p.crc = quint32(crc32(p.crc, reinterpret_cast<const Bytef *>(chunk.constData()), uInt(chunk.size())));
        p.size += quint32(chunk.size());
        if (!spec.deflate) {
            p.data += chunk;
            return;
        }
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(chunk.constData()));
        z.avail_in = uInt(chunk.size());
        char buffer[65536];
        int r;
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            p.data.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0 || (last && r != Z_STREAM_END));
    };
    if (spec.zeros > 0) {
        for (qint64 left = spec.zeros; left > 0; left -= zeroChunk.size()) {
            const qint64 n = std::min<qint64>(left, zeroChunk.size());
            feed(zeroChunk.left(n), left <= zeroChunk.size());
        }
    } else {
        feed(spec.data, true);
    }
    if (spec.deflate)
        deflateEnd(&z);
    return p;
}

void header(QByteArray &out, const ZipSpec &spec, const Packed &p, bool central, quint32 offset)
{
    put32(out, central ? 0x02014b50 : 0x04034b50);
    if (central)
        put16(out, 0x0314); // made by Unix, so the external attributes hold a mode
    put16(out, 20);
    put16(out, spec.utf8Flag ? 0x0800 : 0);
    put16(out, spec.deflate ? 8 : 0);
    put16(out, 0);      // time
    put16(out, 0x5a21); // date 2025-01-01
    put32(out, p.crc);
    put32(out, quint32(p.data.size()));
    put32(out, spec.declaredSize.value_or(p.size));
    put16(out, quint32(spec.name.size()));
    put16(out, 0);
    if (central) {
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        put32(out, spec.mode << 16);
        put32(out, offset);
    }
    out += spec.name;
}

} // namespace

QByteArray buildZip(const QList<ZipSpec> &entries)
{
    QByteArray out;
    QByteArray directory;
    for (const ZipSpec &spec : entries) {
        const Packed p = pack(spec);
        const auto offset = quint32(out.size());
        header(out, spec, p, false, 0);
        out += p.data;
        header(directory, spec, p, true, offset);
    }
    const auto directoryOffset = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, quint32(entries.size()));
    put16(out, quint32(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

} // namespace zolvi::test
