/*
 * Computes the chat list's bottom spacing and end-of-list tests from plain numbers, keeping no
 * state between calls.
 */
#include "screens/chat_view/chat_view_layout.h"

#include <algorithm>

namespace zolvi::chatlayout {

double bottomAboveInput(double reportedHeight, double measuredHeight, double bottomInset, double extra)
{
    // Zero means "not known yet" for both heights, so the first positive one wins.
    if (reportedHeight > 0)
        return reportedHeight + extra;
    if (measuredHeight > 0)
        return measuredHeight + extra;
    return bottomInset + extra + 16;
}

double listBottom(bool inputShown, double aboveInput16, double bottomInset, Bars bars)
{
    // The bars stack: with the input shown, 100 above it and dictation running, the result is 168.
    double bottom = inputShown ? aboveInput16 : bottomInset + 28;
    if (bars.voiceChatMinimized)
        bottom += 68;
    if (bars.dictating)
        bottom += 68;
    if (bars.speakPlayback)
        bottom += 56;
    return bottom;
}

double speakPlaybackBottomOffset(double aboveInput2, Bars bars)
{
    return aboveInput2 + (bars.voiceChatMinimized ? 68 : 0) + (bars.dictating ? 68 : 0);
}

double nearBottomThreshold(double listBottom)
{
    // The floor of 100 holds up to a list bottom of 88; a list bottom of 120 gives 132.
    return std::max(100.0, listBottom + 12);
}

bool inRange(double position, double minExtent, double maxExtent)
{
    return position >= minExtent && position <= maxExtent;
}

bool atEnd(double position, double minExtent, double maxExtent, double threshold)
{
    // With a range of 0 to 1000 and a threshold of 100, 900 is at the end, while 899 and 1001 are
    // not.
    return inRange(position, minExtent, maxExtent) && position >= maxExtent - threshold;
}

} // namespace zolvi::chatlayout
