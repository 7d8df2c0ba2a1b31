// sequencer.cpp -- the step clock. It runs once per frame but keeps its own phase: each step is due
// one step length after the previous one was due, whenever the frame that notices it runs, and its
// notes are handed to the sound with that due time a step ahead, so the loop plays the tempo it
// shows even where a frame comes late.
#include "sequencer/sequencer.h"

#include "display/display.h"
#include "platform/platform.h"

#include <cstdint>

static const double BAR_BEATS = 4.0; // the eight steps make one bar of four beats
static const double STEPS_PER_BAR = 8.0;

int StepWaitFor(int tempo) { return (int)(60.0 * BAR_BEATS / tempo * 1000.0 / STEPS_PER_BAR); }

void TogglePlayOnSpace(AppState *s) {
    if (s->PrevSpace == 0 && Plat_KeyDown(KEY_SPACE)) s->timerSW = 1 - s->timerSW;
}

// The tick counter wraps at 32 bits; subtracting unsigned and reading the result as signed gives
// the right interval across the wrap without signed overflow.
static int32_t TicksSince(int32_t now, int32_t then) {
    return (int32_t)((uint32_t)now - (uint32_t)then);
}

static int32_t TicksAfter(int32_t then, int32_t ms) {
    return (int32_t)((uint32_t)then + (uint32_t)ms);
}

// The note row r sounds in column c, or -1 for a cell that is off.
static int WantedPitch(const AppState *s, int r, int c) {
    return s->CheckTbl[r][c] == 1 ? PitchIndex(s, r, c) : -1;
}

// Takes back the row's note handed over ahead, unless it has started to sound: then it stands.
static void TakeBack(AppState *s, int r) {
    if (s->AheadPlay[r] >= 0 && Plat_CancelPlay(s->AheadPlay[r]) != 0) return;
    s->AheadPlay[r] = s->AheadPitch[r] = -1;
}

// Forgets the notes handed over ahead, first taking back those that have not started to sound.
static void LetGoOfAhead(AppState *s, bool takeBack) {
    for (int r = 0; r < GRID_ROWS; r++) {
        if (takeBack) TakeBack(s, r);
        s->AheadPlay[r] = s->AheadPitch[r] = -1;
    }
    s->AheadStep = -1;
}

// Hands the sound step c's notes, due at `due`: only what differs from what it was handed before.
static void HandOver(AppState *s, int c, int32_t due) {
    if (s->AheadStep != c || s->AheadDue != due) {
        LetGoOfAhead(s, true); // one that sounds already is let be
        s->AheadStep = c;
        s->AheadDue = due;
    }
    for (int r = 0; r < GRID_ROWS; r++) {
        const int want = WantedPitch(s, r, c);
        if (want == s->AheadPitch[r]) continue;
        TakeBack(s, r);
        if (s->AheadPlay[r] >= 0) continue; // sounding: too late to change
        s->AheadPitch[r] = want;
        if (want >= 0) s->AheadPlay[r] = PlayCellNoteAt(s, r, c, (uint32_t)due);
    }
}

void RunStepClock(AppState *s) {
    s->StepWait = StepWaitFor(s->Tempo);
    s->Now = (int32_t)Plat_GetTickCount();
    const int holds = Plat_HoldCount();
    if (!s->ClockStarted) {
        s->StepTime = s->Now;
        s->HoldsSeen = holds;
    }
    s->ClockStarted = 1;
    // Back from the background, the sound stood still while the clock ran on: the loop plays one
    // step at once and counts on from it, however long or short the hold.
    const bool held = holds != s->HoldsSeen;
    s->HoldsSeen = holds;
    if (s->timerSW == 1 && (held || TicksSince(s->Now, s->StepTime) > s->StepWait)) {
        const int next = (s->timerclock + 1) % GRID_COLUMNS;
        int32_t due = TicksAfter(s->StepTime, s->StepWait);
        const bool handedAhead = s->AheadStep == next;
        if (held || TicksSince(s->Now, due) > s->StepWait ||
            (!handedAhead && TicksSince(s->Now, due) >= 0)) {
            // Neither skips steps nor rushes through the ones it missed. Of the notes handed over
            // ahead, those already sounding are not played again; the rest are taken back and
            // handed over for the new time.
            due = TicksAfter(s->Now, START_AHEAD_MS);
            if (handedAhead) {
                for (int r = 0; r < GRID_ROWS; r++) TakeBack(s, r);
                s->AheadDue = due;
            }
        }
        s->StepTime = due;
        s->timerclock = next;
        HandOver(s, next, due);
        LetGoOfAhead(s, false); // the step's notes are the sound's now
    }
    // The following step's notes go to the sound now, a step ahead; a change to the pattern,
    // tempo or transposition before they sound takes them back and hands over the new ones.
    if (s->timerSW == 1) {
        HandOver(s, (s->timerclock + 1) % GRID_COLUMNS, TicksAfter(s->StepTime, s->StepWait));
    } else if (s->AheadStep >= 0) {
        LetGoOfAhead(s, true);
    }
    DrawPlayHead(s);
}
