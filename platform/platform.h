// platform.h -- the thin layer through which the program reaches the window, input, sound and time.
// Three implementations exist: platform/sdl/ for the program, platform/web/ for the page (both on
// what platform/common/ shares), tests/fake_platform.cpp for tests.
#pragma once

#include <cstdint>

// How many key codes the snapshot holds.
constexpr int KEY_CODES = 256;
// Keyboard codes of the snapshot (the classic PC scan-code numbering): the one table every
// platform maps its own keys into. The logic reads Escape, Space, the arrows and Shift; the other
// modifiers come with a press; Left and Right are kept from scrolling a page; the desktop's
// window copies and opens a link with Ctrl+C and Ctrl+V.
enum {
    KEY_ESCAPE = 0x01,
    KEY_LCTRL = 0x1D,
    KEY_C = 0x2E,
    KEY_V = 0x2F,
    KEY_LSHIFT = 0x2A,
    KEY_RSHIFT = 0x36,
    KEY_LALT = 0x38,
    KEY_SPACE = 0x39,
    KEY_RCTRL = 0x9D,
    KEY_RALT = 0xB8,
    KEY_UP = 0xC8,
    KEY_LEFT = 0xCB,
    KEY_RIGHT = 0xCD,
    KEY_DOWN = 0xD0,
};

// Mouse button bits of Plat_ButtonsDown.
enum { MOUSE_LEFT = 1, MOUSE_RIGHT = 2, MOUSE_MIDDLE = 4 };

// Opens descriptors 0, 1 and 2 on /dev/null where a launcher left them closed, so no file, socket
// or display connection opened later takes their place; call first.
void Plat_OpenStandardStreams(void);
// The program's data folder `relative` (such as "./OCT3"): itself where the working folder has it,
// else the one beside the program (<program's folder>/OCT3, where the build puts it), else the
// installed one (<program's folder>/../share/tolvane/OCT3); with `skip` > 0, the one after that
// many that exist. Fills `path` with the one to use, and `tried` with every folder looked at, for
// a message; 0 when one exists, -1 when none does (`path` is then `relative`).
int Plat_FindDataFolder(const char *relative, int skip, char *path, int pathSize, char *tried,
                        int triedSize);

// Says on stderr how the sound was set up, what changed in it, and where each play was placed.
void Plat_SetVerbose(int on);
// Records the window's client size, the display rate to assume and the caption, before Plat_Init:
// 0, or -1 for a size that is not positive.
int Plat_Configure(int width, int height, int rate, const char *title);
// Opens the window, drawing, input and sound: 0 on success, -1 on failure (reason on stderr).
int Plat_Init(void);
// Closes the window and releases everything Plat_Init and the loads acquired.
int Plat_End(void);

// Handles pending window messages and refreshes the input snapshot: 0, or -1 once the window
// closed. While the window is inactive or minimised it waits here, with sound paused.
int Plat_PumpEvents(void);
// How many times the loop has been held in the background (the window inactive or minimised, the
// page hidden) since start-up: the step clock plays one step at once after each hold.
int Plat_HoldCount(void);
// Turns the pacing of Plat_PresentFrame off (0) or back on (1, the default): benchmarks measure
// what a frame itself costs.
int Plat_SetFramePacing(int on);
// Fills the off-screen frame with black.
int Plat_ClearFrame(void);
// Presents the off-screen frame, paced at the display's refresh rate (in a page the browser paces
// the frames, and this returns at once).
int Plat_PresentFrame(void);

// 1 while the key with this code is down in the current snapshot, else 0.
int Plat_KeyDown(int code);
// Fills KEY_CODES bytes, one a key code: 1 down, 0 up.
int Plat_ReadKeys(char *keys);
// Pointer position relative to the client area's top-left corner; not clamped to the window.
int Plat_PointerPosition(int *x, int *y);
// Bit set of the buttons held down (MOUSE_*).
int Plat_ButtonsDown(void);

// The colour value for red, green, blue in 0..255.
unsigned Plat_RgbColour(int red, int green, int blue);
// Fills (filled = 1) or outlines the half-open box x1 <= x < x2, y1 <= y < y2.
int Plat_PaintBox(int x1, int y1, int x2, int y2, unsigned color, int filled);
// Draws a UTF-8 line with its top-left corner at (x, y).
int Plat_PaintText(int x, int y, const char *text, unsigned color);
// Formats like printf into at most 2048 bytes and draws the result as Plat_PaintText does.
int Plat_PaintTextf(int x, int y, unsigned color, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Reads and decodes a WAVE file into memory with `voices` playback voices (1..3):
// a handle >= 0, or -1 on any failure.
int Plat_LoadSample(const char *path, int voices);
// Plays a loaded sample once in the background on its next voice, from the start: 0, or -1 for a
// handle that is not valid.
int Plat_PlaySample(int handle);
// Plays a loaded sample as Plat_PlaySample does, but starting at the exact frame of the sound that
// the tick `dueTick` maps to; a tick already past (or too near to be placed exactly) starts it at
// once: the play's number for Plat_CancelPlay (>= 0), or -1 for a handle that is not valid.
int Plat_PlaySampleAt(int handle, uint32_t dueTick);
// Takes back a play of Plat_PlaySampleAt that has not started to sound: 0, or -1 when it has
// started or is not known.
int Plat_CancelPlay(int play);

// A loaded sample's mono 16-bit frames at 44100 Hz, as the sound plays them, with their count:
// null for a handle that is not valid or a sample not yet arrived.
const int16_t *Plat_SampleFrames(int handle, uint32_t *frames);

// Puts a line of text on the system's clipboard: 0, or -1 (why on stderr).
int Plat_PutOnClipboard(const char *text);
// Fills `text` (`size` bytes, cut to fit) with the clipboard's text: 0, or -1 when it holds none.
int Plat_ReadClipboard(char *text, int size);

// Milliseconds since the system started, wrapping at 32 bits.
uint32_t Plat_GetTickCount(void);

// Prints one diagnostic line on stderr, prefixed with the program's name.
void Plat_Warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
