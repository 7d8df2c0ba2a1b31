// fake_platform.h -- the platform for tests: scripted keys, mouse, ticks and window messages in,
// recorded draws, loads and plays out.
#pragma once

#include "platform/platform.h"

#include <cstdint>

enum FakeKind {
    FAKE_CLEAR,
    FAKE_BOX,
    FAKE_TEXT,
    FAKE_FLIP,
    FAKE_LOAD,
    FAKE_PLAY,
    FAKE_CANCEL,
    FAKE_WARN,
    FAKE_CLIPBOARD // text put on the clipboard
};

struct FakeCall {
    FakeKind kind;
    int x1, y1, x2, y2; // a box's corners; a text's position in x1, y1
    unsigned color;
    int filled;
    char text[160]; // a text, a loaded path or a warning
    int handle;     // a play's handle, or what a load returned
    int voices;     // a load's voices: overlapping plays of the sample
    int scheduled;  // a play given a due tick, rather than one at once
    uint32_t due;   // that due tick
    int play;       // the number a scheduled play returned, or the one a cancel took back
};

constexpr int FAKE_MAX_FOLDERS = 2;

// What the next platform calls will see. Tests set it directly.
struct FakeScript {
    char keys[KEY_CODES];
    int mouseX, mouseY, buttons;
    uint32_t tick;
    uint32_t tickStep;     // added to the tick after every reading
    int initResult;        // what Plat_Init returns
    int pumpsBeforeClose;  // Plat_PumpEvents returns -1 after this many pumps; -1 = never
    const char *failLoads; // loads whose path contains this text fail
    const char *moreFolders[FAKE_MAX_FOLDERS]; // data folders found after the working folder's
    void (*onPump)(int pump); // called at the start of every pump, before it answers
    int soundingBefore;       // plays numbered below this have started and cannot be taken back
    int holds;                // what Plat_HoldCount answers: holds in the background so far
    uint32_t sampleFrames;    // the length of every loaded sample's made-up note; 0: 4000
    const char *clipboard;    // the clipboard's text; null while it holds none
};
extern FakeScript g_fake;

// The first handle a load returns; distinct from any pitch index so the two cannot be confused.
constexpr int FAKE_FIRST_HANDLE = 100;

// A play handed over with a due tick, by the number Plat_PlaySampleAt returned.
struct FakePlay {
    int handle;
    uint32_t due;
    int takenBack; // Plat_CancelPlay took it back
};
// How many plays have been handed over with a due tick since the reset, and each of them.
int FakePlaysHanded(void);
const FakePlay &FakePlayAt(int play);

// The made-up note every loaded sample holds (at most 8 of them at once): its own frames,
// different for every handle, each frame non-zero.
int16_t FakeSampleFrame(int handle, uint32_t frame);

// Resets the script to an idle window and forgets every recorded call.
void FakeReset(void);
// Forgets the recorded calls, keeping the script.
void FakeClearCalls(void);
int FakeCallCount(void);
const FakeCall &FakeCallAt(int i);
// How many calls of a kind were recorded.
int FakeCount(FakeKind kind);
// How many pumps have happened since the reset.
int FakePumps(void);
// Counts texts drawn exactly equal to `text`.
int FakeCountText(const char *text);
