// sequencer.cpp -- the step clock. It runs once per frame but keeps its own phase: each step is due
// one step length after the previous one was due, whenever the frame that notices it runs, and its
// notes are handed to the sound with that due time, so the loop plays the tempo it shows.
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

void RunStepClock(AppState *s) {
    s->StepWait = StepWaitFor(s->Tempo);
    s->Now = (int32_t)Plat_GetTickCount();
    if (!s->ClockStarted) s->StepTime = s->Now;
    s->ClockStarted = 1;
    if (s->timerSW == 1 && TicksSince(s->Now, s->StepTime) > s->StepWait) {
        // A loop held up for longer than a step (a long frame, the window in the background, a
        // restart after a long stop) plays one step now and counts on from now: it neither skips
        // steps nor rushes through the ones it missed.
        int32_t due = TicksAfter(s->StepTime, s->StepWait);
        if (TicksSince(s->Now, due) > s->StepWait) due = s->Now;
        s->StepTime = due;
        s->timerclock = (s->timerclock + 1) % GRID_COLUMNS;
        for (int r = 0; r < GRID_ROWS; r++)
            if (s->CheckTbl[r][s->timerclock] == 1)
                PlayCellNoteAt(s, r, s->timerclock, (uint32_t)due);
    }
    DrawPlayHead(s);
}
