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

// A play handed over while the sound does not lead the clock (the context not made yet, or
// starting, or resuming) has no place on the audio clock yet: it waits here with its due time and
// is placed once the sound leads. Played at once instead, a step's notes and the next step's,
// handed over a step ahead, would sound together.
struct WaitingPlay {
    int handle, key, play;
    double dueMs; // on the clock PageTickMs reads
};
constexpr int MAX_WAITING = 64;
static WaitingPlay g_waiting[MAX_WAITING];
static int g_waitingCount = 0;

// While the sound is coming (asked to start or resume, not running yet) and owes timed plays,
// the clock stands, as in a hold: the loop starts, or goes on, once its first note can be heard,
// rather than piling its steps up meanwhile. A browser's first context can take a second and a
// half to start (Firefox's, here). It stands this long at most, and not again until the sound
// has run, for a browser that never starts its sound: there the loop goes on unheard.
constexpr double LONGEST_STAND_MS = 3000;
// Just after it starts, a browser's audio clock read on the page's thread lags what the browser has
// already rendered by up to a few tens of milliseconds (Firefox's): the clock stands this much
// longer once the sound runs, so that the plays that waited are placed ahead of what it renders.
constexpr double JOIN_MARGIN_MS = 30;
static double g_comingSinceMs = -1; // the page's clock when the sound was asked to come
static bool g_gaveUp = false;       // the sound did not come in time
static double g_stoodMs = 0;        // time the clock has stood, taken off the page's clock
static double g_lastPageMs = -1;    // the page's clock at the last reading
static bool g_paused = false;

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

// The time of the audio clock, in seconds on one of its frames, that `dueMs` of the tick clock
// maps to: 0 (at once) for a time already past, and for any time while the sound does not lead.
static double SoundTimeOf(double dueMs) {
    double when = 0;
    if (!LedClockSoundAt(&g_ticks, dueMs, &when)) return 0;
    return when > 0 ? std::round(when * SOUND_RATE) / SOUND_RATE : 0;
}

// Places the plays that waited for the sound, now that it leads the clock. Of those already due,
// only the last step's sound, at once: the steps before it are over, and heard together they would
// be one loud note.
static void PlaceWaiting(double nowMs) {
    double lastDueMs = -1;
    for (int i = 0; i < g_waitingCount; i++)
        if (g_waiting[i].dueMs <= nowMs && g_waiting[i].dueMs > lastDueMs)
            lastDueMs = g_waiting[i].dueMs;
    for (int i = 0; i < g_waitingCount; i++) {
        const WaitingPlay &w = g_waiting[i];
        if (w.dueMs >= lastDueMs) web_sound_play(w.handle, w.key, SoundTimeOf(w.dueMs), w.play);
    }
    g_waitingCount = 0;
}

static bool SoundComing(double pageMs) {
    if (g_comingSinceMs < 0) return false;
    if (!g_paused && pageMs - g_comingSinceMs > LONGEST_STAND_MS) g_gaveUp = true;
    if (g_paused || g_gaveUp) g_comingSinceMs = -1;
    return g_comingSinceMs >= 0;
}

static void ExpectSound(void) {
    if (!g_gaveUp && g_comingSinceMs < 0) g_comingSinceMs = PageNowMs();
}

double PageTickMs(void) {
    const double pageMs = PageNowMs(), soundMs = SoundMs();
    // It stands up to the reading that finds the sound running: the plays that waited are due
    // from there.
    if (g_lastPageMs >= 0 && g_waitingCount > 0 && SoundComing(pageMs))
        g_stoodMs += pageMs - g_lastPageMs;
    if (soundMs >= 0) {
        if (!g_ticks.led && g_waitingCount > 0) g_stoodMs += JOIN_MARGIN_MS;
        g_comingSinceMs = -1;
        g_gaveUp = false;
    }
    g_lastPageMs = pageMs;
    const double ms = LedClockRead(&g_ticks, pageMs - g_stoodMs, soundMs);
    if (g_ticks.led && g_waitingCount > 0) PlaceWaiting(ms);
    return ms;
}

int Plat_PlaySampleAt(int handle, uint32_t dueTick) {
    if (handle < 0 || handle >= g_sampleCount) return -1;
    const double now = PageTickMs();
    uint64_t dueUs = 0;
    if (!StreamTimeOfTick(dueTick, (uint64_t)now * 1000u, &dueUs)) dueUs = 0;
    const int play = g_nextPlay;
    g_nextPlay = g_nextPlay == INT32_MAX ? 0 : g_nextPlay + 1;
    const double dueMs = (double)(dueUs / 1000u);
    if (g_ticks.led) {
        web_sound_play(handle, VoiceKey(handle), SoundTimeOf(dueMs), play);
    } else {
        // The oldest waiting play gives way to a new one: it is the most likely to be stale.
        if (g_waitingCount == MAX_WAITING) {
            for (int i = 1; i < MAX_WAITING; i++) g_waiting[i - 1] = g_waiting[i];
            g_waitingCount--;
        }
        g_waiting[g_waitingCount++] = {handle, VoiceKey(handle), play, dueMs};
    }
    return play;
}

void WakeSound(void) {
    if (!g_paused && SoundMs() < 0) ExpectSound();
    web_sound_wake();
}

void PauseSound(bool paused) {
    g_paused = paused;
    if (!paused) ExpectSound();
    web_sound_pause(paused ? 1 : 0);
}

int Plat_CancelPlay(int play) {
    if (play < 0) return -1;
    for (int i = 0; i < g_waitingCount; i++) {
        if (g_waiting[i].play != play) continue;
        for (int j = i + 1; j < g_waitingCount; j++) g_waiting[j - 1] = g_waiting[j];
        g_waitingCount--;
        return 0;
    }
    return web_sound_cancel(play);
}
