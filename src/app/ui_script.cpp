/*
 * Drives a window through a list of text steps: it finds items by object name, sends them
 * synthetic mouse and key input, and waits for what should appear. A timer calls tick(), which
 * tries the current step through runStep(); a step that is not yet done is tried again on the next
 * tick, and the following one starts only after it succeeds. The quit step ends the application
 * with code 0, a failed step with code 3. Texts awaited from the log are noted by a log sink that
 * shares its mutex-guarded state with the script.
 */
#include "app/ui_script.h"

#include "screens/content/streaming_content.h"
#include "utils/log.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QQuickItem>
#include <QQuickView>

#include <cstdio>

// Qt's own entry for synthetic input, which its test library uses too: the event goes through
// the window system queue like a real click (hover, press, release with rising timestamps).
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow *window, const QPointF &local, const QPointF &global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);

namespace zolvi {

namespace {

// Long enough for a loaded machine; a step normally acts within a second.
constexpr qint64 kStepLimitMs = 90'000;

// Searches depth first and adds a parent before its descendants, so first() on the result is the
// earliest match in the item tree. The starting item itself is not tested.
void collect(QQuickItem *from, const QString &name, QList<QQuickItem *> &out)
{
    if (!from)
        return;
    for (QQuickItem *child : from->childItems()) {
        // Items of no size are left out, as they offer nothing to click. The search still goes
        // into the children of an item that is left out.
        if (child->objectName() == name && child->isVisible() && child->width() > 0 && child->height() > 0)
            out.append(child);
        collect(child, name, out);
    }
}

// An item with a `text` property answers with it even when it is empty; the streaming source and
// then `content` are tried only without one. An item with none of them gives an empty string.
QString itemText(const QQuickItem *item)
{
    const QVariant text = item->property("text");
    if (text.isValid())
        return text.toString();
    // A content view that draws a streaming answer reads its text from its source.
    if (const auto *source = item->property("contentSource").value<content::StreamingContent *>())
        return source->text();
    return item->property("content").toString();
}

} // namespace

// Held by both the script and the log sink's lambda, so the sink can still use it if it runs while
// the script goes away.
struct UiScript::LoggedTexts {
    QMutex mutex;
    QStringList awaited;
    QSet<QString> seen;
    // Where lines went before the script noted them.
    LogSink previous;
};

UiScript::UiScript(QQuickView *window, QStringList steps, QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_steps(std::move(steps))
    , m_logged(std::make_shared<LoggedTexts>())
{
    // The awaited texts are collected before any step runs, so a line logged before its waitLog
    // step is reached still counts. The step "waitLog Server ready" awaits "Server ready".
    for (const QString &step : std::as_const(m_steps)) {
        if (step.section(QLatin1Char(' '), 0, 0) == QLatin1String("waitLog"))
            m_logged->awaited << step.section(QLatin1Char(' '), 1);
    }
    if (!m_logged->awaited.isEmpty()) {
        // Lines still go where they went; the script only notes the texts it waits for.
        QMutexLocker lock(&m_logged->mutex);
        // The lock is held while the sink is swapped, so a line logged from another thread at that
        // moment waits until `previous` is stored.
        m_logged->previous = setLogSink([logged = m_logged](const QString &line) {
            LogSink previous;
            {
                // Held only for noting the texts and copying the earlier sink. Calling that sink
                // under the lock would deadlock if it logged a line itself, as the mutex is not
                // recursive.
                QMutexLocker lock(&logged->mutex);
                for (const QString &text : std::as_const(logged->awaited)) {
                    if (line.contains(text))
                        logged->seen.insert(text);
                }
                previous = logged->previous;
            }
            if (previous)
                previous(line);
            else
                qCDebug(lcApp).noquote() << line;
        });
    }
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, &UiScript::tick);
    // The first step's time limit runs from here.
    m_stepStarted = QDateTime::currentMSecsSinceEpoch();
    m_timer.start();
}

UiScript::~UiScript()
{
    // The same condition as in the constructor: the sink is put back only if it was replaced.
    if (!m_logged->awaited.isEmpty()) {
        QMutexLocker lock(&m_logged->mutex);
        setLogSink(m_logged->previous);
    }
}

// Gives null when no script is set or it cannot be read. The window is the new script's parent,
// which ties their lifetimes and lets the search below find a script already running.
UiScript *UiScript::startFromEnvironment(QQuickView *window)
{
    const QString path = qEnvironmentVariable("ZOLVI_UI_SCRIPT");
    if (path.isEmpty() || !window)
        return nullptr;
    // One script per window: it goes on across what the window shows next (a start-up notice,
    // then the root app).
    if (auto *running = window->findChild<UiScript *>(QString(), Qt::FindDirectChildrenOnly))
        return running;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("[UiScript] Cannot read the script: ") + path);
        return nullptr;
    }
    QStringList steps;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // Blank lines and lines starting with # are skipped. Spaces at either end are cut, so a
        // step cannot rely on trailing ones.
        if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(QLatin1Char('#')))
            steps << line.trimmed();
    }
    logLine(QStringLiteral("[UiScript] Running %1 steps").arg(steps.size()));
    return new UiScript(window, steps, window);
}

// At most one step finishes per tick, which gives the window at least a turn of the event loop
// between steps.
void UiScript::tick()
{
    if (!m_window)
        return;
    // Running out of steps only stops the timer; the application goes on unless a quit step ended
    // it.
    if (m_next >= m_steps.size()) {
        m_timer.stop();
        return;
    }
    const QString step = m_steps.at(m_next);
    if (runStep(step)) {
        logLine(QStringLiteral("[UiScript] Done: ") + step);
        ++m_next;
        m_stepStarted = QDateTime::currentMSecsSinceEpoch();
        return;
    }
    // A step counts as failed only after it has kept returning false for longer than the limit,
    // measured from the end of the step before.
    if (QDateTime::currentMSecsSinceEpoch() - m_stepStarted > kStepLimitMs)
        fail(step);
}

QList<QQuickItem *> UiScript::visibleItems(const QString &name) const
{
    QList<QQuickItem *> out;
    collect(m_window->contentItem(), name, out);
    return out;
}

// True means the step is done; false means it is tried again on the next tick, so a branch that
// returns false must be fit to repeat. Steps that cannot succeed call fail() themselves.
bool UiScript::runStep(const QString &step)
{
    const QString command = step.section(QLatin1Char(' '), 0, 0);
    // A step with one argument takes the rest of the line, so a name may hold spaces (a menu
    // titled "Zolvi AI"); a step with two takes the first word as the name.
    const QString argument = step.section(QLatin1Char(' '), 1);
    const bool oneArgument = command == QLatin1String("wait") || command == QLatin1String("click")
                             || command == QLatin1String("grab") || command == QLatin1String("rightClick")
                             || command == QLatin1String("hover") || command == QLatin1String("key")
                             || command == QLatin1String("waitFocus") || command == QLatin1String("waitClipboard")
                             || command == QLatin1String("waitLog");
    const QString name = oneArgument ? argument : step.section(QLatin1Char(' '), 1, 1);
    // For "type input a\nb", the name is "input" and the rest "a\nb", whose backslash and n then
    // become a real line break. One-argument steps do not get this replacement.
    QString rest = step.section(QLatin1Char(' '), 2);
    rest.replace(QStringLiteral("\\n"), QStringLiteral("\n"));

    if (command == QLatin1String("quit")) {
        m_timer.stop();
        QCoreApplication::exit(0);
        return true;
    }
    if (command == QLatin1String("watchFrames") || command == QLatin1String("waitSettled")
        || command == QLatin1String("reportFrames"))
        return frameStep(command, name);
    if (command == QLatin1String("grab"))
        return m_window->grabWindow().save(name);
    // Keys that cannot be parsed would not parse on a later tick either, so the step fails at once
    // instead of using up its limit.
    if (command == QLatin1String("key")) {
        if (pressKeys(name))
            return true;
        fail(step);
        return false;
    }
    if (command == QLatin1String("waitFocus")) {
        // Walks up from the focused item, so focus on an inner part of a named control counts as
        // focus on the control.
        for (QQuickItem *item = m_window->activeFocusItem(); item; item = item->parentItem()) {
            if (item->objectName() == name)
                return true;
        }
        return false;
    }
    if (command == QLatin1String("waitLog")) {
        // Noted texts are never removed, so a second waitLog for the same text passes at once.
        QMutexLocker lock(&m_logged->mutex);
        return m_logged->seen.contains(argument);
    }
    if (command == QLatin1String("waitClipboard"))
        return QGuiApplication::clipboard()->text().contains(name);
    if (command == QLatin1String("waitAbove"))
        return endsAbove(name, rest);
    if (command == QLatin1String("pause")) {
        // Waits out a transition before a grab.
        return QDateTime::currentMSecsSinceEpoch() - m_stepStarted >= name.toLongLong();
    }
    if (command == QLatin1String("resize")) {
        m_window->resize(name.toInt(), rest.toInt());
        return true;
    }

    // Looked up afresh on each try, so items created or shown since the last tick are found.
    const QList<QQuickItem *> items = visibleItems(name);
    if (command == QLatin1String("wait"))
        return !items.isEmpty();
    // A count of 0 waits until no visible item has the name.
    if (command == QLatin1String("waitCount"))
        return items.size() == rest.toInt();
    if (command == QLatin1String("waitText")) {
        for (QQuickItem *item : items) {
            if (itemText(item).contains(rest))
                return true;
        }
        return false;
    }
    // In "waitProperty list currentIndex 2", the property is "currentIndex" and the value "2". The
    // value may hold spaces and must equal the property's string form exactly.
    if (command == QLatin1String("waitProperty")) {
        const QString property = rest.section(QLatin1Char(' '), 0, 0);
        const QString value = rest.section(QLatin1Char(' '), 1);
        for (QQuickItem *item : items) {
            if (item->property(property.toUtf8().constData()).toString() == value)
                return true;
        }
        return false;
    }
    // A missing or disabled item is waited for; only the first match is clicked.
    if (command == QLatin1String("click") || command == QLatin1String("rightClick")) {
        if (items.isEmpty() || !items.first()->isEnabled())
            return false;
        click(items.first(), command == QLatin1String("click") ? Qt::LeftButton : Qt::RightButton);
        return true;
    }
    if (command == QLatin1String("hover")) {
        if (items.isEmpty())
            return false;
        hover(items.first());
        return true;
    }
    // The awaited item is looked for before clicking, so the control is not clicked again once its
    // target shows.
    if (command == QLatin1String("clickUntil")) {
        // Clicks again every two seconds until the item named by the rest shows: a control
        // can ignore a click while what it opens is still loading.
        if (!visibleItems(rest).isEmpty())
            return true;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        if (!items.isEmpty() && items.first()->isEnabled() && now - m_lastClick > 2000) {
            m_lastClick = now;
            click(items.first());
        }
        return false;
    }
    // The text must match in full here, while rightClickText accepts a part: "Copy" does not click
    // "Copy all" but does right-click it.
    if (command == QLatin1String("clickText")) {
        for (QQuickItem *item : items) {
            if (itemText(item) == rest) {
                click(item);
                return true;
            }
        }
        return false;
    }
    if (command == QLatin1String("rightClickText")) {
        for (QQuickItem *item : items) {
            if (itemText(item).contains(rest)) {
                click(item, Qt::RightButton);
                return true;
            }
        }
        return false;
    }
    // Both put the rest of the line into the first match; retype empties the field first, while
    // type adds to what is there.
    if (command == QLatin1String("type") || command == QLatin1String("retype")) {
        if (items.isEmpty())
            return false;
        if (command == QLatin1String("retype"))
            clearField(items.first());
        type(items.first(), rest);
        return true;
    }
    if (command == QLatin1String("press")) {
        if (items.isEmpty())
            return false;
        items.first()->forceActiveFocus(Qt::TabFocusReason);
        return pressKeys(rest);
    }
    fail(step);
    return false;
}

// Sends a move, a press and a release at the item's centre. The first click after a watchFrames
// step also restarts the frame watch, so its times count from the input; later clicks leave the
// clock alone.
void UiScript::click(QQuickItem *item, Qt::MouseButton button)
{
    if (m_frameWatch && !m_frameWatchArmed) {
        m_frameWatch->restart();
        m_frameWatchArmed = true;
    }
    const QPointF scene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = m_window->mapToGlobal(scene);
    // The move comes first so that the item under the pointer is hovered before it is pressed, as
    // with a real mouse.
    qt_handleMouseEvent(m_window, scene, global, Qt::NoButton, Qt::NoButton, QEvent::MouseMove, Qt::NoModifier,
                        m_eventTime += 20);
    // The buttons argument holds what is down after the event: the button itself for the press,
    // none for the release. Each event is 20 ms later than the last, so from 100 the three carry
    // 120, 140 and 160.
    qt_handleMouseEvent(m_window, scene, global, button, button, QEvent::MouseButtonPress, Qt::NoModifier,
                        m_eventTime += 20);
    qt_handleMouseEvent(m_window, scene, global, Qt::NoButton, button, QEvent::MouseButtonRelease, Qt::NoModifier,
                        m_eventTime += 20);
    // Delivers the queued events now, so the click has taken effect before the step is reported as
    // done.
    QCoreApplication::processEvents();
}

void UiScript::hover(QQuickItem *item)
{
    const QPointF scene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    qt_handleMouseEvent(m_window, scene, m_window->mapToGlobal(scene), Qt::NoButton, Qt::NoButton, QEvent::MouseMove,
                        Qt::NoModifier, m_eventTime += 20);
    QCoreApplication::processEvents();
}

// Every item called `name` must end at or above the top of the first one called `other`. Scene y
// grows downwards, so the lowest edge is the largest value: bottoms at 120 and 180 pass against a
// top at 180, but not against 179.
bool UiScript::endsAbove(const QString &name, const QString &other) const
{
    const QList<QQuickItem *> items = visibleItems(name);
    const QList<QQuickItem *> below = visibleItems(other);
    if (items.isEmpty() || below.isEmpty())
        return false;
    qreal lowest = 0;
    for (QQuickItem *item : items)
        lowest = std::max(lowest, item->mapToScene(QPointF(0, item->height())).y());
    const qreal top = below.first()->mapToScene(QPointF(0, 0)).y();
    return lowest <= top;
}

// Focus is set first because key events go to the window, which passes them to its focused item.
// Characters are sent with key code 0 and only their text; a line break is sent as Return.
void UiScript::type(QQuickItem *item, const QString &text)
{
    item->forceActiveFocus(Qt::OtherFocusReason);
    for (const QChar c : text) {
        const bool newline = c == QLatin1Char('\n');
        pressKey(newline ? Qt::Key_Return : 0, Qt::NoModifier, newline ? QStringLiteral("\r") : QString(c));
    }
}

void UiScript::pressKey(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    // sendEvent() delivers before it returns, which is why the event can live on the stack.
    QGuiApplication::sendEvent(m_window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QGuiApplication::sendEvent(m_window, &release);
}

// A sequence may hold several chords: "Ctrl+K, Ctrl+C" is sent as two presses, each with its
// release. Gives false, with nothing sent, when the text is empty or its first key is unknown.
bool UiScript::pressKeys(const QString &keys)
{
    const QKeySequence sequence = QKeySequence::fromString(keys);
    if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown)
        return false;
    for (int i = 0; i < sequence.count(); ++i) {
        int key = sequence[i].key();
        const Qt::KeyboardModifiers modifiers = sequence[i].keyboardModifiers();
        // A keyboard sends Shift+Tab as Backtab.
        if (key == Qt::Key_Tab && modifiers.testFlag(Qt::ShiftModifier))
            key = Qt::Key_Backtab;
        // A plain Tab carries its character, as from a keyboard; other keys are sent without text,
        // so they act as commands and do not insert anything.
        pressKey(key, modifiers, key == Qt::Key_Tab ? QStringLiteral("\t") : QString());
    }
    QCoreApplication::processEvents();
    return true;
}

// Selects everything and deletes it through the keyboard, so the field handles it as a user's
// edit. The focus must be set before the keys.
void UiScript::clearField(QQuickItem *item)
{
    item->forceActiveFocus(Qt::OtherFocusReason);
    pressKey(Qt::Key_A, Qt::ControlModifier);
    pressKey(Qt::Key_Backspace, Qt::NoModifier);
}

// watchFrames waits for a visible list and starts a new watch on the first match; the other two
// steps return false until a watch exists.
bool UiScript::frameStep(const QString &command, const QString &argument)
{
    if (command == QLatin1String("watchFrames")) {
        const QList<QQuickItem *> lists = visibleItems(argument);
        if (lists.isEmpty())
            return false;
        // A new watch replaces the old one, and it stays unarmed until the next click.
        delete m_frameWatch;
        m_frameWatch = new UiFrameWatch(m_window, lists.first(), this);
        m_frameWatchArmed = false;
        return true;
    }
    if (!m_frameWatch)
        return false;
    // Before the click the list may have been still for long, so an unarmed watch does not count
    // as settled.
    if (command == QLatin1String("waitSettled"))
        return m_frameWatchArmed && m_frameWatch->sinceLastChangeMs() >= argument.toLongLong();
    // The argument is a label that tells this measurement from others in the output.
    const QString line = QStringLiteral("frames %1 %2").arg(argument, m_frameWatch->report());
    std::printf("%s\n", qPrintable(line));
    // Flushed at once, so a program reading the output through a pipe gets the line without
    // waiting for the buffer to fill.
    std::fflush(stdout);
    logLine(QStringLiteral("[UiScript] ") + line);
    return true;
}

// The timer is stopped first, so no further step runs while the application is on its way out.
void UiScript::fail(const QString &step)
{
    m_timer.stop();
    logLine(QStringLiteral("[UiScript] Step failed: ") + step);
    QCoreApplication::exit(3);
}

} // namespace zolvi
