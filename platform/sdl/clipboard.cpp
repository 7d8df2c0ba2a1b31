// clipboard.cpp -- the desktop's clipboard, through SDL's: the window's link goes out and comes
// in as plain text.
#include "platform/platform.h"
#include "platform/sdl/shared.h"

#include <cstdio>

int Plat_PutOnClipboard(const char *text) {
    if (SDL_SetClipboardText(text) == 0) return 0;
    Plat_Warn("the clipboard could not be written: %s", SDL_GetError());
    return -1;
}

int Plat_ReadClipboard(char *text, int size) {
    if (size < 1) return -1;
    text[0] = '\0';
    if (!SDL_HasClipboardText()) return -1;
    char *held = SDL_GetClipboardText(); // an empty text, never null, when it fails
    snprintf(text, (size_t)size, "%s", held ? held : "");
    SDL_free(held);
    return text[0] ? 0 : -1;
}
