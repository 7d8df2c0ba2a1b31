// steps.cpp -- the onsets of a looping pattern in a recording of Tolvane's sound, to the frame. The
// sound server passes the mixer's sum through untouched (same rate, full volume), so every note
// found can be taken out of the recording again: what is left is silence until the next note
// starts, and that note is then fit, alone, by its own sample. A fourth play of a sample cuts off
// the oldest of its three voices, and the tail it no longer plays is put back. Frames the mixer
// clipped are left out of the fit.
// Usage: steps [--hold FRAME] RECORDING.raw START STEP SAMPLE.wav...
//   (raw: 16-bit mono at 44.1 kHz; START: a frame before the loop's first note with nothing
//   sounding; STEP: the step length in frames; the samples of the loop's steps in order, from its
//   first, repeated as needed). Prints "FRAME FIT" a step, FIT being what the fit leaves over the
//   note's energy: near 0 for a note found, 1 or more for a step with no note. With --hold, the
//   sound stood still at FRAME (a pause joined to its resume): the step due across it is looked for
//   anywhere in the 300 ms after it, as the first note is, and the steps count on from there.
#include "bench/frames.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

constexpr int VOICES = 3, FIT = 2048, RATE = 44100;
constexpr int LOUD = 400;      // the residual is a new note from here on
constexpr int CLIPPED = 32700; // the mixer saturated here: no longer the plain sum
constexpr long MIN_GAP = 64;   // this much exact silence is a dropout, never a note's own

struct Fit {
    long at = -1;     // where the note starts
    double err = 9.0; // what the fit leaves over the note's energy
};

// The note's best fit in the residual near the first loud frame in [lo, hi), or anywhere after it
// in that window, but not before `least`. A play that cuts off the oldest voice at `cut` (or -1)
// takes that voice's note out of the recording from its start.
// Frames of a dropout the server skipped: what they held is not in the recording.
static std::vector<std::pair<long, long>> g_skipped;

static bool Unheard(const std::vector<int16_t> &rec, long f) {
    if (std::abs(rec[f]) >= CLIPPED) return true;
    for (const std::pair<long, long> &g : g_skipped)
        if (f >= g.first && f < g.first + g.second) return true;
    return false;
}

static Fit FitNote(const std::vector<int16_t> &rec, const std::vector<double> &res,
                   const std::vector<int16_t> &note, long lo, long hi, long cut, long least) {
    long first = -1;
    for (long f = lo; f < hi && first < 0; f++)
        if (std::fabs(res[f]) > LOUD && !Unheard(rec, f)) first = f;
    Fit fit;
    if (first < 0) return fit;
    double energy = 1, bestErr = 0;
    for (int i = 0; i < FIT; i++) energy += (double)note[i] * note[i];
    // The note starts a little before its first loud frame, or, where what earlier fits left
    // over is loud already, anywhere up to the end of the window.
    for (long d = first - 800; d <= first + 8 || d < hi; d++) {
        if (d < least || d < cut) continue;
        double err = 0;
        for (int i = 0; i < FIT && (fit.at < 0 || err < bestErr); i++) {
            if (Unheard(rec, d + i)) continue;
            const long old = cut < 0 ? -1 : d + i - cut;
            const double tail = old >= 0 && old < (long)note.size() ? note[old] : 0;
            const double diff = res[d + i] + tail - note[i];
            err += diff * diff;
        }
        if (fit.at < 0 || err < bestErr) fit.at = d, bestErr = err;
    }
    fit.err = bestErr / energy;
    return fit;
}

// The first run of at least MIN_GAP frames of exact silence in [lo, hi), as (start, length).
static std::pair<long, long> FindGap(const std::vector<int16_t> &rec, long lo, long hi) {
    for (long f = lo < 0 ? 0 : lo; f < hi; f++) {
        if (rec[f] != 0) continue;
        long e = f;
        while (e < (long)rec.size() && rec[e] == 0) e++;
        if (e - f >= MIN_GAP) return {f, e - f};
        f = e;
    }
    return {-1, 0};
}

int main(int argc, char **argv) {
    long hold = -1;
    if (argc > 2 && std::string(argv[1]) == "--hold") {
        hold = atol(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc < 5) return 2;
    const std::vector<int16_t> rec = ReadFrames(argv[1], 0);
    const long start = atol(argv[2]), step = atol(argv[3]);
    std::vector<std::vector<int16_t>> notes;
    for (int i = 4; i < argc; i++) notes.push_back(ReadFrames(argv[i], 44));
    for (const std::vector<int16_t> &note : notes)
        if ((int)note.size() < FIT) return 1;
    std::map<std::string, std::deque<long>> voices; // each sample's plays sounding, oldest first
    std::vector<double> res(rec.begin(), rec.end());
    auto addNote = [&](const std::vector<int16_t> &note, long at, long from, double sign) {
        for (long i = from; i < (long)note.size() && at + i < (long)res.size(); i++)
            res[at + i] += sign * note[i];
    };
    long expected = start, last = start;
    for (long k = 0;; k++) {
        const int which = (int)(k % (long)notes.size());
        const std::vector<int16_t> &note = notes[which];
        // The first note anywhere in the next 300 ms; later ones near one step after the last;
        // the first after a hold anywhere in the 300 ms after it.
        const bool held = k > 0 && hold >= 0 && expected + RATE / 40 > hold;
        const long from = k == 0 ? start : held ? hold : -1;
        if (held) hold = -1;
        const long lo = from >= 0 ? from : expected - RATE / 100;
        const long hi = from >= 0 ? from + RATE * 3 / 10 : expected + RATE / 40;
        if (hi + FIT + 256 >= (long)rec.size()) break;
        std::deque<long> &playing = voices[argv[4 + which]];
        const long cut = (int)playing.size() == VOICES ? playing.front() : -1;
        // A dropout: what the server skipped is not in the recording, so its frames are left out
        // of every fit. (Where the server played the rest later instead, the notes after the
        // dropout no longer fit, and are reported as such.)
        const std::pair<long, long> gap = FindGap(rec, last + 1, hi + FIT + 256);
        if (gap.first >= 0 && (g_skipped.empty() || g_skipped.back() != gap))
            g_skipped.push_back(gap);
        // What sounds after a hold started after it.
        const Fit fit = FitNote(rec, res, note, lo, hi, cut, held ? lo : 0);
        if (fit.at < 0 || fit.err > 0.5) {
            printf("%ld %.4f\n", fit.at < 0 ? expected : fit.at, fit.err);
            expected += step;
            continue;
        }
        if (cut >= 0) {
            playing.pop_front();
            addNote(note, cut, fit.at - cut, +1);
        }
        playing.push_back(fit.at);
        addNote(note, fit.at, 0, -1);
        printf("%ld %.6f\n", fit.at, fit.err);
        expected = fit.at + step;
        last = fit.at;
    }
    return 0;
}
