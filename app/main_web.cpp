// main_web.cpp -- the page's entry: one AppState for the life of the page, its frames run by the
// browser. Escape does nothing here: a page is closed by its browser, not by itself. The page's
// address keeps the pattern, so a link opens it again; its buttons offer the loop as a WAVE or
// MIDI file, and clear the grid.
#include "app/app.h"
#include "app/export.h"
#include "app/link.h"
#include "input/input.h"
#include "platform/platform.h"
#include "platform/web/loop.h"

#include <emscripten/emscripten.h>

#include <cstring>

extern "C" {
// library.js: the address's fragment without its '#' (empty for none); puts a fragment in the
// address without a new history entry; shows whether the loop plays on the page's Play button.
void web_link_read(char *link, int size);
void web_link_write(const char *link);
void web_controls_show(int playing);
// library.js: puts a fragment in the address as a new history entry; listens to the page's file
// and Clear buttons and to a changed address, which call back below.
void web_link_push(const char *link);
void web_files_listen(void);
}

static AppState g_state;
static char g_link[LINK_SIZE]; // what the address holds now
static int g_shownPlaying = 0;

// A link from the address, if any: a bad one leaves the default pattern and says why.
static void OpenLink(AppState *s) {
    char link[256];
    web_link_read(link, (int)sizeof link);
    char why[96];
    if (link[0] && ReadLink(link, s, why, (int)sizeof why) != 0)
        Plat_Warn("the link's pattern is not used (%s); starting with the default", why);
    // What the address stands for now: an untouched page keeps its address until a change.
    WriteLink(s, g_link);
}

static void FollowLink(const AppState *s) {
    char link[LINK_SIZE];
    WriteLink(s, link);
    if (strcmp(link, g_link) != 0) {
        web_link_write(link);
        memcpy(g_link, link, sizeof link);
    }
    if (s->timerSW != g_shownPlaying) web_controls_show(g_shownPlaying = s->timerSW);
}

static void OneFrame(void *user) {
    if (Plat_PumpEvents() != 0) return;
    RunFrame((AppState *)user);
    FollowLink((const AppState *)user);
}

// Clear switches every cell off in a new history entry: Back brings back the pattern before.
extern "C" EMSCRIPTEN_KEEPALIVE void web_clear(void) {
    ClearGrid(&g_state);
    char link[LINK_SIZE];
    WriteLink(&g_state, link);
    if (strcmp(link, g_link) == 0) return;
    web_link_push(link);
    memcpy(g_link, link, sizeof link);
}

// The address changed under the page (Back, Forward, a hand): its pattern opens, unless it is the
// one shown; a bad one changes nothing.
extern "C" EMSCRIPTEN_KEEPALIVE void web_link_opened(void) {
    char link[256], why[96];
    web_link_read(link, (int)sizeof link);
    if (!link[0] || strcmp(link, g_link) == 0) return;
    if (ReadLink(link, &g_state, why, (int)sizeof why) != 0) {
        Plat_Warn("the address's pattern is not opened (%s)", why);
        return;
    }
    WriteLink(&g_state, g_link);
}

// The file a download button offers, written a part at a time into one buffer the page copies.
enum { FILE_WAVE, FILE_MIDI };
static WaveExport g_wave;
static int g_fileKind = FILE_WAVE, g_midiBytes = 0, g_midiGiven = 0;
static uint8_t g_part[1 << 16];
static char g_fileName[64];

// Starts the file of the pattern as it is now: its length in bytes, or -1 (why in the console).
extern "C" EMSCRIPTEN_KEEPALIVE int web_file_start(int kind) {
    g_fileKind = kind;
    ExportFileName(&g_state, kind == FILE_WAVE ? "wav" : "mid", g_fileName, (int)sizeof g_fileName);
    if (kind == FILE_MIDI) {
        static_assert(MIDI_FILE_MAX <= sizeof g_part, "a MIDI file is given in one part");
        g_midiBytes = WriteMidiFile(&g_state, g_part);
        g_midiGiven = 0;
        return g_midiBytes;
    }
    char why[96];
    const int64_t bytes = StartWaveExport(&g_wave, &g_state, 1, why, (int)sizeof why);
    if (bytes < 0) Plat_Warn("%s is not written: %s", g_fileName, why);
    return (int)bytes;
}

// The next part of the file, in web_file_chunk(): its length, 0 at the end.
extern "C" EMSCRIPTEN_KEEPALIVE int web_file_next(void) {
    if (g_fileKind == FILE_WAVE) return NextWaveBytes(&g_wave, g_part, (int)sizeof g_part);
    const int n = g_midiBytes - g_midiGiven;
    g_midiGiven = g_midiBytes;
    return n;
}

extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t *web_file_chunk(void) { return g_part; }
extern "C" EMSCRIPTEN_KEEPALIVE const char *web_file_name(void) { return g_fileName; }

int main() {
    if (StartTolvane(&g_state) == -1) return 1;
    OpenLink(&g_state);
    web_files_listen();
    WebRunLoop(OneFrame, &g_state);
    return 0;
}
