// test_mixer.cpp -- the mixer on its own: voices sum and saturate, each sample takes its own
// voices in turn, a play restarts the oldest, and a hold fades out and in and goes on where it
// stood.
#include "platform/common/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

class MixerTest : public ::testing::Test {
  protected:
    Mixer m;
    void SetUp() override { MixerReset(&m); }

    // Renders `frames` frames and returns the left channel, checking the right one matches it.
    std::vector<int> Render(int frames) {
        std::vector<int16_t> out(2 * frames, 12345);
        MixerRender(&m, out.data(), frames);
        std::vector<int> left;
        for (int i = 0; i < frames; i++) {
            EXPECT_EQ(out[2 * i], out[2 * i + 1]) << "both channels alike";
            left.push_back(out[2 * i]);
        }
        return left;
    }
};

std::vector<int16_t> Constant(int frames, int16_t value) {
    return std::vector<int16_t>(frames, value);
}

// 0, 1, 2, ...: a voice's value is how far it has played.
std::vector<int16_t> Ramp(int frames) {
    std::vector<int16_t> x(frames);
    for (int i = 0; i < frames; i++) x[i] = (int16_t)i;
    return x;
}

} // namespace

TEST_F(MixerTest, SilentUntilPlayedAndAfterTheEnd) {
    std::vector<int16_t> a = Constant(100, 500);
    const int h = MixerAddSample(&m, a.data(), 100, 3);
    EXPECT_EQ(std::vector<int>(10, 0), Render(10));
    EXPECT_EQ(0, MixerPlay(&m, h));
    std::vector<int> out = Render(150);
    EXPECT_EQ(std::vector<int>(100, 500), std::vector<int>(out.begin(), out.begin() + 100));
    EXPECT_EQ(std::vector<int>(50, 0), std::vector<int>(out.begin() + 100, out.end()));
}

TEST_F(MixerTest, VoicesSumAndSaturateAtTheLimits) {
    std::vector<int16_t> a = Constant(64, 1000), b = Constant(64, 2000);
    std::vector<int16_t> loud = Constant(64, 30000), quiet = Constant(64, -30000);
    const int ha = MixerAddSample(&m, a.data(), 64, 3), hb = MixerAddSample(&m, b.data(), 64, 3);
    const int hl = MixerAddSample(&m, loud.data(), 64, 3);
    const int hq = MixerAddSample(&m, quiet.data(), 64, 3);
    MixerPlay(&m, ha);
    MixerPlay(&m, hb);
    EXPECT_EQ(std::vector<int>(64, 3000), Render(64));
    MixerPlay(&m, hl);
    MixerPlay(&m, hl);
    EXPECT_EQ(std::vector<int>(64, 32767), Render(64));
    MixerPlay(&m, hq);
    MixerPlay(&m, hq);
    MixerPlay(&m, hq);
    EXPECT_EQ(std::vector<int>(64, -32768), Render(64));
}

TEST_F(MixerTest, FourthPlayRestartsTheFirstVoiceAndTheOtherTwoRingOn) {
    std::vector<int16_t> r = Ramp(1000);
    const int h = MixerAddSample(&m, r.data(), 1000, 3);
    MixerPlay(&m, h); // voice 1 from 0
    Render(10);
    MixerPlay(&m, h); // voice 2 from 0; voice 1 at 10
    Render(10);
    MixerPlay(&m, h); // voice 3 from 0; voices 1 and 2 at 20 and 10
    EXPECT_EQ(std::vector<int>({20 + 10 + 0}), Render(1)) << "three plays ring together";
    Render(9);
    MixerPlay(&m, h); // restarts voice 1; voices 2 and 3 are at 20 and 10
    EXPECT_EQ(std::vector<int>({0 + 20 + 10}), Render(1));
    MixerPlay(&m, h); // then voice 2, the next oldest
    EXPECT_EQ(std::vector<int>({1 + 0 + 11}), Render(1));
}

TEST_F(MixerTest, EachSampleKeepsToItsOwnVoices) {
    std::vector<int16_t> r = Ramp(1000), c = Constant(1000, 7);
    const int ha = MixerAddSample(&m, r.data(), 1000, 3);
    const int hb = MixerAddSample(&m, c.data(), 1000, 3);
    MixerPlay(&m, ha);
    Render(100);
    for (int i = 0; i < 10; i++) MixerPlay(&m, hb); // many more plays than b has voices
    EXPECT_EQ(std::vector<int>({100 + 3 * 7, 101 + 3 * 7}), Render(2))
        << "the other sample's note goes on undisturbed";
}

TEST_F(MixerTest, AThousandPlaysInARowAllSound) {
    std::vector<int16_t> a = Constant(20000, 10), other = Constant(20000, 1);
    const int h = MixerAddSample(&m, a.data(), 20000, 3);
    MixerAddSample(&m, other.data(), 20000, 3);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(0, MixerPlay(&m, h));
        const int want = 10 * (i < 2 ? i + 1 : 3);
        ASSERT_EQ(std::vector<int>({want}), Render(1)) << "play " << i;
    }
}

// A note of a sample whose every frame is its own index (times 4, to hear the fades' steps) plays
// from frame 0; the sound holds at P and goes on at R. Checked as heard frame by frame: the note
// up to P, a fade to silence over MIX_FADE_FRAMES with no step larger than the fade's slope,
// silence, a fade in over as many frames, and then the note from where it was at P.
TEST_F(MixerTest, AHoldFadesOutAndInAndGoesOnFromWhereItStood) {
    struct Case {
        uint64_t pauseAt, resumeAt;
        const char *what;
    } cases[] = {
        {1000, 3000, "a hold of a few thousand frames"},
        {1000, 1000 + MIX_FADE_FRAMES, "resumed as soon as it faded"},
        {500, 600 + 512, "fades across the render's chunks"},
        {0, 40000, "held from the very first frame, longer than the note"},
    };
    constexpr int NOTE = 8000;
    std::vector<int16_t> r(NOTE);
    for (int i = 0; i < NOTE; i++) r[i] = (int16_t)(4 * i);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MixerReset(&m);
        const int h = MixerAddSample(&m, r.data(), NOTE, 3);
        MixerPlay(&m, h);
        std::vector<int> heard = Render((int)c.pauseAt);
        MixerPauseAt(&m, c.pauseAt);
        for (int i = 0; m.clock < c.resumeAt; i++) { // in renders of any size, as a device asks
            const int parts[] = {37, 600, 1};
            const uint64_t left = c.resumeAt - m.clock;
            const std::vector<int> more =
                Render(left < (uint64_t)parts[i % 3] ? (int)left : parts[i % 3]);
            heard.insert(heard.end(), more.begin(), more.end());
        }
        MixerResumeAt(&m, c.resumeAt);
        const std::vector<int> after = Render(NOTE + 2 * MIX_FADE_FRAMES);
        heard.insert(heard.end(), after.begin(), after.end());
        const uint64_t P = c.pauseAt, R = c.resumeAt, F = MIX_FADE_FRAMES;
        int worstStep = 0;
        for (uint64_t f = 0; f < heard.size(); f++) {
            int want;
            if (f < P) {
                want = 4 * (int)f;
            } else if (f < R) {
                want = f < P + F
                           ? (int)((int64_t)4 * (int64_t)f * (int64_t)(P + F - f) / (int64_t)F)
                           : 0;
            } else {
                const uint64_t pos = P + (f - R); // where the note stood at P, and on
                want = pos >= NOTE ? 0
                       : f < R + F
                           ? (int)((int64_t)4 * (int64_t)pos * (int64_t)(f - R + 1) / (int64_t)F)
                           : 4 * (int)pos;
            }
            ASSERT_EQ(want, heard[f]) << "frame " << f;
            if (f > 0 && f != R + (NOTE - P) && f > P && f < R + F)
                worstStep = std::max(worstStep, std::abs(heard[f] - heard[f - 1]));
        }
        EXPECT_LE(worstStep, 4 * NOTE / MIX_FADE_FRAMES + 8) << "no click at the hold's edges";
    }
}

// What was given for after the hold began is moved on with it: not heard during the hold, due as
// far after the resume as it was after the pause, and still taken back by a cancel. A play that
// ended before the hold is not heard again.
TEST_F(MixerTest, PlaysGivenForDuringTheHoldWaitAndCanStillBeTakenBack) {
    std::vector<int16_t> one = Constant(100, 1000);
    const int h = MixerAddSample(&m, one.data(), 100, 3);
    MixerPlay(&m, h);            // ends at 100, before the hold
    MixerPlayAt(&m, h, 2000, 7); // due 1000 after the hold begins
    MixerPlayAt(&m, h, 2500, 8); // due 1500 after
    Render(1000);
    MixerPauseAt(&m, 1000);
    EXPECT_EQ(std::vector<int>(4000, 0), Render(4000)) << "silent through the hold, past 2000";
    EXPECT_EQ(0, MixerCancel(&m, 8)) << "due in the silence: never heard";
    MixerResumeAt(&m, 5000);
    const std::vector<int> after = Render(2000);
    for (int f = 0; f < 2000; f++)
        ASSERT_EQ(f >= 1000 && f < 1100 ? 1000 : 0, after[f]) << "frame " << 5000 + f;
    EXPECT_EQ(-1, MixerCancel(&m, 7)) << "it has sounded";
}

TEST_F(MixerTest, RefusesWhatItCannotPlay) {
    std::vector<int16_t> a = Constant(10, 1);
    EXPECT_EQ(-1, MixerAddSample(&m, a.data(), 0, 3)) << "empty";
    EXPECT_EQ(-1, MixerAddSample(&m, nullptr, 10, 3));
    for (int i = 0; i < MIX_MAX_SAMPLES; i++) ASSERT_EQ(i, MixerAddSample(&m, a.data(), 10, 3));
    EXPECT_EQ(-1, MixerAddSample(&m, a.data(), 10, 3)) << "full";
    EXPECT_EQ(-1, MixerPlay(&m, -1));
    EXPECT_EQ(-1, MixerPlay(&m, MIX_MAX_SAMPLES));
    EXPECT_EQ(0, MixerPlay(&m, MIX_MAX_SAMPLES - 1));
}

// ---- plays on their exact frame

namespace {

// The index of the first non-zero frame at or after `from`, or -1.
int Onset(const std::vector<int> &x, int from = 0) {
    for (int i = from; i < (int)x.size(); i++)
        if (x[i] != 0) return i;
    return -1;
}

} // namespace

TEST_F(MixerTest, APlayAtAFrameStartsThereWhicheverBufferItFallsIn) {
    std::vector<int16_t> a = Constant(5000, 100);
    const int h = MixerAddSample(&m, a.data(), 5000, 3);
    Render(1000); // the stream stands at frame 1000
    struct {
        uint64_t at;
        int onset; // in the next 3 buffers of 256 frames, counted from frame 1000
    } cases[] = {{1000, 0},   {1001, 1},   {1100, 100}, {1255, 255},
                 {1256, 256}, {1700, 700}, {999, 0},    {0, 0}}; // already past: at once
    for (auto &t : cases) {
        MixerReset(&m);
        MixerAddSample(&m, a.data(), 5000, 3);
        Render(1000);
        ASSERT_EQ(0, MixerPlayAt(&m, h, t.at));
        std::vector<int> out;
        for (int b = 0; b < 3; b++) {
            std::vector<int> part = Render(256);
            out.insert(out.end(), part.begin(), part.end());
        }
        EXPECT_EQ(t.onset, Onset(out)) << "play at frame " << t.at;
        EXPECT_EQ(100, out[t.onset]) << "from the sample's first frame";
    }
}

TEST_F(MixerTest, SixPlaysDueTogetherStartOnOneFrame) {
    std::vector<std::vector<int16_t>> notes;
    for (int k = 0; k < 6; k++) notes.push_back(Constant(3000, (int16_t)(1 << k)));
    for (auto &n : notes) MixerAddSample(&m, n.data(), 3000, 3);
    Render(64);
    for (int k = 0; k < 6; k++) MixerPlayAt(&m, k, 64 + 300);
    std::vector<int> out = Render(256);
    std::vector<int> rest = Render(256);
    out.insert(out.end(), rest.begin(), rest.end());
    EXPECT_EQ(300, Onset(out));
    EXPECT_EQ(63, out[300]) << "all six from that frame on";
    EXPECT_EQ(0, out[299]);
}

TEST_F(MixerTest, AVoiceTakenForALaterPlayRingsOnUntilThen) {
    std::vector<int16_t> r = Ramp(1000);
    const int h = MixerAddSample(&m, r.data(), 1000, 1);
    MixerPlay(&m, h);
    Render(10);
    MixerPlayAt(&m, h, 10 + 5); // the only voice, restarted 5 frames on
    EXPECT_EQ(std::vector<int>({10, 11, 12, 13, 14, 0, 1, 2}), Render(8));
}

TEST_F(MixerTest, ReadsNothingPastASamplesEnd) {
    // The sample is followed in memory by loud frames it does not own.
    std::vector<int16_t> memory(100, 30000);
    for (int i = 0; i < 50; i++) memory[i] = 3;
    const int h = MixerAddSample(&m, memory.data(), 50, 3);
    MixerPlayAt(&m, h, 7);
    std::vector<int> out = Render(200);
    for (int i = 0; i < 200; i++) ASSERT_EQ(i >= 7 && i < 57 ? 3 : 0, out[i]) << "frame " << i;
}

// ---- the queued future rendered again

namespace {

// The left channel of the frames [from, from + frames), rendered without moving the clock.
std::vector<int> RenderRange(const Mixer &m, uint64_t from, int frames) {
    std::vector<int16_t> out(2 * frames);
    MixerRenderRange(&m, from, out.data(), frames);
    std::vector<int> left;
    for (int i = 0; i < frames; i++) left.push_back(out[2 * i]);
    return left;
}

} // namespace

TEST_F(MixerTest, ARangeRenderedAgainIsTheFirstRenderPlusTheNewPlay) {
    // Two notes ringing, one restarted on its only voice inside the range: everything the new
    // play changes is its own sound and the cut of the play it took the voice from.
    std::vector<int16_t> a = Ramp(3000), b = Ramp(3000), c = Constant(3000, -7);
    const int ha = MixerAddSample(&m, a.data(), 3000, 3);
    const int hb = MixerAddSample(&m, b.data(), 3000, 1);
    const int hc = MixerAddSample(&m, c.data(), 3000, 3);
    MixerPlayAt(&m, ha, 100);
    MixerPlayAt(&m, hb, 200);
    const std::vector<int> first = RenderRange(m, 0, 1500);
    EXPECT_EQ(first, RenderRange(m, 0, 1500)) << "rendering changes nothing";
    m.clock = 600; // what the server has taken: the rest may be written again
    ASSERT_EQ(0, MixerPlayAt(&m, hc, 700));
    ASSERT_EQ(0, MixerPlayAt(&m, hb, 900)); // b's only voice: the first b stops there
    ASSERT_EQ(0, MixerPlayAt(&m, ha, 300)); // already taken: starts at the clock
    const std::vector<int> again = RenderRange(m, 600, 900);
    for (int i = 0; i < 900; i++) {
        const int f = 600 + i;
        int want = first[f];
        if (f >= 700) want += -7;
        if (f >= 600) want += f - 600;               // the late play of a, from the clock
        if (f >= 900) want += (f - 900) - (f - 200); // b restarted on its only voice
        ASSERT_EQ(want, again[i]) << "frame " << f;
    }
    // Rendering on through the clock gives the same frames as the range.
    m.clock = 0;
    std::vector<int> whole = Render(1500);
    EXPECT_EQ(again, std::vector<int>(whole.begin() + 600, whole.end()));
}

TEST_F(MixerTest, ACancelledPlayLeavesTheSoundAsIfNeverGiven) {
    std::vector<int16_t> r = Ramp(2000);
    const int h = MixerAddSample(&m, r.data(), 2000, 1);
    MixerPlayAt(&m, h, 0, 1);
    const std::vector<int> before = RenderRange(m, 0, 1000);
    ASSERT_EQ(0, MixerPlayAt(&m, h, 500, 2)); // would cut the first play at 500
    EXPECT_EQ(0, RenderRange(m, 500, 1)[0]);
    EXPECT_EQ(0, MixerCancel(&m, 2));
    EXPECT_EQ(before, RenderRange(m, 0, 1000)) << "the first play rings on through 500";
    EXPECT_EQ(-1, MixerCancel(&m, 2)) << "gone";
    m.clock = 10;
    EXPECT_EQ(-1, MixerCancel(&m, 1)) << "started before the clock: it sounds";
    EXPECT_EQ(-1, MixerCancel(&m, 77)) << "never given";
}

TEST_F(MixerTest, APlayGivenForEarlierThanAQueuedOneEndsWhereThatBegins) {
    // A step handed over ahead of time, then a click on the same sample's only voice before it.
    std::vector<int16_t> c = Constant(1000, 5);
    const int h = MixerAddSample(&m, c.data(), 1000, 1);
    MixerPlayAt(&m, h, 400);
    MixerPlayAt(&m, h, 100);
    std::vector<int> out = RenderRange(m, 0, 1500);
    for (int f = 0; f < 1500; f++) ASSERT_EQ(f >= 100 && f < 1400 ? 5 : 0, out[f]) << "frame " << f;
}
