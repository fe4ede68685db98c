#pragma once

#include <QObject>
#include <QString>
#include <QtQmlIntegration/qqmlintegration.h>

namespace zolvi {

// The chat screen's spacing and scrolling rules, in logical pixels. Pure functions, shared by
// the view (through the `ChatLayout` singleton) and the tests.
namespace chatlayout {

// Distance from the bottom of the body to just above the message input, plus `extra`: the
// height the input last reported, else its measured height, else an estimate.
double bottomAboveInput(double reportedHeight, double measuredHeight, double bottomInset, double extra);

struct Bars {
    bool voiceChatMinimized = false;
    bool dictating = false;
    bool speakPlayback = false;
};

// The space kept free under the last list item. Without an input (a note, an inline edit) only
// the safe area and a margin.
double listBottom(bool inputShown, double aboveInput16, double bottomInset, Bars bars);
// The read-aloud bar's bottom offset: the distance to just above the message input plus 2
// (`aboveInput2`), plus 68 for each of the voice chat mini bar and the dictation bar.
double speakPlaybackBottomOffset(double aboveInput2, Bars bars);
// How close to the end of the list still counts as "at the end".
double nearBottomThreshold(double listBottom);
// The list's position is at its end; false while it is overscrolled past either end.
bool atEnd(double position, double minExtent, double maxExtent, double threshold);
// Whether the position lies inside the scrollable range (overscroll is ignored by the rules).
bool inRange(double position, double minExtent, double maxExtent);

} // namespace chatlayout

class ChatLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE double bottomAboveInput(double reportedHeight, double measuredHeight, double bottomInset,
                                        double extra) const
    {
        return chatlayout::bottomAboveInput(reportedHeight, measuredHeight, bottomInset, extra);
    }
    Q_INVOKABLE double listBottom(bool inputShown, double aboveInput16, double bottomInset, bool voiceChatMinimized,
                                  bool dictating, bool speakPlayback) const
    {
        return chatlayout::listBottom(inputShown, aboveInput16, bottomInset, {voiceChatMinimized, dictating, speakPlayback});
    }
    Q_INVOKABLE double speakPlaybackBottomOffset(double aboveInput2, bool voiceChatMinimized, bool dictating) const
    {
        return chatlayout::speakPlaybackBottomOffset(aboveInput2, {voiceChatMinimized, dictating, true});
    }
    Q_INVOKABLE double nearBottomThreshold(double listBottom) const { return chatlayout::nearBottomThreshold(listBottom); }
    Q_INVOKABLE bool atEnd(double position, double minExtent, double maxExtent, double threshold) const
    {
        return chatlayout::atEnd(position, minExtent, maxExtent, threshold);
    }
    Q_INVOKABLE bool inRange(double position, double minExtent, double maxExtent) const
    {
        return chatlayout::inRange(position, minExtent, maxExtent);
    }
};

} // namespace zolvi
