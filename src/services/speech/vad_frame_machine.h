#pragma once

#include "services/speech/vad_interfaces.h"

#include <functional>
#include <vector>

namespace zolvi {

// Turns per-frame speech values into speech start, speech end (with the segment's samples),
// misfire and frame events. Samples arrive in chunks of any size and are judged in frames of
// kVadFrameSamples. A frame at or above the positive threshold starts speech, keeping the
// pre-speech pad frames before it; frames at or above the negative threshold keep it going; it
// ends after `redemptionFrames` frames below the negative threshold in a row, as a misfire when
// it held fewer than `minSpeechFrames` frames at or above the positive threshold. Events are
// delivered synchronously, in order.
class VadFrameMachine {
public:
    struct Params {
        double positiveThreshold = 0.7;
        double negativeThreshold = 0.4;
        int minSpeechFrames = 8;
        int preSpeechPadFrames = 6;
        int redemptionFrames = 8;
        int frameSamples = kVadFrameSamples;
        bool submitUserSpeechOnPause = true;
    };
    struct Frame {
        const float *samples = nullptr;
        int count = 0;
        double speechValue = 0;
    };
    struct Handlers {
        std::function<void()> speechStart;
        std::function<void(std::vector<float> samples)> speechEnd;
        std::function<void()> misfire;
        std::function<void(const Frame &frame)> frameProcessed;
    };

    // Judges each frame; the default engine-less judge says 0.
    std::function<double(const float *frame, int count)> judge;
    Handlers handlers;

    // Starts afresh with these parameters (or only leaves the pause when paused).
    void start(const Params &params);
    // Ignores audio from now on. With submit-on-pause open speech ends (as a segment when
    // validated, else as a misfire); without it, it is dropped silently.
    void pause();
    // Ends validated speech as a segment with submit-on-pause, else drops open speech silently
    // (its owner may flush what it buffered); forgets the partial frame.
    void stop();
    bool isPaused() const { return m_paused; }
    bool isRunning() const { return m_running; }
    bool inSpeech() const { return m_inSpeech; }
    const Params &params() const { return m_params; }

    void accept(const float *samples, int count);

private:
    void processFrame(const float *frame);
    void endSpeech(bool validated);
    void submitOrDrop(bool stopping);

    Params m_params;
    bool m_running = false;
    bool m_paused = false;
    bool m_inSpeech = false;
    int m_speechFrames = 0;
    int m_lowFrames = 0;
    std::vector<float> m_partial;
    std::vector<std::vector<float>> m_padFrames;
    std::vector<float> m_segment;
};

} // namespace zolvi
