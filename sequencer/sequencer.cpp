// sequencer.cpp -- the step clock. It runs once per frame and measures each step from the moment
// of the advance, so a late frame delays the rest of the loop instead of skipping steps.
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

void RunStepClock(AppState *s) {
    if (!s->ClockStarted) s->Now = (int32_t)Plat_GetTickCount();
    s->StepWait = StepWaitFor(s->Tempo);
    if (!s->ClockStarted) s->StepTime = (int32_t)Plat_GetTickCount();
    s->ClockStarted = 1;
    s->Now = (int32_t)Plat_GetTickCount();
    if (s->timerSW == 1 && TicksSince(s->Now, s->StepTime) > s->StepWait) {
        s->StepTime = (int32_t)Plat_GetTickCount();
        s->timerclock = (s->timerclock + 1) % GRID_COLUMNS;
        DrawPlayHead(s);
        for (int r = 0; r < GRID_ROWS; r++)
            if (s->CheckTbl[r][s->timerclock] == 1) PlayCellNote(s, r, s->timerclock);
    } else {
        DrawPlayHead(s);
    }
}
