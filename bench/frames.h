// frames.h -- reading 16-bit mono frames from a file, for the benchmarks' onset finders.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Every 16-bit frame of the file at `path` after its first `skip` bytes (44 for the bank's WAVE
// header, 0 for a raw recording); empty where the file cannot be read.
inline std::vector<int16_t> ReadFrames(const char *path, long skip) {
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
