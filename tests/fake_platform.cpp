// fake_platform.cpp -- the platform for tests. Nothing is shown or heard; everything is recorded.
#include "tests/fake_platform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unistd.h>

// Stands in for the platform layer under test: this one script decides what input, the clock,
// sample loading and the message pump report, while drawing, sound, clipboard writes and warnings
// are appended to a log. Scheduled plays also go into a table by number, so that a later cancel
// can be accepted or refused. All of this state is global and carries over until FakeReset, which
// wipes the script too, so a test resets first, then fills in the script, runs the code and reads
// the log.
FakeScript g_fake;

constexpr int MAX_CALLS = 8192;
static FakeCall g_calls[MAX_CALLS];
static int g_callCount = 0;
static int g_pumps = 0;
static int g_loads = 0, g_plays = 0;
// Every scheduled play since the reset, by its number, and whether it was taken back.
constexpr int MAX_PLAYS = 4096;
static FakePlay g_handed[MAX_PLAYS];
// Room for the made-up notes of the few samples a pattern uses (a string has one note).
constexpr int MAX_NOTES = 8;
constexpr uint32_t MAX_NOTE_FRAMES = 1 << 18;
static int16_t g_notes[MAX_NOTES][MAX_NOTE_FRAMES];
static int g_noteOf[MAX_NOTES], g_noteCount = 0;

// Once the log is full, further calls share one spare record, so callers can fill in the result
// without a check, but the counting functions do not see those calls.
static FakeCall *Record(FakeKind kind) {
    static FakeCall overflow;
    FakeCall *c = g_callCount < MAX_CALLS ? &g_calls[g_callCount++] : &overflow;
    *c = FakeCall{kind, 0, 0, 0, 0, 0, 0, {0}, 0, 0, 0, 0, -1};
    return c;
}

// Copies as much of `text` as fits; a long text is cut, never overrun.
static void CopyText(char (&to)[sizeof FakeCall::text], const char *text) {
    size_t i = 0;
    for (; i + 1 < sizeof to && text[i]; i++) to[i] = text[i];
    to[i] = 0;
}

void FakeReset(void) {
    memset(&g_fake, 0, sizeof g_fake);
    // Zero would make the very first pump report a close; a negative value means never.
    g_fake.pumpsBeforeClose = -1;
    g_fake.tick = 1000000;
    g_callCount = 0;
    g_pumps = 0;
    // The entries of g_handed may stay: with g_plays at 0 Plat_CancelPlay refuses the old numbers,
    // and a new play overwrites its entry.
    g_loads = g_plays = 0;
    g_noteCount = 0;
    memset(g_notes, 0, sizeof g_notes);
}

// Empties the log only; play numbers, loads, pumps and the script run on, so plays handed over
// earlier can still be cancelled.
void FakeClearCalls(void) { g_callCount = 0; }
int FakeCallCount(void) { return g_callCount; }
const FakeCall &FakeCallAt(int i) { return g_calls[i]; }
int FakePumps(void) { return g_pumps; }

int FakeCount(FakeKind kind) {
    int n = 0;
    for (int i = 0; i < g_callCount; i++) n += g_calls[i].kind == kind;
    return n;
}

int FakeCountText(const char *text) {
    int n = 0;
    for (int i = 0; i < g_callCount; i++)
        n += g_calls[i].kind == FAKE_TEXT && strcmp(g_calls[i].text, text) == 0;
    return n;
}

void Plat_OpenStandardStreams(void) {}

int Plat_FindDataFolder(const char *relative, int skip, char *path, int pathSize, char *tried,
                        int triedSize) {
    // As the program would report it: the working folder's data folder, then the next ones the
    // script names.
    char cwd[512];
    if (!getcwd(cwd, sizeof cwd)) snprintf(cwd, sizeof cwd, ".");
    // Skips the leading "./", so `relative` must begin with those two characters: "./OCT3" is
    // reported as the working folder followed by "/OCT3".
    snprintf(tried, (size_t)triedSize, "%s/%s", cwd, relative + 2);
    snprintf(path, (size_t)pathSize, "%s", relative);
    for (int i = 0; i < skip && i < FAKE_MAX_FOLDERS && g_fake.moreFolders[i]; i++) {
        const size_t used = strlen(tried);
        snprintf(tried + used, (size_t)triedSize - used, ", then %s", g_fake.moreFolders[i]);
        snprintf(path, (size_t)pathSize, "%s", g_fake.moreFolders[i]);
    }
    // With one extra folder in the script, skip 0 and 1 succeed and skip 2 gives -1, which ends
    // the search in LoadSampleBank; `tried` still lists both places for its warning.
    return skip == 0 || (skip <= FAKE_MAX_FOLDERS && g_fake.moreFolders[skip - 1]) ? 0 : -1;
}

int Plat_Configure(int, int, int, const char *) { return 0; }
int Plat_Init(void) { return g_fake.initResult; }
int Plat_End(void) { return 0; }

int Plat_PumpEvents(void) {
    if (g_fake.onPump) g_fake.onPump(g_pumps);
    g_pumps++;
    // With pumpsBeforeClose at 3, three pumps return 0 and the fourth returns -1. onPump has
    // already run by then, and is given the pump's number counted from 0.
    if (g_fake.pumpsBeforeClose >= 0 && g_pumps > g_fake.pumpsBeforeClose) return -1;
    return 0;
}

// A test that changes `holds` between two frames makes RunStepClock behave as if back from the
// background.
int Plat_HoldCount(void) { return g_fake.holds; }

int Plat_SetFramePacing(int) { return 0; }

int Plat_ClearFrame(void) {
    Record(FAKE_CLEAR);
    return 0;
}

int Plat_PresentFrame(void) {
    Record(FAKE_FLIP);
    return 0;
}

int Plat_KeyDown(int code) { return (code >= 0 && code < KEY_CODES) ? g_fake.keys[code] : 0; }

int Plat_ReadKeys(char *keys) {
    memcpy(keys, g_fake.keys, KEY_CODES);
    return 0;
}

int Plat_PointerPosition(int *x, int *y) {
    *x = g_fake.mouseX;
    *y = g_fake.mouseY;
    return 0;
}

int Plat_ButtonsDown(void) { return g_fake.buttons; }

unsigned Plat_RgbColour(int r, int g, int b) {
    return ((unsigned)r << 16) | ((unsigned)g << 8) | (unsigned)b;
}

int Plat_PaintBox(int x1, int y1, int x2, int y2, unsigned color, int filled) {
    FakeCall *c = Record(FAKE_BOX);
    c->x1 = x1, c->y1 = y1, c->x2 = x2, c->y2 = y2, c->color = color, c->filled = filled;
    return 0;
}

int Plat_PaintText(int x, int y, const char *text, unsigned color) {
    FakeCall *c = Record(FAKE_TEXT);
    c->x1 = x, c->y1 = y, c->color = color;
    CopyText(c->text, text);
    return 0;
}

int Plat_LoadSample(const char *path, int voices) {
    FakeCall *c = Record(FAKE_LOAD);
    CopyText(c->text, path);
    c->voices = voices;
    c->handle =
        (g_fake.failLoads && strstr(path, g_fake.failLoads)) ? -1 : FAKE_FIRST_HANDLE + g_loads;
    // Failed loads count too, so a handle tells the load order: if the second load fails, the
    // third still gets FAKE_FIRST_HANDLE + 2.
    g_loads++;
    return c->handle;
}

int Plat_PlaySample(int handle) {
    FakeCall *c = Record(FAKE_PLAY);
    c->handle = handle;
    return handle < 0 ? -1 : 0;
}

int Plat_PlaySampleAt(int handle, uint32_t dueTick) {
    FakeCall *c = Record(FAKE_PLAY);
    c->handle = handle;
    c->scheduled = 1;
    c->due = dueTick;
    // A silent note is logged but uses up no play number.
    if (handle < 0) return -1;
    c->play = g_plays++;
    if (c->play < MAX_PLAYS) g_handed[c->play] = {handle, dueTick, 0};
    return c->play;
}

int Plat_CancelPlay(int play) {
    FakeCall *c = Record(FAKE_CANCEL);
    c->play = play;
    // Plays numbered below soundingBefore count as already begun and cannot be taken back, nor can
    // a play be taken back twice. The attempt is logged either way.
    if (play < 0 || play >= g_plays || play >= MAX_PLAYS || play < g_fake.soundingBefore ||
        g_handed[play].takenBack)
        return -1;
    g_handed[play].takenBack = 1;
    return 0;
}

int16_t FakeSampleFrame(int handle, uint32_t frame) {
    // A decaying saw of its own period: loud enough that a few overlapping notes saturate.
    const int period = 50 + 7 * (handle % 64);
    const int level = 12000 - (int)(frame % 6000);
    const int v = (int)(frame % (uint32_t)period) * 2 * level / period - level;
    // A frame is never 0, because Plat_SampleFrames reads 0 as "not filled in yet". With period
    // 50, frame 25 has level 11975 and comes to 11975 - 11975 = 0, so it becomes 1.
    return (int16_t)(v == 0 ? 1 : v);
}

const int16_t *Plat_SampleFrames(int handle, uint32_t *frames) {
    *frames = 0;
    if (handle < FAKE_FIRST_HANDLE || handle >= FAKE_FIRST_HANDLE + g_loads) return nullptr;
    int i = 0;
    while (i < g_noteCount && g_noteOf[i] != handle) i++;
    // All the note slots belong to other handles: the caller gets null and a frame count of 0.
    if (i == MAX_NOTES) return nullptr;
    const uint32_t n = g_fake.sampleFrames ? g_fake.sampleFrames : 4000;
    // Fills a new slot, or refills a known one when the script now asks for a longer note than was
    // made before; a refill does not raise g_noteCount.
    if (i == g_noteCount || g_notes[i][n - 1] == 0) {
        g_noteOf[i] = handle;
        g_noteCount += i == g_noteCount;
        for (uint32_t f = 0; f < n && f < MAX_NOTE_FRAMES; f++)
            g_notes[i][f] = FakeSampleFrame(handle, f);
    }
    *frames = n < MAX_NOTE_FRAMES ? n : MAX_NOTE_FRAMES;
    return g_notes[i];
}

int Plat_PutOnClipboard(const char *text) {
    CopyText(Record(FAKE_CLIPBOARD)->text, text);
    return 0;
}

int Plat_ReadClipboard(char *text, int size) {
    if (!g_fake.clipboard || size < 1) return -1;
    snprintf(text, (size_t)size, "%s", g_fake.clipboard);
    return 0;
}

int FakePlaysHanded(void) { return g_plays < MAX_PLAYS ? g_plays : MAX_PLAYS; }

const FakePlay &FakePlayAt(int play) { return g_handed[play]; }

void Plat_SetVerbose(int) {}

uint32_t Plat_GetTickCount(void) {
    uint32_t t = g_fake.tick;
    // Time moves only when it is read: RunStepClock reads it once a run, so tickStep acts as the
    // frame length if nothing else reads it, and 0 freezes the clock.
    g_fake.tick += g_fake.tickStep;
    return t;
}

void Plat_Warn(const char *format, ...) {
    FakeCall *c = Record(FAKE_WARN);
    va_list ap;
    va_start(ap, format);
    vsnprintf(c->text, sizeof c->text, format, ap);
    va_end(ap);
}
