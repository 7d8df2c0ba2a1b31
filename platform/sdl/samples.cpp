// samples.cpp -- the sample files: read once into one arena of memory, the bank's own form
// straight from the file, anything else decoded and converted by SDL to the mixer's form.
#include "platform/common/wave.h"
#include "platform/sdl/shared.h"

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

void ReleaseSampleFiles(void) {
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
    // The decoder's own reading of the format is checked as the walk's was: a rate past any
    // recording's overflows the converter's sizes.
    if (whole && SDL_LoadWAV_RW(SDL_RWFromConstMem(file, (int)bytes), 1, &spec, &pcm, &pcmBytes) &&
        FormatWithinBounds(spec.freq, spec.channels) &&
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
