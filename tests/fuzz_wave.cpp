// fuzz_wave.cpp -- libFuzzer target for the sample loader: each input is written to a file and
// read as a sample, as a file from outside would be, through the header walk and both decoders.
#include "platform/sdl/shared.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char path[64];
    static int fd = -1;
    // A file in memory, nobody else sees it and it goes with the process. Not one on disk: there
    // every truncate waits for the disk, which on a busy machine made the run ten times slower.
    if (fd < 0) {
        if ((fd = memfd_create("tolvane-fuzz", 0)) < 0) abort();
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    }
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size) abort();
    uint32_t frames = 0;
    const int16_t *x = ReadSampleFile(path, &frames);
    // Every frame of what loads is there to be read.
    int32_t sum = 0;
    for (uint32_t i = 0; x && i < frames; i++) sum += x[i];
    (void)sum;
    ReleaseSampleFiles(); // gives the memory back, so every input starts afresh
    return 0;
}
