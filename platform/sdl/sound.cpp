// sound.cpp -- sound: the audio device, the samples read into memory once, and the mixer the
// device's callback runs.
#include "platform/platform.h"
#include "platform/common/mixer.h"
#include "platform/sdl/shared.h"
#include "platform/common/stream_clock.h"
#include "platform/common/wave.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr int MIX_RATE = 44100;
// A short buffer keeps a click and its sound within a few milliseconds of each other.
constexpr int DEVICE_BUFFER_FRAMES = 256;
// Through PulseAudio the device's buffer only sets how often the mixer runs; a click waits for
// the server's queue. So the mixer runs in steps small enough to answer each of the server's
// requests at once, and the queue is asked for 7 ms: at 5.8 ms a late wake-up of either side
// empties it several times a minute on a busy machine, and much longer would be heard. A render
// that comes a whole queue behind the earliest ones found the queue empty; where that happens
// twice in a few seconds the machine is too busy for so short a queue, and the stream moves to a
// 20 ms one, once and for good, which nothing here was seen to empty. A PULSE_LATENCY_MSEC the
// user set stands.
constexpr int SERVER_STEP_FRAMES = 64;
constexpr const char *SHORT_QUEUE_MS = "7";
constexpr const char *STEADY_QUEUE_MS = "20";
constexpr double STARVING_MS = 7.0;
// A step's notes start this long after the step was due, so that the frame that notices the step
// (up to a frame and a millisecond late, a few more on a busy machine) still hands them over
// before their frame is mixed. The mapping already counts the server's queue.
constexpr int LOOKAHEAD_MS = 25;
constexpr uint32_t DEVICE_RETRY_MS = 500;

static Mixer g_mixer;
static StreamClock g_clock; // the mixer's frames against the clock, kept by the device's thread
static StarvingWatch g_watch;
static SDL_AudioDeviceID g_device = 0;
static int g_audioInit = 0, g_deviceLost = 0;
static uint32_t g_lastRetry = 0;
static int g_queueChosen = 0;       // the user set PULSE_LATENCY_MSEC: leave it alone
static int g_steadyQueue = 0;       // moved to the long queue, for good
static double g_starvingFrames = 0; // how late counts, for the stream open now; 0: never
static uint64_t g_openedAt = 0;     // the mixer's frame when the stream opened
static SDL_atomic_t g_starving;     // the device's thread saw the queue run dry twice

static void SDLCALL FillBuffer(void *, Uint8 *stream, int len) {
    const uint64_t nowUs = MonotonicNs() / 1000u;
    const double behind = StreamClockObserve(&g_clock, MIX_RATE, g_mixer.clock, nowUs);
    // A stream that has just connected waits for the server to start it: that is no starving.
    if (g_starvingFrames > 0 && g_mixer.clock - g_openedAt > (uint64_t)MIX_RATE &&
        StarvingWatchSees(&g_watch, behind, g_starvingFrames, nowUs))
        SDL_AtomicSet(&g_starving, 1);
    MixerRender(&g_mixer, (int16_t *)stream, len / 4);
}

// The main thread changes the mixer only between two of the device's callbacks.
static void LockMixer(void) {
    if (g_device) SDL_LockAudioDevice(g_device);
}
static void UnlockMixer(void) {
    if (g_device) SDL_UnlockAudioDevice(g_device);
}

static bool ThroughSoundServer(void) {
    const char *driver = SDL_GetCurrentAudioDriver();
    return driver && strcmp(driver, "pulseaudio") == 0;
}

// The device's buffer for the driver SDL chose.
static Uint16 DeviceFrames(void) {
    return ThroughSoundServer() ? SERVER_STEP_FRAMES : DEVICE_BUFFER_FRAMES;
}

// libpulse reads the queue to ask for from its environment when a stream connects.
static void AskServerForQueue(void) {
    g_starvingFrames = 0;
    if (!ThroughSoundServer() || g_queueChosen) return;
    setenv("PULSE_LATENCY_MSEC", g_steadyQueue ? STEADY_QUEUE_MS : SHORT_QUEUE_MS, 1);
    if (!g_steadyQueue) g_starvingFrames = STARVING_MS * MIX_RATE / 1000;
}

static SDL_AudioDeviceID OpenDevice(void) {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = MIX_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = DeviceFrames();
    want.callback = FillBuffer;
    AskServerForQueue();
    StreamClockReset(&g_clock, MIX_RATE);
    g_watch = {};
    g_openedAt = g_mixer.clock;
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

// SDL's sound and the default device; false while there is none (no sound server yet).
static bool TryOpenSound(void) {
    if (!g_audioInit) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
        g_audioInit = 1;
    }
    g_device = OpenDevice();
    return g_device != 0;
}

void OpenAudio(void) {
    MixerReset(&g_mixer);
    SilenceAlsa();
    g_queueChosen = getenv("PULSE_LATENCY_MSEC") != nullptr;
    g_steadyQueue = 0;
    SDL_AtomicSet(&g_starving, 0);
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
    if (e.type != SDL_AUDIODEVICEREMOVED || e.adevice.iscapture || e.adevice.which != g_device)
        return;
    SDL_CloseAudioDevice(g_device);
    g_device = 0;
    g_deviceLost = 1;
    g_lastRetry = 0;
    KeepSoundDevice();
}

void KeepSoundDevice(void) {
    if (g_device && !g_steadyQueue && SDL_AtomicGet(&g_starving)) {
        // The stream goes on where the mixer is: one short break, then no more.
        g_steadyQueue = 1;
        SDL_CloseAudioDevice(g_device);
        g_device = OpenDevice();
        if (!g_device) g_deviceLost = 1;
    }
    if (!g_deviceLost) return;
    const uint32_t now = Plat_GetTickCount();
    if (!RetryDue(now, g_lastRetry, DEVICE_RETRY_MS)) return;
    g_lastRetry = now ? now : 1;
    if (TryOpenSound()) g_deviceLost = 0;
}

// ---- the samples' memory

// Samples live in one reserved stretch of address space, handed out in order and released whole
// at shut-down, in huge pages where the kernel offers them: a fresh allocation per sample cost a
// page fault per 4 KiB, which made up most of the loading time.
constexpr size_t SAMPLE_ARENA_BYTES = (size_t)64 << 20, HUGE_PAGE = (size_t)2 << 20;
static uint8_t *g_arenaMap = nullptr, *g_arena = nullptr;
static size_t g_arenaUsed = 0;

static void *ArenaAlloc(size_t n) {
    if (!g_arenaMap) {
        void *p = mmap(nullptr, SAMPLE_ARENA_BYTES + HUGE_PAGE, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        g_arenaMap = (uint8_t *)p;
        g_arena = (uint8_t *)(((uintptr_t)p + HUGE_PAGE - 1) & ~(uintptr_t)(HUGE_PAGE - 1));
        madvise(g_arena, SAMPLE_ARENA_BYTES, MADV_HUGEPAGE);
    }
    n = (n + 63) & ~(size_t)63;
    if (n > SAMPLE_ARENA_BYTES - g_arenaUsed) return nullptr;
    void *p = g_arena + g_arenaUsed;
    g_arenaUsed += n;
    return p;
}

static void ArenaRelease(void) {
    if (g_arenaMap) munmap(g_arenaMap, SAMPLE_ARENA_BYTES + HUGE_PAGE);
    g_arenaMap = g_arena = nullptr;
    g_arenaUsed = 0;
}

// ---- reading a WAVE file

// A cut file can leave a few frames of the note's near-silent start and nothing else: a sample that
// never reaches -48 dBFS is no note to play.
constexpr int QUIETEST_PEAK = 32768 / 256;

static bool Audible(const int16_t *data, uint32_t frames) {
    for (uint32_t i = 0; i < frames; i++)
        if (data[i] >= QUIETEST_PEAK || data[i] <= -QUIETEST_PEAK) return true;
    return false;
}

// The bank's own form, 16-bit mono at the mixer's rate, is read straight into the arena.
static const int16_t *ReadPlainPcm(int fd, const WaveHeader &h, uint32_t *frames) {
    *frames = (uint32_t)(h.dataBytes / 2);
    int16_t *data = (int16_t *)ArenaAlloc((size_t)*frames * 2);
    if (!data || *frames == 0) return nullptr;
    const ssize_t want = (ssize_t)*frames * 2;
    if (pread(fd, data, (size_t)want, (off_t)h.dataAt) != want) return nullptr;
    return data;
}

// SDL sizes its buffer by the data chunk's own length, however much less the file holds: its copy
// of the header is told what the walk found there.
static void TellOnlyWhatIsThere(uint8_t *file, const WaveHeader &h) {
    const uint32_t size = (uint32_t)h.dataBytes, riff = (uint32_t)(h.dataAt + h.dataBytes - 8);
    for (int i = 0; i < 4; i++) {
        file[h.dataAt - 4 + i] = (uint8_t)(size >> (8 * i));
        file[4 + i] = (uint8_t)(riff >> (8 * i));
    }
}

// SDL's resampler holds back its last few milliseconds when flushed: this much silence after the
// note lets them out, and the note is then cut back to its own length.
constexpr int RESAMPLER_TAIL_MS = 25;

// Puts `ms` of silence in the source's own format into the converter.
static bool PutSilence(SDL_AudioStream *stream, const SDL_AudioSpec &spec, int ms) {
    static Uint8 zeros[4096];
    const int frameBytes = SDL_AUDIO_BITSIZE(spec.format) / 8 * spec.channels;
    memset(zeros, spec.format == AUDIO_U8 ? 0x80 : 0, sizeof zeros);
    for (long left = (long)spec.freq * ms / 1000 * frameBytes; left > 0;) {
        const int n =
            left < (long)sizeof zeros ? (int)left : (int)sizeof zeros / frameBytes * frameBytes;
        if (SDL_AudioStreamPut(stream, zeros, n) != 0) return false;
        left -= n;
    }
    return true;
}

// Anything else: SDL decodes the header's bytes, and its converter makes 16-bit mono at the
// mixer's rate.
static const int16_t *DecodeOther(int fd, const WaveHeader &h, uint32_t *frames) {
    const size_t bytes = (size_t)(h.dataAt + h.dataBytes);
    uint8_t *file = (uint8_t *)SDL_malloc(bytes);
    if (!file) return nullptr;
    const int16_t *result = nullptr;
    SDL_AudioSpec spec;
    Uint8 *pcm = nullptr;
    Uint32 pcmBytes = 0;
    SDL_AudioStream *stream = nullptr;
    const bool whole = bytes <= (size_t)INT_MAX && pread(fd, file, bytes, 0) == (ssize_t)bytes;
    if (whole) TellOnlyWhatIsThere(file, h);
    if (whole && SDL_LoadWAV_RW(SDL_RWFromConstMem(file, (int)bytes), 1, &spec, &pcm, &pcmBytes) &&
        (stream = SDL_NewAudioStream(spec.format, spec.channels, spec.freq, AUDIO_S16SYS, 1,
                                     MIX_RATE)) &&
        SDL_AudioStreamPut(stream, pcm, (int)pcmBytes) == 0 &&
        PutSilence(stream, spec, RESAMPLER_TAIL_MS) && SDL_AudioStreamFlush(stream) == 0) {
        const int frameBytes = SDL_AUDIO_BITSIZE(spec.format) / 8 * spec.channels;
        const uint64_t own = frameBytes > 0 ? (uint64_t)pcmBytes / (uint64_t)frameBytes * MIX_RATE /
                                                  (uint64_t)spec.freq
                                            : 0;
        const int available = SDL_AudioStreamAvailable(stream);
        int16_t *data = available >= 2 ? (int16_t *)ArenaAlloc((size_t)available) : nullptr;
        if (data && SDL_AudioStreamGet(stream, data, available) == available) {
            *frames = (uint32_t)(available / 2);
            if (own > 0 && own < *frames) *frames = (uint32_t)own;
            result = data;
        }
    }
    if (stream) SDL_FreeAudioStream(stream);
    if (pcm) SDL_FreeWAV(pcm);
    SDL_free(file);
    return result;
}

static bool ReadFileAt(void *fd, uint64_t at, void *into, size_t bytes) {
    return pread(*(int *)fd, into, bytes, (off_t)at) == (ssize_t)bytes;
}

const int16_t *ReadSampleFile(const char *path, uint32_t *frames) {
    *frames = 0;
    if (!path) return nullptr;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    WaveHeader h = {};
    const int16_t *data = nullptr;
    // Folders and devices are no sound; nor is whatever is more than a note.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ReadWaveHeader(ReadFileAt, (void *)&fd, (uint64_t)st.st_size, &h) &&
        WorthReading(h, MIX_RATE)) {
        if (h.tag == 1 && h.bits == 16 && h.channels == 1 && h.rate == MIX_RATE)
            data = ReadPlainPcm(fd, h, frames);
        else
            data = DecodeOther(fd, h, frames);
    }
    close(fd);
    if (data && !Audible(data, *frames)) data = nullptr;
    return data;
}

// Samples load whether or not a device is open: the files are as good either way, and a device
// that comes back later plays them.
int Plat_LoadSample(const char *path, int voices) {
    if (g_mixer.sampleCount >= MIX_MAX_SAMPLES) return -1;
    uint32_t frames = 0;
    const int16_t *data = ReadSampleFile(path, &frames);
    if (!data) return -1;
    LockMixer();
    const int handle = MixerAddSample(&g_mixer, data, frames, voices);
    UnlockMixer();
    return handle;
}

int Plat_PlaySample(int handle) {
    LockMixer();
    const int result = MixerPlay(&g_mixer, handle);
    UnlockMixer();
    return result;
}

int Plat_PlaySampleAt(int handle, uint32_t dueTick) {
    LockMixer();
    uint64_t at = g_mixer.clock;
    StreamClockFrameOfTick(&g_clock, MIX_RATE, dueTick, LOOKAHEAD_MS, MonotonicNs() / 1000u, &at);
    const int result = MixerPlayAt(&g_mixer, handle, at);
    UnlockMixer();
    return result;
}

void PauseSound(bool paused) {
    LockMixer();
    g_mixer.paused = paused ? 1 : 0;
    UnlockMixer();
}

void CloseAudio(void) {
    if (g_device) SDL_CloseAudioDevice(g_device);
    g_device = 0;
    g_deviceLost = 0;
    if (g_audioInit) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_audioInit = 0;
    MixerReset(&g_mixer);
    ArenaRelease();
}
