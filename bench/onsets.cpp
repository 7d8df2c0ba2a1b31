// onsets.cpp -- where known samples begin in a recording, for the sound benchmarks and tests: for
// each line "APPROX [SAMPLE.wav]" read on standard input, the frame within [APPROX - BEFORE,
// APPROX + AFTER] where the sample's first 1024 frames fit the recording best (least squared
// difference: whatever else still rings is small beside a fresh note), and how well: the squared
// difference over the sample's own energy (well under 1 for a fit). Prints "FRAME FIT" a line.
// Usage: onsets RECORDING.raw SAMPLE.wav [BEFORE_MS AFTER_MS]   (defaults 10 and 120)
//   (raw: 16-bit mono at 44.1 kHz; sample: the 44-byte-header WAVE the bank holds; a line's own
//   sample replaces SAMPLE.wav for that line)
#include "bench/frames.h"

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 3 && argc != 5) return 2;
    const std::vector<int16_t> rec = ReadFrames(argv[1], 0);
    const int window = 1024, rate = 44100;
    const long before = argc == 5 ? atol(argv[3]) * rate / 1000 : 441;
    const long after = argc == 5 ? atol(argv[4]) * rate / 1000 : 5292;
    std::map<std::string, std::vector<int16_t>> notes;
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        char path[4000] = "";
        long approx;
        if (sscanf(line, "%ld %3999s", &approx, path) < 1) continue;
        const std::string name = path[0] ? path : argv[2];
        if (!notes.count(name)) notes[name] = ReadFrames(name.c_str(), 44);
        const std::vector<int16_t> &note = notes[name];
        if ((int)note.size() < window) return 1;
        double energy = 1;
        for (int i = 0; i < window; i++) energy += (double)note[i] * note[i];
        long best = -1;
        double bestErr = 0;
        for (long d = approx - before; d <= approx + after; d++) {
            if (d < 0 || d + window > (long)rec.size()) continue;
            double err = 0;
            for (int i = 0; i < window && (best < 0 || err < bestErr); i++) {
                const double diff = (double)rec[d + i] - note[i];
                err += diff * diff;
            }
            if (best < 0 || err < bestErr) best = d, bestErr = err;
        }
        printf("%ld %.4f\n", best, best < 0 ? 1e9 : bestErr / energy);
        fflush(stdout);
    }
    return 0;
}
