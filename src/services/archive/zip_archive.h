#pragma once

// ZIP archives in memory over libarchive: writing an export, listing and reading the entries of
// an archive someone gave us. No coroutines here: the fuzz target compiles this file itself.

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct archive;

namespace zolvi::zip {

// Builds a ZIP archive in memory: directories stored, files deflated, every entry 0644 with
// the given modification time and its name flagged as UTF-8. Failures throw Exception.
class ZipWriter {
public:
    explicit ZipWriter(qint64 modifiedSecs);
    ~ZipWriter();
    ZipWriter(const ZipWriter &) = delete;
    ZipWriter &operator=(const ZipWriter &) = delete;

    // `path` ends with "/".
    void addDirectory(const QString &path);
    void addFile(const QString &path, const QByteArray &data);
    // Closes the archive (the close is where libarchive reports some failures) and returns it.
    QByteArray finish();

private:
    void add(const QString &path, bool directory, const QByteArray &data);

    archive *m_archive = nullptr;
    QByteArray m_out;
    qint64 m_modified;
    bool m_finished = false;
};

// One entry of an archive as the reader sees it.
struct EntryInfo {
    // The entry's position in the archive.
    int index = 0;
    // Decoded (UTF-8 when the bytes are valid UTF-8, else CP437), "\" already as "/"; empty
    // when the archive gives no name.
    QString name;
    bool isDirectory = false;
    // A regular file (links, devices and the like are neither).
    bool isFile = false;
    // The size the archive declares, -1 when unknown. Bounds nothing.
    qint64 declaredSize = -1;
};

// Raw name bytes as a name: strict UTF-8, else CP437 (what ZIP tools write without the flag).
QString decodeEntryName(const QByteArray &raw);

// Reads one archive from memory, front to back. `bytes` must outlive the reader. Used from one
// thread at a time (it may move between threads between calls). A damaged archive throws
// Exception("Archive is corrupt: ...").
class ZipReader {
public:
    explicit ZipReader(const QByteArray &bytes);
    ~ZipReader();
    ZipReader(const ZipReader &) = delete;
    ZipReader &operator=(const ZipReader &) = delete;

    // The next entry, none at the end. The previous entry's data is skipped if it was not read.
    std::optional<EntryInfo> next();
    // Reads the current entry's data, at most `limit` bytes: none when it has more (the rest is
    // not inflated). More than the declared size, or a damaged stream, throws.
    std::optional<QByteArray> read(qint64 limit);
    // Inflates the current entry without keeping it and returns its size, or none as soon as
    // it passes `limit`.
    std::optional<qint64> count(qint64 limit);
    // Moves to entry `index` (reopening when it lies behind) and returns it.
    EntryInfo seek(int index);

private:
    void open();
    template<typename Sink>
    std::optional<qint64> inflate(qint64 limit, Sink &&sink);

    const QByteArray &m_bytes;
    archive *m_archive = nullptr;
    std::optional<EntryInfo> m_current;
    int m_nextIndex = 0;
};

} // namespace zolvi::zip
