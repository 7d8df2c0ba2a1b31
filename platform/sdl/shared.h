// shared.h -- what the rooms of the SDL platform tell each other; each room's statics stay its own.
#pragma once

#include <SDL.h>

#include <cstdint>

// ---- system.cpp: the configuration recorded before start-up
extern int g_width, g_height, g_rate;
extern char g_title[256];

// ---- system.cpp: events
// Handles an event that arrived while waiting for the next frame: true for a press or a close,
// which should not wait.
bool HandleEventWhileWaiting(const SDL_Event &e);

// ---- time.cpp: the clock and frame pacing
// Nanoseconds on the clock Plat_GetTickCount counts in milliseconds.
uint64_t MonotonicNs(void);
// Paces frames at this many a second.
void SetFrameRate(int rate);
// Starts pacing afresh from now: the next frame need not wait (first frame, back from inactive).
void RestartPacing(void);
// Waits until the next frame is due, or a key or button is pressed; not at all with pacing off.
void WaitForNextFrame(void);

// ---- instance.cpp: one copy per user and display
int TakeInstanceLock(void);
void ReleaseInstanceLock(void);
// One spelling per display: ":73", ":73.0" and "unix:73" are the same local display; a host name
// is kept, since "otherhost:73" is another machine's.
void NormaliseDisplayName(const char *display, char *out, size_t size);
// A real folder (not a link) owned by this user that nobody else may enter or write: the only
// kind the lock file is kept in.
bool IsPrivateFolder(const char *path);

// ---- window.cpp: the window, its state and the presenter
extern SDL_Window *g_window;
extern int g_closed; // the window was closed: final
int OpenWindow(void);
void CloseWindow(void);
bool VideoDriverIsInvisible(void);
void HandleWindowEvent(const SDL_WindowEvent &e);
bool WindowInactive(void);
// Whole-number factor by which every frame pixel is shown as an s x s block (1 to 4).
int DisplayScale(void);
// The most row bands one present pushes; more are merged into the last.
constexpr int MAX_ROW_BANDS = 32;
// Pushes the frame's row bands (at most MAX_ROW_BANDS, each the full width) to the window, each
// pixel an s x s block.
void PushRows(const SDL_Rect *rows, int count);

// ---- draw.cpp: the recorded drawing and the row-signature presenter
extern SDL_Surface *g_frame; // the picture, kept from frame to frame
constexpr int MAX_HEIGHT = 2048;
// The next present paints and pushes every row (first frame, exposed, back from inactive).
void ShowAllRows(void);
// Paints and pushes the rows whose drawing differs from what the window shows.
void PresentChangedRows(void);

// ---- text.cpp: glyph bit masks, made at build time
enum { GLYPH_MAX_W = 16, GLYPH_H = 16 };
struct Glyph {
    uint32_t codepoint;
    int width;              // advance in pixels
    uint16_t rows[GLYPH_H]; // bit x set where the glyph has a pixel
};
// The glyph of a code point, or null when the font has none.
const Glyph *FindGlyph(uint32_t cp);
// Decodes one UTF-8 character; a malformed byte reads as U+FFFD and moves on by one.
uint32_t NextCodepoint(const unsigned char **p);

// ---- input.cpp: the input latch and the per-frame snapshot
void HandleInputEvent(const SDL_Event &e);
void TakeInputSnapshot(void);

// ---- sound.cpp: samples and their voices
// Reads a WAVE file into mono 16-bit frames at the mixer's rate, held until shut-down: the frames,
// or null for anything that is not one audible note.
const int16_t *ReadSampleFile(const char *path, uint32_t *frames);
void OpenAudio(void);
void CloseAudio(void);
void PauseSound(bool paused);
// Reopens the device after it went away.
void HandleSoundEvent(const SDL_Event &e);
// Called at every pump: tries again, now and then, to open a device that went away.
void KeepSoundDevice(void);
