// app.h -- program entry and the frame loop.
#pragma once

#include "state/state.h"

// Starts the platform, loads the samples and runs frames until Escape or the window closes, with
// the pattern, tempo and transposition of `link` (a page's link, see link.h) where one is given.
// Returns the exit status: 0 after a normal end, -1 when the platform failed to start.
int TolvaneMain(AppState *s, const char *link = nullptr);
// The parts of TolvaneMain, for a platform that owns the loop (a browser calls one frame per
// display refresh): starts the platform, shows the loading message and loads the samples (0, or
// -1 when the platform failed to start); ends it.
int StartTolvane(AppState *s);
void EndTolvane(void);
// One frame: read input, edit, run the clock, draw the whole screen and present it.
void RunFrame(AppState *s);
