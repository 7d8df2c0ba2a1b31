// system.cpp -- the browser platform's start-up, the message pump and the tick count.
#include "platform/common/latch.h"
#include "platform/platform.h"
#include "platform/web/shared.h"

#include <emscripten/emscripten.h>

#include <cstdio>

static int g_started = 0;

// A page has no standard streams to guard.
void Plat_OpenStandardStreams(void) {}

// The page's files sit beside it: the folder is taken as it is named.
int Plat_FindDataFolder(const char *relative, int skip, char *path, int pathSize, char *tried,
                        int triedSize) {
    snprintf(path, (size_t)pathSize, "%s", relative);
    snprintf(tried, (size_t)triedSize, "the page's folder %s", relative);
    return skip == 0 ? 0 : -1;
}

extern "C" {
// library.js: puts a text on the clipboard, where the browser lets the page.
void web_clipboard_put(const char *text);
}

int Plat_PutOnClipboard(const char *text) {
    web_clipboard_put(text);
    return 0;
}

// A page reads the clipboard only when the browser asks the person first, never at once.
int Plat_ReadClipboard(char *text, int size) {
    if (size > 0) text[0] = '\0';
    return -1;
}

double PageNowMs(void) { return emscripten_get_now(); }

uint32_t Plat_GetTickCount(void) { return (uint32_t)(uint64_t)PageTickMs(); }

// The browser paces frames to the display; there is nothing to turn off.
int Plat_SetFramePacing(int) { return 0; }

int Plat_Init(void) {
    if (g_started) return -1;
    if (OpenCanvas() != 0) {
        Plat_Warn("the page has no canvas to draw in");
        return -1;
    }
    ListenToInput();
    g_started = 1;
    return 0;
}

// A page is closed by its browser, not by the program: this only stops the sound.
int Plat_End(void) {
    PauseSound(true);
    g_started = 0;
    return 0;
}

int Plat_PumpEvents(void) {
    if (!g_started) return -1;
    TakeInputSnapshot();
    return 0;
}
void Plat_SetVerbose(int) {}
