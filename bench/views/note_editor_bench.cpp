// Opening and saving a long note in the inline editor: a note of about 200 KB (2,000
// paragraphs with inline formatting and lists, 50 tables). Opening is the editor's path (HTML to
// the editor document with its clean-ups, then the document of the text view); saving takes
// the document back to HTML. Measured beside Qt's own rich text on the same HTML in the same
// run: QTextDocument::setHtml for opening, toHtml for saving. The goal for each is at most
// three times Qt's.
//
// Opening in the view goes on from there as the app does: the view binds the theme's colours
// (the light theme's text and code background; its font family is the editor's own), then its
// TextEdit takes the document and lays it out, and the list markers are read. Beside it, a
// TextEdit of the same width showing the same HTML as rich text.

#include "screens/chat/note_editor_state.h"
#include "screens/editor/inline_editor_controller.h"
#include "utils/html_content_utils.h"

#include <QColor>
#include <QElapsedTimer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace zolvi;

QString longNote()
{
    QString html;
    for (int i = 0; i < 2000; ++i) {
        if (i % 10 == 0)
            html += QStringLiteral("<h3>Part %1</h3>").arg(i / 10);
        if (i % 7 == 3) {
            html += QStringLiteral("<ul><li>Point %1 with <em>emphasis</em></li><li>Another point</li></ul>").arg(i);
            continue;
        }
        html += QStringLiteral("<p>Line %1, <b>bold</b>, <code>code</code> and a <a href=\"https://example.com/%1\">link</a>.</p>")
                    .arg(i);
        if (i % 40 == 20) {
            html += QStringLiteral("<table><thead><tr><th>Name</th><th>Value</th><th>Note</th></tr></thead><tbody>");
            for (int row = 0; row < 4; ++row)
                html += QStringLiteral("<tr><td>item %1</td><td>%2</td><td>kept as written</td></tr>").arg(row).arg(row * 7);
            html += QStringLiteral("</tbody></table>");
        }
    }
    return html;
}

EditorDocument openingDocument(const QString &html)
{
    return NoteEditorState::trimTrailingNewlines(NoteEditorState::sanitizeDocument(HtmlContentUtils::htmlToDelta(html)));
}

void NoteEditorOpenAndSave(benchmark::State &state)
{
    const QString html = longNote();
    double openMs = 0, setHtmlMs = 0, saveMs = 0, toHtmlMs = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        InlineEditorController editor(openingDocument(html), false);
        benchmark::DoNotOptimize(editor.document()->characterCount());
        openMs = double(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        const QString saved = HtmlContentUtils::deltaToHtml(editor.toDelta());
        benchmark::DoNotOptimize(saved.size());
        saveMs = double(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        QTextDocument plain;
        plain.setHtml(html);
        benchmark::DoNotOptimize(plain.characterCount());
        setHtmlMs = double(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        const QString qtSaved = plain.toHtml();
        benchmark::DoNotOptimize(qtSaved.size());
        toHtmlMs = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime((openMs + saveMs) / 1e3);
    }
    state.counters["note_kb"] = double(html.toUtf8().size()) / 1024;
    state.counters["open_ms"] = openMs;
    state.counters["setHtml_ms"] = setHtmlMs;
    state.counters["open_ratio"] = setHtmlMs > 0 ? openMs / setHtmlMs : 0;
    state.counters["save_ms"] = saveMs;
    state.counters["toHtml_ms"] = toHtmlMs;
    state.counters["save_ratio"] = toHtmlMs > 0 ? saveMs / toHtmlMs : 0;
}
BENCHMARK(NoteEditorOpenAndSave)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

std::unique_ptr<QQuickItem> textEdit(QQmlEngine &engine)
{
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral("import QtQuick\n"
                                        "TextEdit { width: 700; textFormat: TextEdit.RichText; wrapMode: TextEdit.Wrap }\n"),
                      QUrl(QStringLiteral("qrc:/bench/NoteTextEdit.qml")));
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem *>(component.create()));
    if (!item)
        qFatal("%s", qPrintable(component.errorString()));
    return item;
}

void NoteEditorOpenInView(benchmark::State &state)
{
    const QString html = longNote();
    QQmlEngine engine;
    double openMs = 0, textEditMs = 0;
    for (auto _ : state) {
        const std::unique_ptr<QQuickItem> view = textEdit(engine);
        const std::unique_ptr<QQuickItem> plain = textEdit(engine);
        QElapsedTimer timer;
        timer.start();
        InlineEditorController editor(openingDocument(html), false);
        editor.setTextColor(QColor::fromRgba(0xDE000000));
        editor.setCodeBackground(QColor(0xF0, 0xF0, 0xF0));
        editor.attach(view->property("textDocument").value<QQuickTextDocument *>());
        benchmark::DoNotOptimize(editor.markers().size());
        openMs = double(timer.nsecsElapsed()) / 1e6;

        timer.restart();
        plain->setProperty("text", html);
        benchmark::DoNotOptimize(plain->implicitHeight());
        textEditMs = double(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(openMs / 1e3);
    }
    state.counters["open_ms"] = openMs;
    state.counters["textEdit_ms"] = textEditMs;
    state.counters["open_ratio"] = textEditMs > 0 ? openMs / textEditMs : 0;
}
BENCHMARK(NoteEditorOpenInView)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
