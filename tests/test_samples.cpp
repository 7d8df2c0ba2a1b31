// test_samples.cpp -- the generated sample banks, note by note: format, tuning, level, a guitar's
// attack and brightness, even loudness, and the same bytes each run. The bank the build made is
// checked, and the plucked-string synthesis too when the build rendered a soundfont, so both
// banks are held to the same table.
#include "tools/pitch.h"

#include <gtest/gtest.h>

#include <algorithm>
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

const int RATE = 44100;
const double PI = 3.14159265358979323846;

// The zeros mark a file that could not be read: the note test asserts format 1 first, so it stops
// there before touching the samples.
struct Wave {
    int channels = 0, rate = 0, bits = 0, format = 0;
    std::vector<float> samples;
};

std::string ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Little-endian: the last byte is taken first and shifted up, so 44 AC 00 00 gives 0xAC44, which
// is 44100. The caller makes sure that at + bytes stays inside b.
unsigned Le(const std::string &b, size_t at, int bytes) {
    unsigned v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = (v << 8) | (unsigned char)b[at + i];
    return v;
}

// Reads the plain 44-byte-header form the generator writes.
Wave ReadWave(const std::string &path) {
    Wave w;
    std::string b = ReadFile(path);
    // The size is tested first, so each header offset used below can be read. compare gives 0 on a
    // match, so a nonzero result refuses the file.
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
    // Two bytes a sample. The int16_t cast brings back the sign, so FF FF is -1 and not 65535, and
    // the division gives -1 up to just under 1. An odd last byte is left out.
    for (size_t i = 44; i + 1 < b.size(); i += 2)
        w.samples.push_back((int16_t)Le(b, i, 2) / 32768.0f);
    return w;
}

std::string SamplePath(const std::string &folder, int index) {
    char name[24];
    snprintf(name, sizeof name, "/%03d.wav", index + 1);
    return folder + name;
}

// Index 0 is MIDI note 36, about 65.4 Hz; index 33 is note 69, 440 Hz; index 40 is note 76, about
// 659.3 Hz.
double NoteHz(int index) { return 440.0 * std::pow(2.0, (36 + index - 69) / 12.0); }

// The sum stops at the end of x but is still divided by n, so a stretch past the end counts as
// silence. n must not be 0.
double Rms(const std::vector<float> &x, size_t from, size_t n) {
    double sum = 0.0;
    for (size_t i = from; i < from + n && i < x.size(); i++) sum += (double)x[i] * x[i];
    return std::sqrt(sum / (double)n);
}

// Envelope: the largest magnitude in each millisecond.
std::vector<double> Envelope(const std::vector<float> &x) {
    const size_t block = RATE / 1000;
    std::vector<double> env;
    for (size_t b = 0; b + block <= x.size(); b += block) {
        double m = 0.0;
        for (size_t i = b; i < b + block; i++) m = std::max(m, (double)std::fabs(x[i]));
        env.push_back(m);
    }
    return env;
}

// Milliseconds from 10 % to 90 % of the loudest point of the first half second, and the
// millisecond where the note first reaches 10 %.
void Attack(const std::vector<float> &x, double *ms, int *onsetMs) {
    std::vector<double> env = Envelope(x);
    const size_t n = std::min(env.size(), (size_t)500);
    const double peak = *std::max_element(env.begin(), env.begin() + n);
    int t10 = -1, t90 = -1;
    // The 10 % test comes first, so t10 is never later than t90, and a note that leaps past 90 %
    // within one block gives 0 ms. The peak's own block passes both tests, so both get set.
    for (size_t i = 0; i < n && t90 < 0; i++) {
        if (t10 < 0 && env[i] >= 0.1 * peak) t10 = (int)i;
        if (env[i] >= 0.9 * peak) t90 = (int)i;
    }
    *ms = t90 - t10;
    *onsetMs = t10;
}

// Magnitude-weighted mean frequency of 2048 Hann-windowed samples from `from`.
double Centroid(const std::vector<float> &x, size_t from) {
    const int n = 2048;
    double weighted = 0.0, total = 0.0;
    // Bin 0, the constant part, is left out. The bins lie 44100 / 2048, about 21.5 Hz, apart.
    for (int k = 1; k < n / 2; k++) {
        double re = 0.0, im = 0.0, c = 1.0, s = 0.0;
        const double dc = std::cos(2.0 * PI * k / n), ds = std::sin(2.0 * PI * k / n);
        for (int j = 0; j < n; j++) {
            const double v = x[from + j] * (0.5 - 0.5 * std::cos(2.0 * PI * j / (n - 1)));
            re += v * c;
            im -= v * s;
            // (c, s) is turned by the bin's angle once per sample, which spares a cosine and a
            // sine each time. nc holds the new c back because s still needs the old one.
            const double nc = c * dc - s * ds;
            s = s * dc + c * ds;
            c = nc;
        }
        const double mag = std::hypot(re, im);
        weighted += mag * k * RATE / n;
        total += mag;
    }
    return weighted / total;
}

// The largest step between neighbouring samples in the first 5 ms, against the level of the
// 50 ms after: a click stands far above what follows.
double StartJump(const std::vector<float> &x) {
    double jump = 0.0;
    // 44100 / 200 truncates to 220 samples; the level is then taken over the 2205 that follow.
    for (int i = 1; i < RATE / 200; i++) jump = std::max(jump, (double)std::fabs(x[i] - x[i - 1]));
    return jump / Rms(x, RATE / 200, RATE / 20);
}

struct Summary {
    const char *what;
    std::vector<double> values;
    // Sorts a copy, so values stay in note order. It needs at least one value; for the 40 loudness
    // steps the median is v[20], the upper of the middle two.
    void Print(const char *bank) const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        printf("[ %s bank ] %-44s median %9.3f  lowest %9.3f  highest %9.3f\n", bank, what,
               v[v.size() / 2], v.front(), v.back());
    }
};

class SampleBank : public ::testing::TestWithParam<const char *> {
  protected:
    // The folder holding the bank named by the parameter, made on first use.
    static std::string Folder(const std::string &bank) {
        if (bank == "built") return TOLVANE_SAMPLE_DIR;
        static std::string synth;
        // Kept for the whole process, so later calls reuse the rendered bank. It is set only after
        // the tool succeeds; a failure returns "", which the test's first assertion stops on.
        if (synth.empty()) {
            char folder[] = "/tmp/tolvane-synth-bank-XXXXXX";
            if (!mkdtemp(folder)) return "";
            std::string cmd = std::string("'") + TOLVANE_MAKE_SAMPLES + "' --synth " + folder;
            if (std::system(cmd.c_str()) != 0) return "";
            synth = folder;
        }
        return synth;
    }
};

} // namespace

TEST_P(SampleBank, EveryNoteIsInTuneCleanLevelAndPluckedLikeAGuitar) {
    const std::string folder = Folder(GetParam());
    ASSERT_FALSE(folder.empty());
    // -12 dB is about 0.2512 of full scale; one 16-bit step on top leaves room for rounding.
    const double peakAllowed = std::pow(10.0, -12.0 / 20.0) + 1.0 / 32768.0;
    Summary cents{"fundamental, cents from equal temperament", {}};
    Summary peaks{"peak, dBFS", {}};
    Summary dc{"mean (DC), full scale", {}};
    Summary jumps{"largest jump in the first 5 ms / RMS after", {}};
    Summary attacks{"attack 10 % -> 90 %, ms", {}};
    Summary centroids{"spectral centroid 50 ms after the onset, Hz", {}};
    Summary steps{"loudness step to the next note, dB", {}};
    Summary seconds{"length, s", {}};
    double lastRms = 0.0;
    size_t bytes = 0;
    for (int i = 0; i < 41; i++) {
        SCOPED_TRACE(SamplePath(folder, i));
        Wave w = ReadWave(SamplePath(folder, i));
        ASSERT_EQ(1, w.format);
        ASSERT_EQ(1, w.channels);
        ASSERT_EQ(RATE, w.rate);
        ASSERT_EQ(16, w.bits);
        ASSERT_GT(w.samples.size(), (size_t)RATE);
        ASSERT_LE(w.samples.size(), (size_t)(3 * RATE)) << "no note lasts over 3 s";
        const std::vector<float> &x = w.samples;
        bytes += 44 + 2 * x.size();
        seconds.values.push_back(x.size() / (double)RATE);

        // Fundamental, over a second from just after the attack.
        const double hz =
            EstimateFundamental(x.data() + RATE / 10, RATE, RATE, NoteHz(i) * 0.9, NoteHz(i) * 1.1);
        cents.values.push_back(CentsBetween(NoteHz(i), hz));
        // One cent is a hundredth of a semitone, about 0.25 Hz at 440 Hz.
        EXPECT_NEAR(0.0, cents.values.back(), 1.0) << "want " << NoteHz(i) << " Hz";

        double peak = 0.0, sum = 0.0;
        for (float v : x) peak = std::fmax(peak, std::fabs(v)), sum += v;
        peaks.values.push_back(20.0 * std::log10(peak));
        EXPECT_LE(peak, peakAllowed) << "peaks at -12 dBFS or lower, far from clipping";
        dc.values.push_back(sum / x.size());
        EXPECT_LT(std::fabs(dc.values.back()), 1e-4) << "no DC";

        EXPECT_LT(std::fabs(x.front()), 1e-3) << "starts from silence";
        EXPECT_LT(std::fabs(x.back()), 1e-3) << "fades out to silence";
        jumps.values.push_back(StartJump(x));
        EXPECT_LT(jumps.values.back(), 2.0) << "no click at the start";

        double attackMs = 0;
        int onsetMs = 0;
        Attack(x, &attackMs, &onsetMs);
        attacks.values.push_back(attackMs);
        EXPECT_GE(attackMs, 4.0) << "a pluck, not a tick";
        EXPECT_LE(attackMs, 40.0) << "a pluck, not a swell";
        // The onset is at most block 499, so the window starts no later than 549 ms, sample 24210,
        // and ends by 26258, inside the second each note was asserted to exceed.
        centroids.values.push_back(Centroid(x, (size_t)(onsetMs + 50) * RATE / 1000));
        EXPECT_LT(centroids.values.back(), 2500.0) << "warm, not bright";

        const double rms = Rms(x, 0, RATE / 2);
        // The lowest note has none below it to compare with. 1 dB is a ratio of about 1.12.
        if (i > 0) {
            steps.values.push_back(20.0 * std::log10(rms / lastRms));
            EXPECT_LT(std::fabs(steps.values.back()), 1.0) << "as loud as the note below";
        }
        lastRms = rms;
    }
    // Headers count too: 41 notes at the full 3 s would make 10,850,404 bytes.
    EXPECT_LT(bytes, 11000000u) << "the whole bank";
    for (const Summary *s : {&cents, &peaks, &dc, &jumps, &attacks, &centroids, &steps, &seconds})
        s->Print(GetParam());
    printf("[ %s bank ] %zu bytes\n", GetParam(), bytes);
    // The build's own bank must stay, since WritesTheSameBytesEveryRun reads it as well. The files
    // go first because a folder is removed only when empty.
    if (folder != TOLVANE_SAMPLE_DIR) {
        for (int i = 0; i < 41; i++) std::remove(SamplePath(folder, i).c_str());
        std::remove(folder.c_str());
    }
}

#ifdef TOLVANE_BANK_IS_SOUNDFONT
INSTANTIATE_TEST_SUITE_P(BothBanks, SampleBank, ::testing::Values("built", "synth"));
#else
INSTANTIATE_TEST_SUITE_P(SynthesisOnly, SampleBank, ::testing::Values("built"));
#endif

TEST(SampleGenerator, WritesTheSameBytesEveryRun) {
    char folder[] = "/tmp/tolvane-samples-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    std::string cmd = std::string("'") + TOLVANE_MAKE_SAMPLES + "' " + folder;
    ASSERT_EQ(0, std::system(cmd.c_str()));
    for (int i = 0; i < 41; i++) {
        // Compares whole files, headers included, with the bank the build made, so one fresh run
        // is enough to show a difference between runs.
        EXPECT_EQ(ReadFile(SamplePath(TOLVANE_SAMPLE_DIR, i)), ReadFile(SamplePath(folder, i)))
            << i;
        std::remove(SamplePath(folder, i).c_str());
    }
    std::remove(folder);
}

TEST(SampleGenerator, RefusesWhatItCannotDo) {
    const std::string tool = std::string("'") + TOLVANE_MAKE_SAMPLES + "'";
    // std::system returns the shell's status, which is 0 only when the tool reports success.
    EXPECT_NE(0, std::system((tool + " 2>/dev/null").c_str())) << "no folder";
    EXPECT_NE(0, std::system((tool + " --soundfont /nonexistent.sf2 /tmp 2>/dev/null").c_str()));
    EXPECT_NE(0, std::system((tool + " /nonexistent/folder 2>/dev/null").c_str()));
}
