/*
 * Turns status flags and a sound level into the colours, size, glow and speed of the orb. An if
 * chain picks the colours and the earlier branch wins, so offline hides the other looks and
 * speaking beats detected speech. Size, glow factor and speed are then set from the level and the
 * muted flag, whichever look was picked. No state is kept between calls.
 */
#include "widgets/audio_ball.h"

#include <algorithm>
#include <cmath>

namespace zolvi::ui {

namespace {

QList<QColor> colours(std::initializer_list<QRgb> values)
{
    QList<QColor> out;
    for (QRgb value : values)
        out.append(QColor::fromRgba(value));
    return out;
}

QColor withAlpha(QRgb rgb, double alpha)
{
    QColor colour = QColor::fromRgba(rgb);
    colour.setAlphaF(float(alpha));
    return colour;
}

} // namespace

AudioBallLook audioBallLook(const AudioBallInputs &in)
{
    AudioBallLook look;
    const double tenth = in.level / 10.0;
    const bool live = !in.muted && in.runtimeReady && in.listening;
    if (in.offline) {
        look.colours = colours({0xFFE57373, 0xFFF44336, 0xFFD32F2F, 0xFFEF5350});
        look.glow = withAlpha(0xFFF44336, 0.3);
    } else if (live && in.speaking) {
        look.colours = colours({0xFF64B5F6, 0xFF2196F3, 0xFF26C6DA, 0xFF1E88E5});
        look.opacity = std::clamp(tenth, 0.5, 1.0);
        look.glow = withAlpha(0xFF2196F3, 0.3);
    } else if (live && in.speechActive) {
        look.colours = colours({0xFFFFB74D, 0xFFFF9800, 0xFFFF7043, 0xFFFB8C00});
        look.opacity = std::clamp(tenth, 0.3, 1.0);
        look.glow = withAlpha(0xFFFF9800, 0.3);
    } else if (live) {
        look.colours = colours({0xFF43A047, 0xFF81C784, 0xFF2E7D32, 0xFF66BB6A});
        look.opacity = std::clamp(tenth, 0.5, 1.0);
        look.glow = withAlpha(0xFF4CAF50, 0.3);
    } else {
        look.colours = colours({0xFFBDBDBD, 0xFF9E9E9E, 0xFF757575, 0xFF9E9E9E});
    }
    look.diameterScale = in.muted ? 1.0 : std::clamp(1.0 + in.level / 20.0, 1.0, 1.3);
    look.glowFactor = std::clamp(tenth, 0.5, 2.0);
    // A level of 4 gives speed 1.8 and a turn of 2778 ms; muted gives 0.3 and 16667 ms. Both lower
    // limits stay above zero, which the division below needs.
    const double speed = in.muted ? 0.3 : std::clamp(1.0 + in.level / 5.0, 0.5, 3.0);
    look.periodMs = int(std::lround(5000.0 / speed));
    return look;
}

} // namespace zolvi::ui
