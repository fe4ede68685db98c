#pragma once

#include <QColor>
#include <QList>

#include <optional>

namespace zolvi::ui {

// What the level orb shows: which of its five looks, and how big and fast it is.
struct AudioBallInputs {
    double level = 0; // 0 .. 10
    bool muted = false;
    bool speechActive = false;
    bool speaking = false;
    bool runtimeReady = false;
    bool listening = false;
    bool offline = false;
};

struct AudioBallLook {
    QList<QColor> colours; // four, the mesh points' colours
    double opacity = 1;
    std::optional<QColor> glow; // with its alpha
    double diameterScale = 1;   // of 120 px, bounded by the caller's square
    double glowFactor = 1;      // blur 20 x g, spread 5 x g
    int periodMs = 5000;        // one turn of the animation
};

// The first matching look: offline reds; listening and speaking blues; listening with speech
// oranges; listening greens; otherwise greys.
AudioBallLook audioBallLook(const AudioBallInputs &inputs);

} // namespace zolvi::ui
