// sound.cpp -- sound in the page: the browser fetches and decodes the compressed bank, and
// Web Audio plays each on one of its voices, at once for a click or at the exact time of the
// audio clock that a step's due tick maps to.
#include "platform/common/mixer.h"
#include "platform/common/stream_clock.h"
#include "platform/platform.h"
#include "platform/web/shared.h"

extern "C" {
// library.js: starts fetching and decoding a sample (by its desktop file name: the page holds the
// same notes in a compressed bank); plays sample `handle` on `voice` at `when` seconds of the
// audio clock (0: at once), cutting off what that voice played; the audio clock in seconds, or
// -1 while there is no running context; creates or resumes the context; suspends or resumes it.
void web_sound_load(int handle, const char *url);
void web_sound_play(int handle, int voice, double when);
double web_sound_time(void);
void web_sound_wake(void);
void web_sound_pause(int paused);
}

// The audio clock counted in frames of this rate for the stream clock; any rate would do.
constexpr int CLOCK_RATE = 44100;
// A step's notes start this long after the step was due, as on the desktop: the frame that
// notices a step comes up to a display refresh late, and the audio clock moves in quanta of
// 128 frames (2.9 ms at 44.1 kHz).
constexpr int LOOKAHEAD_MS = 25;

struct WebSample {
    int voices, nextVoice;
};
static WebSample g_samples[MIX_MAX_SAMPLES];
static int g_sampleCount = 0;
static StreamClock g_clock;
static int g_paused = 0;

int Plat_LoadSample(const char *path, int voices) {
    if (!path || g_sampleCount >= MIX_MAX_SAMPLES || voices < 1 || voices > MIX_MAX_VOICES)
        return -1;
    const int handle = g_sampleCount++;
    g_samples[handle] = {voices, 0};
    web_sound_load(handle, path);
    return handle;
}

// The voice a new play takes: the next in turn, so the oldest of a sample's plays is cut off.
static int TakeVoice(int handle) {
    WebSample &s = g_samples[handle];
    const int v = s.nextVoice;
    s.nextVoice = (v + 1) % s.voices;
    return v;
}

int Plat_PlaySample(int handle) {
    if (handle < 0 || handle >= g_sampleCount) return -1;
    web_sound_play(handle, TakeVoice(handle), 0.0);
    return 0;
}

int Plat_PlaySampleAt(int handle, uint32_t dueTick) {
    if (handle < 0 || handle >= g_sampleCount) return -1;
    // The tick counter wraps at 32 bits; the due tick is read as the one nearest now.
    const double nowMs = PageNowMs();
    const uint32_t nowTick = (uint32_t)(uint64_t)nowMs;
    const double dueMs = (double)(uint64_t)nowMs + (int32_t)(dueTick - nowTick) + LOOKAHEAD_MS;
    double when = 0.0;
    if (g_clock.known && dueMs > 0)
        when = (double)StreamClockFrameAt(&g_clock, CLOCK_RATE, (uint64_t)(dueMs * 1000.0)) /
               CLOCK_RATE;
    web_sound_play(handle, TakeVoice(handle), when);
    return 0;
}

void FollowAudioClock(void) {
    const double t = web_sound_time();
    if (t < 0 || g_paused) {
        StreamClockReset(&g_clock, CLOCK_RATE); // stopped: the mapping starts afresh after
        return;
    }
    StreamClockObserve(&g_clock, CLOCK_RATE, (uint64_t)(t * CLOCK_RATE),
                       (uint64_t)(PageNowMs() * 1000.0));
}

void WakeSound(void) {
    if (!g_paused) web_sound_wake();
}

void PauseSound(bool paused) {
    g_paused = paused ? 1 : 0;
    web_sound_pause(g_paused);
}
