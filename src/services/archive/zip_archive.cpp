/*
 * Writes ZIP archives into memory and reads them from memory through libarchive, turning its error
 * codes into exceptions. A writer takes entries one after another and hands over the bytes once,
 * in finish(). A reader moves forward through the entries with next(); read() and count() then
 * work on the entry it stands on, and seek() reopens the archive when it has to go back. Both
 * readings share inflate(), which enforces the caller's limit and the declared size on the data
 * actually unpacked.
 */
#include "services/archive/zip_archive.h"

#include "utils/exceptions.h"

#include <QStringDecoder>

#include <archive.h>
#include <archive_entry.h>

#include <array>

namespace zolvi::zip {

namespace {

// CP437 from 0x80 up: the code page ZIP tools use for names without the UTF-8 flag.
constexpr std::array<char16_t, 128> kCp437High = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

[[noreturn]] void fail(const QString &what)
{
    throw Exception(what);
}

QString errorOf(archive *a)
{
    // libarchive returns null when it has recorded no text, and that must not reach fromUtf8() as
    // a message.
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

[[noreturn]] void corrupt(archive *a)
{
    fail(QStringLiteral("Archive is corrupt: ") + errorOf(a));
}

// libarchive's write callbacks, appending to the writer's buffer.
la_ssize_t appendOut(archive *, void *client, const void *buffer, size_t length)
{
    // The client pointer is the address of m_out given to archive_write_open(). Returning the full
    // length tells libarchive that everything was taken.
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(buffer), qsizetype(length));
    return la_ssize_t(length);
}

} // namespace

QString decodeEntryName(const QByteArray &raw)
{
    // Stateless makes a sequence cut off at the end of the name an error instead of something to
    // be continued in a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is assigned to the string, so hasError() has meaning
    // only after this line.
    QString name = utf8.decode(raw);
    if (!utf8.hasError())
        return name;
    name.clear();
    for (const char c : raw) {
        // Plain char may be signed, and a byte from 0x80 up would then give a negative index. As
        // unsigned, 0x81 takes index 1 of the table, which is 0x00FC.
        const auto byte = static_cast<unsigned char>(c);
        name += byte < 0x80 ? QChar(byte) : QChar(kCp437High[byte - 0x80]);
    }
    return name;
}

// ---- Writing ----------------------------------------------------------------------------------

ZipWriter::ZipWriter(qint64 modifiedSecs)
    : m_archive(archive_write_new())
    , m_modified(modifiedSecs)
{
    if (!m_archive)
        fail(QStringLiteral("ZIP encoder unavailable"));
    // Options have to be set before the archive is opened. A last block of 1 byte keeps libarchive
    // from padding the end of the output. Opening hands over the address of m_out, so the writer
    // must stay where it is in memory.
    if (archive_write_set_format_zip(m_archive) != ARCHIVE_OK
        || archive_write_set_options(m_archive, "zip:compression=deflate,zip:hdrcharset=UTF-8") != ARCHIVE_OK
        || archive_write_set_bytes_in_last_block(m_archive, 1) != ARCHIVE_OK
        || archive_write_open(m_archive, &m_out, nullptr, appendOut, nullptr) != ARCHIVE_OK) {
        // The text belongs to the handle and is copied before the handle is freed. Freeing happens
        // here because a constructor that throws does not run the destructor.
        const QString error = errorOf(m_archive);
        archive_write_free(m_archive);
        fail(QStringLiteral("ZIP encoder failed: ") + error);
    }
}

ZipWriter::~ZipWriter()
{
    // Freeing an archive that is still open closes it first, which can call appendOut() once more;
    // m_out still exists at this point, as members are destroyed after this body.
    archive_write_free(m_archive);
}

void ZipWriter::addDirectory(const QString &path)
{
    add(path, true, {});
}

void ZipWriter::addFile(const QString &path, const QByteArray &data)
{
    add(path, false, data);
}

void ZipWriter::add(const QString &path, bool directory, const QByteArray &data)
{
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    const QByteArray name = path.toUtf8();
    archive_entry_set_pathname_utf8(entry.get(), name.constData());
    archive_entry_set_filetype(entry.get(), directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The size goes into the header, which is written before the data, so it must match what
    // follows.
    archive_entry_set_size(entry.get(), directory ? 0 : data.size());
    archive_entry_set_mtime(entry.get(), time_t(m_modified), 0);
    if (archive_write_header(m_archive, entry.get()) != ARCHIVE_OK)
        fail(QStringLiteral("ZIP encoder failed: ") + errorOf(m_archive));
    // Directories and empty files consist of the header alone. For others, fewer bytes accepted
    // than given counts as a failure.
    if (!directory && !data.isEmpty()
        && archive_write_data(m_archive, data.constData(), size_t(data.size())) != la_ssize_t(data.size()))
        fail(QStringLiteral("ZIP encoder failed: ") + errorOf(m_archive));
}

QByteArray ZipWriter::finish()
{
    if (m_finished)
        fail(QStringLiteral("ZIP encoder already finished"));
    // Set before closing, so finish() cannot be repeated even if the close fails.
    m_finished = true;
    // libarchive reports some failures only here, sometimes without a text.
    if (archive_write_close(m_archive) != ARCHIVE_OK)
        fail(QStringLiteral("ZIP encoder failed: ") + errorOf(m_archive));
    // Moved out only now, because closing appends the central directory, without which the ZIP is
    // incomplete.
    return std::move(m_out);
}

// ---- Reading ----------------------------------------------------------------------------------

ZipReader::ZipReader(const QByteArray &bytes)
    : m_bytes(bytes)
{
    open();
}

ZipReader::~ZipReader()
{
    archive_read_free(m_archive);
}

void ZipReader::open()
{
    // Also serves seek() for starting over, so the old handle is released and the position reset
    // to entry 0.
    archive_read_free(m_archive);
    m_archive = archive_read_new();
    m_current.reset();
    m_nextIndex = 0;
    if (!m_archive)
        fail(QStringLiteral("ZIP decoder unavailable"));
    archive_read_support_format_zip_seekable(m_archive);
    // libarchive reads straight from this memory without copying it, so m_bytes must stay
    // unchanged while the handle is open.
    if (archive_read_open_memory(m_archive, m_bytes.constData(), size_t(m_bytes.size())) != ARCHIVE_OK) {
        // The constructor may be what called: its destructor would not run.
        const QString error = errorOf(m_archive);
        archive_read_free(m_archive);
        // Cleared so that the destructor or another open() does not free the same handle twice.
        m_archive = nullptr;
        fail(QStringLiteral("Archive cannot be read: ") + error);
    }
}

std::optional<EntryInfo> ZipReader::next()
{
    archive_entry *entry = nullptr;
    const int r = archive_read_next_header(m_archive, &entry);
    if (r == ARCHIVE_EOF) {
        // Past the end there is no current entry, and read() and count() then yield nothing.
        m_current.reset();
        return std::nullopt;
    }
    // A name that claims UTF-8 and is not gives a warning; the entry is still listed.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
        corrupt(m_archive);
    EntryInfo info;
    // Entries are numbered from 0 in the order they are met; seek() depends on this numbering
    // being the same after each reopening.
    info.index = m_nextIndex++;
    // Unflagged names come back as their raw bytes; flagged ones may come back only as UTF-8.
    // A NUL ends the name; no getter's NULL ever becomes a string.
    if (const char *raw = archive_entry_pathname(entry))
        info.name = decodeEntryName(QByteArray(raw));
    else if (const char *utf8 = archive_entry_pathname_utf8(entry))
        info.name = decodeEntryName(QByteArray(utf8));
    info.name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const auto type = archive_entry_filetype(entry);
    info.isDirectory = type == AE_IFDIR;
    info.isFile = type == AE_IFREG;
    // -1 stands for no declared size and switches off the length check in inflate().
    info.declaredSize = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : -1;
    m_current = info;
    return info;
}

template<typename Sink>
std::optional<qint64> ZipReader::inflate(qint64 limit, Sink &&sink)
{
    // Directories and other entries that are not files count as zero bytes, not as an error.
    if (!m_current || !m_current->isFile)
        return qint64(0);
    qint64 total = 0;
    char buffer[65536];
    for (;;) {
        const la_ssize_t n = archive_read_data(m_archive, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0)
            corrupt(m_archive);
        total += n;
        // Declared sizes bound nothing by themselves: an entry longer than it says is damaged.
        if (m_current->declaredSize >= 0 && total > m_current->declaredSize)
            fail(QStringLiteral("Archive is corrupt: entry longer than declared: ") + m_current->name);
        // Tested before the sink gets the block, so it never receives more than the limit; exactly
        // the limit is still accepted. With a limit of 100000 and two full blocks, the first 65536
        // bytes pass and the second makes 131072, which ends in nullopt. Damage throws instead.
        if (total > limit)
            return std::nullopt;
        sink(buffer, n);
    }
    return total;
}

std::optional<QByteArray> ZipReader::read(qint64 limit)
{
    QByteArray out;
    const auto size = inflate(limit, [&out](const char *data, qint64 n) { out.append(data, qsizetype(n)); });
    // Over the limit, the part gathered so far is dropped. An empty entry gives an empty array,
    // not nullopt.
    if (!size)
        return std::nullopt;
    return out;
}

std::optional<qint64> ZipReader::count(qint64 limit)
{
    // Unpacks everything without keeping it, so the result is the real size and not the declared
    // one.
    return inflate(limit, [](const char *, qint64) {});
}

EntryInfo ZipReader::seek(int index)
{
    if (m_current && m_current->index == index)
        return *m_current;
    // The handle only moves forward. With m_nextIndex at 5, index 7 is reached by reading on,
    // while index 2 reopens the archive and passes 0 and 1 again.
    if (index < m_nextIndex)
        open();
    while (std::optional<EntryInfo> entry = next()) {
        if (entry->index == index)
            return *entry;
    }
    // A negative index or one beyond the last entry ends here, after the rest of the archive has
    // been walked through.
    fail(QStringLiteral("Archive is corrupt: entry %1 is missing").arg(index));
}

} // namespace zolvi::zip
