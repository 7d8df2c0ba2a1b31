// make_samples.cpp -- writes the sample bank: 41 guitar notes, C2 to E5, one WAVE file each.
// With a General MIDI soundfont it renders the nylon guitar through libfluidsynth and tunes every
// note to within a cent; without one it synthesises a plucked string. Either way every note is
// trimmed, faded and levelled the same way, and the same inputs give the same bytes on every run.
// Usage: make_samples [--synth | --soundfont FILE] FOLDER
#include "tools/pitch.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef TOLVANE_WITH_FLUIDSYNTH
#include <fluidsynth.h>
#endif

static const int RATE = 44100;
static const int NOTES = 41;
static const int LOWEST_MIDI = 36; // C2
static const double A4_HZ = 440.0, A4_MIDI = 69.0;
static const double PI = 3.14159265358979323846;

// What every note of either bank is cut to and levelled at.
static const double LONGEST_S = 3.0;
// A note ends once it has fallen 48 dB: the rest is inaudible under anything else playing, and
// the shorter bank costs memory once loaded.
static const double KEPT_FALL_DB = 48.0;
static const double FADE_OUT_S = 0.05;
// Even the font's highest notes, which start within 2 ms, rise like a finger's pluck.
static const double FADE_IN_S = 0.012;
static const double PEAK_DBFS = -12.0; // leaves room for a six-note chord with overlaps
static const double LOUDNESS_S = 0.5;  // notes are levelled on their first half second

static double NoteHz(int index) {
    return A4_HZ * std::pow(2.0, (LOWEST_MIDI + index - A4_MIDI) / 12.0);
}

typedef std::vector<double> Signal;

static double Peak(const Signal &x) {
    double p = 0.0;
    for (double v : x) p = std::fmax(p, std::fabs(v));
    return p;
}

// ---- the plucked string, for machines without a soundfont

static const double DECAY_LOWEST_S = 5.0, DECAY_HIGHEST_S = 2.5; // fall of 60 dB
static const double LOSS = 0.15;       // weight of the loss filter's delayed tap: a low-pass
static const double STIFFNESS = -0.12; // coefficient of each dispersion allpass
static const int STIFF_STAGES = 2;     // higher partials come slightly sharp, as on steel or nylon
static const double EXCITE_S = 0.010;  // one pluck, the same for every note
static const double EXCITE_CUTOFF = 1200; // Hz: the finger's soft pluck
static const double ATTACK_S = 0.015;     // the string settles under the finger
static const double BODY[2][3] = {{110.0, 8.0, 0.6}, {215.0, 10.0, 0.4}}; // Hz, Q, weight

// Phase delay in samples of a filter with frequency response h at angular frequency w.
static double PhaseDelay(std::complex<double> h, double w) { return -std::arg(h) / w; }

static std::complex<double> LossResponse(double w) {
    return (1.0 - LOSS) + LOSS * std::polar(1.0, -w);
}

static std::complex<double> StiffResponse(double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    return std::pow((STIFFNESS + z1) / (1.0 + STIFFNESS * z1), STIFF_STAGES);
}

// Small deterministic generator, so the excitation is the same noise on every machine.
static uint32_t g_seed;
static double NextNoise(void) {
    g_seed = g_seed * 1664525u + 1013904223u;
    return (double)(g_seed >> 8) / (double)(1u << 23) - 1.0;
}

// Noise through two one-pole low-passes under a Hann window: a fixed spectrum, so adjacent notes
// start alike and sound even.
static Signal Excitation(void) {
    g_seed = 0x70A1u;
    const int n = (int)(EXCITE_S * RATE);
    const double a = std::exp(-2.0 * PI * EXCITE_CUTOFF / RATE);
    Signal e(n);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; i++) {
        s1 = (1.0 - a) * NextNoise() + a * s1;
        s2 = (1.0 - a) * s1 + a * s2;
        e[i] = s2 * (0.5 - 0.5 * std::cos(2.0 * PI * i / (n - 1)));
    }
    return e;
}

// A resonance of the guitar's body: a band-pass with unit gain at its centre.
struct Resonator {
    double b0, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    Resonator(double hz, double q) {
        const double w = 2.0 * PI * hz / RATE, alpha = std::sin(w) / (2.0 * q);
        b0 = alpha / (1.0 + alpha);
        a1 = -2.0 * std::cos(w) / (1.0 + alpha);
        a2 = (1.0 - alpha) / (1.0 + alpha);
    }
    double Step(double x) {
        const double y = b0 * (x - x2) - a1 * y1 - a2 * y2;
        x2 = x1, x1 = x, y2 = y1, y1 = y;
        return y;
    }
};

// An extended Karplus-Strong string: delay line, fractional-delay allpass, loss filter and
// dispersion allpasses in the loop, tuned so the loop's whole phase delay at the fundamental is
// exactly one period; then the body's two lowest resonances.
static Signal Pluck(int index) {
    const double hz = NoteHz(index);
    const double w = 2.0 * PI * hz / RATE;
    const double rest =
        RATE / hz - PhaseDelay(LossResponse(w), w) - PhaseDelay(StiffResponse(w), w);
    const int delay = (int)std::floor(rest - 0.1);
    const double fraction = rest - delay; // 0.1 .. 1.1, where the allpass behaves well
    const double ratio = std::tan(fraction * w / 2.0) / std::tan(w / 2.0);
    const double tuneCoef = (1.0 - ratio) / (1.0 + ratio);

    const double decayS =
        DECAY_LOWEST_S + (DECAY_HIGHEST_S - DECAY_LOWEST_S) * index / (double)(NOTES - 1);
    double loopGain = std::pow(10.0, -3.0 / (decayS * hz)) / std::abs(LossResponse(w));
    if (loopGain > 0.99999) loopGain = 0.99999;

    const Signal excite = Excitation();
    Resonator body[2] = {{BODY[0][0], BODY[0][1]}, {BODY[1][0], BODY[1][1]}};
    const int length = (int)(LONGEST_S * RATE);
    Signal out(length);
    std::vector<double> line(delay, 0.0);
    int head = 0;
    double tuneIn = 0.0, tuneOut = 0.0, lossIn = 0.0;
    double stiffIn[STIFF_STAGES] = {0}, stiffOut[STIFF_STAGES] = {0};
    const int attack = (int)(ATTACK_S * RATE);
    for (int n = 0; n < length; n++) {
        double v = line[head];
        const double tuned = tuneCoef * v + tuneIn - tuneCoef * tuneOut;
        tuneIn = v, tuneOut = tuned;
        v = (1.0 - LOSS) * tuned + LOSS * lossIn;
        lossIn = tuned;
        for (int k = 0; k < STIFF_STAGES; k++) {
            const double y = STIFFNESS * v + stiffIn[k] - STIFFNESS * stiffOut[k];
            stiffIn[k] = v, stiffOut[k] = y;
            v = y;
        }
        const double y = loopGain * v + (n < (int)excite.size() ? excite[n] : 0.0);
        line[head] = y;
        head = (head + 1) % delay;
        double sound = y + BODY[0][2] * body[0].Step(y) + BODY[1][2] * body[1].Step(y);
        if (n < attack) sound *= 0.5 - 0.5 * std::cos(PI * n / attack);
        out[n] = sound;
    }
    return out;
}

// ---- the soundfont's nylon guitar

#ifdef TOLVANE_WITH_FLUIDSYNTH
static const int NYLON_GUITAR = 24; // General MIDI program 25, counted from 0
static const int VELOCITY = 96;
static const int BEND_CENTRE = 8192, BEND_PER_CENT = 8192 / 200; // the default range: 2 semitones
static const double TUNED_CENTS = 0.2;
static const int TUNING_TRIES = 6;
static const double LEAD_IN_DB = 20.0; // below the peak: before the pluck itself

struct SoundfontSynth {
    fluid_settings_t *settings = nullptr;
    fluid_synth_t *synth = nullptr;
    int font = -1;
};

static bool OpenSoundfont(SoundfontSynth *s, const char *path) {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; level++)
        fluid_set_log_function(level, nullptr, nullptr);
    s->settings = new_fluid_settings();
    fluid_settings_setnum(s->settings, "synth.sample-rate", RATE);
    fluid_settings_setint(s->settings, "synth.reverb.active", 0); // a dry bank
    fluid_settings_setint(s->settings, "synth.chorus.active", 0);
    fluid_settings_setint(s->settings, "synth.cpu-cores", 1);
    // Decode only the samples of the one preset used, not the whole font.
    fluid_settings_setint(s->settings, "synth.dynamic-sample-loading", 1);
    s->synth = new_fluid_synth(s->settings);
    if (!s->synth) return false;
    s->font = fluid_synth_sfload(s->synth, path, 1);
    return s->font != FLUID_FAILED;
}

static void CloseSoundfont(SoundfontSynth *s) {
    if (s->synth) delete_fluid_synth(s->synth);
    if (s->settings) delete_fluid_settings(s->settings);
}

// One note held for `seconds`, rendered from a silent, reset synth.
static Signal RenderNote(SoundfontSynth *s, int index, int bend, double seconds) {
    fluid_synth_system_reset(s->synth);
    fluid_synth_program_select(s->synth, 0, s->font, 0, NYLON_GUITAR);
    fluid_synth_pitch_bend(s->synth, 0, bend);
    fluid_synth_noteon(s->synth, 0, LOWEST_MIDI + index, VELOCITY);
    const int length = (int)(seconds * RATE);
    std::vector<float> left(length), right(length);
    fluid_synth_write_float(s->synth, length, left.data(), 0, 1, right.data(), 0, 1);
    Signal out(length);
    for (int i = 0; i < length; i++) out[i] = 0.5 * ((double)left[i] + right[i]);
    return out;
}

// Cents off of the fundamental over a second from just after the attack.
static const double TUNING_FROM_S = 0.1, TUNING_OVER_S = 1.0;
static double MeasuredCents(const Signal &x, int index) {
    const int from = (int)(TUNING_FROM_S * RATE), n = (int)(TUNING_OVER_S * RATE);
    std::vector<float> part(x.begin() + from, x.begin() + from + n);
    const double hz = NoteHz(index);
    const double got = EstimateFundamental(part.data(), n, RATE, hz * 0.9, hz * 1.1);
    return got > 0.0 ? CentsBetween(hz, got) : 0.0;
}

// The font's samples are a few cents off their keys; bend each note until it measures in tune,
// then render it whole.
static Signal TunedNote(SoundfontSynth *s, int index) {
    int bend = BEND_CENTRE;
    for (int t = 0; t < TUNING_TRIES; t++) {
        const double off =
            MeasuredCents(RenderNote(s, index, bend, TUNING_FROM_S + TUNING_OVER_S), index);
        if (std::fabs(off) <= TUNED_CENTS) break;
        bend -= (int)std::lround(off * BEND_PER_CENT);
    }
    return RenderNote(s, index, bend, LONGEST_S);
}
// Starts a rendered note a millisecond before the pluck itself: the font's samples begin with a
// few milliseconds of quiet lead-in, which would delay every click's sound and leave the fade-in
// on the lead-in instead of the pluck.
static void StartAtThePluck(Signal &x) {
    const double pluck = Peak(x) * std::pow(10.0, -LEAD_IN_DB / 20.0);
    size_t onset = 0;
    while (onset < x.size() && std::fabs(x[onset]) < pluck) onset++;
    const size_t lead = RATE / 1000;
    x.erase(x.begin(), x.begin() + (onset > lead ? onset - lead : 0));
}
#endif

// ---- what both banks go through

// Removes DC with a one-pole high-pass well below C2, then whatever mean is left.
static void RemoveDc(Signal &x) {
    double prevIn = 0.0, prevOut = 0.0;
    for (double &v : x) {
        const double y = v - prevIn + 0.999 * prevOut;
        prevIn = v, prevOut = y;
        v = y;
    }
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= (double)x.size();
    for (double &v : x) v -= mean;
}

// Ends the note where its level has fallen KEPT_FALL_DB below its loudest, or at the longest a
// note may last, and fades the start and the end so neither clicks.
static void Trim(Signal &x) {
    const int block = RATE / 100;
    std::vector<double> level;
    for (size_t b = 0; b + block <= x.size(); b += block) {
        double sum = 0.0;
        for (int i = 0; i < block; i++) sum += x[b + i] * x[b + i];
        level.push_back(std::sqrt(sum / block));
    }
    size_t loudest = 0;
    for (size_t i = 0; i < level.size(); i++)
        if (level[i] > level[loudest]) loudest = i;
    const double floor = level[loudest] * std::pow(10.0, -KEPT_FALL_DB / 20.0);
    size_t end = x.size();
    for (size_t i = loudest; i < level.size(); i++)
        if (level[i] < floor) {
            end = (i + 1) * block;
            break;
        }
    x.resize(end);
    const int n = (int)x.size(), fadeOut = (int)(FADE_OUT_S * RATE),
              fadeIn = (int)(FADE_IN_S * RATE);
    for (int i = 0; i < fadeOut && i < n; i++)
        x[n - 1 - i] *= 0.5 - 0.5 * std::cos(PI * i / fadeOut);
    for (int i = 0; i < fadeIn && i < n; i++) x[i] *= 0.5 - 0.5 * std::cos(PI * i / fadeIn);
}

static double LoudnessRms(const Signal &x) {
    const size_t n = std::min(x.size(), (size_t)(LOUDNESS_S * RATE));
    double sum = 0.0;
    for (size_t i = 0; i < n; i++) sum += x[i] * x[i];
    return std::sqrt(sum / (double)n);
}

// Every note gets the same loudness: the highest that keeps every peak at PEAK_DBFS or below.
static void Level(std::vector<Signal> &bank) {
    const double peakAllowed = 32767.0 * std::pow(10.0, PEAK_DBFS / 20.0);
    double target = 1e300;
    for (const Signal &x : bank) target = std::fmin(target, LoudnessRms(x) * peakAllowed / Peak(x));
    for (Signal &x : bank) {
        const double gain = target / LoudnessRms(x);
        for (double &v : x) v *= gain;
    }
}

static void Put16(std::string &b, unsigned v) {
    b += (char)(v & 0xFF);
    b += (char)((v >> 8) & 0xFF);
}

static void Put32(std::string &b, unsigned v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

static bool WriteWave(const std::string &path, const Signal &x) {
    const unsigned dataBytes = (unsigned)x.size() * 2;
    std::string b;
    b += "RIFF";
    Put32(b, 36 + dataBytes);
    b += "WAVEfmt ";
    Put32(b, 16);
    Put16(b, 1); // PCM
    Put16(b, 1); // mono
    Put32(b, RATE);
    Put32(b, RATE * 2);
    Put16(b, 2);
    Put16(b, 16);
    b += "data";
    Put32(b, dataBytes);
    for (double v : x) Put16(b, (unsigned)(int16_t)std::lround(v));
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

static int Usage(void) {
    fprintf(stderr, "usage: make_samples [--synth | --soundfont FILE] FOLDER\n");
    return 2;
}

int main(int argc, char **argv) {
    const char *soundfont = nullptr;
#if defined(TOLVANE_WITH_FLUIDSYNTH) && defined(TOLVANE_SOUNDFONT)
    soundfont = TOLVANE_SOUNDFONT;
#endif
    int arg = 1;
    if (arg < argc && strcmp(argv[arg], "--synth") == 0) {
        soundfont = nullptr;
        arg++;
    } else if (arg + 1 < argc && strcmp(argv[arg], "--soundfont") == 0) {
        soundfont = argv[arg + 1];
        arg += 2;
    }
    if (arg + 1 != argc) return Usage();
    const std::string folder = argv[arg];

    std::vector<Signal> bank;
    if (soundfont) {
#ifdef TOLVANE_WITH_FLUIDSYNTH
        SoundfontSynth s;
        if (!OpenSoundfont(&s, soundfont)) {
            fprintf(stderr, "make_samples: cannot load the soundfont %s\n", soundfont);
            CloseSoundfont(&s);
            return 1;
        }
        for (int i = 0; i < NOTES; i++) {
            bank.push_back(TunedNote(&s, i));
            StartAtThePluck(bank.back());
        }
        CloseSoundfont(&s);
#else
        fprintf(stderr, "make_samples: built without libfluidsynth; use --synth\n");
        return 1;
#endif
    } else {
        for (int i = 0; i < NOTES; i++) bank.push_back(Pluck(i));
    }
    for (Signal &x : bank) {
        RemoveDc(x);
        Trim(x);
    }
    Level(bank);
    for (int i = 0; i < NOTES; i++) {
        char name[16];
        snprintf(name, sizeof name, "/%03d.wav", i + 1);
        if (!WriteWave(folder + name, bank[i])) {
            fprintf(stderr, "make_samples: cannot write %s%s\n", folder.c_str(), name);
            return 1;
        }
    }
    return 0;
}
