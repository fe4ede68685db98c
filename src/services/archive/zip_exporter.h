#pragma once

#include "models/conversation_record.h"
#include "models/message.h"
#include "services/archive/zip_importer.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zolvi {

class SQLiteStorage;

namespace zip_export {

// Where each exported folder and item goes in the archive, worked out from the records alone.
struct ItemPlace {
    QString key;
    QString label;
    // The directory path of its folder, "" for the archive's root.
    QString directory;
};
struct Layout {
    // Directory entries, with their trailing "/", in the order the folders were found.
    QStringList directories;
    // The conversations and notes below the exported folder, depth first.
    QList<ItemPlace> items;
};

// A label as a path part: the characters file systems refuse removed, trimmed; "." and ".."
// (and nothing) become `fallback`.
QString safeName(const QString &label, const QString &fallback);

// Throws TypeError for a record that is not a JSON object.
Layout layout(const ConversationMap &records, const QString &folderKey);

// An item's file text: a note's HTML as stored, else a transcript of its messages.
QString fileText(const QList<Message> &messages);

} // namespace zip_export

// The archive of an export, and what it had to leave out.
struct ZipExport {
    QByteArray bytes;
    // "<label> (<reason>)" of each item that is not in the archive.
    QStringList leftOut;
    // The token was cancelled: no archive was made.
    bool cancelled = false;
};

// Exports a folder of the workspace ("/" for all of it) as a ZIP archive of markdown files:
// one directory per folder (labels made safe as path parts), one ".md" file per conversation or
// note, names made unique per directory. Messages are read one item after another; the archive
// is encoded on a worker thread. Items whose messages cannot be decrypted are left out and
// listed, never written as empty files. `modifiedSecs` is every entry's time. `onProgress`
// (may be empty) hears (items read, items in all) after each item; `token` is read between
// items.
class ZipExporter {
public:
    using Progress = std::function<void(int done, int total)>;
    static QCoro::Task<ZipExport> exportToZipBytes(ConversationSnapshot conversations, QString folderKey,
                                                   std::shared_ptr<SQLiteStorage> storage, qint64 modifiedSecs,
                                                   Progress onProgress = {}, CancelToken token = {});
};

} // namespace zolvi
