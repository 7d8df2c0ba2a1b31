// latch.h -- the input latch every platform shares: key and button states kept from the
// platform's events, and the snapshot each frame reads, in which no press is ever lost.
#pragma once

// The modifier keys a press was made with: each platform maps its own flags to these.
enum {
    HELD_LSHIFT = 1,
    HELD_RSHIFT = 2,
    HELD_LCTRL = 4,
    HELD_RCTRL = 8,
    HELD_LALT = 16,
    HELD_RALT = 32,
};
constexpr int LATCH_BUTTONS = 3; // left, right, middle: MOUSE_* is 1 << index

// A key (a KEY_CODES code; 0 for keys the program does not read) went down, or up.
void LatchKeyPress(int code, int held);
void LatchKeyRelease(int code);
// A button (its index) went down at (x, y) in frame pixels, or up.
void LatchButtonPress(int index, int x, int y, int held);
void LatchButtonRelease(int index);
// Every key and button is up: the window or page lost the keyboard, and no release will come.
// Presses not yet reported are still reported.
void LatchReleaseAll(void);
// Takes this frame's snapshot of every key and button.
void TakeInputSnapshot(void);
// True when this frame's snapshot reports a press of the left button, with where it was made.
bool FramePressAt(int *x, int *y);
