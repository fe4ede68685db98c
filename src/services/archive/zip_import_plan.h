#pragma once

// What a ZIP import will create, worked out from the archive's bytes alone: the size checks,
// which entries become notes (and under which directories), each note's HTML, and the
// conversations of a chat export. No store and no coroutines: the importer runs these steps
// off the UI thread, and the fuzz target runs them whole.

#include "services/archive/zip_archive.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>

namespace zolvi::zip_import {

inline constexpr qint64 kMaxArchiveBytes = 104'857'600;
inline constexpr qint64 kMaxTotalBytes = 104'857'600;
inline constexpr qint64 kMaxNoteBytes = 10'485'760;

// Refuses an archive of more than kMaxArchiveBytes.
[[noreturn]] void refuseTooLargeArchive();

// One ".md" file to import.
struct NoteEntry {
    int index = 0;
    // The entry's name with "/" separators, as the progress messages show it.
    QString name;
    // The directories above it, top first, and its file name.
    QStringList directories;
    QString fileName;
};

// The outcome of the first pass over an archive.
struct Scan {
    // The entry "conversations.json" at the root: the archive is a chat export.
    std::optional<int> chatExportIndex;
    // The ".md" files to import, fewest directories first.
    QList<NoteEntry> notes;
    // The scan stopped at a cancel.
    bool cancelled = false;
};

// First pass: refuses an archive over the compressed limit, lists its entries and, unless it is
// a chat export, inflates every regular file with an acceptable name without keeping it,
// counting the bytes that really come out. Throws Exception with the size texts when a limit is
// passed (nothing has been stored then) and "Archive is corrupt: ..." for a damaged archive.
// `cancel` (may be null) is read before each entry.
Scan scanArchive(const QByteArray &bytes, const std::atomic<bool> *cancel = nullptr);

// Whether an entry name may become an item: no "..", not absolute, no drive letter, no empty
// name.
bool isAcceptableName(const QString &name);

// A label from a path part or a file name: trailing underscores removed unless nothing is left.
QString stripTrailingUnderscores(const QString &text);
// The label of a note file: the name without a final lower-case ".md", underscores stripped.
QString noteBaseLabel(const QString &fileName);

// A note's HTML from the file's bytes: UTF-8 (else ISO 8859-1), line ends normalised, single
// line breaks made hard, a first line that repeats `baseLabel` as a heading dropped, markdown
// converted.
QString noteHtml(const QByteArray &bytes, const QString &baseLabel);

// One conversation of a chat export, messages oldest first.
struct ChatMessage {
    QString role;
    QString text;
    QDateTime time;
    std::optional<QString> model;
};
struct ChatConversation {
    QString title;
    // None: the export gives no creation time.
    std::optional<QDateTime> created;
    QList<ChatMessage> messages;
    // Why it is skipped: "incomplete" (no mapping or current node) or "empty" (no message).
    QString skipReason;
};

// The conversations of a "conversations.json" export. `now` stands for missing message times.
// Throws Exception for text that is not JSON, a value that is not a list, an element that is
// not an object, or a mapping or current node of the wrong kind.
QList<ChatConversation> parseChatExport(const QByteArray &json, const QDateTime &now);

// Reads one entry whole (bounded by the total limit) from a reader over the archive.
QByteArray readEntry(zip::ZipReader &reader, int index, qint64 limit);

// Both passes at once, for the fuzz target and tests: every note's label and HTML in import
// order, or the chat export's conversations.
struct Plan {
    QList<NoteEntry> notes;
    QStringList noteHtml;
    QList<ChatConversation> conversations;
    bool isChatExport = false;
};
Plan planImport(const QByteArray &bytes, const QDateTime &now);

} // namespace zolvi::zip_import
