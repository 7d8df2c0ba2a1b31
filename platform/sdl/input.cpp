// input.cpp -- keyboard and mouse: SDL's events into the shared latch, and the key map.
#include "platform/common/latch.h"
#include "platform/platform.h"
#include "platform/sdl/shared.h"

#include <cstring>

struct KeyMap {
    SDL_Scancode scancode;
    int code;
};
// The keys SDL delivers that the snapshot holds; any other is never read.
static const KeyMap KEY_MAP[] = {
    {SDL_SCANCODE_ESCAPE, KEY_ESCAPE}, {SDL_SCANCODE_SPACE, KEY_SPACE},
    {SDL_SCANCODE_UP, KEY_UP},         {SDL_SCANCODE_DOWN, KEY_DOWN},
    {SDL_SCANCODE_LEFT, KEY_LEFT},     {SDL_SCANCODE_RIGHT, KEY_RIGHT},
    {SDL_SCANCODE_LSHIFT, KEY_LSHIFT}, {SDL_SCANCODE_RSHIFT, KEY_RSHIFT},
    {SDL_SCANCODE_LCTRL, KEY_LCTRL},   {SDL_SCANCODE_RCTRL, KEY_RCTRL},
    {SDL_SCANCODE_LALT, KEY_LALT},     {SDL_SCANCODE_RALT, KEY_RALT},
};

// Keys by where they are, but the letters of Ctrl+C and Ctrl+V by what the layout types there.
static int KeyCodeOf(const SDL_Keysym &k) {
    if (k.sym == SDLK_c) return KEY_C;
    if (k.sym == SDLK_v) return KEY_V;
    for (const KeyMap &m : KEY_MAP)
        if (m.scancode == k.scancode) return m.code;
    return 0; // code 0 is never read
}

// Index of a button in g_buttonLatch, or -1 for buttons the program does not read.
static int ButtonIndex(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT:
        return 0;
    case SDL_BUTTON_RIGHT:
        return 1;
    case SDL_BUTTON_MIDDLE:
        return 2;
    default:
        return -1;
    }
}

// The pointer in frame pixels: the window shows each as an s x s block. Rounds down, so a point
// left of or above the window stays outside it.
static int ToFrame(int windowPixels) {
    const int s = DisplayScale();
    return windowPixels >= 0 ? windowPixels / s : -((-windowPixels + s - 1) / s);
}

// SDL's modifier flags in the latch's terms.
static int HeldModifiers(int sdlMods) {
    const struct {
        int sdl, held;
    } map[] = {{KMOD_LSHIFT, HELD_LSHIFT}, {KMOD_RSHIFT, HELD_RSHIFT}, {KMOD_LCTRL, HELD_LCTRL},
               {KMOD_RCTRL, HELD_RCTRL},   {KMOD_LALT, HELD_LALT},     {KMOD_RALT, HELD_RALT}};
    int held = 0;
    for (const auto &m : map)
        if (sdlMods & m.sdl) held |= m.held;
    return held;
}

void HandleInputEvent(const SDL_Event &e) {
    switch (e.type) {
    case SDL_KEYDOWN:
        if (!e.key.repeat) LatchKeyPress(KeyCodeOf(e.key.keysym), HeldModifiers(e.key.keysym.mod));
        break;
    case SDL_KEYUP:
        LatchKeyRelease(KeyCodeOf(e.key.keysym));
        break;
    case SDL_MOUSEBUTTONDOWN:
        LatchButtonPress(ButtonIndex(e.button.button), ToFrame(e.button.x), ToFrame(e.button.y),
                         HeldModifiers(SDL_GetModState()));
        break;
    case SDL_MOUSEBUTTONUP:
        LatchButtonRelease(ButtonIndex(e.button.button));
        break;
    }
}

int Plat_PointerPosition(int *x, int *y) {
    if (FramePressAt(x, y)) return 0;
    int gx = 0, gy = 0, wx = 0, wy = 0;
    if (g_window) {
        // The global position is not clamped to the window, unlike the window-relative one.
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(g_window, &wx, &wy);
    }
    *x = ToFrame(gx - wx);
    *y = ToFrame(gy - wy);
    return 0;
}
