// make_samples.cpp -- writes the sample bank: 41 plucked-string notes, C2 to E5, one WAVE file
// each. The string is an extended Karplus-Strong loop (delay line, first-order allpass for the
// exact fractional delay, one-zero loss filter, loop gain for the decay time), so every note is
// tuned exactly and the output is the same bytes on every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static const int RATE = 44100;
static const int NOTES = 41;
static const int LOWEST_MIDI = 36; // C2
static const double A4_HZ = 440.0, A4_MIDI = 69.0;
static const double DECAY_LOWEST_S = 3.0, DECAY_HIGHEST_S = 1.5; // fall of 60 dB
// A note is kept until it has fallen 48 dB, then faded out: the last 12 dB are inaudible under
// anything else playing, and the shorter bank costs a fifth less memory once loaded.
static const double KEPT_OF_DECAY = 0.8;
static const double LOSS = 0.12;   // weight of the loss filter's delayed tap: a gentle low-pass
static const double PICK_AT = 0.2; // pick position as a fraction of the string
static const double FADE_IN_S = 0.002, FADE_OUT_S = 0.25;
static const double PEAK_DBFS = -12.0; // leaves room for a six-note chord with overlaps
static const double PI = 3.14159265358979323846;

static double NoteHz(int index) {
    return A4_HZ * std::pow(2.0, (LOWEST_MIDI + index - A4_MIDI) / 12.0);
}

// Phase delay in samples of the loss filter (1 - LOSS) + LOSS z^-1 at angular frequency w.
static double LossDelay(double w) {
    return std::atan2(LOSS * std::sin(w), 1.0 - LOSS + LOSS * std::cos(w)) / w;
}

// Small deterministic generator, so the excitation is the same noise on every machine.
static uint32_t g_seed;
static double NextNoise(void) {
    g_seed = g_seed * 1664525u + 1013904223u;
    return (double)(g_seed >> 8) / (double)(1u << 23) - 1.0;
}

static std::vector<double> Pluck(int index) {
    const double hz = NoteHz(index);
    const double period = RATE / hz;
    const double w = 2.0 * PI * hz / RATE;

    // Whole samples in the delay line; the allpass makes up the rest of the period at the
    // fundamental, after what the loss filter already delays.
    const double rest = period - LossDelay(w);
    const int delay = (int)std::floor(rest - 0.1);
    const double fraction = rest - delay; // 0.1 .. 1.1, where the allpass behaves well
    const double ratio = std::tan(fraction * w / 2.0) / std::tan(w / 2.0);
    const double apCoef = (1.0 - ratio) / (1.0 + ratio);

    const double decayS =
        DECAY_LOWEST_S + (DECAY_HIGHEST_S - DECAY_LOWEST_S) * index / (double)(NOTES - 1);
    const double lossGain = std::hypot(1.0 - LOSS + LOSS * std::cos(w), LOSS * std::sin(w));
    double loopGain = std::pow(10.0, -3.0 / (decayS * hz)) / lossGain;
    if (loopGain > 0.99999) loopGain = 0.99999;

    // One period of noise with the notch of plucking at PICK_AT of the string's length.
    g_seed = 0x70A1u + (uint32_t)index * 7919u;
    const int burst = (int)std::lround(period);
    const int pickLag = (int)std::lround(PICK_AT * period);
    std::vector<double> noise(burst), excite(burst);
    for (double &v : noise) v = NextNoise();
    for (int n = 0; n < burst; n++)
        excite[n] = noise[n] - (n >= pickLag ? noise[n - pickLag] : 0.0);

    const int length = (int)std::lround(KEPT_OF_DECAY * decayS * RATE);
    std::vector<double> out(length);
    std::vector<double> line(delay, 0.0);
    int head = 0;
    double apIn = 0.0, apOut = 0.0, lossIn = 0.0;
    for (int n = 0; n < length; n++) {
        const double delayed = line[head];
        const double ap = apCoef * delayed + apIn - apCoef * apOut;
        apIn = delayed;
        apOut = ap;
        const double lowpassed = (1.0 - LOSS) * ap + LOSS * lossIn;
        lossIn = ap;
        const double y = loopGain * lowpassed + (n < burst ? excite[n] : 0.0);
        line[head] = y;
        head = (head + 1) % delay;
        out[n] = y;
    }
    return out;
}

static void Finish(std::vector<double> &x) {
    // Remove DC with a one-pole high-pass well below C2, then subtract what little mean is left.
    double prevIn = 0.0, prevOut = 0.0;
    for (double &v : x) {
        const double y = v - prevIn + 0.999 * prevOut;
        prevIn = v;
        prevOut = y;
        v = y;
    }
    double mean = 0.0;
    for (double v : x) mean += v;
    mean /= (double)x.size();
    for (double &v : x) v -= mean;

    const int n = (int)x.size();
    const int fadeIn = (int)(FADE_IN_S * RATE), fadeOut = (int)(FADE_OUT_S * RATE);
    for (int i = 0; i < fadeIn && i < n; i++) x[i] *= (double)i / fadeIn;
    for (int i = 0; i < fadeOut && i < n; i++) x[n - 1 - i] *= (double)i / fadeOut;

    double peak = 0.0;
    for (double v : x) peak = std::fmax(peak, std::fabs(v));
    const double scale = peak > 0.0 ? 32767.0 * std::pow(10.0, PEAK_DBFS / 20.0) / peak : 0.0;
    for (double &v : x) v *= scale;
}

static void Put16(std::string &b, unsigned v) {
    b += (char)(v & 0xFF);
    b += (char)((v >> 8) & 0xFF);
}

static void Put32(std::string &b, unsigned v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

static bool WriteWave(const std::string &path, const std::vector<double> &x) {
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

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_samples FOLDER\n");
        return 2;
    }
    for (int i = 0; i < NOTES; i++) {
        std::vector<double> x = Pluck(i);
        Finish(x);
        char name[16];
        snprintf(name, sizeof name, "/%03d.wav", i + 1);
        if (!WriteWave(argv[1] + std::string(name), x)) {
            fprintf(stderr, "make_samples: cannot write %s%s\n", argv[1], name);
            return 1;
        }
    }
    return 0;
}
