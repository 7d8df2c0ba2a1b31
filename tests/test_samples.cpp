// test_samples.cpp -- the generated sample bank: format, tuning, level, and the same bytes each
// run.
#include "tests/support/pitch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Wave {
    int channels = 0, rate = 0, bits = 0, format = 0;
    std::vector<float> samples;
};

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

unsigned Le(const std::string &b, size_t at, int bytes) {
    unsigned v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | (unsigned char)b[at + i];
    return v;
}

// Reads the plain 44-byte-header form the generator writes.
Wave ReadWave(const std::string &path) {
    Wave w;
    std::string b = ReadFile(path);
    if (b.size() < 44 || b.compare(0, 4, "RIFF") || b.compare(8, 8, "WAVEfmt ") ||
        b.compare(36, 4, "data"))
        return w;
    w.format = (int)Le(b, 20, 2);
    w.channels = (int)Le(b, 22, 2);
    w.rate = (int)Le(b, 24, 4);
    w.bits = (int)Le(b, 34, 2);
    size_t bytes = Le(b, 40, 4);
    EXPECT_EQ(b.size(), 44 + bytes) << path;
    EXPECT_EQ(36 + bytes, Le(b, 4, 4)) << path;
    for (size_t i = 44; i + 1 < b.size(); i += 2)
        w.samples.push_back((int16_t)Le(b, i, 2) / 32768.0f);
    return w;
}

std::string SamplePath(const std::string &folder, int index) {
    char name[24];
    snprintf(name, sizeof name, "/%03d.wav", index + 1);
    return folder + name;
}

double NoteHz(int index) { return 440.0 * std::pow(2.0, (36 + index - 69) / 12.0); }

} // namespace

TEST(SampleBank, EveryNoteIsInTuneCleanAndAtItsLevel) {
    const double peakWant = std::pow(10.0, -12.0 / 20.0);
    for (int i = 0; i < 41; i++) {
        SCOPED_TRACE(SamplePath(TOLVANE_SAMPLE_DIR, i));
        Wave w = ReadWave(SamplePath(TOLVANE_SAMPLE_DIR, i));
        ASSERT_EQ(1, w.format);
        ASSERT_EQ(1, w.channels);
        ASSERT_EQ(44100, w.rate);
        ASSERT_EQ(16, w.bits);
        ASSERT_GT(w.samples.size(), 44100u);

        // Fundamental within 2 cents, measured over a second from just after the attack.
        const int start = 2205;
        const double hz = EstimateFundamental(w.samples.data() + start, 44100, 44100, 50.0, 1000.0);
        EXPECT_NEAR(0.0, CentsBetween(NoteHz(i), hz), 2.0) << "want " << NoteHz(i) << " Hz";

        double peak = 0.0, sum = 0.0;
        for (float v : w.samples) peak = std::fmax(peak, std::fabs(v)), sum += v;
        EXPECT_NEAR(peakWant, peak, 0.002) << "normalised to -12 dBFS, far from clipping";
        EXPECT_LT(std::fabs(sum / w.samples.size()), 1e-4) << "no DC";
        EXPECT_LT(std::fabs(w.samples.front()), 1e-3) << "fades in";
        EXPECT_LT(std::fabs(w.samples.back()), 1e-3) << "fades out";
    }
}

// Level in dB of a stretch of 0.1 s starting at `at` seconds.
static double LevelDb(const Wave &w, double at) {
    double sum = 0.0;
    const int from = (int)(at * 44100), n = 4410;
    for (int i = from; i < from + n; i++) sum += (double)w.samples[i] * w.samples[i];
    return 10.0 * std::log10(sum / n);
}

TEST(SampleBank, NotesFallSixtyDecibelsInThreeSecondsLowToOneAndAHalfHigh) {
    struct {
        int index;
        double secondsFor60dB;
    } cases[] = {{0, 3.0}, {20, 2.25}, {40, 1.5}};
    for (auto &t : cases) {
        Wave w = ReadWave(SamplePath(TOLVANE_SAMPLE_DIR, t.index));
        const double from = 0.2, to = 0.2 + t.secondsFor60dB / 3.0; // a stretch before the fade
        const double fall = LevelDb(w, from) - LevelDb(w, to);
        // About a third of 60 dB: the fundamental falls at exactly that rate and the upper
        // partials a little faster, so the whole falls some 10 to 20 % faster.
        EXPECT_NEAR(22.0, fall, 3.0) << "note " << t.index;
    }
}

TEST(SampleBank, GeneratorWritesTheSameBytesEveryRun) {
    char folder[] = "/tmp/tolvane-samples-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    std::string cmd = std::string("'") + TOLVANE_MAKE_SAMPLES + "' " + folder;
    ASSERT_EQ(0, std::system(cmd.c_str()));
    for (int i = 0; i < 41; i++) {
        EXPECT_EQ(ReadFile(SamplePath(TOLVANE_SAMPLE_DIR, i)), ReadFile(SamplePath(folder, i)))
            << i;
        std::remove(SamplePath(folder, i).c_str());
    }
    std::remove(folder);
}
