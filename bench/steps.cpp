// steps.cpp -- the onsets of a looping pattern in a recording of Tolvane's sound, to the frame. The
// sound server passes the mixer's sum through untouched (same rate, full volume), so every note
// found can be taken out of the recording again: what is left is silence until the next note
// starts, and that note is then fit, alone, by its own sample. A fourth play of a sample cuts off
// the oldest of its three voices, and the tail it no longer plays is put back. Frames the mixer
// clipped are left out of the fit.
// Usage: steps RECORDING.raw START STEP SAMPLE.wav...
//   (raw: 16-bit mono at 44.1 kHz; START: a frame before the loop's first note with nothing
//   sounding; STEP: the step length in frames; the samples of the loop's steps in order, from its
//   first, repeated as needed). Prints "FRAME FIT" a step, FIT being what the fit leaves over the
//   note's energy: near 0 for a note found, 1 or more for a step with no note.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <string>
#include <vector>

static std::vector<int16_t> ReadFrames(const char *path, long skip) {
    std::vector<int16_t> x;
    FILE *f = fopen(path, "rb");
    if (!f) return x;
    fseek(f, skip, SEEK_SET);
    int16_t buf[4096];
    size_t n;
    while ((n = fread(buf, 2, 4096, f)) > 0) x.insert(x.end(), buf, buf + n);
    fclose(f);
    return x;
}

constexpr int VOICES = 3, FIT = 2048, RATE = 44100;
constexpr int LOUD = 400;     // the residual is a new note from here on
constexpr int CLIPPED = 32700; // the mixer saturated here: no longer the plain sum

int main(int argc, char **argv) {
    if (argc < 5) return 2;
    const std::vector<int16_t> rec = ReadFrames(argv[1], 0);
    const long start = atol(argv[2]), step = atol(argv[3]);
    std::vector<std::vector<int16_t>> notes;
    for (int i = 4; i < argc; i++) notes.push_back(ReadFrames(argv[i], 44));
    for (const std::vector<int16_t> &note : notes)
        if ((int)note.size() < FIT) return 1;
    std::map<std::string, std::deque<long>> voices; // each sample's plays sounding, oldest first
    std::vector<double> res(rec.begin(), rec.end());
    const long n = (long)rec.size();
    auto addNote = [&](const std::vector<int16_t> &note, long at, long from, double sign) {
        for (long i = from; i < (long)note.size() && at + i < n; i++) res[at + i] += sign * note[i];
    };
    long expected = start;
    for (long k = 0;; k++) {
        const int which = (int)(k % (long)notes.size());
        const std::vector<int16_t> &note = notes[which];
        // The first note anywhere in the next 300 ms; later ones near one step after the last.
        const long lo = k == 0 ? start : expected - RATE / 100;
        const long hi = k == 0 ? start + RATE * 3 / 10 : expected + RATE / 40;
        if (hi + FIT + 256 >= n) break;
        long first = -1;
        for (long f = lo; f < hi && first < 0; f++)
            if (std::fabs(res[f]) > LOUD && std::abs(rec[f]) < CLIPPED) first = f;
        long best = -1;
        double bestErr = 0, energy = 1;
        for (int i = 0; i < FIT; i++) energy += (double)note[i] * note[i];
        // A fourth play of the sample cuts off its oldest voice where it starts: from there on,
        // that voice's note is no longer in the recording.
        std::deque<long> &playing = voices[argv[4 + which]];
        const long cut = (int)playing.size() == VOICES ? playing.front() : -1;
        if (first >= 0) {
            for (long d = first - 800; d <= first + 8; d++) {
                if (d < 0 || d < cut) continue;
                double err = 0;
                for (int i = 0; i < FIT && (best < 0 || err < bestErr); i++) {
                    if (std::abs(rec[d + i]) >= CLIPPED) continue;
                    const long old = cut < 0 ? -1 : d + i - cut;
                    const double tail = old >= 0 && old < (long)note.size() ? note[old] : 0;
                    const double diff = res[d + i] + tail - note[i];
                    err += diff * diff;
                }
                if (best < 0 || err < bestErr) best = d, bestErr = err;
            }
        }
        if (best < 0 || bestErr / energy > 0.5) {
            printf("%ld %.4f\n", best < 0 ? expected : best, best < 0 ? 9.0 : bestErr / energy);
            expected += step;
            continue;
        }
        if (cut >= 0) {
            playing.pop_front();
            addNote(note, cut, best - cut, +1);
        }
        playing.push_back(best);
        addNote(note, best, 0, -1);
        printf("%ld %.6f\n", best, bestErr / energy);
        expected = best + step;
    }
    return 0;
}
