// main_web.cpp -- the page's entry: one AppState for the life of the page, its frames run by the
// browser. Escape does nothing here: a page is closed by its browser, not by itself. The page's
// address keeps the pattern, so a link opens it again, in a new tab or in the open one; its
// buttons offer the loop as a WAVE or MIDI file, and clear the grid. The page shows a screen
// reader what the frame shows: each cell's note and whether it is on, the tempo, the
// transposition and whether the loop plays, as the program has them after each frame.
#include "app/app.h"
#include "app/export.h"
#include "app/link.h"
#include "display/display.h"
#include "input/input.h"
#include "platform/platform.h"
#include "platform/web/loop.h"

#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstring>

// What a cell's name may hold: "string 6, C3 sharp, step 8, off".
constexpr int CELL_NAME_SIZE = 40;

extern "C" {
// library.js: the address's fragment without its '#' (empty for none), cut to `size`; puts a
// fragment in the address without a new history entry.
void web_link_read(char *link, int size);
void web_link_write(const char *link);
// library.js: puts a fragment in the address as a new history entry; listens to the page's file
// and Clear buttons and to a changed address (Back, Forward, one typed in), which call back below.
void web_link_push(const char *link);
void web_files_listen(void);
// Makes the grid of toggles over the canvas: `rows` x `columns` cells of `cell` frame pixels
// from (left, top).
void web_grid_open(int left, int top, int cell, int rows, int columns);
// Shows the state on the page: each cell's name (`nameSize` bytes apart) and whether it is on,
// rows from the top; the tempo, the transposition and whether the loop plays.
void web_state_show(const char *names, int nameSize, const int *on, int tempo, int shift,
                    int playing);
// Says a line in the page's live region.
void web_say(const char *text);
}

// What the page shows now, to tell it only what changed.
struct Shown {
    int on[GRID_ROWS][GRID_COLUMNS];
    int pitch[GRID_ROWS][GRID_COLUMNS];
    int tempo, shift, playing;
};

static AppState g_state;
static char g_link[LINK_SIZE]; // what the address holds now
// The last address turned down: said once, though a change of address may bring two events.
static char g_refused[LINK_SIZE + 4];
static Shown g_shown;

// Opens the address's pattern, if any: a bad one leaves the pattern as it is and says why. Its
// room holds a few more bytes than any link, so a longer one, cut there, is still too long.
static void OpenLink(AppState *s, bool atStart) {
    char link[LINK_SIZE + 4];
    web_link_read(link, (int)sizeof link);
    if (!link[0] || strcmp(link, g_link) == 0 || strcmp(link, g_refused) == 0) return;
    char why[96];
    g_refused[0] = '\0';
    if (ReadLink(link, s, why, (int)sizeof why) != 0) {
        memcpy(g_refused, link, sizeof link);
        Plat_Warn("the link's pattern is not used (%s); %s", why,
                  atStart ? "starting with the default" : "the pattern stays as it was");
        char said[160];
        snprintf(said, sizeof said, "The address's pattern is not used: %s.", why);
        web_say(said);
    }
}

// The address changed under the page (typed in, or Back and Forward): its pattern opens, unless it
// is the one shown.
extern "C" EMSCRIPTEN_KEEPALIVE void web_link_opened(void) {
    OpenLink(&g_state, false);
    // A bad address stays as it was typed, to be mended; the next change writes the pattern's.
    RunFrameNow();
}

// A cell's name as a screen reader says it: its string from the top, its note ('#' as a word)
// and its step.
static void NameCell(const AppState *s, int r, int c, char name[CELL_NAME_SIZE]) {
    const char *note = s->scorename[PitchIndex(s, r, c)];
    const size_t letters = strcspn(note, "#");
    snprintf(name, CELL_NAME_SIZE, "string %d, %.*s%s, step %d, %s", r + 1, (int)letters, note,
             note[letters] == '#' ? " sharp" : "", c + 1, s->CheckTbl[r][c] ? "on" : "off");
}

static void ShowState(const AppState *s) {
    Shown now;
    for (int r = 0; r < GRID_ROWS; r++) {
        for (int c = 0; c < GRID_COLUMNS; c++) {
            now.on[r][c] = s->CheckTbl[r][c];
            now.pitch[r][c] = PitchIndex(s, r, c);
        }
    }
    now.tempo = s->Tempo;
    now.shift = s->AllShiftUpValue;
    now.playing = s->timerSW;
    if (memcmp(&now, &g_shown, sizeof now) == 0) return;
    g_shown = now;
    static char names[GRID_ROWS * GRID_COLUMNS * CELL_NAME_SIZE];
    for (int r = 0; r < GRID_ROWS; r++)
        for (int c = 0; c < GRID_COLUMNS; c++)
            NameCell(s, r, c, names + (r * GRID_COLUMNS + c) * CELL_NAME_SIZE);
    web_state_show(names, CELL_NAME_SIZE, &now.on[0][0], now.tempo, now.shift, now.playing);
}

static void FollowLink(const AppState *s) {
    char link[LINK_SIZE];
    WriteLink(s, link);
    if (strcmp(link, g_link) != 0) {
        web_link_write(link);
        memcpy(g_link, link, sizeof link);
        g_refused[0] = '\0'; // the address it was in is gone
    }
}

static void OneFrame(void *user) {
    if (Plat_PumpEvents() != 0) return;
    RunFrame((AppState *)user);
    FollowLink((const AppState *)user);
    ShowState((const AppState *)user);
}

// Clear switches every cell off in a new history entry: Back brings back the pattern before.
extern "C" EMSCRIPTEN_KEEPALIVE void web_clear(void) {
    ClearGrid(&g_state);
    char link[LINK_SIZE];
    WriteLink(&g_state, link);
    if (strcmp(link, g_link) == 0) return;
    web_link_push(link);
    memcpy(g_link, link, sizeof link);
    g_refused[0] = '\0';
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
    OpenLink(&g_state, true);
    // What the address stands for now: an untouched page keeps its address until a change.
    WriteLink(&g_state, g_link);
    web_grid_open(g_state.GridOriginX, g_state.GridOriginY, CELL_SIZE, GRID_ROWS, GRID_COLUMNS);
    g_shown.tempo = -1; // shown at the first frame
    web_files_listen();
    WebRunLoop(OneFrame, &g_state);
    return 0;
}
