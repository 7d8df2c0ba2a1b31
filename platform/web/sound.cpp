// sound.cpp -- sound in the page: the browser fetches and decodes the compressed bank, and
// Web Audio plays each on one of its voices, at once for a click or at the exact time of the
// audio clock that a step's due tick maps to.
#include "platform/common/mixer.h"
#include "platform/common/stream_clock.h"
#include "platform/platform.h"
#include "platform/web/shared.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" {
// library.js: starts fetching and decoding a sample (by its desktop file name: the page holds the
// same notes in a compressed bank); plays sample `handle` on the voice numbered `key` at `when`
// seconds of the audio clock (0: at once), cutting off what that voice played, and remembers it as
// `play` (-1: not to be taken back); takes back a play that has not started: 0, or -1; the audio
// clock in seconds, or -1 while there is no running context; creates or resumes the context, unless
// the page is hidden; suspends or resumes it.
void web_sound_load(int handle, const char *url);
void web_sound_play(int handle, int key, double when, int play);
int web_sound_cancel(int play);
double web_sound_time(void);
void web_sound_wake(void);
void web_sound_pause(int paused);
// The frames of sample `handle` once it has arrived (-1 before); copies them into `into`, as the
// bank's own 16-bit frames.
int web_sound_frames(int handle);
void web_sound_copy(int handle, int16_t *into);
}

// Web Audio mixes; a sample here is only its turn of voices (its data stays in the page).
static MixSample g_samples[MIX_MAX_SAMPLES];
static int g_sampleCount = 0;
// The page's millisecond clock, which the loop's steps are timed on: the audio clock while the
// sound runs, so that a step's notes are exactly a step apart in the sound even when the browser
// drops renders, and the page's clock before the first press and while the sound is suspended.
static LedClock g_ticks;
// The context runs at the bank's rate: a play starts on one of its frames.
constexpr double SOUND_RATE = 44100;

static double SoundMs(void) {
    const double t = web_sound_time();
    return t < 0 ? -1 : t * 1000.0;
}

int Plat_LoadSample(const char *path, int voices) {
    if (!path || g_sampleCount >= MIX_MAX_SAMPLES || voices < 1 || voices > MIX_MAX_VOICES)
        return -1;
    const int handle = g_sampleCount++;
    g_samples[handle] = {nullptr, 0, voices, 0};
    web_sound_load(handle, path);
    return handle;
}

// A sample's frames are copied out of the page once, when a recording of the loop first needs
// them: the sound itself plays them where they are.
const int16_t *Plat_SampleFrames(int handle, uint32_t *frames) {
    *frames = 0;
    if (handle < 0 || handle >= g_sampleCount) return nullptr;
    MixSample &s = g_samples[handle];
    if (!s.data) {
        const int n = web_sound_frames(handle);
        int16_t *data = n > 0 ? (int16_t *)malloc(sizeof(int16_t) * (size_t)n) : nullptr;
        if (!data) return nullptr;
        web_sound_copy(handle, data);
        s.data = data;
        s.frames = (uint32_t)n;
    }
    *frames = s.frames;
    return s.data;
}

static int g_nextPlay = 0;

// Every voice of every sample has its own number in the page.
static int VoiceKey(int handle) {
    return handle * MIX_MAX_VOICES + MixerTakeVoice(&g_samples[handle]);
}

int Plat_PlaySample(int handle) {
    if (handle < 0 || handle >= g_sampleCount) return -1;
    web_sound_play(handle, VoiceKey(handle), 0.0, -1);
    return 0;
}

int Plat_PlaySampleAt(int handle, uint32_t dueTick) {
    if (handle < 0 || handle >= g_sampleCount) return -1;
    double when = 0; // at once, while the sound does not lead the clock
    const double now = PageTickMs();
    uint64_t dueUs = 0;
    if (StreamTimeOfTick(dueTick, (uint64_t)now * 1000u, &dueUs) &&
        LedClockSoundAt(&g_ticks, (double)(dueUs / 1000u), &when))
        when = when > 0 ? std::round(when * SOUND_RATE) / SOUND_RATE : 0; // on a frame of the sound
    const int play = g_nextPlay;
    g_nextPlay = g_nextPlay == INT32_MAX ? 0 : g_nextPlay + 1;
    web_sound_play(handle, VoiceKey(handle), when, play);
    return play;
}

double PageTickMs(void) { return LedClockRead(&g_ticks, PageNowMs(), SoundMs()); }

void WakeSound(void) { web_sound_wake(); }

void PauseSound(bool paused) { web_sound_pause(paused ? 1 : 0); }

int Plat_CancelPlay(int play) { return play < 0 ? -1 : web_sound_cancel(play); }
