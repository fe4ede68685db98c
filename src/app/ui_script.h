#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include "app/ui_frame_watch.h"
#include "utils/log.h"

#include <memory>

class QQuickItem;
class QQuickView;

namespace zolvi {

// Drives the window from a small script, for end-to-end tests only: it runs when the
// environment variable ZOLVI_UI_SCRIPT names a script file, which only tests set. One command
// a line, each waiting (up to a generous limit) until it can act:
//
//     wait <objectName>                    an item of that name is visible (the steps with one
//                                          argument take the rest of the line: names may hold
//                                          spaces)
//     waitText <objectName> <text>         such an item's `text` or `content` contains <text>
//     waitCount <objectName> <n>           exactly n visible items of that name
//     type <objectName> <text>             focus the item and type the text as key events
//                                          ("\n" in the text presses Return)
//     retype <objectName> <text>           the same, after emptying the field (Ctrl+A, Backspace)
//     click <objectName>                   a left click in the item's middle
//     rightClick <objectName>              a right click in the item's middle
//     hover <objectName>                   the pointer moved into the item's middle
//     waitFocus <objectName>               the keyboard focus is on that item or inside it
//     waitClipboard <text>                 the clipboard's plain text contains <text>
//     waitLog <text>                       a line containing <text> has been logged since the
//                                          script started (work that shows nowhere on screen,
//                                          such as a sync pass)
//     waitAbove <objectName> <other>       the lowest visible item of the first name ends
//                                          above the top of the first visible <other>
//     clickUntil <objectName> <shown>      click it (again every 2 s) until an item named
//                                          <shown> is visible
//     clickText <objectName> <text>        a left click on the visible item of that name whose
//                                          `text` is <text>
//     rightClickText <objectName> <text>   a right click on the visible item of that name whose
//                                          `text` or `content` contains <text>
//     resize <width> <height>              the window's new size
//     pause <ms>                           let that much time pass (a transition before a grab)
//     waitProperty <objectName> <property> <value>
//                                          such an item's property reads <value> as text
//                                          ("true", "false", a number or a string)
//     key <keys>                           press keys where the focus is, with modifiers as a
//                                          key sequence names them ("Tab", "Shift+Tab", "Menu",
//                                          "Escape", "Ctrl+Return"; a comma separates keys
//                                          pressed in turn)
//     press <objectName> <keys>            focus the item, then press the keys
//     grab <file>                          save a PNG of the window
//     watchFrames <objectName>             from the next click on, time the UI loop's longest
//                                          busy gap and the last frame that changed that list
//     waitSettled <ms>                     the watched list has not changed for <ms>
//     reportFrames <label>                 print "frames <label> longest-gap-ms=G settled-ms=S
//                                          rss-kb=R" on the standard output (for benchmarks)
//     quit                                 end the application with exit code 0
//
// A step that cannot act within the limit ends the application with exit code 3 after
// logging "[UiScript] Step failed: " and the step.
class UiScript : public QObject {
    Q_OBJECT
public:
    UiScript(QQuickView *window, QStringList steps, QObject *parent = nullptr);
    ~UiScript() override;

    // The script named by ZOLVI_UI_SCRIPT, started on `window` unless one runs there already;
    // null when none is set.
    static UiScript *startFromEnvironment(QQuickView *window);

private:
    void tick();
    // True when the step has acted (or its condition holds).
    bool runStep(const QString &step);
    QList<QQuickItem *> visibleItems(const QString &name) const;
    void click(QQuickItem *item, Qt::MouseButton button = Qt::LeftButton);
    void hover(QQuickItem *item);
    // Whether the lowest item named `name` ends above the top of the first item named `other`.
    bool endsAbove(const QString &name, const QString &other) const;
    void type(QQuickItem *item, const QString &text);
    // Select all and delete, as a user empties a field.
    void clearField(QQuickItem *item);
    // The keys of a key sequence's text pressed in turn; false when the text names none.
    bool pressKeys(const QString &keys);
    // One key pressed and released, sent to the window.
    void pressKey(int key, Qt::KeyboardModifiers modifiers, const QString &text = QString());
    void fail(const QString &step);
    // The watchFrames, waitSettled and reportFrames steps.
    bool frameStep(const QString &command, const QString &argument);

    QPointer<QQuickView> m_window;
    QStringList m_steps;
    int m_next = 0;
    qint64 m_stepStarted = 0;
    qint64 m_lastClick = 0;
    // The time stamp of the last synthetic mouse event; Qt wants it to grow.
    int m_eventTime = 0;
    QTimer m_timer;
    QPointer<UiFrameWatch> m_frameWatch;
    bool m_frameWatchArmed = false;
    // The texts of the waitLog steps that a logged line has held so far; lines come from any thread.
    struct LoggedTexts;
    std::shared_ptr<LoggedTexts> m_logged;
};

} // namespace zolvi
