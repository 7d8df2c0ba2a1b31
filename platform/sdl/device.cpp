// device.cpp -- SDL's own audio device (ALSA, or the disk and dummy drivers tests use), where no
// sound server answers: SDL's thread renders the mixer a short buffer at a time.
//
// Threads: FillBuffer and what it calls run on SDL's audio thread; every other function here on
// the main thread, which only opens and closes the device (SDL stops its thread on closing).
#include "platform/common/mixer.h"
#include "platform/common/stream_clock.h"
#include "platform/sdl/shared.h"

#include <cstdio>
#include <cstring>

// A short buffer keeps a click close to its sound.
constexpr int DEVICE_BUFFER_FRAMES = 256;
// A play handed over for later waits until its time is this close: SDL's devices (the disk
// driver above all) keep their own pace, which the mapping only follows a little at a time.
constexpr uint64_t PLACE_WITHIN_US = 50000;
constexpr int MAX_WAITING = 64;

// One record for the open device, made anew for each opening.
struct DeviceState {
    SDL_AudioDeviceID device;
    Mixer *mixer;                    // SDL's thread's while the device is open
    StreamClock clock;               // the mixer's frames against the clock
    SoundOrder waiting[MAX_WAITING]; // SDL's thread's own
    int waitingCount;
    bool resumeWanted; // a resume waits for the pause's fade to end
    uint64_t heldUs;   // when the pause began, on MonotonicNs's clock in microseconds
    bool said;         // the main thread's: the driver named once
};
static DeviceState g_dev;
static bool g_audioInit = false, g_alsaQuiet = false;

static void PlaceOnDevice(const SoundOrder &o) {
    Mixer *m = g_dev.mixer;
    uint64_t at = m->clock;
    if (o.atUs && g_dev.clock.known) at = StreamClockFrameAt(&g_dev.clock, MIX_RATE, o.atUs);
    if (MixerPlayAt(m, o.handle, at, o.id) == 0)
        NoteSoundFrame(o.id, at < m->clock ? m->clock : at, m->clock, 0);
}

// Keeps the rest in the order given, so a step's notes take their voices top row first.
static void DropWaiting(int i) {
    memmove(&g_dev.waiting[i], &g_dev.waiting[i + 1],
            sizeof g_dev.waiting[0] * (size_t)(g_dev.waitingCount - i - 1));
    g_dev.waitingCount--;
}

static void SDLCALL FillBuffer(void *, Uint8 *stream, int len) {
    Mixer *m = g_dev.mixer;
    const uint64_t nowUs = MonotonicNs() / 1000u;
    StreamClockObserve(&g_dev.clock, MIX_RATE, m->clock, nowUs);
    TakeNewSamples(m);
    SoundOrder o;
    while (TakeSoundOrder(&o)) {
        if (o.kind == ORDER_PLAY && o.atUs > nowUs + PLACE_WITHIN_US &&
            g_dev.waitingCount < MAX_WAITING) {
            g_dev.waiting[g_dev.waitingCount++] = o;
        } else if (o.kind == ORDER_PLAY) {
            PlaceOnDevice(o);
        } else if (o.kind == ORDER_CANCEL) {
            int i = 0;
            while (i < g_dev.waitingCount && g_dev.waiting[i].id != o.id) i++;
            if (i < g_dev.waitingCount)
                DropWaiting(i);
            else
                MixerCancel(m, o.id);
        } else if (o.kind == ORDER_PAUSE) {
            MixerPauseAt(m, m->clock);
            g_dev.resumeWanted = false;
            g_dev.heldUs = nowUs;
        } else {
            g_dev.resumeWanted = m->held;
        }
    }
    // What rang at the pause goes on once its fade has played out.
    if (g_dev.resumeWanted && m->clock >= m->holdFrom + MIX_FADE_FRAMES) {
        MixerResumeAt(m, m->clock);
        g_dev.resumeWanted = false;
        // A play still waiting for a time within the hold comes that much later, as the plays
        // already placed do: the sound stood still.
        for (int i = 0; i < g_dev.waitingCount; i++)
            if (g_dev.waiting[i].atUs > g_dev.heldUs) g_dev.waiting[i].atUs += nowUs - g_dev.heldUs;
    }
    for (int i = 0; i < g_dev.waitingCount;) {
        if (g_dev.waiting[i].atUs > nowUs + PLACE_WITHIN_US || m->held) {
            i++;
            continue;
        }
        PlaceOnDevice(g_dev.waiting[i]);
        DropWaiting(i);
    }
    MixerRender(m, (int16_t *)stream, len / 4);
}

// The ALSA library prints its own complaints on stderr while SDL looks for a device; when there
// is none, the one line the caller prints says so for all of them.
static void QuietAlsa(const char *, int, const char *, int, const char *, ...) {}

static void SilenceAlsa(void) {
    void *alsa = SDL_LoadObject("libasound.so.2");
    if (!alsa) return;
    typedef int (*SetHandler)(void (*)(const char *, int, const char *, int, const char *, ...));
    SetHandler set = (SetHandler)SDL_LoadFunction(alsa, "snd_lib_error_set_handler");
    if (set) set(QuietAlsa);
    // Kept loaded: the handler must stay in place while SDL uses the library.
}

bool OpenDeviceStream(Mixer *m, bool paused) {
    if (!g_alsaQuiet) SilenceAlsa();
    g_alsaQuiet = true;
    if (!g_audioInit) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        g_audioInit = true;
    }
    g_dev = DeviceState{};
    g_dev.mixer = m;
    StreamClockReset(&g_dev.clock, MIX_RATE);
    if (paused) MixerPauseAt(m, m->clock);
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = MIX_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = DEVICE_BUFFER_FRAMES;
    want.callback = FillBuffer;
    // No changes allowed: SDL converts if the hardware differs, so the mixer has one format.
    g_dev.device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (!g_dev.device) return false;
    SDL_PauseAudioDevice(g_dev.device, 0);
    return true;
}

void WakeDeviceStream(void) {} // SDL's thread looks for orders at every buffer

void CloseDeviceStream(void) {
    if (g_dev.device) SDL_CloseAudioDevice(g_dev.device);
    g_dev.device = 0;
}

bool DeviceStreamNews(char *line, int size) {
    if (!g_dev.device || g_dev.said) return false;
    g_dev.said = true;
    snprintf(line, (size_t)size, "sound: SDL's %s driver, %d-frame buffer",
             SDL_GetCurrentAudioDriver(), DEVICE_BUFFER_FRAMES);
    return true;
}

bool DeviceStreamRemoved(const SDL_Event &e) {
    return e.type == SDL_AUDIODEVICEREMOVED && !e.adevice.iscapture && g_dev.device &&
           e.adevice.which == g_dev.device;
}

void QuitDeviceAudio(void) {
    if (g_audioInit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_audioInit = false;
}
