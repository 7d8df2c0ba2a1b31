// onsets.cpp -- where a known sample begins in a recording, for the latency benchmark: for each
// approximate frame read on standard input, the frame within [-10 ms, +120 ms] of it where the
// sample's first 1024 frames fit the recording best (least squared difference: whatever else still
// rings is small beside a fresh note). Usage: onsets RECORDING.raw SAMPLE.wav
//   (raw: 16-bit mono at 44.1 kHz; sample: the 44-byte-header WAVE the bank holds)
#include <cstdio>
#include <cstdint>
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

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const std::vector<int16_t> rec = ReadFrames(argv[1], 0), note = ReadFrames(argv[2], 44);
    const int window = 1024, before = 441, after = 5292;
    if ((int)note.size() < window) return 1;
    long approx;
    while (scanf("%ld", &approx) == 1) {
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
        printf("%ld\n", best);
        fflush(stdout);
    }
    return 0;
}
