// floor.cpp -- the least a program like Tolvane can cost: the same window and sound device, and one
// text line's area updated 60 times a second. Tolvane's CPU use is judged beside this. Usage: floor
// [SECONDS]   (runs until closed, or for SECONDS)
#include "bench/stereo_device.h"

#include <SDL.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

// The device's buffer filled with silence, as a mixer with nothing playing does.
static void SDLCALL Silence(void *, Uint8 *stream, int len) { SDL_memset(stream, 0, len); }

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 0.0;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) return 1;
    SDL_Window *w = SDL_CreateWindow("Tolvane floor", SDL_WINDOWPOS_CENTERED,
                                     SDL_WINDOWPOS_CENTERED, 640, 480, SDL_WINDOW_SHOWN);
    if (!w) return 1;
    SDL_AudioDeviceID dev = OpenStereoDevice(Silence);
    SDL_Surface *s = SDL_GetWindowSurface(w);
    SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, 200, 200, 200));
    SDL_UpdateWindowSurface(w);

    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    const Uint64 start = SDL_GetTicks64();
    for (unsigned frame = 0;; frame++) {
        SDL_Event e;
        bool quit = false;
        while (SDL_PollEvent(&e)) quit |= e.type == SDL_QUIT;
        if (quit || (seconds > 0 && SDL_GetTicks64() - start > seconds * 1000)) break;
        SDL_Rect line = {300, 440, 300, 16};
        SDL_FillRect(s, &line, SDL_MapRGB(s->format, 255, (Uint8)(frame * 7), 0));
        SDL_UpdateWindowSurfaceRects(w, &line, 1);
        next.tv_nsec += 16666667;
        if (next.tv_nsec >= 1000000000) next.tv_nsec -= 1000000000, next.tv_sec++;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
        }
    }
    if (dev) SDL_CloseAudioDevice(dev);
    SDL_DestroyWindow(w);
    SDL_Quit();
    return 0;
}
