/*
 * Turns one set of speech settings into two scales, Qt's and espeak-ng's, clamping the Qt values
 * first and deriving the espeak-ng ones from them.
 */
#include "services/speech/system_speech.h"

#include "config/system_voices.h"

#include <algorithm>
#include <cmath>

namespace zolvi {

SystemSpeechScales systemSpeechScales(double rate, double volume, double pitch)
{
    // Speed relative to normal; a rate of 0 or less counts as the slowest.
    const double speed = rate > 0 ? rate / kSystemSpeechRateConstant : 0.0;
    const double octaves = speed > 0 ? std::log2(speed) : -1.0;
    SystemSpeechScales scales{};
    scales.qtRate = std::clamp(octaves, -1.0, 1.0);
    scales.qtPitch = std::clamp(pitch - 1.0, -1.0, 1.0);
    scales.qtVolume = std::clamp(volume, 0.0, 1.0);
    // Double speed gives qtRate 1 and 175 * 2^1.4, about 462, which the clamp cuts to 450; half
    // speed gives about 66, raised to 80.
    scales.espeakRate = int(std::lround(std::clamp(175.0 * std::exp2(scales.qtRate * 1.4), 80.0, 450.0)));
    scales.espeakPitch = int(std::lround(50.0 + 50.0 * scales.qtPitch));
    scales.espeakVolume = int(std::lround(100.0 * scales.qtVolume));
    return scales;
}

} // namespace zolvi
