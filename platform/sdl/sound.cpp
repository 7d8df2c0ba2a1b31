// sound.cpp -- sound: the seam's calls, the orders they hand the thread that feeds the sound, and
// which stream that thread feeds: our own to a sound server where one answers, else SDL's audio
// device (ALSA, or the disk and dummy drivers tests use).
#include "platform/platform.h"
#include "platform/common/mixer.h"
#include "platform/common/stream_clock.h"
#include "platform/sdl/shared.h"

#include <atomic>
#include <cinttypes>
#include <cstring>

// SDL's device runs the mixer a buffer at a time; a short one keeps a click close to its sound.
constexpr int DEVICE_BUFFER_FRAMES = 256;
constexpr uint32_t DEVICE_RETRY_MS = 500;

// Which thread renders the mixer: none (no sound), the server stream's, or SDL's device's.
enum Feeder { FEED_NONE, FEED_SERVER, FEED_DEVICE };
static Feeder g_feeder = FEED_NONE;
static Mixer g_mixer;       // the feeding thread's while one runs
static StreamClock g_clock; // SDL's device: the mixer's frames against the clock
static SDL_AudioDeviceID g_device = 0;
static int g_audioInit = 0, g_deviceLost = 0;
static uint32_t g_lastRetry = 0;
static int g_paused = 0;
static int g_openings = 0, g_attempts = 0;

// ---- what the main thread hands the feeding thread, which never waits for it

// The samples, loaded by the main thread; the count published after each.
static MixSample g_bank[MIX_MAX_SAMPLES];
static std::atomic<int> g_bankCount{0};

void TakeNewSamples(Mixer *m) {
    const int loaded = g_bankCount.load(std::memory_order_acquire);
    while (m->sampleCount < loaded) {
        const MixSample &s = g_bank[m->sampleCount];
        MixerAddSample(m, s.data, s.frames, s.voices);
    }
}

static Handover<SoundOrder, 512> g_orders;
struct PlacedPlay {
    int id;
    uint64_t frame, readAt, transportUs;
};
static Handover<PlacedPlay, 256> g_placed; // for --verbose

bool TakeSoundOrder(SoundOrder *o) { return g_orders.Take(o); }

void NoteSoundFrame(int id, uint64_t at, uint64_t readAt, uint64_t transportUs) {
    if (g_verbose) g_placed.Put({id, at, readAt, transportUs});
}

// The plays given lately and when they sound, so that one already sounding is not taken back.
constexpr int RECENT_PLAYS = 64;
static struct {
    int id;
    uint64_t atUs;
} g_recent[RECENT_PLAYS];
static int g_nextId = 0;

static bool PutOrder(const SoundOrder &o) {
    if (g_feeder == FEED_NONE) return true; // no sound: nothing to play
    if (!g_orders.Put(o)) return false;
    if (g_feeder == FEED_SERVER) WakeServerStream();
    return true;
}

// A play's name, remembered with when it sounds: -1 when it could not be handed over.
static int OrderPlay(int handle, uint64_t atUs) {
    const int id = g_nextId;
    g_nextId = g_nextId == INT32_MAX ? 0 : g_nextId + 1;
    g_recent[id % RECENT_PLAYS] = {id, atUs ? atUs : MonotonicNs() / 1000u};
    return PutOrder({ORDER_PLAY, handle, id, atUs}) ? id : -1;
}

// ---- SDL's audio device

// A play handed over for later waits here until its time is this close: SDL's devices (the disk
// driver above all) keep their own pace, which the mapping only follows a little at a time.
constexpr uint64_t PLACE_WITHIN_US = 50000;
constexpr int MAX_WAITING = 64;
static SoundOrder g_waiting[MAX_WAITING]; // the device's thread's own
static int g_waitingCount = 0;

static void PlaceOnDevice(const SoundOrder &o) {
    uint64_t at = g_mixer.clock;
    if (o.atUs && g_clock.known) at = StreamClockFrameAt(&g_clock, MIX_RATE, o.atUs);
    if (MixerPlayAt(&g_mixer, o.handle, at, o.id) == 0)
        NoteSoundFrame(o.id, at < g_mixer.clock ? g_mixer.clock : at, g_mixer.clock, 0);
}

// Keeps the rest in the order given, so a step's notes take their voices top row first.
static void DropWaiting(int i) {
    memmove(&g_waiting[i], &g_waiting[i + 1],
            sizeof g_waiting[0] * (size_t)(g_waitingCount - i - 1));
    g_waitingCount--;
}

static void SDLCALL FillBuffer(void *, Uint8 *stream, int len) {
    const uint64_t nowUs = MonotonicNs() / 1000u;
    StreamClockObserve(&g_clock, MIX_RATE, g_mixer.clock, nowUs);
    TakeNewSamples(&g_mixer);
    SoundOrder o;
    while (TakeSoundOrder(&o)) {
        if (o.kind == ORDER_PLAY && o.atUs > nowUs + PLACE_WITHIN_US &&
            g_waitingCount < MAX_WAITING) {
            g_waiting[g_waitingCount++] = o;
        } else if (o.kind == ORDER_PLAY) {
            PlaceOnDevice(o);
        } else if (o.kind == ORDER_CANCEL) {
            int i = 0;
            while (i < g_waitingCount && g_waiting[i].id != o.id) i++;
            if (i < g_waitingCount)
                DropWaiting(i);
            else
                MixerCancel(&g_mixer, o.id);
        } else {
            g_mixer.paused = o.kind == ORDER_PAUSE;
        }
    }
    for (int i = 0; i < g_waitingCount;) {
        if (g_waiting[i].atUs > nowUs + PLACE_WITHIN_US || g_mixer.paused) {
            i++;
            continue;
        }
        PlaceOnDevice(g_waiting[i]);
        DropWaiting(i);
    }
    MixerRender(&g_mixer, (int16_t *)stream, len / 4);
}

static SDL_AudioDeviceID OpenDevice(void) {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = MIX_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = DEVICE_BUFFER_FRAMES;
    want.callback = FillBuffer;
    StreamClockReset(&g_clock, MIX_RATE);
    g_waitingCount = 0;
    // No changes allowed: SDL converts if the hardware differs, so the mixer has one format.
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (dev) SDL_PauseAudioDevice(dev, 0);
    return dev;
}

// The ALSA library prints its own complaints on stderr while SDL looks for a device; when there
// is none, the one line below says so for all of them.
static void QuietAlsa(const char *, int, const char *, int, const char *, ...) {}

static void SilenceAlsa(void) {
    void *alsa = SDL_LoadObject("libasound.so.2");
    if (!alsa) return;
    typedef int (*SetHandler)(void (*)(const char *, int, const char *, int, const char *, ...));
    SetHandler set = (SetHandler)SDL_LoadFunction(alsa, "snd_lib_error_set_handler");
    if (set) set(QuietAlsa);
    // Kept loaded: the handler must stay in place while SDL uses the library.
}

// The sound server's stream where one answers, else SDL's audio and its default device; false
// while there is neither. The mixer goes on where it was, and what was ordered meanwhile is gone.
static bool TryOpenSound(void) {
    g_attempts++;
    g_orders.Clear();
    if (SoundServerWanted() && OpenServerStream(&g_mixer)) {
        g_feeder = FEED_SERVER;
        g_openings++;
        if (g_paused) PutOrder({ORDER_PAUSE, -1, -1, 0});
        return true;
    }
    if (!g_audioInit) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        g_audioInit = 1;
    }
    g_mixer.paused = g_paused;
    g_device = OpenDevice();
    if (!g_device) return false;
    g_feeder = FEED_DEVICE;
    g_openings++;
    if (g_verbose)
        Plat_Warn("sound: SDL's %s driver, %d-frame buffer", SDL_GetCurrentAudioDriver(),
                  DEVICE_BUFFER_FRAMES);
    return true;
}

static void CloseSound(void) {
    if (g_feeder == FEED_SERVER) CloseServerStream();
    if (g_device) SDL_CloseAudioDevice(g_device);
    g_device = 0;
    g_feeder = FEED_NONE;
}

void OpenAudio(void) {
    MixerReset(&g_mixer);
    g_bankCount.store(0);
    g_paused = 0;
    SilenceAlsa();
    if (TryOpenSound()) return;
    // Said once; the device is looked for again now and then, as if it had gone away, so a sound
    // server that starts after Tolvane (at login, or restarting) is used when it comes.
    Plat_Warn("no sound: %s", SDL_GetError());
    g_deviceLost = 1;
    g_lastRetry = Plat_GetTickCount();
}

// The device went away (a headset unplugged, the sound server restarted): open the default one
// again, now or, while there is none, every little while, and go on where the mixer is.
void HandleSoundEvent(const SDL_Event &e) {
    if (e.type != SDL_AUDIODEVICEREMOVED || e.adevice.iscapture || !g_device ||
        e.adevice.which != g_device)
        return;
    CloseSound();
    g_deviceLost = 1;
    g_lastRetry = 0;
    KeepSoundDevice();
}

void KeepSoundDevice(void) {
    char line[256];
    while (ServerStreamNews(line, sizeof line))
        if (g_verbose) Plat_Warn("%s", line);
    PlacedPlay p;
    while (g_placed.Take(&p))
        Plat_Warn("sound: play %d at frame %" PRIu64 ", read at %" PRIu64 ", %" PRIu64 " us away",
                  p.id, p.frame, p.readAt, p.transportUs);
    if (!g_deviceLost) return;
    const uint32_t now = Plat_GetTickCount();
    if (!RetryDue(now, g_lastRetry, DEVICE_RETRY_MS)) return;
    g_lastRetry = now ? now : 1;
    if (TryOpenSound()) g_deviceLost = 0;
}

int SoundOpenings(void) { return g_openings; }
int SoundOpenAttempts(void) { return g_attempts; }

// Samples load whether or not a device is open: the files are as good either way, and a device
// that comes back later plays them.
int Plat_LoadSample(const char *path, int voices) {
    const int n = g_bankCount.load(std::memory_order_relaxed);
    if (n >= MIX_MAX_SAMPLES) return -1;
    uint32_t frames = 0;
    const int16_t *data = ReadSampleFile(path, &frames);
    if (!data) return -1;
    g_bank[n] = {data, frames,
                 voices < 1                ? 1
                 : voices > MIX_MAX_VOICES ? MIX_MAX_VOICES
                                           : voices,
                 0};
    g_bankCount.store(n + 1, std::memory_order_release);
    if (g_feeder == FEED_SERVER) WakeServerStream();
    return n;
}

static bool Loaded(int handle) {
    return handle >= 0 && handle < g_bankCount.load(std::memory_order_relaxed);
}

const int16_t *Plat_SampleFrames(int handle, uint32_t *frames) {
    *frames = 0;
    if (!Loaded(handle)) return nullptr;
    *frames = g_bank[handle].frames;
    return g_bank[handle].data;
}

int Plat_PlaySample(int handle) {
    if (!Loaded(handle)) return -1;
    return OrderPlay(handle, 0) < 0 ? -1 : 0;
}

int Plat_PlaySampleAt(int handle, uint32_t dueTick) {
    if (!Loaded(handle)) return -1;
    const uint64_t nowUs = MonotonicNs() / 1000u;
    uint64_t atUs = 0;
    if (!StreamTimeOfTick(dueTick, nowUs, &atUs) || atUs <= nowUs) atUs = 0;
    return OrderPlay(handle, atUs);
}

int Plat_CancelPlay(int play) {
    if (play < 0 || g_recent[play % RECENT_PLAYS].id != play) return -1;
    if (g_recent[play % RECENT_PLAYS].atUs <= MonotonicNs() / 1000u) return -1; // sounding
    return PutOrder({ORDER_CANCEL, -1, play, 0}) ? 0 : -1;
}

// The sound stands still while paused, and what it held goes on from where it stood: a play that
// had not started when the pause began starts that much later, so it can still be taken back.
static uint64_t g_pausedAtUs = 0;

void PauseSound(bool paused) {
    if (g_paused == (int)paused) return;
    g_paused = paused;
    const uint64_t nowUs = MonotonicNs() / 1000u;
    if (paused) {
        g_pausedAtUs = nowUs;
    } else {
        for (auto &r : g_recent)
            if (r.atUs > g_pausedAtUs) r.atUs += nowUs - g_pausedAtUs;
    }
    PutOrder({paused ? ORDER_PAUSE : ORDER_RESUME, -1, -1, 0});
}

void CloseAudio(void) {
    CloseSound();
    g_deviceLost = 0;
    if (g_audioInit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_audioInit = 0;
    MixerReset(&g_mixer);
    g_bankCount.store(0);
    ReleaseSampleFiles();
}
