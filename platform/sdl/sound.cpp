// sound.cpp -- sound: the device, the samples in memory and the voices each sample plays on.
#include "platform/platform.h"
#include "platform/sdl/shared.h"

#include <SDL_mixer.h>

#include <sys/mman.h>
#include <sys/stat.h>

// Each loaded sound owns `voices` consecutive mixer channels and takes them in turn.
constexpr int MAX_SOUNDS = 64, MAX_VOICES = 3, MIX_RATE = 44100, MIX_BUFFER_FRAMES = 256;
struct Sound {
    Mix_Chunk *chunk;
    int firstChannel, voices, nextVoice;
};
static Sound g_sounds[MAX_SOUNDS];
static int g_soundCount = 0, g_audioOpen = 0;

void OpenAudio(void) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        Plat_Warn("no sound: %s", SDL_GetError());
        return;
    }
    // A short buffer keeps a click and its sound within a few milliseconds of each other.
    if (Mix_OpenAudioDevice(MIX_RATE, AUDIO_S16SYS, 2, MIX_BUFFER_FRAMES, nullptr, 0) != 0) {
        Plat_Warn("no sound: %s", Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return;
    }
    Mix_AllocateChannels(MAX_SOUNDS * MAX_VOICES);
    g_audioOpen = 1;
}

// Widened samples live in one reserved stretch of address space, handed out in order and
// released whole at shut-down. A fresh allocation per sample cost a page fault per 4 KiB each
// time and, on this kind of machine, made up most of the loading time.
constexpr size_t SAMPLE_ARENA_BYTES = (size_t)64 << 20; // reserved, not committed
static Uint8 *g_arena = nullptr;
static size_t g_arenaUsed = 0;

static void *ArenaAlloc(size_t n) {
    if (!g_arena) {
        void *p = mmap(nullptr, SAMPLE_ARENA_BYTES, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) return nullptr;
        g_arena = (Uint8 *)p;
    }
    n = (n + 63) & ~(size_t)63;
    if (n > SAMPLE_ARENA_BYTES - g_arenaUsed) return nullptr;
    void *p = g_arena + g_arenaUsed;
    g_arenaUsed += n;
    return p;
}

static void ArenaRelease(void) {
    if (g_arena) munmap(g_arena, SAMPLE_ARENA_BYTES);
    g_arena = nullptr;
    g_arenaUsed = 0;
}

// The sample bank's own form, 16-bit PCM at the mixer's rate, is widened to the mixer's two
// channels here in one pass; SDL_mixer's general converter goes through float in several passes
// and buffers four times the size, which made loading take several times as long. Returns null for
// anything else, which SDL_mixer's own loader then decodes or refuses.
static Mix_Chunk *LoadPlainPcm(const char *path) {
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 len = 0;
    if (!SDL_LoadWAV(path, &spec, &data, &len)) return nullptr;
    if (spec.format != AUDIO_S16SYS || spec.freq != MIX_RATE || spec.channels < 1 ||
        spec.channels > 2) {
        SDL_FreeWAV(data);
        return nullptr;
    }
    const Uint32 frames = len / (2u * spec.channels);
    Uint8 *stereo = data;
    if (spec.channels == 1) {
        stereo = (Uint8 *)ArenaAlloc((size_t)frames * 4);
        if (stereo) {
            const Sint16 *in = (const Sint16 *)data;
            Sint16 *out = (Sint16 *)stereo;
            for (Uint32 i = 0; i < frames; i++) out[2 * i] = out[2 * i + 1] = in[i];
        }
        SDL_FreeWAV(data);
    }
    Mix_Chunk *chunk = stereo ? Mix_QuickLoad_RAW(stereo, frames * 4) : nullptr;
    if (!chunk) {
        if (stereo == data) SDL_FreeWAV(data);
        return nullptr;
    }
    // A stereo file's own buffer goes with the chunk; widened ones belong to the arena.
    chunk->allocated = stereo == data;
    return chunk;
}

int Plat_LoadSoundMem(const char *path, int voices, int shared) {
    if (!g_audioOpen || shared != -1 || g_soundCount >= MAX_SOUNDS || !path) return -1;
    if (voices < 1) voices = 1;
    if (voices > MAX_VOICES) voices = MAX_VOICES;
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return -1; // folders and devices are no sound
    Mix_Chunk *chunk = LoadPlainPcm(path);
    if (!chunk) {
        chunk = Mix_LoadWAV(path);
        // Its conversion leaves a buffer about twice the final size; give the rest back.
        if (chunk && chunk->allocated && chunk->alen > 0) {
            Uint8 *shrunk = (Uint8 *)SDL_realloc(chunk->abuf, chunk->alen);
            if (shrunk) chunk->abuf = shrunk;
        }
    }
    if (!chunk) return -1;
    if (chunk->alen == 0) {
        Mix_FreeChunk(chunk);
        return -1;
    }
    int h = g_soundCount++;
    g_sounds[h] = {chunk, h * MAX_VOICES, voices, 0};
    return h;
}

int Plat_PlaySoundMem(int handle, int playType, int fromStart) {
    (void)playType;
    (void)fromStart; // every play starts from the beginning, in the background
    if (!g_audioOpen || handle < 0 || handle >= g_soundCount) return -1;
    Sound *s = &g_sounds[handle];
    int channel = s->firstChannel + s->nextVoice;
    s->nextVoice = (s->nextVoice + 1) % s->voices;
    Mix_PlayChannel(channel, s->chunk, 0); // restarts the voice if it is still sounding
    return 0;
}

void PauseSound(bool paused) {
    if (!g_audioOpen) return;
    if (paused)
        Mix_Pause(-1);
    else
        Mix_Resume(-1);
}

void CloseAudio(void) {
    if (g_audioOpen) {
        Mix_HaltChannel(-1);
        for (int i = 0; i < g_soundCount; i++) Mix_FreeChunk(g_sounds[i].chunk);
        Mix_CloseAudio();
        g_audioOpen = 0;
    }
    ArenaRelease();
    g_soundCount = 0;
}
