// shared.h -- what the rooms of the browser platform tell each other; each room's statics stay
// its own. The JavaScript half of each room is in library.js.
#pragma once

#include "platform/common/config.h"

#include <cstdint>

// ---- system.cpp (the configuration recorded before start-up is platform/common/config.h)
// Milliseconds since the page started, with a fraction.
double PageNowMs(void);

// ---- canvas.cpp: the frame, the canvas that shows it, and its place on the page
int OpenCanvas(void);
// A point on the canvas in device pixels from its corner, in frame pixels: exactly the frame
// pixel that device pixel shows (outside the frame for a point outside the canvas).
void DeviceToFrame(int x, int y, int *frameX, int *frameY);

// ---- input.cpp: the page's events and its buttons into the latch
void ListenToInput(void);

// ---- sound.cpp: samples fetched and decoded by the browser, played through Web Audio
// The clock the program's ticks count: the audio clock while the sound runs, else the page's.
double PageTickMs(void);
// Creates or resumes the audio context: browsers only allow it on a press.
void WakeSound(void);
// A hidden page pauses its sound where it is, as an inactive window does.
void PauseSound(bool paused);

// ---- loop.cpp: the browser calls one frame per display refresh, and one at once on a press
// (loop.h)
