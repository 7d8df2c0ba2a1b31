// pulse_train.cpp -- the floor for the loop's steadiness through a sound server: a bare libpulse
// client that writes one sample every STEP frames, end to end into one stream (no seeks, no
// rewrites, no clock of its own), from a real-time thread where it may have one. Whatever moves
// its notes in a recording of the sink is the server's doing, not the program's.
// Usage: pulse_train SAMPLE.wav STEP_FRAMES SECONDS
#include "bench/frames.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <vector>

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    const std::vector<int16_t> note = ReadFrames(argv[1], 44);
    const long step = atol(argv[2]);
    const long total = (long)(atof(argv[3]) * 44100);
    if (note.empty() || step <= 0) return 2;
    sched_param p = {};
    p.sched_priority = 10;
    const bool realtime = pthread_setschedparam(pthread_self(), SCHED_RR, &p) == 0;
    const pa_sample_spec spec = {PA_SAMPLE_S16NE, 44100, 2};
    pa_buffer_attr a;
    a.maxlength = (uint32_t)-1;
    a.tlength = 44100 * 200 / 1000 * 4; // a queue as long as Tolvane keeps written ahead
    a.prebuf = (uint32_t)-1;
    a.minreq = (uint32_t)-1;
    a.fragsize = (uint32_t)-1;
    int error = 0;
    pa_simple *s = pa_simple_new(nullptr, "pulse_train", PA_STREAM_PLAYBACK, nullptr, "train",
                                 &spec, nullptr, &a, &error);
    if (!s) {
        fprintf(stderr, "pulse_train: %s\n", pa_strerror(error));
        return 1;
    }
    fprintf(stderr, "pulse_train: %s\n", realtime ? "real-time (SCHED_RR 10)" : "not real-time");
    constexpr long BLOCK = 441;
    int16_t out[2 * BLOCK];
    for (long at = 0; at < total; at += BLOCK) {
        for (long i = 0; i < BLOCK; i++) {
            // The sum of every play still ringing: the last three, as a sample's three voices.
            int32_t sum = 0;
            for (long k = (at + i) / step, n = 0; k >= 0 && n < 3; k--, n++) {
                const long off = at + i - k * step;
                if (off < (long)note.size()) sum += note[off];
            }
            const int16_t v = (int16_t)(sum > 32767 ? 32767 : sum < -32768 ? -32768 : sum);
            out[2 * i] = out[2 * i + 1] = v;
        }
        if (pa_simple_write(s, out, sizeof out, &error) < 0) {
            fprintf(stderr, "pulse_train: %s\n", pa_strerror(error));
            break;
        }
    }
    pa_simple_drain(s, &error);
    pa_simple_free(s);
    return 0;
}
