// The level orb's look: the first matching row of colours, its opacity and glow, and the size
// and speed from the level.
#include "widgets/audio_ball.h"

#include <gtest/gtest.h>

namespace zolvi::ui {
namespace {

TEST(AudioBallLook, ColoursOpacityGlowSizeAndPeriod)
{
    struct Case {
        const char *name;
        AudioBallInputs in;
        QRgb firstColour;
        double opacity;
        std::optional<QRgb> glow;
        double scale;
        int periodMs;
    };
    // Inputs overlap so that the order of the rows decides: the offline case is also speaking and
    // hearing speech. The sizes fit 1 + 0.05 × level, held at 1.3, and the unmuted periods fit
    // 50000 / (10 + 2 × level): level 4 gives 1.2 and 50000 / 18 = 2778 ms. At level 10 the size
    // has stopped growing, but the period still falls to 1667.
    const std::vector<Case> cases{
        // level, muted, speechActive, speaking, runtimeReady, listening, offline
        {"offline wins", {4, false, true, true, true, true, true}, 0xFFE57373, 1.0, 0xFFF44336, 1.2, 2778},
        {"speaking", {2.8, false, false, true, true, true, false}, 0xFF64B5F6, 0.5, 0xFF2196F3, 1.14, 3205},
        {"speaking loud", {10, false, true, true, true, true, false}, 0xFF64B5F6, 1.0, 0xFF2196F3, 1.3, 1667},
        {"speech heard", {3, false, true, false, true, true, false}, 0xFFFFB74D, 0.3, 0xFFFF9800, 1.15, 3125},
        {"listening, silent", {0, false, false, false, true, true, false}, 0xFF43A047, 0.5, 0xFF4CAF50, 1.0, 5000},
        {"paused read-aloud (muted)", {0, true, false, false, true, true, false}, 0xFFBDBDBD, 1.0, std::nullopt, 1.0, 16667},
        {"not ready", {5, false, false, true, false, true, false}, 0xFFBDBDBD, 1.0, std::nullopt, 1.25, 2500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const AudioBallLook look = audioBallLook(c.in);
        // Stops here on a wrong count, since first() needs a list that is not empty.
        ASSERT_EQ(look.colours.size(), 4);
        EXPECT_EQ(look.colours.first().rgba(), c.firstColour);
        EXPECT_DOUBLE_EQ(look.opacity, c.opacity);
        EXPECT_EQ(look.glow.has_value(), c.glow.has_value());
        // A mismatch has been reported above without ending the test, so both are tested before
        // being read.
        if (look.glow && c.glow) {
            // rgb() leaves the alpha out; the glow's own opacity is compared separately with a
            // tolerance.
            EXPECT_EQ(look.glow->rgb(), QColor::fromRgba(*c.glow).rgb());
            EXPECT_NEAR(look.glow->alphaF(), 0.3, 0.01);
        }
        EXPECT_DOUBLE_EQ(look.diameterScale, c.scale);
        EXPECT_EQ(look.periodMs, c.periodMs);
    }
}

} // namespace
} // namespace zolvi::ui
