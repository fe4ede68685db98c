/*
 * Cuts incoming chunks into whole frames and runs each through a two-state machine, silence or
 * speech. accept does the cutting and processFrame the judging; samples wait in the pad frames
 * during silence and in the segment during speech. endSpeech hands the segment out, whether the
 * silence, a pause or a stop closed it. Handlers run inside these calls and may pause or stop the
 * machine, so the running and paused flags are checked again after them.
 */
#include "services/speech/vad_frame_machine.h"

#include <algorithm>

namespace zolvi {

void VadFrameMachine::start(const Params &params)
{
    // Resuming keeps the parameters of the original start; the ones passed now are ignored. New
    // parameters need a stop first, or a start while not paused.
    if (m_running && m_paused) {
        m_paused = false;
        return;
    }
    m_params = params;
    m_params.frameSamples = std::max(1, params.frameSamples);
    m_running = true;
    m_paused = false;
    m_inSpeech = false;
    m_speechFrames = 0;
    m_lowFrames = 0;
    m_partial.clear();
    m_padFrames.clear();
    m_segment.clear();
}

void VadFrameMachine::pause()
{
    if (!m_running || m_paused)
        return;
    // Set before the open speech is closed, so a handler called from there already sees the
    // machine paused.
    m_paused = true;
    submitOrDrop(false);
}

void VadFrameMachine::stop()
{
    if (!m_running)
        return;
    if (!m_paused)
        submitOrDrop(true);
    m_running = false;
    m_paused = false;
    m_partial.clear();
    m_padFrames.clear();
}

void VadFrameMachine::submitOrDrop(bool stopping)
{
    if (!m_inSpeech)
        return;
    // With a minimum of 8 and only 5 speech frames, a pause reports a misfire while a stop falls
    // through and drops the speech without an event. With 8 or more both deliver the segment.
    if (m_params.submitUserSpeechOnPause && (m_speechFrames >= m_params.minSpeechFrames || !stopping)) {
        endSpeech(m_speechFrames >= m_params.minSpeechFrames);
        return;
    }
    // Stopping with speech too short to submit: the owner decides what to do with what it
    // buffered.
    m_inSpeech = false;
    m_speechFrames = 0;
    m_lowFrames = 0;
    m_segment.clear();
}

void VadFrameMachine::accept(const float *samples, int count)
{
    if (!m_running || m_paused || count <= 0)
        return;
    const auto frameSize = static_cast<std::size_t>(m_params.frameSamples);
    std::size_t offset = 0;
    const auto total = static_cast<std::size_t>(count);
    if (!m_partial.empty()) {
        // With frames of 512, 300 samples waiting and a chunk of 600, 212 complete the frame and
        // the other 388 wait for the next chunk.
        const std::size_t take = std::min(frameSize - m_partial.size(), total);
        m_partial.insert(m_partial.end(), samples, samples + take);
        offset = take;
        if (m_partial.size() < frameSize)
            return;
        std::vector<float> frame;
        // The samples move to a local first, so a handler that clears the partial frame cannot
        // destroy the buffer being judged.
        frame.swap(m_partial);
        processFrame(frame.data());
    }
    // A handler may pause or stop the machine between frames.
    while (m_running && !m_paused && total - offset >= frameSize) {
        processFrame(samples + offset);
        offset += frameSize;
    }
    if (m_running && !m_paused && offset < total)
        m_partial.assign(samples + offset, samples + total);
}

void VadFrameMachine::processFrame(const float *frame)
{
    const int n = m_params.frameSamples;
    const double value = judge ? judge(frame, n) : 0.0;
    if (handlers.frameProcessed)
        handlers.frameProcessed(Frame{frame, n, value});
    // The handler just called may have paused or stopped the machine; this frame must not then
    // open or extend speech.
    if (!m_running || m_paused)
        return;
    const bool high = value >= m_params.positiveThreshold;
    if (!m_inSpeech) {
        if (!high) {
            if (m_params.preSpeechPadFrames <= 0)
                return;
            m_padFrames.emplace_back(frame, frame + n);
            if (static_cast<int>(m_padFrames.size()) > m_params.preSpeechPadFrames)
                m_padFrames.erase(m_padFrames.begin());
            return;
        }
        m_segment.clear();
        for (const auto &pad : m_padFrames)
            m_segment.insert(m_segment.end(), pad.begin(), pad.end());
        m_padFrames.clear();
        m_segment.insert(m_segment.end(), frame, frame + n);
        m_inSpeech = true;
        m_speechFrames = 1;
        m_lowFrames = 0;
        if (handlers.speechStart)
            handlers.speechStart();
        return;
    }
    m_segment.insert(m_segment.end(), frame, frame + n);
    if (high)
        ++m_speechFrames;
    // A value between the two thresholds adds to neither count but still resets the run of low
    // frames, so only an unbroken run ends speech. The low frames stay in the segment.
    if (value < m_params.negativeThreshold)
        ++m_lowFrames;
    else
        m_lowFrames = 0;
    if (m_lowFrames >= m_params.redemptionFrames)
        endSpeech(m_speechFrames >= m_params.minSpeechFrames);
}

void VadFrameMachine::endSpeech(bool validated)
{
    m_inSpeech = false;
    m_speechFrames = 0;
    m_lowFrames = 0;
    std::vector<float> segment;
    // The state is reset and the samples moved out before the handler runs, so a handler that
    // stops the machine finds no open speech to end twice.
    segment.swap(m_segment);
    if (validated) {
        if (handlers.speechEnd)
            handlers.speechEnd(std::move(segment));
    } else if (handlers.misfire) {
        handlers.misfire();
    }
}

} // namespace zolvi
