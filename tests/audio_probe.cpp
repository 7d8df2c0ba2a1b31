// audio_probe.cpp -- lists the notes in a recording: one line per onset, "seconds hertz".
// Reads raw signed 16-bit little-endian stereo at 44100 Hz (what SDL's disk audio driver writes).
#include "tools/pitch.h"

#include <cstdint>
#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: audio_probe FILE.raw\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    const int rate = 44100;
    std::vector<float> mono;
    int16_t frame[2];
    while (fread(frame, sizeof frame, 1, f) == 1) mono.push_back((frame[0] + frame[1]) / 65536.0f);
    fclose(f);
    std::vector<int> onsets = FindOnsets(mono.data(), (int)mono.size(), rate);
    for (size_t i = 0; i < onsets.size(); i++) {
        // Measure from just after the attack until the next note, at most half a second.
        int start = onsets[i] + rate / 50;
        int end = i + 1 < onsets.size() ? onsets[i + 1] : (int)mono.size();
        if (end - start > rate / 2) end = start + rate / 2;
        double hz = end - start > rate / 20
                        ? EstimateFundamental(mono.data() + start, end - start, rate, 50.0, 1500.0)
                        : 0.0;
        printf("%.4f %.2f\n", onsets[i] / (double)rate, hz);
    }
    return 0;
}
