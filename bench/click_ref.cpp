// click_ref.cpp -- the reference for the latency benchmark: a bare SDL2 program that plays a
// sample on the click event itself. Whatever it measures is the floor of the window system and
// sound server for its device buffer. Usage: click_ref SAMPLE.wav [FRAMES]   (FRAMES: 256 unless
// told)
#include "bench/stereo_device.h"

#include <SDL.h>

static Sint16 *g_sample = nullptr;
static Uint32 g_frames = 0, g_position = 0;

static void SDLCALL Play(void *, Uint8 *stream, int len) {
    Sint16 *out = (Sint16 *)stream;
    for (int i = 0; i < len / 4; i++) {
        const Sint16 v = g_position < g_frames ? g_sample[g_position++] : 0;
        out[2 * i] = out[2 * i + 1] = v;
    }
}

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3 || SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) return 1;
    const int frames = argc == 3 ? SDL_atoi(argv[2]) : 256;
    if (frames < 16 || frames > 8192) return 1;
    SDL_AudioSpec spec;
    Uint8 *data = nullptr;
    Uint32 bytes = 0;
    if (!SDL_LoadWAV(argv[1], &spec, &data, &bytes) || spec.format != AUDIO_S16SYS ||
        spec.channels != 1)
        return 1;
    g_sample = (Sint16 *)data;
    g_frames = bytes / 2;
    g_position = g_frames;
    SDL_Window *w = SDL_CreateWindow("Tolvane click reference", SDL_WINDOWPOS_CENTERED,
                                     SDL_WINDOWPOS_CENTERED, 640, 480, SDL_WINDOW_SHOWN);
    SDL_AudioDeviceID dev = OpenStereoDevice(Play, (Uint16)frames); // silent until the first click
    if (!w || !dev) return 1;
    SDL_Surface *s = SDL_GetWindowSurface(w);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 200, 200, 200));
    SDL_UpdateWindowSurface(w);
    SDL_Event e;
    while (SDL_WaitEvent(&e) && e.type != SDL_QUIT) {
        if (e.type == SDL_MOUSEBUTTONDOWN) {
            SDL_LockAudioDevice(dev);
            g_position = 0;
            SDL_UnlockAudioDevice(dev);
        }
    }
    SDL_CloseAudioDevice(dev);
    SDL_DestroyWindow(w);
    SDL_FreeWAV(data);
    SDL_Quit();
    return 0;
}
