// sequencer.h -- the millisecond step clock that loops the eight steps, and play/stop.
#pragma once

#include "state/state.h"

// A step that was not handed to the sound ahead of time (the first after a start, after a hold in
// the background or after a loop held up for longer than a step) is due this long after the frame
// that plays it: far enough ahead to be placed on its exact frame, so the steps after it come
// exactly a step apart (Firefox's audio clock, just after it starts, lags what it has played by
// about 20 ms), and about as soon as the first note came before every step was placed ahead.
constexpr int START_AHEAD_MS = 30;

// Step length in milliseconds for a tempo: one eighth note.
int StepWaitFor(int tempo);
// Flips timerSW on a new press of Space.
void TogglePlayOnSpace(AppState *s);
// Advances one step when more than a step length has passed since the last step was due, while
// playing; hands the cells that are on in the new step to the sound with the step's due time, and
// draws the play head.
void RunStepClock(AppState *s);
