// Opening a conversation of 1,000 mixed messages in a list of message bubbles, then scrolling
// it from top to bottom. Reported as counters: time to the first frame, the memory the open list
// added, and per scroll step the layout time (from moving the list to the scene graph's
// synchronisation: delegate creation, bindings and polish) with its median, 95th percentile and
// maximum and the number of steps over 16 ms.

#include "models/message.h"
#include "screens/bubble/message_display_context.h"
#include "screens/chat/chat_message_list_model.h"
#include "theme/app_fonts.h"
#include "theme/theme_controller.h"
#include "widgets/ui_module.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QDeadlineTimer>

#include <benchmark/benchmark.h>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <unistd.h>

// Both modules are linked in statically and kScene imports them by name. The macros must stand at
// global scope, outside the namespace.
Q_IMPORT_QML_PLUGIN(Zolvi_UiPlugin)
Q_IMPORT_QML_PLUGIN(Zolvi_ScreensPlugin)

namespace {

using namespace zolvi;

// Runs the event loop until `done` or the time is up.
template<typename F>
bool waitFor(F done, int ms)
{
    // `done` is checked before the deadline, so a condition already met succeeds even with no time
    // left. The events run on the calling thread, which lets queued slots change what `done`
    // reads.
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes give 100
// MiB. A file that can't be opened or has too few fields gives 0.
double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Builds the same list on each call: even indexes are the user's HTML questions, odd ones the
// assistant's markdown answers, 30 seconds apart.
QList<Message> conversation(int count)
{
    static const QString kMarkdown[] = {
        QStringLiteral("Here is a short answer with **bold** and `code`."),
        QStringLiteral("## Steps\n\n1. Open the file\n2. Change the line\n3. Save\n\n- [x] done\n- [ ] to do"),
        QStringLiteral("```cpp\nint main() {\n    return 0;\n}\n```\n\nThat is all the program needs."),
        QStringLiteral("| Name | Value |\n|---|---|\n| a | 1 |\n| b | 2 |\n\nA table of two rows."),
        QStringLiteral("A longer paragraph that wraps over several lines in the bubble, because it keeps going "
                       "with more words than one line can hold at the list's width, and then a little more."),
    };
    QList<Message> out;
    const QDateTime start(QDate(2026, 1, 1), QTime(9, 0), Qt::LocalTime);
    for (int i = 0; i < count; ++i) {
        const bool user = i % 2 == 0;
        // Halving the index steps through the five texts in turn: messages 1, 3, 5, 7 and 9 take
        // texts 0 to 4, and message 11 starts again at 0.
        Message m(QStringLiteral("u_%1").arg(i), user ? QStringLiteral("user") : QStringLiteral("assistant"),
                  user ? QStringLiteral("<p>Question number %1: how does this work?</p>").arg(i) : kMarkdown[(i / 2) % 5],
                  QStringLiteral("c1"), start.addSecs(i * 30));
        if (user) {
            m.contentFormat = QStringLiteral("html");
        } else {
            m.contentFormat = QStringLiteral("markdown");
            m.modelName = QStringLiteral("anthropic/claude-sonnet-4");
            m.provider = QStringLiteral("openrouter");
            m.promptTokens = 100 + i;
            m.completionTokens = 200 + i;
            // The cost cycles through seven values, from 0.0012 to 0.0084.
            m.actualTotalCost = 0.0012 * (i % 7 + 1);
            // Indexes 1, 7, 13 and so on, all odd: every third answer carries reasoning, which
            // makes its bubble differ from its neighbours.
            if (i % 6 == 1)
                m.reasoningContent = QStringLiteral("Thinking about the best way to answer this.");
        }
        out << m;
    }
    return out;
}

// Both required properties of the root must be given as initial properties, or the scene fails to
// load. The delegate turns undefined token counts and costs into null and multiplies the cost by
// 1,000, so 0.0012 becomes 1.2.
const char *kScene = R"(
import QtQuick
import Zolvi.Ui
import Zolvi.Screens

Rectangle {
    id: root
    required property var messages
    // Short plain text in every bubble: the bubbles' own cost without the content's.
    required property bool plainContent
    color: Theme.colors.scaffoldBackground
    ListView {
        id: list
        objectName: "list"
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        model: root.messages
        delegate: ChatMessageBubble {
            required property var model
            width: ListView.view.width
            role: model.role
            content: root.plainContent ? "Message " + model.messageId : model.content
            contentFormat: root.plainContent ? "html" : (model.contentFormat === "" ? "html" : model.contentFormat)
            messageId: model.messageId
            modelName: model.modelName
            promptTokens: model.promptTokens === undefined ? null : model.promptTokens
            completionTokens: model.completionTokens === undefined ? null : model.completionTokens
            costCredits: model.actualTotalCost === undefined ? null : model.actualTotalCost * 1000
            showUsage: model.role === "assistant"
            reasoningContent: model.reasoningContent
            isStreaming: model.isStreaming
            canShare: role !== "user"
            canCopy: role !== "user"
            canToggleReasoning: role === "assistant" && reasoningContent.trim() !== ""
            canMore: true
            canUsageTap: true
            canContentTap: true
        }
    }
}
)";

// The layout figures stay 0 when the list needs no scrolling, so read them together with `steps`.
struct Figures {
    double firstFrameMs = 0;
    double openMiB = 0;
    double medianMs = 0;
    double p95Ms = 0;
    double maxMs = 0;
    double over16 = 0;
    double steps = 0;
};

// Opens the scene in a real window, waits for its first frame, then scrolls by `step` pixels at a
// time, one presented frame per step, until the list reports its end. A failure on the way ends
// the whole process through qFatal.
Figures openAndScroll(int messages, int step, bool plainContent)
{
    Figures f;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("BubbleList.qml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write the scene");
    file.write(kScene);
    file.close();

    ChatMessageListModel model;
    // The model is filled before the memory baseline and the clock, so neither figure includes
    // making the messages. It is also declared before the view, so it outlives the bubbles bound
    // to it.
    model.reset(conversation(messages));

    const double before = residentMiB();
    QElapsedTimer clock;
    // The clock covers the engine's creation and the loading of the QML as well as the first
    // layout and drawing.
    clock.start();
    QQuickView view;
    ui::addUiImportPath(*view.engine());
    // Animations are off and the language is set before the source loads, so the bubbles are
    // created with their final settings and no animation spreads work over later frames.
    ui::ThemeController::of(view.engine())->setAnimationsEnabled(false);
    MessageDisplayContext::of(view.engine())->setLanguage(QStringLiteral("en"));
    view.setInitialProperties({{QStringLiteral("messages"), QVariant::fromValue(&model)},
                               {QStringLiteral("plainContent"), plainContent}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 1000);
    bool swapped = false;
    // With the view as context, a signal from a render thread is queued to the view's thread. The
    // flag is therefore written and read on one thread, while waitFor runs the events.
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&swapped] { swapped = true; });
    view.setSource(QUrl::fromLocalFile(path));
    if (view.status() != QQuickView::Ready)
        qFatal("%s", qPrintable(view.errors().value(0).toString()));
    view.show();
    if (!waitFor([&] { return swapped; }, 60000))
        qFatal("no first frame");
    f.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
    f.openMiB = residentMiB() - before;

    auto *list = view.rootObject()->findChild<QQuickItem *>(QStringLiteral("list"));
    if (!list)
        qFatal("no list");
    qint64 syncAt = 0;
    // A direct connection takes the time at the moment synchronisation begins; a queued one would
    // add the wait for the event loop. With a threaded renderer the GUI thread is blocked at that
    // point, so the write does not race with the reads below.
    QObject::connect(&view, &QQuickWindow::beforeSynchronizing, &view, [&] { syncAt = clock.nsecsElapsed(); },
                     Qt::DirectConnection);
    std::vector<double> layoutMs;
    // The guard bounds the loop should the list never report its end.
    for (int guard = 0; !list->property("atYEnd").toBool() && guard < 100000; ++guard) {
        // The flag is cleared before the list moves, so that the wait below needs a new swap.
        // update() asks for a frame even if the move alone would not.
        swapped = false;
        const qint64 start = clock.nsecsElapsed();
        list->setProperty("contentY", list->property("contentY").toDouble() + step);
        view.update();
        if (!waitFor([&] { return swapped; }, 10000))
            qFatal("no frame while scrolling");
        // Ends at the synchronisation, not at the swap, which leaves out rendering and the wait
        // for the display.
        layoutMs.push_back(double(syncAt - start) / 1e6);
    }
    std::sort(layoutMs.begin(), layoutMs.end());
    if (!layoutMs.empty()) {
        f.medianMs = layoutMs[layoutMs.size() / 2];
        // The index is rounded down: of 200 sorted steps, the median is at index 100 and the 95th
        // percentile at 189 (199 x 0.95 = 189.05).
        f.p95Ms = layoutMs[size_t(double(layoutMs.size() - 1) * 0.95)];
        f.maxMs = layoutMs.back();
        f.over16 = double(std::count_if(layoutMs.begin(), layoutMs.end(), [](double ms) { return ms > 16.0; }));
    }
    f.steps = double(layoutMs.size());
    return f;
}

// Argument 0: the mixed markdown and HTML messages; 1: short plain text in every bubble.
void BubbleList_Open1000AndScroll(benchmark::State &state)
{
    // Set before any view exists, so that the text is laid out in the application's font from the
    // start.
    ui::AppFonts::applyApplicationFont();
    Figures f;
    for (auto _ : state)
        f = openAndScroll(1000, 120, state.range(0) == 1);
    state.counters["first_frame_ms"] = f.firstFrameMs;
    state.counters["open_MiB"] = f.openMiB;
    state.counters["scroll_steps"] = f.steps;
    state.counters["layout_median_ms"] = f.medianMs;
    state.counters["layout_p95_ms"] = f.p95Ms;
    state.counters["layout_max_ms"] = f.maxMs;
    state.counters["steps_over_16ms"] = f.over16;
}
// One iteration per argument: the counters describe a single opening and scroll, since each pass
// overwrites the figures of the one before.
BENCHMARK(BubbleList_Open1000AndScroll)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
