// pitch.cpp -- pitch and onset measurement, for the sample generator and the sound tests.
#include "tools/pitch.h"

#include <cmath>

// Measures pitch in two stages and finds note starts by level. EstimateFundamental takes a coarse
// period from YinPeriod, which also decides whether there is a pitch at all, then climbs to the
// nearby spectral peak with SpectrumAt. FindOnsets works apart from these, on block levels.
static const double PI = 3.14159265358979323846;

// Magnitude of the spectrum of the already windowed signal w at hz.
static double SpectrumAt(const std::vector<double> &w, int rate, double hz) {
    double re = 0.0, im = 0.0;
    const double step = 2.0 * PI * hz / rate;
    // Rotate a phasor instead of calling sin and cos for every sample.
    double c = 1.0, s = 0.0;
    const double dc = std::cos(step), ds = std::sin(step);
    for (double v : w) {
        re += v * c;
        im -= v * s;
        const double nc = c * dc - s * ds;
        s = s * dc + c * ds;
        c = nc;
    }
    return std::hypot(re, im);
}

static double YinPeriod(const float *x, int n, int rate, double minHz, double maxHz) {
    const int tauMin = (int)std::floor(rate / maxHz), tauMax = (int)std::ceil(rate / minHz);
    const int window = n - tauMax - 2;
    // The window must span the longest lag, and best - 1 must stay a valid lag. At 44100 Hz with
    // minHz 58.87, tauMax is 750, so n must be at least 1502.
    if (tauMin < 2 || window < tauMax) return 0.0;
    std::vector<double> d(tauMax + 2, 0.0), cm(tauMax + 2, 1.0);
    double running = 0.0;
    for (int tau = 1; tau <= tauMax + 1; tau++) {
        double sum = 0.0;
        for (int j = 0; j < window; j++) {
            const double diff = (double)x[j] - x[j + tau];
            sum += diff * diff;
        }
        d[tau] = sum;
        running += sum;
        // The difference over its mean for lags 1 to tau; silence gives 1.0 and so never passes
        // the threshold below.
        cm[tau] = running > 0.0 ? sum * tau / running : 1.0;
    }
    int best = -1;
    for (int tau = tauMin; tau <= tauMax; tau++) {
        // Takes the first deep dip, not the deepest: multiples of the period dip too and would
        // read an octave or more low.
        if (cm[tau] < 0.15) {
            while (tau + 1 <= tauMax && cm[tau + 1] < cm[tau]) tau++;
            best = tau;
            break;
        }
    }
    if (best < 0) return 0.0;
    const double a = cm[best - 1], b = cm[best], c = cm[best + 1];
    const double den = a - 2.0 * b + c;
    return best + (den != 0.0 ? 0.5 * (a - c) / den : 0.0);
}

double EstimateFundamental(const float *x, int n, int rate, double minHz, double maxHz) {
    const double period = YinPeriod(x, n, rate, minHz, maxHz);
    if (period <= 0.0) return 0.0;
    const double coarse = rate / period;
    std::vector<double> w(n);
    for (int j = 0; j < n; j++) w[j] = x[j] * (0.5 - 0.5 * std::cos(2.0 * PI * j / (n - 1)));
    // The spectral peak is sharp to a fraction of a cent; search near the coarse estimate.
    const double lobe = 2.0 * rate / n;
    double best = coarse, bestMag = -1.0;
    // For one second of audio lobe is 2 Hz, so this scans 4 Hz either side in steps of 0.25 Hz.
    for (int i = -16; i <= 16; i++) {
        const double hz = coarse + lobe * i / 8.0;
        const double mag = SpectrumAt(w, rate, hz);
        if (mag > bestMag) bestMag = mag, best = hz;
    }
    double lo = best - lobe / 8.0, hi = best + lobe / 8.0;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    // Golden-section search: 40 rounds shrink the bracket to about 4e-9 of its width, relying on a
    // single peak inside it.
    for (int i = 0; i < 40; i++) {
        const double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
        if (SpectrumAt(w, rate, m1) > SpectrumAt(w, rate, m2))
            hi = m2;
        else
            lo = m1;
    }
    return (lo + hi) / 2.0;
}

std::vector<int> FindOnsets(const float *x, int n, int rate) {
    const int block = rate / 200; // 5 ms
    std::vector<double> level;
    for (int b = 0; b + block <= n; b += block) {
        double sum = 0.0;
        for (int j = b; j < b + block; j++) sum += (double)x[j] * x[j];
        level.push_back(std::sqrt(sum / block));
    }
    std::vector<int> onsets;
    const double floor = 0.01; // about -40 dBFS: quieter is silence
    int quietUntil = 0;
    for (int i = 1; i < (int)level.size(); i++) {
        double before = 0.0;
        for (int k = i - 4; k < i; k++)
            if (k >= 0) before = std::fmax(before, level[k]);
        // With 0.02 as the loudest of the last four blocks, a level must pass 0.041; out of
        // silence the floor decides.
        if (i >= quietUntil && level[i] > floor && level[i] > 1.8 * before + floor / 2) {
            onsets.push_back(i * block);
            quietUntil = i + 8; // one attack, one onset
        }
    }
    return onsets;
}

// Positive when got is sharp; both must be above zero. From 440 to 880 is 1200.
double CentsBetween(double want, double got) { return 1200.0 * std::log2(got / want); }
