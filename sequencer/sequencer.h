// sequencer.h -- the millisecond step clock that loops the eight steps, and play/stop.
#pragma once

#include "state/state.h"

// Step length in milliseconds for a tempo: one eighth note.
int StepWaitFor(int tempo);
// Flips timerSW on a new press of Space.
void TogglePlayOnSpace(AppState *s);
// Advances one step when more than a step length has passed since the last step was due, while
// playing; hands the cells that are on in the new step to the sound with the step's due time, and
// draws the play head.
void RunStepClock(AppState *s);
