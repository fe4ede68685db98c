// HtmlContentUtils::htmlToDelta and deltaToHtml: the editor document's conversions. Tables,
// images, checkbox items and rules cannot be expressed in the editor's lines, so each is
// carried through the generic conversions as an embed holding its own HTML: replaced by a
// text marker on the way in and out, the marker replaced again afterwards.

#include "utils/html_content_utils.h"

#include "utils/delta_html_writer.h"
#include "utils/html_delta_reader.h"
#include "utils/html_sanitizer.h"

#include <QRegularExpression>
#include <QStringList>

#include <map>
#include <vector>

namespace zolvi {

namespace {

using namespace delta;

// Every marker holds this character, U+2500, next to capital letters, so the plain words
// TABLE_EMBED_ typed in a document are not taken for a marker.
const QString kBar = QString(QChar(0x2500));
const QString kTablePrefix = kBar + QStringLiteral("TABLE_EMBED_");
const QString kImagePrefix = kBar + QStringLiteral("IMAGE_EMBED_");
const QString kTaskPrefix = kBar + QStringLiteral("TASK_EMBED_");
const QString kHrLoadMarker = kBar + kBar + kBar + QStringLiteral("HR_EMBED") + kBar + kBar + kBar;
const QString kHrSaveMarker = kBar + QStringLiteral("HR_EMBED_MARKER") + kBar;

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;

// The cache key holds the pattern's address, not its text, so callers must pass string literals; a
// buffer reused for another pattern would get the earlier expression back. Each thread has its own
// map, so no lock is needed, and map nodes do not move, so returned references stay valid as
// patterns are added.
const QRegularExpression &re(const char *pattern, QRegularExpression::PatternOptions options = {})
{
    // One compiled expression per pattern and options for the process.
    thread_local std::map<std::pair<const char *, int>, QRegularExpression> cache;
    auto [it, added] = cache.try_emplace({pattern, int(options)});
    if (added)
        it->second = QRegularExpression(QString::fromUtf8(pattern), options);
    return it->second;
}

// The prefix stands on both sides of the number: table 1 gives "─TABLE_EMBED_1─TABLE_EMBED_",
// which cannot match inside the marker of table 10. insertEmbeds searches for this same shape.
QString loadMarker(const QString &prefix, qsizetype index, bool paragraph)
{
    const QString marker = prefix + QString::number(index) + prefix;
    return paragraph ? QStringLiteral("<p>") + marker + QStringLiteral("</p>") : marker;
}

// Table 3 gives "─TABLE_EMBED_3_MARKER─". The text after the number closes it, so replacing marker
// 1 leaves marker 10 alone.
QString saveMarker(const QString &prefix, qsizetype index)
{
    return prefix + QString::number(index) + QStringLiteral("_MARKER") + kBar;
}

// Replaces every match, from the last to the first, by its kind's load marker and records the
// matched text at the marker's index.
QString capture(const QString &html, const QRegularExpression &pattern, const QString &prefix, bool paragraph,
                QStringList &recorded)
{
    // The match offsets refer to html. Replacing in out from the back shifts only text behind the
    // matches still to be handled, so their offsets stay correct, while index i still counts from
    // the start of the document.
    std::vector<QRegularExpressionMatch> matches;
    for (auto it = pattern.globalMatch(html); it.hasNext();)
        matches.push_back(it.next());
    recorded = QStringList();
    recorded.resize(qsizetype(matches.size()));
    QString out = html;
    for (qsizetype i = qsizetype(matches.size()) - 1; i >= 0; --i) {
        const QRegularExpressionMatch &m = matches[size_t(i)];
        recorded[i] = m.captured(0);
        out.replace(m.capturedStart(0), m.capturedLength(0), loadMarker(prefix, i, paragraph));
    }
    return out;
}

// A captured table or image inside a checkbox item goes back into the item's text, which is
// kept whole; the item is captured after them, so their markers would otherwise stay in it.
QString restoreInside(QString item, const QString &prefix, bool paragraph, const QStringList &recorded)
{
    // The paragraph flag must be the one given to capture for this prefix, because the <p> wrapper
    // is part of the text searched for.
    if (!item.contains(prefix))
        return item;
    for (qsizetype i = 0; i < recorded.size(); ++i)
        item.replace(loadMarker(prefix, i, paragraph), recorded.at(i));
    return item;
}

// Embedded fragments are shown and written back as they are: only what cannot run survives.
QStringList sanitized(const QStringList &fragments)
{
    QStringList out;
    out.reserve(fragments.size());
    for (const QString &fragment : fragments)
        out.append(sanitizeHtml(fragment));
    return out;
}

// Splits a text run at its markers: "a", marker 0, "b" becomes text "a", the embed, a line break
// if asked for, and text "b". The text pieces keep the run's attributes; the embed and its break
// get none. A marker is found only if it lies whole within one run.
EditorDocument insertEmbeds(const EditorDocument &document, const QString &prefix, const char *kind,
                            const QStringList &recorded, bool lineBreakAfter)
{
    const QString escaped = QRegularExpression::escape(prefix);
    const QRegularExpression pattern(escaped + QStringLiteral("(\\d+)") + escaped);
    EditorDocument out;
    for (const DeltaOp &op : document.ops()) {
        const QString *text = op.text();
        if (!text || !text->contains(prefix)) {
            out.append(op);
            continue;
        }
        qsizetype last = 0;
        for (auto it = pattern.globalMatch(*text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            out.insertText(text->mid(last, m.capturedStart(0) - last), op.attributes);
            bool ok = false;
            // If the number overflows or lies beyond the recorded list, the marker is still
            // skipped over and nothing takes its place.
            const qsizetype index = m.captured(1).toLongLong(&ok);
            if (ok && index < recorded.size()) {
                out.insertEmbed(DeltaEmbed{QString::fromLatin1(kind), recorded.at(index)});
                if (lineBreakAfter)
                    out.insertText(QStringLiteral("\n"));
            }
            last = m.capturedEnd(0);
        }
        out.insertText(text->mid(last), op.attributes);
    }
    return out;
}

EditorDocument insertHrEmbeds(const QString &html)
{
    QString marked = html;
    marked.replace(re(R"(<hr\s*/?>)"), QStringLiteral("<p>") + kHrLoadMarker + QStringLiteral("</p>"));
    const EditorDocument converted = readHtmlAsDelta(marked);
    EditorDocument out;
    for (const DeltaOp &op : converted.ops()) {
        const QString *text = op.text();
        if (!text || !text->contains(kHrLoadMarker)) {
            out.append(op);
            continue;
        }
        // Splitting at n markers gives n + 1 pieces, so an embed follows each piece but the last.
        const QStringList pieces = text->split(kHrLoadMarker);
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            QString piece = pieces.at(i);
            // For "a\n\n", marker, "\nb", the first piece loses one of its two breaks and the
            // second loses the break that ended the marker's own paragraph, as one is added after
            // the embed below. The result is "a\n", the rule, "\n", "b".
            if (i == 0 && piece.endsWith(QLatin1String("\n\n")))
                piece.chop(1);
            if (i > 0 && piece.startsWith(u'\n'))
                piece.remove(0, 1);
            out.insertText(piece, op.attributes);
            if (i + 1 < pieces.size()) {
                out.insertEmbed(DeltaEmbed{QString::fromLatin1(kHr), {}});
                out.insertText(QStringLiteral("\n"));
            }
        }
    }
    return out;
}

} // namespace

// Markers must be in place before the generic reader runs, and they become embeds only in its
// output, so the reader handles them as plain text.
EditorDocument HtmlContentUtils::htmlToDelta(const QString &input)
{
    // Blank input takes the same path as a document with one empty paragraph.
    QString html = input.trimmed().isEmpty() ? QStringLiteral("<p><br></p>") : input;

    // Paragraph spacing: the editor has no margins, so a paragraph ends with an empty line.
    html.replace(re(R"(([^>])</p>)", kCaseless), QStringLiteral("\\1<br><br></p>"));
    // Keeps the ending at two breaks when the paragraph already had one: "a<br> </p>" became
    // "a<br> <br><br></p>" above and is cut back to "a<br><br></p>".
    html.replace(re(R"(<br\s*/?>\s*<br><br></p>)", kCaseless), QStringLiteral("<br><br></p>"));

    QStringList tables;
    QStringList images;
    QStringList items;
    // Tables go first so that an image in a cell stays part of the recorded table. Items go last,
    // when tables and images inside them are already markers, which the loop below undoes. Those
    // entries stay in their lists, so the other indices remain right.
    html = capture(html, re(R"(<table[\s\S]*?</table>)", kCaseless), kTablePrefix, true, tables);
    html = capture(html, re(R"(<img\s[^>]*/?>)", kCaseless), kImagePrefix, false, images);
    html = capture(html,
                   re(R"(<li[^>]*>\s*<input\s+[^>]*type=["']checkbox["'][^>]*/?>[\s\S]*?</li>)", kCaseless),
                   kTaskPrefix, true, items);
    for (QString &item : items)
        item = restoreInside(restoreInside(item, kTablePrefix, true, tables), kImagePrefix, false, images);

    html.remove(re(R"(<ul>\s*</ul>)", kCaseless));
    html.remove(re(R"(<ol>\s*</ol>)", kCaseless));
    const QString task = QRegularExpression::escape(kTaskPrefix);
    // A list left with nothing but item markers loses its list tags and keeps group 2, the marker
    // paragraphs; a list that also holds ordinary items does not match. The pattern is built at
    // run time, so it cannot go through re(), which needs a literal.
    static thread_local const QRegularExpression onlyTasks(
        QStringLiteral("<(ul|ol)[^>]*>\\s*((?:<p>") + task + QStringLiteral("\\d+") + task
            + QStringLiteral("</p>\\s*)+)</(ul|ol)>"),
        kCaseless);
    html.replace(onlyTasks, QStringLiteral("\\2"));

    // Tests with the same pattern that insertHrEmbeds replaces, so the extra pass over the
    // document runs only when there is a rule to convert.
    EditorDocument document = html.contains(re(R"(<hr\s*/?>)")) ? insertHrEmbeds(html) : readHtmlAsDelta(html);
    if (!tables.isEmpty())
        document = insertEmbeds(document, kTablePrefix, kHtmlTable, sanitized(tables), true);
    if (!images.isEmpty())
        document = insertEmbeds(document, kImagePrefix, kHtmlImage, sanitized(images), false);
    if (!items.isEmpty())
        document = insertEmbeds(document, kTaskPrefix, kHtmlTaskList, sanitized(items), false);
    return document;
}

// Works in three steps: embeds become marker text, the generic writer turns the document into
// HTML, and the recorded HTML then takes the place of the markers. The lists filled in the first
// step give the indices used in the last.
QString HtmlContentUtils::deltaToHtml(const EditorDocument &document)
{
    QStringList tables;
    QStringList images;
    QStringList items;
    EditorDocument marked;
    for (const DeltaOp &op : document.ops()) {
        const DeltaEmbed *embed = op.embed();
        if (!embed) {
            marked.append(op);
        } else if (embed->kind == QLatin1String(kHr)) {
            marked.append(DeltaOp{kHrSaveMarker, {}});
        } else if (embed->kind == QLatin1String(kHtmlTable)) {
            // The marker takes the list's size before the append, which is the index its HTML is
            // about to get.
            marked.append(DeltaOp{saveMarker(kTablePrefix, tables.size()), {}});
            tables.append(embed->text);
        } else if (embed->kind == QLatin1String(kHtmlImage)) {
            marked.append(DeltaOp{saveMarker(kImagePrefix, images.size()), {}});
            images.append(embed->text);
        } else if (embed->kind == QLatin1String(kHtmlTaskList)) {
            marked.append(DeltaOp{saveMarker(kTaskPrefix, items.size()), {}});
            items.append(embed->text);
        } else {
            marked.append(op);
        }
    }

    QString html = writeDeltaAsHtml(marked);
    html.replace(kHrSaveMarker, QStringLiteral("<hr>"));
    // First frees the rule from its own paragraph, then removes one empty paragraph before and
    // after it. The later patterns look for a bare <hr>, so the order matters.
    html.replace(re(R"(<p>\s*<hr>\s*</p>)"), QStringLiteral("<hr>"));
    html.replace(re(R"(<p>\s*</p>\s*<hr>)"), QStringLiteral("<hr>"));
    html.replace(re(R"(<hr>\s*<p>\s*</p>)"), QStringLiteral("<hr>"));

    // Replacement texts go in literally: a recorded element may hold "\1" or "$".
    auto replaceLiterally = [&html](const QRegularExpression &pattern, const QString &text) {
        QString out;
        qsizetype last = 0;
        for (auto it = pattern.globalMatch(html); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            out += QStringView(html).mid(last, m.capturedStart(0) - last);
            out += text;
            last = m.capturedEnd(0);
        }
        // A match holds at least the marker and is never empty, so last is still 0 only when
        // nothing matched.
        if (last == 0)
            return;
        out += QStringView(html).mid(last);
        html = out;
    };
    // Matches a marker that stands alone in its block, together with the block's tags. HTML does
    // not allow a table or a list item inside <p>, so the wrapper has to go with the marker.
    auto inBlock = [](const char *open, const char *close, const QString &marker) {
        return QRegularExpression(QString::fromLatin1(open) + QStringLiteral("\\s*") + QRegularExpression::escape(marker)
                                  + QStringLiteral("\\s*") + QString::fromLatin1(close));
    };
    for (qsizetype i = 0; i < tables.size(); ++i) {
        const QString marker = saveMarker(kTablePrefix, i);
        replaceLiterally(inBlock("<p>", "</p>", marker), tables.at(i));
        // Catches markers that share their block with other text. It must come after the block
        // form, which needs the marker still there. This overload takes plain strings, so "\1" has
        // no special meaning.
        html.replace(marker, tables.at(i));
    }
    for (qsizetype i = 0; i < images.size(); ++i)
        html.replace(saveMarker(kImagePrefix, i), images.at(i));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QString marker = saveMarker(kTaskPrefix, i);
        replaceLiterally(inBlock("<li>", "</li>", marker), items.at(i));
        replaceLiterally(inBlock("<p>", "</p>", marker), items.at(i));
        html.replace(marker, items.at(i));
    }

    html.remove(re(R"(<p>\s*</p>)"));
    html.remove(re(R"(<p>\s*<br\s*/?>\s*</p>)"));
    // Runs of three or more adjacent breaks shrink to two, the number htmlToDelta puts at the end
    // of a paragraph. The embeds are back by now, so these last replacements reach their HTML as
    // well.
    html.replace(re(R"((<br\s*/?>){3,})"), QStringLiteral("<br><br>"));
    return html;
}

} // namespace zolvi
