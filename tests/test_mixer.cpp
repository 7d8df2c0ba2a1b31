// test_mixer.cpp -- the mixer on its own: voices sum and saturate, each sample takes its own
// voices in turn, a play restarts the oldest, and a paused mixer holds every note where it is.
#include "platform/sdl/mixer.h"

#include <gtest/gtest.h>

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

TEST_F(MixerTest, PausedOutputsNothingAndResumesMidNote) {
    std::vector<int16_t> r = Ramp(1000);
    const int h = MixerAddSample(&m, r.data(), 1000, 3);
    MixerPlay(&m, h);
    EXPECT_EQ(std::vector<int>({0, 1, 2, 3, 4}), Render(5));
    m.paused = 1;
    EXPECT_EQ(std::vector<int>(600, 0), Render(600)) << "longer than one render chunk";
    m.paused = 0;
    EXPECT_EQ(std::vector<int>({5, 6}), Render(2)) << "on from where it stopped";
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
