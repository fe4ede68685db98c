/*
 * Decides what a ZIP archive will turn into, using its bytes alone. A scan first looks for a chat
 * export; failing that, it measures the candidate files by inflating them and collects the notes,
 * shallowest first. The chosen entries are then read again by index and converted: notes to HTML,
 * chat JSON to conversations flattened from a tree of nodes. Size limits apply to the bytes that
 * really come out, both in the scan and on the later reads. planImport runs the whole chain in
 * order.
 */
#include "services/archive/zip_import_plan.h"

#include "utils/exceptions.h"
#include "utils/html_content_utils.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace zolvi::zip_import {

namespace {

using Json = nlohmann::json;

[[noreturn]] void tooLargeUncompressed()
{
    // The 100 is written out by hand and has to follow kMaxTotalBytes, which is 100 × 1,048,576
    // bytes.
    throw Exception(QStringLiteral("Archive uncompressed size too large (> %1MB)").arg(100));
}

QString utf8OrLatin1(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the input an error instead of leaving it
    // pending. hasError is meaningful only after the assignment below, which is what runs the
    // decoder. The Latin-1 fallback cannot fail, as each byte maps to one character.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

NoteEntry noteEntry(const zip::EntryInfo &entry)
{
    NoteEntry note;
    note.index = entry.index;
    note.name = entry.name;
    // Empty parts vanish, so "a//b/c.md" gives the directories a and b and the file name "c.md".
    QStringList parts = entry.name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    note.fileName = parts.isEmpty() ? QString() : parts.takeLast();
    note.directories = parts;
    return note;
}

QString textOf(const Json &value)
{
    // Values that are not strings keep their JSON spelling: 3 becomes "3" and an object becomes
    // its JSON text.
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

// Treats a missing member, an explicit null and a parent that is not an object alike, so callers
// test one pointer. It points into `object` and lasts no longer than that does.
const Json *member(const Json &object, const char *name)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(name);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<QDateTime> timeOf(const Json *seconds)
{
    if (!seconds || !seconds->is_number())
        return std::nullopt;
    const double s = seconds->get<double>();
    // Checked before the cast, since converting a NaN or out-of-range double to an integer is
    // undefined. 1e13 seconds is 1e16 milliseconds, well inside qint64. An input of 1700000000.5
    // gives 1700000000500.
    if (!std::isfinite(s) || std::abs(s) > 1e13)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(qint64(s * 1000));
}

// The branch that ends at the current node, root first; a loop in the parent links ends it.
QList<ChatMessage> branchMessages(const Json &mapping, const QString &currentNode, const QDateTime &now)
{
    // The walk climbs from the current node, so messages are gathered newest first and turned
    // round at the end. Nodes off this path, such as other replies to the same parent, are not
    // visited.
    QList<ChatMessage> walked;
    QSet<QString> seen;
    std::optional<QString> id = currentNode;
    while (id && !seen.contains(*id)) {
        seen.insert(*id);
        const auto node = mapping.find(id->toStdString());
        if (node == mapping.end() || !node->is_object())
            break;
        if (const Json *message = member(*node, "message")) {
            const Json *author = member(*message, "author");
            const Json *role = author ? member(*author, "role") : nullptr;
            const Json *content = member(*message, "content");
            const Json *parts = content ? member(*content, "parts") : nullptr;
            QString text;
            if (parts && parts->is_array())
                for (const Json &part : *parts)
                    text += textOf(part);
            const QString roleText = role ? textOf(*role) : QString();
            static const QStringList kept{QStringLiteral("user"), QStringLiteral("assistant"), QStringLiteral("system")};
            // Messages with another role or no text are dropped, but the walk still goes on
            // through their parent.
            if (!text.isEmpty() && kept.contains(roleText)) {
                const Json *metadata = member(*message, "metadata");
                const Json *slug = metadata ? member(*metadata, "model_slug") : nullptr;
                walked.append({roleText, text, timeOf(member(*message, "create_time")).value_or(now),
                               slug ? std::optional<QString>(textOf(*slug)) : std::nullopt});
            }
        }
        const Json *parent = member(*node, "parent");
        id = parent ? std::optional<QString>(textOf(*parent)) : std::nullopt;
    }
    std::reverse(walked.begin(), walked.end());
    return walked;
}

} // namespace

bool isAcceptableName(const QString &name)
{
    // The ".." test is a plain substring match, so "a..b.md" is refused as well.
    if (name.isEmpty() || name.contains(QLatin1String("..")) || name.startsWith(QLatin1Char('/'))
        || name.startsWith(QLatin1Char('\\')))
        return false;
    // "C:/..." names a drive elsewhere.
    return !(name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter());
}

void refuseTooLargeArchive()
{
    throw Exception(QStringLiteral("Archive too large (compressed size > %1MB)").arg(100));
}

Scan scanArchive(const QByteArray &bytes, const std::atomic<bool> *cancel)
{
    if (bytes.size() > kMaxArchiveBytes)
        refuseTooLargeArchive();
    Scan scan;
    {
        zip::ZipReader listing(bytes);
        while (std::optional<zip::EntryInfo> entry = listing.next()) {
            // Just the exact root name counts; "backup/conversations.json" does not make a chat
            // export. Returning here means no bytes have been counted yet, so the size limit falls
            // to the later readEntry call.
            if (entry->isFile && entry->name == QLatin1String("conversations.json")) {
                scan.chatExportIndex = entry->index;
                return scan;
            }
        }
    }
    zip::ZipReader reader(bytes);
    qint64 total = 0;
    while (std::optional<zip::EntryInfo> entry = reader.next()) {
        if (cancel && cancel->load()) {
            scan.cancelled = true;
            break;
        }
        if (!entry->isFile || !isAcceptableName(entry->name))
            continue;
        // Handing over only the remaining budget stops the inflating once the sum would pass the
        // limit: after 60 MB of files, the next may yield 40 MB.
        const std::optional<qint64> size = reader.count(kMaxTotalBytes - total);
        if (!size)
            tooLargeUncompressed();
        total += *size;
        // Other file types and notes over kMaxNoteBytes count towards the total but stay out of
        // the list without an error.
        if (entry->name.toLower().endsWith(QLatin1String(".md")) && *size <= kMaxNoteBytes)
            scan.notes.append(noteEntry(*entry));
    }
    // Being stable, the sort keeps archive order within a depth: "x/y/a.md", "b.md", "x/c.md"
    // become "b.md", "x/c.md", "x/y/a.md". Later reads may therefore jump back, which
    // ZipReader::seek handles by reopening.
    std::stable_sort(scan.notes.begin(), scan.notes.end(), [](const NoteEntry &a, const NoteEntry &b) {
        return a.directories.size() < b.directories.size();
    });
    return scan;
}

QString stripTrailingUnderscores(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == QLatin1Char('_'))
        --end;
    return end == 0 ? text : text.left(end);
}

QString noteBaseLabel(const QString &fileName)
{
    QString base = fileName;
    if (base.endsWith(QLatin1String(".md")))
        base.chop(3);
    return stripTrailingUnderscores(base);
}

QString noteHtml(const QByteArray &bytes, const QString &baseLabel)
{
    QString text = utf8OrLatin1(bytes);
    // CRLF has to be replaced before a lone CR, otherwise one line end would become two.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Two spaces before a line end are a hard break in markdown. "a\nb" gains them, while the
    // blank line in "a\n\nb" and lines already ending in a space or tab stay as they are.
    static const QRegularExpression singleBreak(QStringLiteral("([^\\n \\t])(\\n)(?!\\n)"));
    text.replace(singleBreak, QStringLiteral("\\1  \\2"));
    static const QRegularExpression headingMarks(QStringLiteral("^#+\\s*"));
    const qsizetype firstEnd = text.indexOf(QLatin1Char('\n'));
    const QString first = firstEnd < 0 ? text : text.left(firstEnd);
    // The step above may have put two spaces after the first line, hence the trim. With the label
    // "Plan", both "# Plan" and a bare "Plan" are dropped.
    if (first.trimmed().remove(headingMarks) == baseLabel)
        text = firstEnd < 0 ? QString() : text.mid(firstEnd + 1);
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QString() : HtmlContentUtils::markdownToHtml(trimmed);
}

QList<ChatConversation> parseChatExport(const QByteArray &bytes, const QDateTime &now)
{
    const std::string text = utf8OrLatin1(bytes).toStdString();
    // With exceptions switched off, bad input comes back as a discarded value, which the next
    // check turns into our own error.
    const Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded())
        throw Exception(QStringLiteral("conversations.json is not valid JSON"));
    if (!root.is_array())
        throw Exception(QStringLiteral("conversations.json is not a list"));
    QList<ChatConversation> out;
    for (const Json &element : root) {
        if (!element.is_object())
            throw Exception(QStringLiteral("conversations.json holds an entry that is not an object"));
        ChatConversation conversation;
        const Json *title = member(element, "title");
        conversation.title = title ? textOf(*title) : QStringLiteral("Untitled Chat");
        conversation.created = timeOf(member(element, "create_time"));
        const Json *mapping = member(element, "mapping");
        const Json *current = member(element, "current_node");
        // A wrong kind rejects the whole export, whereas an absent or null member marks just this
        // conversation as skipped.
        if ((mapping && !mapping->is_object()) || (current && !current->is_string()))
            throw Exception(QStringLiteral("conversations.json: \"mapping\" or \"current_node\" of the wrong kind"));
        if (!mapping || !current) {
            conversation.skipReason = QStringLiteral("incomplete");
        } else {
            conversation.messages = branchMessages(*mapping, textOf(*current), now);
            if (conversation.messages.isEmpty())
                conversation.skipReason = QStringLiteral("empty");
        }
        out.append(std::move(conversation));
    }
    return out;
}

QByteArray readEntry(zip::ZipReader &reader, int index, qint64 limit)
{
    reader.seek(index);
    std::optional<QByteArray> data = reader.read(limit);
    // A chat export first meets its size limit here; notes were already measured by scanArchive.
    if (!data)
        tooLargeUncompressed();
    return std::move(*data);
}

Plan planImport(const QByteArray &bytes, const QDateTime &now)
{
    Plan plan;
    const Scan scan = scanArchive(bytes);
    zip::ZipReader reader(bytes);
    if (scan.chatExportIndex) {
        plan.isChatExport = true;
        plan.conversations = parseChatExport(readEntry(reader, *scan.chatExportIndex, kMaxTotalBytes), now);
        return plan;
    }
    plan.notes = scan.notes;
    // `noteHtml` stays parallel to `notes`: the same position in both belongs to one note.
    for (const NoteEntry &note : scan.notes)
        plan.noteHtml.append(noteHtml(readEntry(reader, note.index, kMaxNoteBytes), noteBaseLabel(note.fileName)));
    return plan;
}

} // namespace zolvi::zip_import
