// fuzz_wave.cpp -- libFuzzer target for the sample loader: each input is written to a file and
// read as a sample, as a file from outside would be, through the header walk and both decoders.
#include "platform/sdl/shared.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static char path[64];
    static int fd = -1;
    if (fd < 0) { // a file nobody else sees, gone with the process
        char name[] = "/tmp/tolvane-fuzz-XXXXXX";
        if ((fd = mkstemp(name)) < 0) abort();
        unlink(name);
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
