// The detector's frame machine fed scripted per-frame speech values, and its sample arithmetic:
// level, noise floor, PCM conversion and the WAV header.
#include "services/speech/tts_engine_support.h"
#include "services/speech/vad_audio.h"
#include "services/speech/vad_frame_machine.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace zolvi {
namespace {

// Frames of two samples; every sample of frame i holds the value i, so a segment names the frames
// it kept. The script gives each frame's speech value: 'H' 1.0, 'm' 0.5 (between the thresholds),
// '.' 0.0; 'P' pauses, 'R' resumes, 'X' stops.
struct ScriptRun {
    VadFrameMachine machine;
    std::string events;
    // Number of the next audio frame. The control letters do not advance it, but audio played
    // while paused or stopped does, so the gap shows in the next segment: in "PHHRH" the last H is
    // frame 2.
    int frame = 0;
    std::string script;
    // Count of the script characters played so far, so the one being played is at index at - 1.
    std::size_t at = 0;

    // The callbacks capture this object's address, so a run must stay where it was constructed and
    // not be copied or moved.
    explicit ScriptRun(VadFrameMachine::Params params)
    {
        // Must match the two samples that play() passes for each letter. One accept then makes
        // exactly one frame, and the judge is asked while that letter is still the current one.
        params.frameSamples = 2;
        machine.judge = [this](const float *samples, int) {
            const char c = script.at(at - 1);
            EXPECT_EQ(samples[0], float(frame - 1));
            return c == 'H' ? 1.0 : c == 'm' ? 0.5 : 0.0;
        };
        machine.handlers.speechStart = [this] { events += "S "; };
        machine.handlers.misfire = [this] { events += "M "; };
        machine.handlers.speechEnd = [this](std::vector<float> samples) {
            // Steps over two samples at a time, so each frame is named once.
            events += "E[";
            for (std::size_t i = 0; i < samples.size(); i += 2)
                events += std::to_string(int(samples[i])) + (i + 2 < samples.size() ? "," : "");
            events += "] ";
        };
        machine.start(params);
    }
    // Returns the events since construction, not only those of this call.
    std::string play(const std::string &text)
    {
        for (char c : text) {
            script += c;
            ++at;
            if (c == 'P') {
                machine.pause();
            } else if (c == 'R') {
                // Resuming is a new start with the parameters the machine already has.
                machine.start(machine.params());
            } else if (c == 'X') {
                machine.stop();
            } else {
                const float value = float(frame++);
                const float samples[2] = {value, value};
                machine.accept(samples, 2);
            }
        }
        return events;
    }
};

// The thresholds put 'H' (1.0) above 0.7, '.' (0.0) below 0.4 and 'm' (0.5) between them. The
// number of low frames that ends speech is not set here, so the scripts rely on the machine's own
// eight.
VadFrameMachine::Params params(int minSpeechFrames, int pad, bool submitOnPause = true)
{
    VadFrameMachine::Params p;
    p.positiveThreshold = 0.7;
    p.negativeThreshold = 0.4;
    p.minSpeechFrames = minSpeechFrames;
    p.preSpeechPadFrames = pad;
    p.submitUserSpeechOnPause = submitOnPause;
    return p;
}

TEST(VadFrameMachineTest, SegmentsFromScriptedValues)
{
    struct Case {
        const char *name;
        VadFrameMachine::Params params;
        std::string script;
        std::string expected;
    };
    // In the first case speech begins at frame 3, so a pad of two starts the segment at 1, and the
    // low frames 6 to 13 end it and are kept. In the fourth, frame 8 breaks a run of seven low
    // frames and the count starts again: the end comes at 16, not at 9. S is reported at the first
    // high frame, before the length is known, so speech that proves too short gets an M
    // afterwards. Pausing also reports that M, but stopping does not, which leaves the owner to
    // close the segment.
    const std::vector<Case> cases = {
        {"pad of two frames before the start, ends after eight low frames", params(3, 2), "...HHH........",
         "S E[1,2,3,4,5,6,7,8,9,10,11,12,13] "},
        {"a short start keeps only the frames there are", params(1, 6), "H........", "S E[0,1,2,3,4,5,6,7,8] "},
        {"seven low frames do not end speech", params(1, 0), "H.......", "S "},
        {"a frame between the thresholds breaks the low run", params(1, 0), "H.......m........",
         "S E[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16] "},
        {"a high frame breaks the low run", params(1, 0), "H.......H........",
         "S E[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16] "},
        {"fewer high frames than asked is a misfire", params(3, 1), ".HH........", "S M "},
        {"frames between the thresholds do not count as speech", params(3, 0), "HHmmmm........", "S M "},
        {"a second speech after the first ended", params(1, 0), "H........H........",
         "S E[0,1,2,3,4,5,6,7,8] S E[9,10,11,12,13,14,15,16,17] "},
        {"pause submits validated speech", params(2, 0), "HHHP", "S E[0,1,2] "},
        {"pause ends speech too short to submit as a misfire", params(5, 0), "HHHP", "S M "},
        {"pause without submitting drops speech", params(1, 0, false), "HHHP", "S "},
        {"audio while paused is ignored", params(1, 0), "PHHHH........", ""},
        {"resume after pause listens again", params(1, 0), "PHHRH........", "S E[2,3,4,5,6,7,8,9,10] "},
        {"stop submits validated speech", params(2, 0), "HHHX", "S E[0,1,2] "},
        {"stop leaves speech too short to submit to the owner", params(5, 0), "HHHX", "S "},
        {"audio after stop is ignored", params(1, 0), "XHHH........", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptRun run(c.params);
        EXPECT_EQ(run.play(c.script), c.expected);
    }
}

TEST(VadFrameMachineTest, ChunksOfAnySizeMakeTheSameFrames)
{
    VadFrameMachine machine;
    std::vector<double> seen;
    machine.judge = [&](const float *samples, int count) {
        EXPECT_EQ(count, 3);
        // Packs the three samples into one number, so 1, 2, 3 is seen as 123 and a lost or shifted
        // sample shows.
        seen.push_back(samples[0] * 100 + samples[1] * 10 + samples[2]);
        // Below both thresholds, so speech never starts and the handlers can stay unset.
        return 0.0;
    };
    VadFrameMachine::Params p = params(1, 0);
    p.frameSamples = 3;
    machine.start(p);
    const float samples[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2};
    // Two samples make no frame yet. The next five bring the total to seven, giving 123 and 456
    // with the 7 carried over. The empty chunk must not disturb it, and the last four complete
    // 789. The final 1 and 2 stay unjudged.
    machine.accept(samples, 2);
    machine.accept(samples + 2, 5);
    machine.accept(samples + 7, 0);
    machine.accept(samples + 7, 4);
    EXPECT_EQ(seen, (std::vector<double>{123, 456, 789}));
}

TEST(VadAudioTest, LevelNoiseFloorAndSamples)
{
    EXPECT_EQ(vadaudio::levelFromRms(0), 0);
    EXPECT_EQ(vadaudio::levelFromRms(-1), 0);
    EXPECT_EQ(vadaudio::levelFromRms(std::nan("")), 0);
    EXPECT_DOUBLE_EQ(vadaudio::levelFromRms(1.0), 10);
    EXPECT_EQ(vadaudio::levelFromRms(50.0), 10);
    // The scale is logarithmic: 1 + 2000 * 0.01 is 21, and ln 21 / ln 2001 * 10 is about 4.0. An
    // rms of 1.0 gives 10, which is also the cap.
    EXPECT_NEAR(vadaudio::levelFromRms(0.01), std::log(21.0) / std::log(2001.0) * 10, 1e-12);

    const float frame[] = {0.5f, -0.5f, 0.5f, -0.5f};
    EXPECT_DOUBLE_EQ(vadaudio::rms(frame, 4), 0.5);
    EXPECT_EQ(vadaudio::rms(frame, 0), 0);

    // The first value becomes the floor as it is. Later ones move it by a twentieth: 0.05 * 0.3 +
    // 0.95 * 0.1 is 0.11. A value that is not finite leaves the floor as it was, even when there
    // is none yet.
    EXPECT_EQ(vadaudio::nextNoiseFloor(std::nullopt, 0.3), 0.3);
    EXPECT_DOUBLE_EQ(*vadaudio::nextNoiseFloor(0.1, 0.3), 0.05 * 0.3 + 0.95 * 0.1);
    EXPECT_EQ(vadaudio::nextNoiseFloor(0.1, std::numeric_limits<double>::infinity()), 0.1);
    EXPECT_EQ(vadaudio::nextNoiseFloor(std::nullopt, std::nan("")), std::nullopt);

    struct Sample {
        float in;
        int16_t out;
    };
    // Samples are limited to -1 to 1, scaled by 32767 and rounded: 0.5 gives 16383.5 and so 16384.
    // The lowest result is -32767, not -32768. NaN comes out as full scale, and 0.49 of a step
    // rounds to 0.
    const std::vector<Sample> samples = {{0.5f, 16384},  {-0.5f, -16384}, {1.0f, 32767},  {2.5f, 32767},
                                         {-7.0f, -32767}, {0.0f, 0},       {std::nanf(""), 32767},
                                         {1.0f / 32767 * 0.49f, 0}};
    for (const Sample &s : samples) {
        SCOPED_TRACE(s.in);
        EXPECT_EQ(vadaudio::toPcm16(s.in), s.out);
    }
}

TEST(VadAudioTest, OneSecondSegmentFile)
{
    const std::vector<float> second(16000, 0.5f);
    const QByteArray file = tts::pcm16WavFile(vadaudio::pcm16Bytes(second), 16000);
    ASSERT_EQ(file.size(), 44 + 32000);
    EXPECT_EQ(file.left(4), "RIFF");
    // The size field leaves out its own four bytes and the four before it: 44 + 32000 - 8 is
    // 32036.
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 4), 32036u);
    EXPECT_EQ(file.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(qFromLittleEndian<quint16>(file.constData() + 20), 1);
    EXPECT_EQ(qFromLittleEndian<quint16>(file.constData() + 22), 1);
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 24), 16000u);
    // Bytes per second: 16000 samples of one channel with two bytes each.
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 28), 32000u);
    EXPECT_EQ(qFromLittleEndian<quint16>(file.constData() + 32), 2);
    EXPECT_EQ(qFromLittleEndian<quint16>(file.constData() + 34), 16);
    EXPECT_EQ(file.mid(36, 4), "data");
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 40), 32000u);
    EXPECT_EQ(qFromLittleEndian<qint16>(file.constData() + 44), 16384);
}

} // namespace
} // namespace zolvi
